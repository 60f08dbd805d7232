// How a dyadic step is computed in integers, once for everything that needs
// it: its cost, its register bounds and the C that runs it.
//
// A step dst += round(p(src)) with taps k_i / 2^s runs as
//   pre_g = sum of src[n - power] over the taps of group g (taps of one value),
//   acc   = sum over the terms of sign * (pre_g << exponent), positive terms first,
//   r     = (acc + offset) >> s,
//   dst  += r, or dst -= r when negated.
// Not negated: the terms are the signed digits of k_g and offset = 2^(s-1)
// (0 when s = 0), so r = floor(p(src) + 1/2). Negated (every digit of every
// k_g is negative): the terms are those of -k_g, offset = 2^(s-1) - 1, and
// -r = floor(p(src) + 1/2) all the same, since
// floor(X / m) = -floor((-X + m - 1) / m).
#ifndef MORVAXIN_DYADIC_PROGRAM_HPP
#define MORVAXIN_DYADIC_PROGRAM_HPP

#include <cstdint>
#include <vector>

#include "morvaxin/dyadic.hpp"

namespace morvaxin::dyadic {

struct ProgramGroup {
  std::int64_t k = 0;        // the numerator at 2^shift, negated when the step is
  std::vector<int> powers;   // the powers of z whose samples are pre-added
};

struct ProgramTerm {
  std::size_t group = 0;
  int sign = 1;
  int exponent = 0;
};

struct StepProgram {
  int to = 1;  // 1: writes the odd channel (predict), 0: the even one (update)
  int shift = 0;
  bool negated = false;
  std::int64_t offset = 0;
  std::vector<ProgramGroup> groups;
  std::vector<ProgramTerm> terms;
};

StepProgram step_program(const DyadicStep &step);
StepCost step_cost(const StepProgram &program);

// Sets the response deviations of q from its filters (response.cpp).
void measure_response(DyadicScheme &q);

}  // namespace morvaxin::dyadic

#endif
