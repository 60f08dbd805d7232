// Repairing a typed pair that is perfect-reconstruction only within the
// accuracy of its taps: the nearest exactly perfect-reconstruction pair, held
// to 60 significant digits with a certified bound, and the named pair a typed
// pair approximates.
#ifndef MORVAXIN_REPAIR_HPP
#define MORVAXIN_REPAIR_HPP

#include <optional>
#include <string>
#include <vector>

#include "morvaxin/options.hpp"
#include "morvaxin/pair.hpp"

namespace morvaxin {

// "orthogonal, h symmetric, g antisymmetric", or "none".
std::string structure_text(const Structure &s);

// The typed pair's determinant against a single term, in exact arithmetic.
struct Defect {
  bool perfect = false;  // exactly a single term
  int power = 0;         // the power of its largest coefficient (the first of equals)
  double defect = 0;     // its largest other coefficient over its largest; 0 when perfect
  bool zero = false;     // the determinant is 0: nothing to repair towards
};
Defect determinant_defect(const Pair &pair);

// A repair that could not be made: the pair is farther from perfect
// reconstruction than the tolerance, or the iteration did not converge to a
// certified pair within it. `defect` is the typed determinant's; the field is
// "repair_tol".
class RepairRefused : public InputError {
 public:
  RepairRefused(const std::string &what, double defect_) : InputError("repair_tol", what), defect(defect_) {}
  double defect;
};

// The most non-zero taps (h and g together) a repair takes: its time grows
// with the cube of their number (db80, 320 taps: some 2.5 s).
inline constexpr std::size_t MAX_REPAIR_TAPS = 400;

// The nearest exactly perfect-reconstruction pair to `typed`: the smallest
// change of its taps in least squares (over the typed supports, no tap added
// or moved, every exact zero kept), keeping its structure, that makes the
// determinant a single term at the power of its largest term (the term's
// coefficient free). Throws RepairRefused when the determinant is farther
// than `tolerance` (relative to its largest coefficient) from a single term,
// when a tap would change by more than `tolerance` of the largest tap, when
// the pair has more than MAX_REPAIR_TAPS non-zero taps, or when the Newton
// iteration does not converge to a certified pair.
Pair repaired_pair(const Pair &typed, double tolerance = DEFAULT_REPAIR_TOL);

// Whether a repair is for this pair: typed (not named, not repaired already),
// to be factored in auto or certified arithmetic, without a declared
// uncertainty (options.input_tol < 0: a user who declares one searches the
// typed pair as it is, within it).
bool repair_applies(const Pair &pair, const Options &options);

// The pair a front end factors: its repair when a repair applies (see
// repair_applies), options.repair is on, and the pair is not exactly
// perfect-reconstruction but within options.repair_tol of it; the pair
// itself otherwise (exactly perfect-reconstruction, or left to the
// perfect-reconstruction test to refuse). Throws RepairRefused when a repair
// was tried and failed, InputError for invalid options.
Pair repaired_if_needed(const Pair &pair, const Options &options);

// Why a pair that a repair applies to was not repaired, for the message that
// refuses it: its defect, within options.repair_tol (so repair was off) or
// beyond it. Nothing when the determinant is exact or 0.
struct Unrepaired {
  double defect = 0;
  bool within = false;  // within the tolerance
  std::string text;     // "its determinant is off a single term by ... of its largest coefficient, ..."
};
std::optional<Unrepaired> unrepaired(const Pair &pair, const Options &options);

// The lines a text report writes after the pair for a repaired pair
// ("*** repaired: ..."), each ending in a newline.
std::string repair_text(const RepairRecord &r);
// The one line standard error gets for a repaired pair (no full stop, no
// newline).
std::string repair_message(const RepairRecord &r);
// {"defect": ..., ...}: what the repair did, the typed and the repaired taps
// ([power, "decimal"] in ascending power, the repaired at 60 digits).
std::string repair_json(const RepairRecord &r);

// A named pair a typed pair is within 1e-9 of, after a shift of either
// filter, a sign of h and a scaling of g.
struct Recognition {
  std::string name;
  std::vector<std::string> also;  // other names of the same taps (db2 and sym2)
  double difference = 0;  // the largest difference of a tap, relative to the largest tap of its filter
};
std::optional<Recognition> recognise(const Pair &pair);
// "this is bior4.4 (largest difference 2.3e-13 of a tap); the name bior4.4 uses its 60-digit taps".
std::string recognition_note(const Recognition &r);

}  // namespace morvaxin

#endif
