// Near names for a mistyped one, for "did you mean ...?" in messages (pair
// names, option names).
#ifndef MORVAXIN_NAMES_HPP
#define MORVAXIN_NAMES_HPP

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace morvaxin {

// The fewest one-character edits that turn a into b, ignoring ASCII case:
// insertions, deletions, substitutions, and swaps of two neighbours (so
// "cdf79" is 1 from "cdf97").
std::size_t edit_distance(std::string_view a, std::string_view b);

// The candidates nearest to word, in the order given: all those at the
// smallest edit distance, when that distance is at most a third of word's
// length (at least 1). Empty when none is that near, and when word is one of
// them.
std::vector<std::string> nearest_names(std::string_view word, const std::vector<std::string> &candidates);

// "a", "a or b", "a, b or c": the names as a message lists them; past the
// first `most` only how many more there are ("a, b, c or one of 2 more").
std::string either_of(const std::vector<std::string> &names, std::size_t most = 3);

}  // namespace morvaxin

#endif
