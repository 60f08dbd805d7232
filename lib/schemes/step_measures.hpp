// The measures of lifting steps taken one at a time, in doubles: what a
// scheme's measures are made of, and what the pruning of a search bounds them
// with (every one of these can only grow as steps are added).
#ifndef MORVAXIN_SCHEMES_STEP_MEASURES_HPP
#define MORVAXIN_SCHEMES_STEP_MEASURES_HPP

#include <array>

#include "engine/laurent.hpp"
#include "morvaxin/lifting.hpp"
#include "morvaxin/measures.hpp"

namespace morvaxin::engine {

// A polynomial of doubles (Taps) in the float arithmetic of the measures.
Laurent<FloatArith> laurent_of(const Taps &p);
double l1_norm(const Laurent<FloatArith> &p);
double squared_l2_norm(const Laurent<FloatArith> &p);
// max |p(z)| on |z| = 1, of the coefficients low..high.
double unit_circle_max(const Laurent<FloatArith> &p);

// The filters from the input x to the even and the odd channel, as row
// vectors [u, v] with channel = u e + v o, whose impulse response from x is
// u(z^2) + z^-1 v(z^2) and whose L1 norm is |u|_1 + |v|_1.
class ChannelFilters {
 public:
  ChannelFilters();
  // Applies a step and returns the L1 norm of the channel it changed.
  double apply(StepKind kind, const Laurent<FloatArith> &p);
  // The L1 norm of channel 0 (even) or 1 (odd).
  double l1(int channel) const;

 private:
  std::array<Laurent<FloatArith>, 4> rows_;  // the even channel's u, v, then the odd channel's
};

// The measures of the steps added so far, in the order they act.
struct StepMeasures {
  int steps = 0;
  int taps = 0;
  double max_coeff = 0;
  double condition = 1;   // the product of the steps' condition numbers
  bool channels_kept = true;  // false: neither channels nor largest_l1 is kept
  double largest_l1 = 1;  // the largest L1 norm of a channel so far, the input's included
  ChannelFilters channels;
  void add(StepKind kind, const Laurent<FloatArith> &p);
};

// Every measure of a complete scheme of doubles but symmetry, which is
// decided in the arithmetic the scheme was found in and given here.
SchemeMeasures measure(const LiftingScheme &s, bool symmetric);

// The measures an incomplete scheme has: those of its steps.
SchemeMeasures measure_steps(const LiftingScheme &s, bool symmetric);

}  // namespace morvaxin::engine

#endif
