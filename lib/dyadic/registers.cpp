// Exact bounds of every intermediate of the integer transform of a dyadic
// scheme. After each step a channel is a filter of the pass's input (the
// polynomials u, v over its even and odd samples) plus a filter of each
// earlier step's rounding errors (each error in [-1/2, 1/2]); its range over
// inputs in [lo, hi] is bounded term by term, in rationals. The bound holds
// for any boundary: a sample continued past an end is the same filter of an
// extended input whose samples lie in the same range.
#include <algorithm>
#include <string>

#include <flint/fmpq.h>
#include <flint/fmpz.h>

#include "dyadic/exact.hpp"
#include "dyadic/program.hpp"

namespace morvaxin {

using dyadic::Poly;
using dyadic::Rational;
using dyadic::ar;

namespace {

struct Form {
  Poly u, v;
  std::vector<Poly> err;
};

Poly z_power(int power, long coefficient = 1) {
  return engine::monomial(ar, Rational(coefficient), power);
}

Form times(const Poly &q, const Form &f) {
  Form r;
  r.u = engine::mul(ar, q, f.u);
  r.v = engine::mul(ar, q, f.v);
  for (const Poly &e : f.err) r.err.push_back(engine::mul(ar, q, e));
  return r;
}

Form plus(const Form &a, const Form &b) {
  Form r;
  r.u = engine::add(ar, a.u, b.u);
  r.v = engine::add(ar, a.v, b.v);
  r.err.resize(std::max(a.err.size(), b.err.size()));
  for (std::size_t i = 0; i < r.err.size(); ++i) {
    const Poly zero;
    r.err[i] = engine::add(ar, i < a.err.size() ? a.err[i] : zero, i < b.err.size() ? b.err[i] : zero);
  }
  return r;
}

struct Span {
  Rational lo, hi;
};

Span range_of(const Form &f, const Rational &lo, const Rational &hi) {
  Span s;
  auto input = [&](const Poly &p) {
    for (const Rational &c : p.c) {
      const int sign = fmpq_sgn(c.get());
      if (sign == 0) continue;
      fmpq_addmul(s.hi.get(), c.get(), (sign > 0 ? hi : lo).get());
      fmpq_addmul(s.lo.get(), c.get(), (sign > 0 ? lo : hi).get());
    }
  };
  input(f.u);
  input(f.v);
  for (const Poly &e : f.err)
    for (const Rational &c : e.c) {
      Rational half = dyadic::abs_of(c);
      fmpq_div_2exp(half.get(), half.get(), 1);
      fmpq_add(s.hi.get(), s.hi.get(), half.get());
      fmpq_sub(s.lo.get(), s.lo.get(), half.get());
    }
  return s;
}

[[noreturn]] void too_wide(const std::string &what) {
  throw DyadicError("a register of the integer transform (" + what +
                    ") needs more than 64 bits: use fewer input bits, fewer levels or fewer fractional bits");
}

std::int64_t to_int64(const fmpz_t z, const std::string &what) {
  if (!fmpz_fits_si(z)) too_wide(what);
  return fmpz_get_si(z);
}

// The integers within s: ceil(lo)..floor(hi).
RegisterRange integers_of(const Span &s, const std::string &what) {
  fmpz_t a, b;
  fmpz_init(a);
  fmpz_init(b);
  fmpz_cdiv_q(a, fmpq_numref(s.lo.get()), fmpq_denref(s.lo.get()));
  fmpz_fdiv_q(b, fmpq_numref(s.hi.get()), fmpq_denref(s.hi.get()));
  RegisterRange r;
  try {
    r.lo = to_int64(a, what);
    r.hi = to_int64(b, what);
  } catch (...) {
    fmpz_clear(a);
    fmpz_clear(b);
    throw;
  }
  fmpz_clear(a);
  fmpz_clear(b);
  r.bits = 1;
  while (r.bits < 64 && !(r.lo >= -(std::int64_t{1} << (r.bits - 1)) && r.hi <= (std::int64_t{1} << (r.bits - 1)) - 1))
    ++r.bits;
  return r;
}

RegisterRange hull(const RegisterRange &a, const RegisterRange &b) {
  RegisterRange r{std::min(a.lo, b.lo), std::max(a.hi, b.hi), std::max(a.bits, b.bits)};
  return r;
}

Rational rational_of_int(std::int64_t v) {
  Rational r;
  fmpq_set_si(r.get(), v, 1);
  return r;
}

struct PassResult {
  std::vector<StepRegisters> steps;
  RegisterRange samples, low, high;
};

PassResult one_pass(const std::vector<dyadic::StepProgram> &programs, const std::vector<Poly> &polys,
                    SampleRange input) {
  const Rational lo = rational_of_int(input.lo), hi = rational_of_int(input.hi);
  Form ch[2];
  ch[0].u = z_power(0);
  ch[1].v = z_power(0);
  PassResult r;
  r.samples = integers_of(range_of(ch[0], lo, hi), "input");
  for (std::size_t j = 0; j < programs.size(); ++j) {
    const dyadic::StepProgram &p = programs[j];
    const std::string what = "step " + std::to_string(j + 1);
    const Form &src = ch[1 - p.to];
    StepRegisters reg;
    bool any = false;
    auto note = [&](const Span &s) {
      const RegisterRange x = integers_of(s, what);
      reg.accumulator = any ? hull(reg.accumulator, x) : x;
      any = true;
    };
    // The pre-added sums, each partial sum of them, then each shifted term and
    // each partial sum of the accumulator.
    std::vector<Poly> pre(p.groups.size());
    for (std::size_t g = 0; g < p.groups.size(); ++g)
      for (int power : p.groups[g].powers) {
        pre[g] = engine::add(ar, pre[g], z_power(power));
        note(range_of(times(pre[g], src), lo, hi));
      }
    Poly acc;
    for (const dyadic::ProgramTerm &t : p.terms) {
      Poly term = pre[t.group];
      Rational scale;
      fmpq_set_si(scale.get(), t.sign, 1);
      fmpq_mul_2exp(scale.get(), scale.get(), static_cast<flint_bitcnt_t>(t.exponent));
      term = engine::mul_term(ar, term, scale, 0);
      note(range_of(times(term, src), lo, hi));
      acc = engine::add(ar, acc, term);
      note(range_of(times(acc, src), lo, hi));
    }
    Span with_offset = range_of(times(acc, src), lo, hi);
    const Rational offset = rational_of_int(p.offset);
    fmpq_add(with_offset.lo.get(), with_offset.lo.get(), offset.get());
    fmpq_add(with_offset.hi.get(), with_offset.hi.get(), offset.get());
    if (p.terms.empty()) {
      with_offset.lo = Rational();
      with_offset.hi = Rational();
    }
    note(with_offset);
    // The rounded term: (acc + offset) >> shift, floor of the quotient.
    const RegisterRange a = integers_of(with_offset, what);
    reg.term.lo = a.lo >> p.shift;  // arithmetic shift: the floor
    reg.term.hi = a.hi >> p.shift;
    reg.term = integers_of(Span{rational_of_int(reg.term.lo), rational_of_int(reg.term.hi)}, what);
    // The channel it writes: the exact filter plus this step's error.
    Form next = plus(ch[p.to], times(polys[j], src));
    next.err.resize(programs.size());
    next.err[j] = engine::add(ar, next.err[j], z_power(0));
    ch[p.to] = std::move(next);
    reg.channel = integers_of(range_of(ch[p.to], lo, hi), what);
    r.samples = hull(r.samples, reg.channel);
    r.steps.push_back(reg);
  }
  r.low = integers_of(range_of(ch[0], lo, hi), "low band");
  r.high = integers_of(range_of(ch[1], lo, hi), "high band");
  return r;
}

}  // namespace

RegisterReport register_bounds(const DyadicScheme &q, SampleRange range, int levels, int dimensions) {
  if (range.lo > range.hi) throw DyadicError("an empty input range");
  if (levels < 1 || levels > 30) throw DyadicError("levels " + std::to_string(levels) + " out of range: give 1..30");
  if (dimensions != 1 && dimensions != 2) throw DyadicError("dimensions must be 1 (signals) or 2 (images)");
  std::vector<dyadic::StepProgram> programs;
  std::vector<Poly> polys;
  for (const DyadicStep &s : q.steps) {
    programs.push_back(dyadic::step_program(s));
    polys.push_back(dyadic::dyadic_poly(s));
  }
  RegisterReport report;
  report.input = range;
  report.levels = levels;
  report.dimensions = dimensions;
  bool first = true;
  auto take = [&](const PassResult &p) {
    if (first) {
      report.steps = p.steps;
      report.samples = p.samples;
      report.low = p.low;
      report.high = p.high;
      first = false;
      return;
    }
    for (std::size_t j = 0; j < p.steps.size(); ++j) {
      report.steps[j].accumulator = hull(report.steps[j].accumulator, p.steps[j].accumulator);
      report.steps[j].term = hull(report.steps[j].term, p.steps[j].term);
      report.steps[j].channel = hull(report.steps[j].channel, p.steps[j].channel);
    }
    report.samples = hull(report.samples, p.samples);
  };
  // 1-D: each level transforms the low band of the one before.
  SampleRange in = range;
  for (int level = 0; level < levels; ++level) {
    const PassResult p = one_pass(programs, polys, in);
    take(p);
    if (level == 0) {
      report.low = p.low;
      report.high = p.high;
    }
    in = {p.low.lo, p.low.hi};
  }
  // 2-D: rows, then columns of both bands, then the LL band again.
  in = range;
  for (int level = 0; dimensions == 2 && level < levels; ++level) {
    const PassResult rows = one_pass(programs, polys, in);
    take(rows);
    const PassResult cols = one_pass(programs, polys, {std::min(rows.low.lo, rows.high.lo), std::max(rows.low.hi, rows.high.hi)});
    take(cols);
    in = {cols.low.lo, cols.low.hi};
  }
  report.widest = report.samples.bits;
  for (const StepRegisters &s : report.steps)
    report.widest = std::max({report.widest, s.accumulator.bits, s.term.bits, s.channel.bits});
  return report;
}

}  // namespace morvaxin
