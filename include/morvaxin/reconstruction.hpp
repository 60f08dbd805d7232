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

}  // namespace morvaxin

#endif
