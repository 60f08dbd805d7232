// Near names for a mistyped one.
#include "morvaxin/names.hpp"

#include <algorithm>
#include <cctype>

namespace morvaxin {

namespace {

char folded(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

}  // namespace

std::size_t edit_distance(std::string_view a, std::string_view b) {
  // The optimal-string-alignment distance, three rows at a time: before_last,
  // last and row are the distances from a's first i - 2, i - 1 and i
  // characters to each prefix of b.
  std::vector<std::size_t> before_last(b.size() + 1), last(b.size() + 1), row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) last[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const bool same = folded(a[i - 1]) == folded(b[j - 1]);
      row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + (same ? 0 : 1)});
      if (i > 1 && j > 1 && folded(a[i - 1]) == folded(b[j - 2]) && folded(a[i - 2]) == folded(b[j - 1]))
        row[j] = std::min(row[j], before_last[j - 2] + 1);
    }
    std::swap(before_last, last);
    std::swap(last, row);
  }
  return last[b.size()];
}

std::vector<std::string> nearest_names(std::string_view word, const std::vector<std::string> &candidates) {
  const std::size_t reach = std::max<std::size_t>(1, word.size() / 3);
  std::size_t best = reach + 1;
  std::vector<std::string> nearest;
  for (const std::string &candidate : candidates) {
    // No name nearer than the length difference; skipping those saves the
    // table for a long mistake.
    const std::size_t apart = word.size() > candidate.size() ? word.size() - candidate.size()
                                                             : candidate.size() - word.size();
    if (apart > best) continue;
    const std::size_t d = edit_distance(word, candidate);
    if (d == 0) return {};  // the word is a name
    if (d > best) continue;
    if (d < best) {
      best = d;
      nearest.clear();
    }
    nearest.push_back(candidate);
  }
  return nearest;
}

std::string either_of(const std::vector<std::string> &names, std::size_t most) {
  const std::size_t count = std::min(names.size(), most);
  const bool cut = count < names.size();
  std::string out;
  for (std::size_t k = 0; k < count; ++k) {
    if (k > 0) out += k + 1 == count && !cut ? " or " : ", ";
    out += names[k];
  }
  if (cut) out += " or one of " + std::to_string(names.size() - count) + " more";
  return out;
}

}  // namespace morvaxin
