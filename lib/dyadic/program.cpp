/*
 * Turns a rounded step into an integer recipe of pre-added groups, signed shifts and a rounding
 * offset, then counts its adders and shifts. Grouping has to come first, since the signed digits,
 * the choice of negation and the offset all follow from the groups' numerators. The cost is read
 * from the finished recipe alone, so equal taps are multiplied once and counted once.
 */
#include "dyadic/program.hpp"

#include <algorithm>

namespace morvaxin::dyadic {

StepProgram step_program(const DyadicStep &step) {
  StepProgram p;
  p.to = step.kind == StepKind::predict ? 1 : 0;
  for (const DyadicValue &v : step.taps) p.shift = std::max(p.shift, v.shift);
  for (std::size_t i = 0; i < step.taps.size(); ++i) {
    const DyadicValue &v = step.taps[i];
    if (v.numerator == 0) continue;
    const std::int64_t k = v.numerator * (std::int64_t{1} << (p.shift - v.shift));
    const int power = step.first + static_cast<int>(i);
    auto same = std::find_if(p.groups.begin(), p.groups.end(), [&](const ProgramGroup &g) { return g.k == k; });
    if (same == p.groups.end()) p.groups.push_back({k, {power}});
    else same->powers.push_back(power);
  }
  bool any_positive = false;
  for (const ProgramGroup &g : p.groups)
    for (const SignedDigit &d : csd_form(g.k)) any_positive = any_positive || d.sign > 0;
  p.negated = !p.groups.empty() && !any_positive;
  if (p.negated)
    for (ProgramGroup &g : p.groups) g.k = -g.k;
  for (std::size_t gi = 0; gi < p.groups.size(); ++gi)
    for (const SignedDigit &d : csd_form(p.groups[gi].k)) p.terms.push_back({gi, d.sign, d.exponent});
  // Negation makes every digit positive, and otherwise at least one already is, so the first term
  // of a non-empty program has sign +1.
  std::stable_partition(p.terms.begin(), p.terms.end(), [](const ProgramTerm &t) { return t.sign > 0; });
  if (p.shift > 0) p.offset = (std::int64_t{1} << (p.shift - 1)) - (p.negated ? 1 : 0);
  return p;
}

StepCost step_cost(const StepProgram &p) {
  StepCost c;
  if (p.terms.empty()) return c;
  for (const ProgramGroup &g : p.groups) c.adders += static_cast<int>(g.powers.size()) - 1;
  c.adders += static_cast<int>(p.terms.size()) - 1;
  for (const ProgramTerm &t : p.terms) c.shifts += t.exponent > 0 ? 1 : 0;
  if (p.offset != 0) ++c.adders;
  if (p.shift > 0) ++c.shifts;
  ++c.adders;  // into the channel
  return c;
}

}  // namespace morvaxin::dyadic
