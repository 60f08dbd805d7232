// The perfect-reconstruction test of a pair, and the shift of g that mends
// a pair that fails it.
#ifndef MORVAXIN_RECONSTRUCTION_HPP
#define MORVAXIN_RECONSTRUCTION_HPP

#include <optional>
#include <string>

#include "morvaxin/options.hpp"
#include "morvaxin/pair.hpp"

namespace morvaxin {

// The perfect-reconstruction test in the pair's arithmetic: the determinant
// of the polyphase matrix must be a single term.
struct PrCheck {
  bool perfect = false;
  bool decided = true;      // certified: false when the precision cap could not tell
  std::string determinant;  // the determinant in the text form of the arithmetic
  int power = 0;            // the power of its single term when perfect
};
PrCheck check_perfect_reconstruction(const Pair &pair, const Options &options);
// A shift k for which h with z^k g is perfect-reconstruction in the pair's
// arithmetic, when there is one: only its parity matters, so this is 1 (and
// every odd k) or none.
std::optional<int> find_g_shift(const Pair &pair, const Options &options);

// Why a pair failed the test and what mends it, in the library's terms; a
// front end adds how its user asks for the mend (a flag, an argument).
struct NotPerfect {
  bool decided = true;
  // "h and g are not a perfect-reconstruction pair: the determinant of their
  // polyphase matrix is [...], not a single term", or, undecided, that the
  // test could not be decided at max_precision bits.
  std::string reason;
  std::optional<int> shift;         // a shift of g (besides any already made) that makes the pair one
  std::string shifted_determinant;  // the determinant with that shift
};
NotPerfect explain_not_perfect(const Pair &pair, const Options &options, const PrCheck &check);

// A determinant's text as a message shows it: "0" for the zero polynomial,
// and at most some 300 characters (then how long it is in all).
std::string shortened_determinant(const std::string &text);

}  // namespace morvaxin

#endif
