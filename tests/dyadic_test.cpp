// Dyadic quantization of lifting schemes: the rounding search, its exact
// measures cross-checked against independent paths (the filters multiplied
// out on FLINT's polynomials, moments from derivatives at z = 1, the
// register bounds against an integer simulation on worst-case inputs, the
// response against a dense direct evaluation), the integer transform's
// reversibility and the generated integer-only C.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <flint/fmpq.h>

#include "dyadic/program.hpp"
#include "exact_check.h"
#include "test_util.h"
#include "morvaxin/catalogue.hpp"
#include "morvaxin/dyadic.hpp"
#include "morvaxin/lifting.hpp"
#include "morvaxin/schemes.hpp"
#include "morvaxin/transform.hpp"

namespace {

using namespace morvaxin;
namespace fs = std::filesystem;

// ---------------------------------------------------------------- fixtures

// The best complete scheme of a named pair, searched once per name.
const Scheme &best_scheme(const std::string &name) {
  // Filled on first use of each name, so tests that share a pair pay for its search once. Nodes of
  // a std::map stay where they are when others are inserted, so the references handed out earlier
  // remain valid as the cache grows.
  static std::map<std::string, Scheme> cache;
  auto it = cache.find(name);
  if (it != cache.end()) return it->second;
  Options o;
  o.threads = 2;
  SchemeOptions so;
  return cache.emplace(name, chosen_scheme(named_pair(name), o, so, 1)).first->second;
}

// The bits argument replaces whatever o.bits held; every other option goes through as given. The
// scheme and the pair are looked up by the same name, so the measures compare a quantized scheme
// with the pair it came from.
DyadicScheme quantized(const std::string &name, int bits, DyadicOptions o = {}) {
  o.bits = bits;
  return quantize_scheme(best_scheme(name), named_pair(name), o);
}

// ---------------------------------------------------------------- exact cross-checks

// The exact rational of a coefficient text.
struct Q {
  // Owned by the object: each constructor initialises it, the destructor clears it, and nothing
  // else may clear it.
  fmpq_t v;
  // fmpq_init sets the value to zero, which the running sums in this file rely on as their start.
  Q() { fmpq_init(v); }
  explicit Q(const std::string &text) {
    fmpq_init(v);
    exact_of_text(text, v);
  }
  // A deep copy. Copying the fmpq_t member by member could leave two objects pointing at the same
  // big integers, and both destructors would free them.
  Q(const Q &o) {
    fmpq_init(v);
    fmpq_set(v, o.v);
  }
  // The target is already initialised here, so setting it is enough; another fmpq_init would lose
  // the old value's storage.
  Q &operator=(const Q &o) {
    fmpq_set(v, o.v);
    return *this;
  }
  ~Q() { fmpq_clear(v); }
  std::string text() const {
    // With a null buffer FLINT allocates the string itself, so it has to go back through
    // flint_free after it has been copied.
    char *s = fmpq_get_str(nullptr, 10, v);
    std::string r(s);
    flint_free(s);
    return r;
  }
};

// {power: exact text} of the non-zero taps.
std::map<int, std::string> terms_of(const ExactTaps &t) {
  // Tap k stands at power first + k, and zero taps are dropped so that padding makes no
  // difference. For example first = -1 with the texts 1/2, 0, 1/2 gives {-1: 1/2, 1: 1/2}. Each
  // text passes through Q, so that its spelling comes from FLINT when two maps are compared as
  // strings.
  std::map<int, std::string> r;
  for (std::size_t k = 0; k < t.texts.size(); ++k)
    if (t.texts[k] != "0") r[t.first + static_cast<int>(k)] = Q(t.texts[k]).text();
  return r;
}

// Splits a list of power:text items at its commas, each item at its first colon. "-1:1/2,0:3/4"
// becomes {-1: 1/2, 0: 3/4}; an empty list gives an empty map, which stands for the zero
// polynomial.
std::map<int, std::string> parse_terms_text(const std::string &terms) {
  std::map<int, std::string> r;
  std::stringstream s(terms);
  std::string item;
  while (std::getline(s, item, ',')) {
    if (item.empty()) continue;
    const auto colon = item.find(':');
    r[std::stoi(item.substr(0, colon))] = item.substr(colon + 1);
  }
  return r;
}

// Turns a step's taps into an exact polynomial, tap k at power first + k. The values go through
// their fraction texts and not through doubles, so the products built from them are exact.
XPoly xpoly_of_step(const DyadicStep &s) {
  XPoly p;
  for (std::size_t k = 0; k < s.taps.size(); ++k) {
    Q c(dyadic_fraction(s.taps[k]));
    p.add_term(s.first + static_cast<int>(k), c.v);
  }
  return p;
}

// A polynomial of one term. With the text 1 and power 0 it is the unit that the identity matrices
// below are made of.
XPoly monomial(const std::string &text, int power) {
  XPoly p;
  Q c(text);
  p.add_term(power, c.v);
  return p;
}

// The analysis filters of q multiplied out on fmpq_poly: diag(k1 z^a, k2 z^b) S_m ... S_1.
std::pair<std::map<int, std::string>, std::map<int, std::string>> multiplied_filters(const DyadicScheme &q) {
  // Starts from the identity. The four entries run row by row, so m[0] and m[1] make up the
  // low-pass row (even part, odd part), m[2] and m[3] the high-pass row.
  XMatrix m{monomial("1", 0), XPoly(), XPoly(), monomial("1", 0)};
  for (const DyadicStep &s : q.steps) {
    // An elementary matrix: the identity with the step's polynomial off the diagonal. A predict
    // step adds a filtered even channel to the odd one and so sits in the lower left, any other
    // step in the upper right.
    XMatrix step{monomial("1", 0), XPoly(), XPoly(), monomial("1", 0)};
    (s.kind == StepKind::predict ? step[2] : step[1]) = xpoly_of_step(s);
    // The new step multiplies from the left because it acts on the result of the steps before it.
    // Matrices do not commute, so swapping the arguments would describe a different filter pair.
    m = product(step, m);
  }
  // The scaling and the delays come last, as the outermost factor, so every entry of a row takes
  // that row's constant and power.
  const XMatrix d{monomial(q.k1_text, q.low_delay), XPoly(), XPoly(), monomial(q.k2_text, q.high_delay)};
  m = product(d, m);
  auto filter = [](const XPoly &even, const XPoly &odd) {
    // The even and odd parts are merged by assignment, not by addition, which is right because
    // they have no power in common once to_terms has placed them.
    std::map<int, std::string> r = parse_terms_text(even.to_terms(0));
    for (const auto &[p, c] : parse_terms_text(odd.to_terms(1))) r[p] = c;
    return r;
  };
  return {filter(m[0], m[1]), filter(m[2], m[3])};
}

// The order of the zero of f at z = 1 from its derivatives: f^(j)(1) =
// sum_k k (k - 1) ... (k - j + 1) f_k, for f z^-first's polynomial.
int moments_by_derivatives(const ExactTaps &t) {
  // Counts how many derivatives vanish at z = 1 before the first that does not. For the taps -1/2,
  // 1, -1/2 the sums are 0 for j = 0, then 1 - 2/2 = 0 for j = 1, then 2 (-1/2) = -1 for j = 2, so
  // the result is 2. The first power is ignored, since a factor z^n has no zero at 1. The loop
  // stops at the number of taps at the latest.
  int j = 0;
  for (; j < static_cast<int>(t.texts.size()); ++j) {
    Q sum;
    for (std::size_t k = 0; k < t.texts.size(); ++k) {
      Q term(t.texts[k]);
      // Builds the falling factorial one factor at a time. For k < j one factor is zero, so the
      // term drops out as it should: k = 1 and j = 3 gives 1 * 0 * -1.
      for (int i = 0; i < j; ++i) fmpq_mul_si(term.v, term.v, static_cast<slong>(k) - i);
      fmpq_add(sum.v, sum.v, term.v);
    }
    // The test is for an exact zero of a rational sum; no tolerance decides what counts as a
    // moment.
    if (!fmpq_is_zero(sum.v)) break;
  }
  return j;
}

// ---------------------------------------------------------------- an independent integer simulation

// One periodic level of the quantized integer transform, recording the range
// of every register the step programs name (the library's order of terms).
struct Simulated {
  // Both bands in one vector as long as the input: the low band in the first half, the high band
  // in the second.
  std::vector<std::int64_t> out;
  // Per step: values of each slot (pre-add partials, terms, partial sums,
  // the sum with its offset), the rounded term, the channel.
  std::vector<std::vector<std::int64_t>> slot_at_probe;
  // The term is taken after rounding but before a negated step flips its sign; the channel is
  // taken after the whole step has been applied.
  std::vector<std::int64_t> term_at_probe, channel_at_probe;
};

// 128-bit integers, so that the simulation cannot overflow where the registers would.
__extension__ typedef __int128 Wide;

// Integer division truncates towards zero, so a negative value with a remainder needs one more
// step down. For v = -7 and s = 2 the quotient is -1 with remainder -3, and the result becomes -2,
// the floor of -1.75.
std::int64_t floor_shift(Wide v, int s) {
  // floor(v / 2^s), independent of how >> treats negative values.
  const Wide d = static_cast<Wide>(1) << s;
  Wide q = v / d;
  if (v % d != 0 && v < 0) --q;
  return static_cast<std::int64_t>(q);
}

// The remainder of a negative index is negative or zero, so n is added before a second remainder
// is taken: i = -1 with n = 32 gives 31. This makes the signal periodic for any tap position.
std::ptrdiff_t wrap(std::ptrdiff_t i, std::ptrdiff_t n) { return ((i % n) + n) % n; }

// Runs the steps on x (even length, periodic) and records every register at
// sample probe of the channel each step writes.
Simulated simulate(const DyadicScheme &q, const std::vector<std::int64_t> &x, std::ptrdiff_t probe) {
  // n counts sample pairs, so each channel holds n samples: x[2i] goes to channel 0 and x[2i + 1]
  // to channel 1.
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(x.size()) / 2;
  std::vector<std::int64_t> ch[2] = {std::vector<std::int64_t>(static_cast<std::size_t>(n)),
                                     std::vector<std::int64_t>(static_cast<std::size_t>(n))};
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    ch[0][static_cast<std::size_t>(i)] = x[static_cast<std::size_t>(2 * i)];
    ch[1][static_cast<std::size_t>(i)] = x[static_cast<std::size_t>(2 * i + 1)];
  }
  Simulated r;
  for (const DyadicStep &step : q.steps) {
    const dyadic::StepProgram p = dyadic::step_program(step);
    // A step reads one channel and writes the other. The samples it reads therefore do not change
    // while it runs, so updating dst in place is sound, and the same term can be computed again to
    // undo the step.
    const std::vector<std::int64_t> &src = ch[1 - p.to];
    std::vector<std::int64_t> &dst = ch[p.to];
    std::vector<std::int64_t> slots;
    std::int64_t term_value = 0;
    for (std::ptrdiff_t i = 0; i < n; ++i) {
      // One sum per group of samples that share a coefficient. All groups are summed before the
      // terms are formed, because a term may refer to any group and several terms may use the same
      // one.
      std::vector<Wide> pre(p.groups.size(), 0);
      std::vector<std::int64_t> here;
      for (std::size_t g = 0; g < p.groups.size(); ++g)
        for (int power : p.groups[g].powers) {
          // A tap at power p reads the sample p places back, as multiplication by z^-1 is a delay.
          // Every partial sum is recorded too, since a register has to hold it on the way to the
          // full one.
          pre[g] += src[static_cast<std::size_t>(wrap(i - power, n))];
          here.push_back(static_cast<std::int64_t>(pre[g]));
        }
      Wide acc = 0;
      for (const dyadic::ProgramTerm &t : p.terms) {
        // One signed digit of a coefficient: the group's sum times plus or minus 2^exponent.
        // Exponents must not be negative here; the fractional scale is taken out once, by the
        // final shift.
        const Wide term = t.sign * (pre[t.group] * (static_cast<Wide>(1) << t.exponent));
        here.push_back(static_cast<std::int64_t>(term));
        acc += term;
        here.push_back(static_cast<std::int64_t>(acc));
      }
      // The offset has to go in before the shift, as it decides how the floor rounds. With offset
      // 2 and shift 2 a sum of 5 gives floor(7 / 4) = 1, and a sum of 6 gives floor(8 / 4) = 2, so
      // 1.5 goes up.
      acc += p.offset;
      here.push_back(static_cast<std::int64_t>(acc));
      const std::int64_t rounded = floor_shift(acc, p.shift);
      // The loop must still run over every i, because later steps read neighbours of the probe;
      // the registers are kept for the probe alone.
      if (i == probe) {
        slots = here;
        term_value = rounded;
      }
      // The sign is applied after rounding, and that order matters: for a sum of 3 and a shift of
      // 1, -floor(1.5) is -1 while floor(-1.5) is -2. Flipping the sum instead would give a
      // different transform.
      dst[static_cast<std::size_t>(i)] += p.negated ? -rounded : rounded;
    }
    r.slot_at_probe.push_back(slots);
    r.term_at_probe.push_back(term_value);
    r.channel_at_probe.push_back(dst[static_cast<std::size_t>(probe)]);
  }
  // The bands, each delayed (a circular shift).
  r.out.assign(x.size(), 0);
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    // Sample i of a band lands at i + delay modulo n, so nothing is lost at the ends. This is the
    // layout that is compared with the library's forward transform.
    r.out[static_cast<std::size_t>(wrap(i + q.low_delay, n))] = ch[0][static_cast<std::size_t>(i)];
    r.out[static_cast<std::size_t>(n + wrap(i + q.high_delay, n))] = ch[1][static_cast<std::size_t>(i)];
  }
  return r;
}

// The same steps without rounding, in doubles (exact for these sizes): what
// each register is as a linear function of the input, for the worst cases.
std::vector<std::vector<double>> linear_at_probe(const DyadicScheme &q, const std::vector<double> &x, std::ptrdiff_t probe) {
  // Follows simulate register by register, leaving out the offset and the floor. Fed with a single
  // 1 at sample k, it returns each register's coefficient for that sample; by linearity the 64
  // impulses together describe the register completely.
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(x.size()) / 2;
  std::vector<double> ch[2] = {std::vector<double>(static_cast<std::size_t>(n)), std::vector<double>(static_cast<std::size_t>(n))};
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    ch[0][static_cast<std::size_t>(i)] = x[static_cast<std::size_t>(2 * i)];
    ch[1][static_cast<std::size_t>(i)] = x[static_cast<std::size_t>(2 * i + 1)];
  }
  std::vector<std::vector<double>> r;  // per step: slots, then the term, then the channel
  for (const DyadicStep &step : q.steps) {
    const dyadic::StepProgram p = dyadic::step_program(step);
    const std::vector<double> &src = ch[1 - p.to];
    std::vector<double> &dst = ch[p.to];
    std::vector<double> at_probe;
    // The step's additions are collected first and applied after the loop, so every sample of the
    // step sees the channels as they were before it.
    std::vector<double> adds(static_cast<std::size_t>(n));
    for (std::ptrdiff_t i = 0; i < n; ++i) {
      std::vector<double> pre(p.groups.size(), 0), here;
      for (std::size_t g = 0; g < p.groups.size(); ++g)
        for (int power : p.groups[g].powers) {
          pre[g] += src[static_cast<std::size_t>(wrap(i - power, n))];
          here.push_back(pre[g]);
        }
      double acc = 0;
      for (const dyadic::ProgramTerm &t : p.terms) {
        const double term = t.sign * std::ldexp(pre[t.group], t.exponent);
        here.push_back(term);
        acc += term;
        here.push_back(acc);
      }
      // Pushed a second time in the place where simulate records the sum with its offset. A
      // constant offset does not depend on the input, so the linear part is the same number.
      here.push_back(acc);
      // Scaling by a power of two changes the exponent of the double alone, so the division brings
      // in no rounding.
      const double value = std::ldexp(acc, -p.shift);
      here.push_back(value);
      adds[static_cast<std::size_t>(i)] = p.negated ? -value : value;
      if (i == probe) at_probe = here;
    }
    for (std::ptrdiff_t i = 0; i < n; ++i) dst[static_cast<std::size_t>(i)] += adds[static_cast<std::size_t>(i)];
    // The channel comes last in the step's list, read after the additions, so that its worst-case
    // input is derived along with those of the inner registers.
    at_probe.push_back(dst[static_cast<std::size_t>(probe)]);
    r.push_back(at_probe);
  }
  return r;
}

// A running minimum and maximum. Until any is set, lo and hi are placeholders; without the flag
// their zeros would count as observed values and widen a range that lies wholly above or below
// zero.
struct Seen {
  bool any = false;
  std::int64_t lo = 0, hi = 0;
  void add(std::int64_t v) {
    lo = any ? std::min(lo, v) : v;
    hi = any ? std::max(hi, v) : v;
    any = true;
  }
};

// The smallest two's complement width that holds both ends. For 0..510 nine bits reach only 255,
// so the answer is 10; for -255..255 it is 9, and -256 would still fit.
int bits_of(std::int64_t lo, std::int64_t hi) {
  int b = 1;
  while (!(lo >= -(std::int64_t{1} << (b - 1)) && hi <= (std::int64_t{1} << (b - 1)) - 1)) ++b;
  return b;
}

// For every register of every step: the input that drives its linear part
// to its largest (and smallest) value, run through the integer simulation.
// The values seen must lie within the bounds, and need as many bits, give or
// take the one that rounding can add.
void check_registers_on_worst_cases(const DyadicScheme &q, SampleRange range) {
  // 64 samples make 32 per channel, and the probe is the middle one of these.
  const std::ptrdiff_t len = 64, probe = 16;
  // Bounds for one level of a signal, which is what simulate runs; more levels or a second
  // dimension would widen them and make the tightness checks below meaningless.
  const RegisterReport bounds = register_bounds(q, range, 1, 1);
  // Each register's linear coefficients, from impulses.
  std::vector<std::vector<std::vector<double>>> coefficient;  // [sample][step][slot]
  // One run per input sample, each with a single 1, gives coefficient[k] as the contribution of
  // sample k to every register.
  for (std::ptrdiff_t k = 0; k < len; ++k) {
    std::vector<double> impulse(static_cast<std::size_t>(len), 0.0);
    impulse[static_cast<std::size_t>(k)] = 1;
    coefficient.push_back(linear_at_probe(q, impulse, probe));
  }
  for (std::size_t j = 0; j < q.steps.size(); ++j) {
    const std::size_t slots = coefficient[0][j].size();
    // Shared by all slots of the step. Each worst case is built for one register, but all
    // registers are recorded on it, and the accumulator's bound has to cover pre-adds, terms and
    // partial sums alike.
    Seen seen_acc, seen_term, seen_channel;
    for (std::size_t slot = 0; slot < slots; ++slot)
      for (int sense : {1, -1}) {
        // A linear function over a box peaks at a corner: samples with a positive coefficient take
        // range.hi, the others range.lo, and sense = -1 gives the opposite corner for the minimum.
        // For the odd channel of the 5/3 scheme, o - (e + e') / 2, the first corner with 8-bit
        // samples is o = 255, e = e' = 0, which gives 255.
        std::vector<std::int64_t> x(static_cast<std::size_t>(len));
        for (std::ptrdiff_t k = 0; k < len; ++k)
          x[static_cast<std::size_t>(k)] = sense * coefficient[static_cast<std::size_t>(k)][j][slot] > 0 ? range.hi : range.lo;
        const Simulated s = simulate(q, x, probe);
        for (std::int64_t v : s.slot_at_probe[j]) seen_acc.add(v);
        seen_term.add(s.term_at_probe[j]);
        seen_channel.add(s.channel_at_probe[j]);
      }
    const StepRegisters &b = bounds.steps[j];
    SCOPED_TRACE("step " + std::to_string(j + 1));
    // Soundness: a bound that a real input exceeds would let a generated register overflow.
    EXPECT_LE(b.accumulator.lo, seen_acc.lo);
    EXPECT_GE(b.accumulator.hi, seen_acc.hi);
    EXPECT_LE(b.term.lo, seen_term.lo);
    EXPECT_GE(b.term.hi, seen_term.hi);
    EXPECT_LE(b.channel.lo, seen_channel.lo);
    EXPECT_GE(b.channel.hi, seen_channel.hi);
    // Tightness: a bound that is merely huge would pass the checks above, so the width may exceed
    // the observed one by a single bit.
    EXPECT_LE(b.accumulator.bits, bits_of(seen_acc.lo, seen_acc.hi) + 1);
    EXPECT_LE(b.channel.bits, bits_of(seen_channel.lo, seen_channel.hi) + 1);
  }
}

// ---------------------------------------------------------------- signed digits

TEST(Dyadic, SignedDigitFormsAreCanonical) {
  // Runs through both signs and zero. The empty form of 0 must give the sum 0, and the spacing
  // check then has nothing to compare.
  for (std::int64_t k = -1100; k <= 1100; ++k) {
    const std::vector<SignedDigit> d = csd_form(k);
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < d.size(); ++i) {
      sum += d[i].sign * (std::int64_t{1} << d[i].exponent);
      if (i > 0) {
        EXPECT_GE(d[i - 1].exponent, d[i].exponent + 2) << k;  // highest first, none adjacent
      }
    }
    EXPECT_EQ(sum, k);
    // The fewest digits: no signed form of k with digits in -1..1 over 12 places has fewer.
    int fewest = 99;
    // An odometer over all 3^12 = 531441 digit strings, starting at all -1. Twelve places reach up
    // to 4095 in size, well past the range of k.
    std::vector<int> digit(12, -1);
    for (;;) {
      std::int64_t v = 0;
      int count = 0;
      for (int i = 0; i < 12; ++i) {
        v += digit[static_cast<std::size_t>(i)] * (std::int64_t{1} << i);
        count += digit[static_cast<std::size_t>(i)] != 0;
      }
      if (v == k) fewest = std::min(fewest, count);
      // Adds one to the odometer: digits at 1 roll back to -1 and carry into the next place. When
      // the carry leaves the last place, every string has been seen.
      int i = 0;
      while (i < 12 && digit[static_cast<std::size_t>(i)] == 1) digit[static_cast<std::size_t>(i++)] = -1;
      if (i == 12) break;
      ++digit[static_cast<std::size_t>(i)];
      // For other k the loop ends after one string and fewest is left without meaning, so the
      // comparison below repeats the condition on 97.
      if (k % 97 != 0) break;  // the exhaustive count for a sample of k only
    }
    if (k % 97 == 0 && std::llabs(k) < 2048) {
      EXPECT_EQ(static_cast<int>(d.size()), fewest) << k;
    }
  }
  // The first case in integers is -256 + 64 - 16 + 4 + 1 = -203; dividing by 2^7 turns the
  // exponents 8, 6, 4, 2, 0 into 1, -1, -3, -5, -7.
  const std::pair<DyadicValue, std::string> texts[] = {
      {{-203, 7}, "-2^1 + 2^-1 - 2^-3 + 2^-5 + 2^-7"}, {{1, 1}, "2^-1"}, {{0, 0}, "0"}, {{-3, 0}, "-2^2 + 2^0"}};
  for (const auto &[v, text] : texts) EXPECT_EQ(csd_text(v), text);
  EXPECT_EQ(dyadic_text({-203, 7}), "-203/2^7");
  EXPECT_EQ(dyadic_text({3, 4}), "3/16");
  EXPECT_EQ(dyadic_fraction({-203, 7}), "-203/128");
}

// ---------------------------------------------------------------- the 5/3 scheme

TEST(Dyadic, FiveThreeIsItselfAtEveryBudget) {
  // The coefficients -1/2 and 1/4 need at most two fractional bits, so every budget from 2 upwards
  // must return them unchanged and in lowest terms.
  for (int bits = 2; bits <= 14; ++bits) {
    const DyadicScheme q = quantized("cdf53", bits);
    ASSERT_EQ(q.steps.size(), 2u);
    EXPECT_EQ(dyadic_text(q.steps[0].taps[0]), "-1/2");
    EXPECT_EQ(dyadic_text(q.steps[0].taps[1]), "-1/2");
    EXPECT_EQ(dyadic_text(q.steps[1].taps[0]), "1/4");
    EXPECT_EQ(dyadic_text(q.steps[1].taps[1]), "1/4");
    const DyadicMeasures &m = q.measures;
    EXPECT_EQ(m.moments, 2);
    EXPECT_EQ(m.pair_moments, 2);
    EXPECT_EQ(m.synthesis_moments, 2);
    // Compared with plain zero: when nothing is rounded, the filters are the pair's own and no
    // tolerance is needed.
    EXPECT_EQ(m.tap_deviation, 0);
    EXPECT_EQ(m.response_deviation_seen, 0);
    EXPECT_EQ(m.response_deviation, 0);
    EXPECT_EQ(m.dc_gain, "1");
    // o -= (e[n] + e[n+1]) >> 1: one pre-add, one subtraction, one shift;
    // e += (o[n-1] + o[n] + 2) >> 2: one pre-add, the offset, one addition, one shift.
    EXPECT_EQ(m.adders, 5);
    EXPECT_EQ(m.shifts, 2);
    EXPECT_EQ(m.step_costs[0].adders, 2);
    EXPECT_EQ(m.step_costs[1].adders, 3);
  }
}

TEST(Dyadic, FiveThreeRegistersForEightAndSixteenBits) {
  // By hand, for one level of a signal of b-bit samples 0..2^b - 1 (M = 2^b - 1):
  // step 1 pre-adds e[n] + e[n+1] in 0..2M and writes o - floor(sum / 2), in -M..M;
  // step 2 pre-adds o[n-1] + o[n], bounded by |o_n + o_(n-1) - e_(n-1)/2 - e_n - e_(n+1)/2| + 1
  // = 2M + 1, adds the offset 2 and writes e + floor((sum + 2) / 4): the 5/3 low-pass
  // (-1/8, 1/4, 3/4, 1/4, -1/8), in -M/4..5M/4, plus 1/2 + 2 (1/4)(1/2) of rounding.
  struct Case {
    // The width of the input samples. The ranges beside it are written as lowest value, highest
    // value and signed width, so 0..510 is listed with 10 bits and not 9.
    int bits;
    RegisterRange acc1, channel1, acc2, term2, channel2;
  };
  const Case cases[] = {
      {8, {0, 510, 10}, {-255, 255, 9}, {-511, 513, 11}, {-128, 128, 9}, {-64, 319, 10}},
      {16, {0, 131070, 18}, {-65535, 65535, 17}, {-131071, 131073, 19}, {-32768, 32768, 17}, {-16384, 81919, 18}},
  };
  for (const Case &c : cases) {
    DyadicOptions o;
    // The input range is part of the quantization options because the register report in the
    // measures is computed for it; the worst-case check below has to use the same range.
    o.input = input_range(c.bits);
    const DyadicScheme q = quantized("cdf53", 4, o);
    const RegisterReport &r = q.measures.registers;
    SCOPED_TRACE(c.bits);
    auto same = [](const RegisterRange &a, const RegisterRange &b) {
      EXPECT_EQ(a.lo, b.lo);
      EXPECT_EQ(a.hi, b.hi);
      EXPECT_EQ(a.bits, b.bits);
    };
    same(r.steps[0].accumulator, c.acc1);
    same(r.steps[0].channel, c.channel1);
    same(r.steps[1].accumulator, c.acc2);
    // The floor of the accumulator's ends over 4: for 8 bits -511 / 4 = -127.75 gives -128 and 513
    // / 4 = 128.25 gives 128. The upper end is what makes the ninth bit necessary.
    same(r.steps[1].term, c.term2);
    // For 8 bits M/4 is 63.75 and 5M/4 is 318.75; with 0.75 of rounding on either side the
    // interval is -64.5..319.5, and the integers inside it are -64..319.
    same(r.steps[1].channel, c.channel2);
    check_registers_on_worst_cases(q, o.input);
  }
}

// ---------------------------------------------------------------- the 9/7 scheme and others

TEST(Dyadic, NineSevenDeviationFallsWithTheBits) {
  // Starting values that the first budget has to beat; after that each budget must be strictly
  // better than the one before.
  double last_tap = 1, last_response = 1;
  for (int bits : {8, 10, 12, 14}) {
    SCOPED_TRACE(bits);
    const DyadicScheme q = quantized("cdf97", bits);
    const DyadicMeasures &m = q.measures;
    EXPECT_TRUE(m.search_complete);
    // These belong to the unrounded pair and so must not change with the budget, unlike the
    // moments of the quantized filters.
    EXPECT_EQ(m.pair_moments, 4);
    EXPECT_EQ(m.pair_synthesis_moments, 4);
    EXPECT_LT(m.tap_deviation, last_tap);
    EXPECT_LT(m.response_deviation, last_response);
    // Allows two units of the last place: at 8 bits no filter tap may move by more than 2^-7.
    // Rounding errors of several steps combine in one tap, so the limit is on the filters and not
    // on the step coefficients.
    EXPECT_LE(m.tap_deviation, std::ldexp(1.0, -bits + 1));
    last_tap = m.tap_deviation;
    last_response = m.response_deviation;
    for (const DyadicStep &s : q.steps) {
      // The budget caps the denominator at 2^bits; a tap that reduces to lower terms has a smaller
      // one.
      EXPECT_LE(s.shift, bits);
      // Symmetric steps stay symmetric: both taps round alike.
      EXPECT_EQ(s.taps[0].numerator, s.taps[1].numerator);
      EXPECT_EQ(s.taps[0].shift, s.taps[1].shift);
    }
  }
}

// The filters reported equal the scheme multiplied out independently, and
// the moments equal the order of the zero found from derivatives.
TEST(Dyadic, MeasuresAgreeWithIndependentPaths) {
  const std::pair<const char *, int> cases[] = {{"cdf53", 3}, {"cdf97", 8},  {"cdf97", 12},  {"db4", 10},
                                                {"sym4", 10}, {"coif2", 10}, {"bior3.3", 10}, {"haar", 6}};
  for (const auto &[name, bits] : cases) {
    SCOPED_TRACE(std::string(name) + " " + std::to_string(bits));
    const DyadicScheme q = quantized(name, bits);
    const auto [h, g] = multiplied_filters(q);
    // Compared as exact texts, power by power, so a filter shifted by one place fails as surely as
    // one with a wrong tap.
    EXPECT_EQ(terms_of(q.h), h);
    EXPECT_EQ(terms_of(q.g), g);
    EXPECT_EQ(q.measures.moments, moments_by_derivatives(q.g));
    EXPECT_EQ(q.measures.synthesis_moments, moments_by_derivatives(q.synthesis_g));
    // The synthesis filters invert the analysis ones: sum_n h~[m - 2n] h[2n - p] + g~ g = delta.
    for (int m = -3; m <= 3; ++m)
      for (int p = -3; p <= 3; ++p) {
        double sum = 0;
        // A range of n wide enough to cover the supports of these filters for the small m and p
        // used; taps outside a filter count as zero. Odd and even differences m - p both occur, so
        // aliasing between the two bands would show as well as a wrong gain.
        for (int n = -40; n <= 40; ++n) {
          auto tap = [](const ExactTaps &t, int power) {
            const int k = power - t.first;
            return k >= 0 && k < static_cast<int>(t.values.size()) ? t.values[static_cast<std::size_t>(k)] : 0.0;
          };
          sum += tap(q.synthesis_h, m - 2 * n) * tap(q.h, 2 * n - p) + tap(q.synthesis_g, m - 2 * n) * tap(q.g, 2 * n - p);
        }
        EXPECT_NEAR(sum, m == p ? 1.0 : 0.0, 1e-9) << m << " " << p;
      }
    // The DC gain is h(1).
    Q dc;
    // At z = 1 every power is 1, so h(1) is the plain sum of the taps whatever their positions.
    // The sum is kept rational, since the reported gain is an exact text.
    for (const std::string &t : q.h.texts) {
      Q c(t);
      fmpq_add(dc.v, dc.v, c.v);
    }
    EXPECT_EQ(dc.text(), Q(q.measures.dc_gain).text());
    // The tap deviation, against the pair's filter in doubles.
    double deviation = 0;
    auto compare = [&](const ExactTaps &a, const ExactTaps &b) {
      // The span covers both filters. A tap that only one of them has is compared with zero, so a
      // longer or shifted quantized filter is charged for its extra taps.
      const int low = std::min(a.first, b.first), high = std::max(a.first + static_cast<int>(a.values.size()),
                                                                   b.first + static_cast<int>(b.values.size()));
      for (int p = low; p < high; ++p) {
        auto at = [p](const ExactTaps &t) {
          const int k = p - t.first;
          return k >= 0 && k < static_cast<int>(t.values.size()) ? t.values[static_cast<std::size_t>(k)] : 0.0;
        };
        deviation = std::max(deviation, std::fabs(at(a) - at(b)));
      }
    };
    compare(q.h, q.pair_h);
    compare(q.g, q.pair_g);
    // The library's figure and this one come from the same double values, so the tolerance needs
    // to cover little more than one rounding.
    EXPECT_NEAR(q.measures.tap_deviation, deviation, 1e-15);
  }
}

// The certified response deviation bounds a direct evaluation at many more
// points, and the points the scan saw stay close below it.
TEST(Dyadic, ResponseDeviationBoundsADenseEvaluation) {
  for (const auto &[name, bits] : std::vector<std::pair<std::string, int>>{{"cdf97", 8}, {"cdf97", 12}, {"db4", 10}}) {
    SCOPED_TRACE(name + " " + std::to_string(bits));
    const DyadicScheme q = quantized(name, bits);
    // The magnitude of the filter on the unit circle. Taking the absolute value removes the phase,
    // so what is compared is the gain of the filters and not their delay.
    auto response = [](const ExactTaps &t, double w) {
      std::complex<double> s = 0;
      for (std::size_t k = 0; k < t.values.size(); ++k)
        s += t.values[k] * std::polar(1.0, -w * static_cast<double>(t.first + static_cast<int>(k)));
      return std::abs(s);
    };
    double seen = 0;
    const int points = 100000;
    for (int i = 0; i <= points; ++i) {
      // Both ends, 0 and pi, are included. The taps are real, so the magnitude at -w equals that
      // at w and half the circle is enough.
      const double w = std::numbers::pi * i / points;
      seen = std::max({seen, std::fabs(response(q.h, w) - response(q.pair_h, w)),
                       std::fabs(response(q.g, w) - response(q.pair_g, w))});
    }
    const DyadicMeasures &m = q.measures;
    // A dense grid can only miss a peak and so gives a lower estimate; a certified bound may not
    // fall below it.
    EXPECT_GE(m.response_deviation, seen);
    EXPECT_GE(m.response_deviation, m.response_deviation_seen);
    // The bound may be at most 5 per cent above the largest deviation observed. The small constant
    // keeps the test meaningful if the deviation itself is close to zero.
    EXPECT_LE(m.response_deviation, std::max(seen, m.response_deviation_seen) * 1.05 + 1e-12);
  }
}

TEST(Dyadic, SearchKeepsAtLeastWhatNearestKeeps) {
  for (const auto &[name, bits] : std::vector<std::pair<std::string, int>>{
           {"cdf97", 8}, {"cdf97", 10}, {"db2", 6}, {"db4", 10}, {"sym4", 10}, {"bior3.3", 10}, {"bior2.4", 8}}) {
    SCOPED_TRACE(name + " " + std::to_string(bits));
    DyadicOptions nearest;
    nearest.rounding = DyadicRounding::nearest;
    // The same pair and budget, once with each coefficient rounded on its own and once with the
    // default search. A value between two multiples of 2^-bits is less than one unit from either,
    // so the strict limit below admits exactly those two candidates, with a little slack for the
    // doubles.
    const DyadicScheme a = quantized(name, bits, nearest), b = quantized(name, bits);
    // The search ranks moments before deviation. It may accept larger tap errors to gain a moment,
    // so the deviations are compared only when the moments tie.
    EXPECT_GE(b.measures.moments, a.measures.moments);
    if (b.measures.moments == a.measures.moments) {
      EXPECT_LE(b.measures.tap_deviation, a.measures.tap_deviation);
    }
    // Each search coefficient is the nearest or its neighbour on the other side.
    for (std::size_t i = 0; i < b.steps.size(); ++i)
      for (std::size_t k = 0; k < b.steps[i].taps.size(); ++k)
        EXPECT_LT(std::fabs(b.steps[i].taps[k].value() - b.steps[i].original[k]), std::ldexp(1.0, -bits) * (1 + 1e-12));
  }
}

TEST(Dyadic, WiderWindowsFindMoreMoments) {
  // A window of 32 units at 8 bits reaches a rounding of the 9/7 steps whose
  // high-pass keeps two moments; the first moment needs the even channel at
  // DC after the first update to be a power of two, which one unit never reaches.
  DyadicOptions wide;
  // At 8 bits a unit is 1/256, so each coefficient may move by up to 32/256 = 1/8 from its
  // original.
  wide.window = 32;
  // A node limit of 4194304. It has to be large enough for the search to finish, because the claim
  // about what the window contains rests on search_complete.
  wide.max_nodes = std::int64_t{1} << 22;
  const DyadicScheme q = quantized("cdf97", 8, wide);
  EXPECT_TRUE(q.measures.search_complete);
  EXPECT_EQ(q.measures.moments, moments_by_derivatives(q.g));
  EXPECT_GE(q.measures.moments, 2);
  // The counterpart: with the default window the same scheme and budget keep no moment, so the
  // gain above comes from the window.
  EXPECT_EQ(quantized("cdf97", 8).measures.moments, 0);
}

TEST(Dyadic, SignedDigitBudgetHolds) {
  // The budget limits the non-zero digits of each numerator; the denominator just shifts them and
  // adds none. A value such as -203/2^7, which takes five digits, is ruled out by every budget
  // tried here.
  for (int digits : {1, 2, 3}) {
    DyadicOptions o;
    o.csd_digits = digits;
    const DyadicScheme q = quantized("cdf97", 12, o);
    for (const DyadicStep &s : q.steps)
      for (const DyadicValue &v : s.taps) EXPECT_LE(static_cast<int>(csd_form(v.numerator).size()), digits);
    const DyadicScheme plain = quantized("cdf97", 12);
    // Each further signed digit costs an addition, so fewer digits may not make the scheme dearer
    // than the unrestricted one.
    EXPECT_LE(q.measures.adders, plain.measures.adders);
  }
}

TEST(Dyadic, RegistersHoldOnWorstCaseInputsOfEveryPair) {
  for (const auto &[name, bits] : std::vector<std::pair<std::string, int>>{
           {"cdf97", 8}, {"cdf97", 14}, {"db4", 10}, {"sym4", 10}, {"coif2", 10}, {"bior3.3", 10}}) {
    for (int input_bits : {8, 16}) {
      SCOPED_TRACE(name + " " + std::to_string(bits) + " " + std::to_string(input_bits));
      DyadicOptions o;
      // The range is set in the options and passed to the check as well, so the quantization and
      // the simulated inputs agree on what a sample may be.
      o.input = input_range(input_bits);
      check_registers_on_worst_cases(quantized(name, bits, o), o.input);
    }
  }
}

// ---------------------------------------------------------------- the integer transform

TEST(Dyadic, IntegerTransformIsReversibleAndIsTheSimulation) {
  // A fixed seed, so that a failing signal or image comes back in the next run.
  std::mt19937_64 rng(22);
  for (const auto &[name, bits] : std::vector<std::pair<std::string, int>>{
           {"cdf97", 8}, {"cdf97", 10}, {"cdf97", 12}, {"cdf97", 14}, {"db4", 10}, {"coif2", 10}}) {
    const DyadicScheme q = quantized(name, bits);
    const LiftingScheme s = to_lifting_scheme(q);
    for (int input_bits : {8, 16}) {
      SCOPED_TRACE(name + " " + std::to_string(bits) + " " + std::to_string(input_bits));
      std::uniform_int_distribution<std::int64_t> sample(0, (std::int64_t{1} << input_bits) - 1);
      // A signal: one periodic level equals the simulation.
      std::vector<std::int64_t> x(96);
      for (auto &v : x) v = sample(rng);
      const std::vector<std::int64_t> c = forward(s, std::span<const std::int64_t>(x));
      // The probe index has no influence on the output bands, so any valid one will do here.
      EXPECT_EQ(c, simulate(q, x, 0).out);
      // Images, bit for bit back, periodic and (without delays) symmetric.
      for (const Boundary boundary : {Boundary::periodic, Boundary::symmetric}) {
        // Symmetric extension is left out for schemes with a delay in either band.
        if (boundary == Boundary::symmetric && (q.low_delay != 0 || q.high_delay != 0)) continue;
        // One side is odd at once and the other, 50, leaves 25 low-pass samples after one level,
        // so the three levels meet odd lengths in both directions.
        Grid<std::int64_t> image{37, 50, std::vector<std::int64_t>(37 * 50)};
        for (auto &v : image.values) v = sample(rng);
        TransformOptions to;
        to.levels = 3;
        to.boundary = boundary;
        const Grid<std::int64_t> coefficients = forward_2d(s, image, to);
        // Exact equality, no tolerance: every step adds a rounded integer that the inverse can
        // compute again and subtract.
        EXPECT_EQ(inverse_2d(s, coefficients, to).values, image.values);
      }
    }
  }
}

// ---------------------------------------------------------------- generated C

fs::path work_dir() {
  // The initialiser runs once, on the first call, so all tests of the process share one directory
  // and must use distinct names within it. mkdtemp overwrites the six X characters in place, which
  // is why it gets the string's own writable buffer.
  static const fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "dyadic-emit-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary directory");
    return fs::path(pattern);
  }();
  return dir;
}

int shell(const std::string &command) {
  const int status = std::system(command.c_str());
  // A shell that did not exit normally has no exit code to read, so it is reported as 128 and
  // cannot be mistaken for success.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// Opened in binary mode, as the results are compared byte by byte and images are read this way
// too.
std::string read_file(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Reads "boundary levels rows cols" and the samples (rows 0: a signal of cols
// samples); writes the forward transform, then the inverse of it.
const char *const harness = R"C(
#include <stdio.h>
#include "gen.c"
int main(int argc, char **argv) {
  size_t rows, cols, n, i;
  int boundary, levels, status;
  gen_sample *x, *c, *back;
  if (argc != 5) return 2;
  boundary = atoi(argv[1]) ? gen_SYMMETRIC : gen_PERIODIC;
  levels = atoi(argv[2]);
  rows = (size_t)atol(argv[3]);
  cols = (size_t)atol(argv[4]);
  n = rows ? rows * cols : cols;
  x = malloc(n * sizeof *x);
  c = malloc(n * sizeof *c);
  back = malloc(n * sizeof *back);
  for (i = 0; i < n; ++i) {
    long long v;
    if (scanf("%lld", &v) != 1) return 3;
    x[i] = (gen_sample)v;
  }
  status = rows ? gen_forward_2d(x, c, rows, cols, levels, boundary) : gen_forward(x, c, n, levels, boundary);
  if (status == 0) status = rows ? gen_inverse_2d(c, back, rows, cols, levels, boundary) : gen_inverse(c, back, n, levels, boundary);
  if (status != 0) return 4;
  for (i = 0; i < n; ++i) printf("%lld\n", (long long)c[i]);
  for (i = 0; i < n; ++i) printf("%lld\n", (long long)back[i]);
  free(x);
  free(c);
  free(back);
  return 0;
}
)C";

// A compiled program and the generated C text it came from, so that one build serves both the run
// and the checks on the source.
struct Built {
  fs::path program;
  std::string source;
};

// The tag names a directory of its own, so builds with different tags do not overwrite each other.
// The harness includes gen.c by name, so both files have to be in the directory the compiler runs
// in.
Built build_c(const DyadicScheme &q, const std::string &tag) {
  const fs::path dir = work_dir() / tag;
  fs::create_directories(dir);
  {
    // The inner blocks close the streams, so the files are complete on disk before the compiler
    // reads them.
    std::ofstream c(dir / "gen.c");
    emit_dyadic_c(q, c, "gen");
  }
  {
    std::ofstream h(dir / "main.c");
    h << harness;
  }
  // An empty CC counts as unset, in line with the ${CC:-cc} in the tests that look for a compiler.
  const std::string cc = std::getenv("CC") && *std::getenv("CC") ? std::getenv("CC") : "cc";
  // With -Werror every warning fails the build, so implicit narrowing in the generated code is
  // caught by -Wconversion at this point. The messages go to cc.log and are shown if the build
  // fails.
  const int status = shell("cd '" + dir.string() + "' && " + cc +
                           " -std=c99 -O1 -Wall -Wextra -pedantic -Wconversion -Werror main.c -o gen 2> cc.log");
  EXPECT_EQ(status, 0) << read_file(dir / "cc.log");
  return {dir / "gen", read_file(dir / "gen.c")};
}

// Runs the built program with x on its standard input and returns everything it prints: first the
// coefficients, then the reconstructed samples, twice the input's length in all. With rows = 0 the
// input is a signal of cols samples.
std::vector<std::int64_t> run_c(const Built &b, int boundary, int levels, std::size_t rows, std::size_t cols,
                                const std::vector<std::int64_t> &x) {
  const fs::path in = b.program.parent_path() / "in.txt", out = b.program.parent_path() / "out.txt";
  {
    std::ofstream f(in);
    for (std::int64_t v : x) f << v << "\n";
  }
  const int status = shell("'" + b.program.string() + "' " + std::to_string(boundary) + " " + std::to_string(levels) +
                           " " + std::to_string(rows) + " " + std::to_string(cols) + " < '" + in.string() + "' > '" +
                           out.string() + "'");
  EXPECT_EQ(status, 0);
  std::vector<std::int64_t> r;
  std::ifstream f(out);
  long long v;
  while (f >> v) r.push_back(v);
  return r;
}

TEST(Dyadic, GeneratedCIsTheLibrarysTransform) {
  if (shell("command -v ${CC:-cc} >/dev/null 2>&1") != 0) GTEST_SKIP() << "no C compiler";
  std::mt19937_64 rng(97);
  const std::vector<std::pair<std::string, int>> cases = {{"cdf53", 4},  {"cdf97", 8},  {"cdf97", 10},  {"cdf97", 12},
                                                          {"cdf97", 14}, {"db4", 10},   {"sym4", 10},   {"coif2", 10},
                                                          {"bior3.3", 10}};
  for (const auto &[name, bits] : cases) {
    for (int input_bits : {8, 16}) {
      SCOPED_TRACE(name + " " + std::to_string(bits) + " " + std::to_string(input_bits));
      DyadicOptions o;
      o.input = input_range(input_bits);
      o.levels = 3;
      const DyadicScheme q = quantized(name, bits, o);
      const Built b = build_c(q, name + "-" + std::to_string(bits) + "-" + std::to_string(input_bits));
      // Integer only: no floating point at all, and no multiplication in the steps.
      EXPECT_EQ(b.source.find("double"), std::string::npos);
      EXPECT_EQ(b.source.find("float"), std::string::npos);
      EXPECT_EQ(b.source.find("math.h"), std::string::npos);
      // The generated source marks its lifting steps with these two comments. The search for
      // multiplications is confined to that part, since index arithmetic elsewhere may use them.
      const std::size_t begin = b.source.find("/* steps begin */"), end = b.source.find("/* steps end */");
      ASSERT_NE(begin, std::string::npos);
      std::string steps = b.source.substr(begin, end - begin);
      // Drop the comments and the pointer declarations; what is left has no '*'.
      std::string code;
      // Copies everything outside comments. On a comment, i is moved to the slash that closes it
      // and the loop's increment steps past it: for a comment of five characters at position 0,
      // find returns 3, i becomes 4 and the loop goes on at 5.
      for (std::size_t i = 0; i < steps.size(); ++i) {
        if (steps.compare(i, 2, "/*") == 0) {
          i = steps.find("*/", i + 2) + 1;
          continue;
        }
        code += steps[i];
      }
      for (const char *pointer : {"_sample *", "const int *", "*sign"}) code = [&] {
        std::string r = code;
        // After an erase the rest of the text moves down to the same position, so the next search
        // starts there again and not one further.
        for (std::size_t at = r.find(pointer); at != std::string::npos; at = r.find(pointer, at))
          r.erase(at, std::string(pointer).size());
        return r;
      }();
      EXPECT_EQ(code.find('*'), std::string::npos) << code;
      // The samples' type is the narrowest that holds the bound.
      const RegisterReport reg = register_bounds(q, o.input, o.levels, 2);
      const std::string type = reg.samples.bits <= 16 ? "int16_t" : reg.samples.bits <= 32 ? "int32_t" : "int64_t";
      EXPECT_NE(b.source.find("typedef " + type + " gen_sample;"), std::string::npos);

      const LiftingScheme s = to_lifting_scheme(q);
      std::uniform_int_distribution<std::int64_t> sample(o.input.lo, o.input.hi);
      // The numbers are the harness's first argument: 0 for periodic, 1 for symmetric.
      for (int boundary : {0, 1}) {
        if (boundary == 1 && (q.low_delay != 0 || q.high_delay != 0)) continue;
        TransformOptions to;
        to.boundary = boundary ? Boundary::symmetric : Boundary::periodic;
        // A signal (odd length too), and an image of extremes and noise.
        for (std::size_t n : {std::size_t{61}, std::size_t{64}}) {
          std::vector<std::int64_t> x(n);
          for (auto &v : x) v = sample(rng);
          to.levels = 2;
          const std::vector<std::int64_t> expect = forward(s, std::span<const std::int64_t>(x), to);
          const std::vector<std::int64_t> got = run_c(b, boundary, 2, 0, n, x);
          // Fatal on purpose: the slices below take n values from each half and would run past the
          // end of a shorter result.
          ASSERT_EQ(got.size(), 2 * n);
          EXPECT_EQ(std::vector<std::int64_t>(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(n)), expect);
          EXPECT_EQ(std::vector<std::int64_t>(got.begin() + static_cast<std::ptrdiff_t>(n), got.end()), x);
        }
        Grid<std::int64_t> image{19, 24, std::vector<std::int64_t>(19 * 24)};
        // Runs of three pixels alternate between low and high, with noise in the low runs wherever
        // i is a multiple of 7: pixel 0 is noise, 1 and 2 are lo, 3 to 5 are hi, 6 is lo, 7 is
        // noise. Sharp jumps between the extremes push the registers towards their bounds.
        for (std::size_t i = 0; i < image.values.size(); ++i)
          image.values[i] = (i / 3) % 2 ? o.input.hi : (i % 7 == 0 ? sample(rng) : o.input.lo);
        to.levels = 3;
        const Grid<std::int64_t> expect = forward_2d(s, image, to);
        const std::vector<std::int64_t> got = run_c(b, boundary, 3, image.rows, image.cols, image.values);
        ASSERT_EQ(got.size(), 2 * image.values.size());
        EXPECT_EQ(std::vector<std::int64_t>(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(image.values.size())),
                  expect.values);
        EXPECT_EQ(std::vector<std::int64_t>(got.begin() + static_cast<std::ptrdiff_t>(image.values.size()), got.end()),
                  image.values);
      }
    }
  }
}

TEST(Dyadic, GeneratedCRefusesSamplesOutsideItsRange) {
  if (shell("command -v ${CC:-cc} >/dev/null 2>&1") != 0) GTEST_SKIP() << "no C compiler";
  const Built b = build_c(quantized("cdf97", 8), "range");
  std::vector<std::int64_t> x(16, 3);
  // One above the largest 8-bit sample, in a signal that is otherwise valid.
  x[5] = 256;
  const fs::path in = b.program.parent_path() / "bad.txt";
  {
    std::ofstream f(in);
    for (std::int64_t v : x) f << v << "\n";
  }
  // The harness returns 4 when a generated function reports failure, 2 for a wrong argument count
  // and 3 for unreadable input. Testing for 4 shows that the transform itself turned the sample
  // down.
  EXPECT_EQ(shell("'" + b.program.string() + "' 0 1 0 16 < '" + in.string() + "' > /dev/null"), 4);
}

// ---------------------------------------------------------------- ranking

TEST(Dyadic, SchemesRankByTheQuantizedMeasures) {
  Options o;
  o.threads = 2;
  SchemeOptions so;
  so.order = parse_scheme_keys("moments,adders,deviation");
  so.complete_only = true;
  so.best = 6;
  DyadicRanking ranking;
  ranking.options.bits = 8;
  ranking.pair = named_pair("db3");
  // find_schemes below receives so and not the ranking, so this call is what connects the two. The
  // pair and the bit budget have to be set before it.
  rank_by_dyadic(so, ranking);
  std::vector<Scheme> kept;
  find_schemes(ranking.pair, o, so, [&](const Scheme &s) { kept.push_back(s); });
  ASSERT_EQ(kept.size(), 6u);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const SchemeMeasures &m = kept[i].measures;
    ASSERT_TRUE(std::isfinite(m.moments));
    // The measures are those of the scheme quantized on its own.
    const DyadicScheme q = quantize_scheme(kept[i], ranking.pair, ranking.options);
    EXPECT_EQ(m.moments, q.measures.moments);
    EXPECT_EQ(m.adders, q.measures.adders);
    EXPECT_EQ(m.widths, q.measures.registers.widest);
    if (i > 0) {
      // The order is lexicographic: more moments first, and among equal moments fewer adders
      // first. Adders may therefore rise or fall where the moments change.
      const SchemeMeasures &p = kept[i - 1].measures;
      EXPECT_TRUE(p.moments > m.moments || (p.moments == m.moments && p.adders <= m.adders));
    }
  }
  EXPECT_THROW(parse_scheme_keys("moments,moments"), InputError);
}

// ---------------------------------------------------------------- errors

TEST(Dyadic, RefusesWhatItCannotDo) {
  const Pair pair = named_pair("cdf97");
  const Scheme &s = best_scheme("cdf97");
  // Expects a DyadicError whose message contains the given words. Being accepted counts as a
  // failure, and an exception of another type is not caught here and fails the test as well.
  const auto refused = [&](DyadicOptions o, const std::string &words) {
    try {
      quantize_scheme(s, pair, o);
      ADD_FAILURE() << "accepted: " << words;
    } catch (const DyadicError &e) {
      EXPECT_NE(std::string(e.what()).find(words), std::string::npos) << e.what();
    }
  };
  DyadicOptions o;
  o.bits = 0;
  refused(o, "out of range");
  o.bits = 31;
  refused(o, "out of range");
  // Each option is put back to a valid value before the next one is spoiled, so every refusal has
  // a single cause and the message can be matched to it.
  o.bits = 8;
  o.levels = 0;
  refused(o, "levels");
  o.levels = 1;
  o.window = 0;
  refused(o, "window");
  o.window = 1;
  o.csd_digits = -1;
  refused(o, "signed digits");
  o.csd_digits = 0;
  // 32-bit input through five levels of an image at 30 bits passes 64 bits.
  o.bits = 30;
  o.input = input_range(32);
  o.levels = 5;
  o.dimensions = 2;
  refused(o, "more than 64 bits");
  // The values just outside the accepted widths; 32 was accepted a few lines above.
  EXPECT_THROW(input_range(33), DyadicError);
  EXPECT_THROW(input_range(0), DyadicError);
  // Changes a copy, because s refers to the cached scheme that other tests use.
  Scheme incomplete = s;
  incomplete.complete = false;
  EXPECT_THROW(quantize_scheme(incomplete, pair, DyadicOptions{}), DyadicError);
  std::ostringstream sink;
  // A C identifier cannot begin with a digit, so this prefix would give code that does not
  // compile. The empty sink shows that the name is checked before the first byte is written.
  EXPECT_THROW(emit_dyadic_c(quantized("cdf53", 2), sink, "2bad"), DyadicError);
  EXPECT_TRUE(sink.str().empty());
}

// ---------------------------------------------------------------- the picture

TEST(Dyadic, ResponsePlotHasItsParts) {
  const DyadicScheme q = quantized("cdf97", 8);
  std::ostringstream svg;
  response_svg(q, svg, "cdf97 at 8 bits");
  const std::string t = svg.str();
  EXPECT_NE(t.find("<svg"), std::string::npos);
  EXPECT_NE(t.find("cdf97 at 8 bits"), std::string::npos);
  EXPECT_EQ(std::count(t.begin(), t.end(), '\n') > 20, true);
  std::size_t lines = 0;
  for (std::size_t at = t.find("<polyline"); at != std::string::npos; at = t.find("<polyline", at + 1)) ++lines;
  // Two filters, low-pass and high-pass, each drawn once for the pair and once quantized.
  EXPECT_EQ(lines, 4u);
  for (const char *label : {"magnitude (dB)", "frequency", "low-pass h, pair", "high-pass g, 8 bits", "π/2"})
    EXPECT_NE(t.find(label), std::string::npos) << label;
  // Rendering is an extra check for machines that have the converter; without it the checks on the
  // text still stand.
  if (shell("command -v rsvg-convert >/dev/null 2>&1") == 0) {
    const fs::path dir = work_dir();
    {
      std::ofstream f(dir / "response.svg");
      f << t;
    }
    ASSERT_EQ(shell("rsvg-convert '" + (dir / "response.svg").string() + "' -o '" + (dir / "response.png").string() + "'"), 0);
    const std::string png = read_file(dir / "response.png");
    ASSERT_GT(png.size(), 8u);
    // A PNG file starts with an eight-byte signature whose second to fourth bytes spell its name.
    EXPECT_EQ(png.substr(1, 3), "PNG");
  }
}

// ---------------------------------------------------------------- the programs

namespace programs {

std::string temp_file(const std::string &name) { return (work_dir() / name).string(); }

// Writes a binary PGM with random samples. The header gives columns before rows, the reverse of
// this function's parameters.
void write_pgm(const std::string &path, std::size_t rows, std::size_t cols, int maxval, std::mt19937_64 &rng) {
  std::ofstream f(path, std::ios::binary);
  f << "P5\n" << cols << " " << rows << "\n" << maxval << "\n";
  std::uniform_int_distribution<int> sample(0, maxval);
  for (std::size_t i = 0; i < rows * cols; ++i) {
    const int v = sample(rng);
    // Above 255 the format takes two bytes per sample, the high byte first: 0x1234 is written as
    // 0x12, 0x34.
    if (maxval > 255) f.put(static_cast<char>(v >> 8));
    f.put(static_cast<char>(v & 0xff));
  }
}

TEST(DyadicPrograms, FactorWritesTheQuantizedSchemeView) {
  const RunResult r = run_program(MORVAXIN_FACTOR_BINARY, {"cdf53", "--format", "scheme", "--dyadic", "4", "--best", "1", "-q"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char *line : {"-1/2 z^(-1) - 1/2", "1/4 + 1/4 z", "moments 2 of the pair's 2", "adders 5, shifts 2 per pair",
                           "registers for input 0..255"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  const RunResult j = run_program(MORVAXIN_FACTOR_BINARY, {"cdf97", "--format", "jsonl", "--dyadic", "10", "--best", "2",
                                                           "--sort", "moments,adders", "--input-bits", "16", "-q"});
  ASSERT_EQ(j.status, 0) << j.err;
  std::stringstream lines(j.out);
  std::string line;
  int count = 0;
  double last_adders = -1;
  while (std::getline(lines, line)) {
    const nlohmann::json v = nlohmann::json::parse(line);
    ++count;
    ASSERT_TRUE(v.contains("dyadic"));
    EXPECT_EQ(v["dyadic"]["bits"], 10);
    // Element 1 is the upper end of the input range, 2^16 - 1 for the 16 input bits asked for.
    EXPECT_EQ(v["dyadic"]["registers"]["input"][1], 65535);
    EXPECT_EQ(v["measures"]["adders"], v["dyadic"]["measures"]["adders"]);
    EXPECT_GE(v["measures"]["adders"].get<double>(), last_adders);
    last_adders = v["measures"]["adders"].get<double>();
    // Every tap a fraction over a power of two of at most 2^10.
    for (const auto &step : v["dyadic"]["steps"])
      for (const auto &tap : step["taps"]) {
        const std::string t = tap.get<std::string>();
        // A whole number has no slash and needs no check, as its denominator is 1.
        const auto slash = t.find('/');
        if (slash != std::string::npos) {
          EXPECT_LE(std::stoll(t.substr(slash + 1)), 1024) << t;
        }
      }
  }
  EXPECT_EQ(count, 2);
}

TEST(DyadicPrograms, FactorRefusesQuantizedKeysAndOptionsWithoutDyadic) {
  // Asking for a quantized measure without a budget is a usage error: status 2, with the missing
  // option named in the message.
  const RunResult a = run_program(MORVAXIN_FACTOR_BINARY, {"cdf97", "--format", "scheme", "--sort", "moments"});
  EXPECT_EQ(a.status, 2);
  EXPECT_NE(a.err.find("--dyadic"), std::string::npos) << a.err;
  const RunResult b = run_program(MORVAXIN_FACTOR_BINARY, {"cdf97", "--format", "scheme", "--input-bits", "12"});
  EXPECT_EQ(b.status, 2);
  EXPECT_NE(b.err.find("--dyadic"), std::string::npos) << b.err;
  const RunResult c = run_program(MORVAXIN_FACTOR_BINARY, {"cdf97", "--format", "scheme", "--dyadic", "0"});
  EXPECT_EQ(c.status, 2);
  EXPECT_TRUE(c.out.empty());
  // Registers past 64 bits: said plainly, nothing written.
  const std::string out = temp_file("wide.txt");
  const RunResult d = run_program(MORVAXIN_FACTOR_BINARY, {"cdf97", "--format", "svg", "--dyadic", "30", "--input-bits",
                                                           "32", "--levels", "8", "--image", "-o", out});
  EXPECT_EQ(d.status, 2);
  EXPECT_NE(d.err.find("more than 64 bits"), std::string::npos) << d.err;
  // The widths have to be checked before the output is opened; otherwise a refused run would leave
  // an empty or partial file behind.
  EXPECT_FALSE(fs::exists(out));
}

TEST(DyadicPrograms, ResponsePictureRenders) {
  const std::string svg = temp_file("response.svg");
  const RunResult r = run_program(MORVAXIN_FACTOR_BINARY, {"cdf97", "--format", "svg", "--dyadic", "8", "--plot",
                                                           "response", "-o", svg});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string text = read_file(svg);
  EXPECT_NE(text.find("high-pass g, 8 bits"), std::string::npos);
  EXPECT_NE(text.find("magnitude (dB)"), std::string::npos);
  if (shell("command -v rsvg-convert >/dev/null 2>&1") == 0) {
    const std::string png = temp_file("response.png");
    ASSERT_EQ(shell("rsvg-convert '" + svg + "' -o '" + png + "'"), 0);
    EXPECT_GT(fs::file_size(png), 10000u);  // curves, grid and labels, not an empty page
  }
  // The ladder of a quantized scheme shows its taps as k/2^B.
  const std::string ladder = temp_file("ladder.svg");
  ASSERT_EQ(run_program(MORVAXIN_TRANSFORM_BINARY, {"cdf97", "--dyadic", "10", "--format", "svg", "-o", ladder}).status, 0);
  // The first 9/7 coefficient is about -1.586134. At 10 bits it becomes -1624/1024, and in lowest
  // terms that is -203/2^7, so the text shows a smaller power than the budget.
  EXPECT_NE(read_file(ladder).find("203/2^7"), std::string::npos);
}

TEST(DyadicPrograms, TransformRoundTripsImagesBitForBit) {
  std::mt19937_64 rng(5);
  for (int maxval : {255, 65535}) {
    SCOPED_TRACE(maxval);
    const std::string image = temp_file("in" + std::to_string(maxval) + ".pgm"), c = temp_file("c.txt"),
                      back = temp_file("back.pgm");
    // Written once for each maxval and used by both boundary modes, so both have to restore the
    // same file.
    write_pgm(image, 45, 38, maxval, rng);
    for (const char *boundary : {"periodic", "symmetric"}) {
      // Coefficients can be negative and wider than the samples, which a PGM cannot hold, so they
      // travel as text between the two runs.
      const RunResult f = run_program(MORVAXIN_TRANSFORM_BINARY, {"cdf97", "--dyadic", "12", "--forward", "--image",
                                                                  "--levels", "3", "--boundary", boundary, "-i", image,
                                                                  "--out-format", "text", "-o", c});
      ASSERT_EQ(f.status, 0) << f.err;
      // The inverse is given the same scheme, budget, levels and boundary as the forward run,
      // since it has to undo exactly those steps.
      const RunResult i = run_program(MORVAXIN_TRANSFORM_BINARY, {"cdf97", "--dyadic", "12", "--inverse", "--image",
                                                                  "--levels", "3", "--boundary", boundary, "-i", c,
                                                                  "--out-format", "pgm", "--maxval",
                                                                  std::to_string(maxval), "-o", back});
      ASSERT_EQ(i.status, 0) << i.err;
      // The comparison includes the header, so the program must also write the size and the
      // maximum value just as write_pgm does.
      EXPECT_EQ(read_file(back), read_file(image));
    }
  }
}

TEST(DyadicPrograms, NumpyCoefficientsCarryTheQuantizedScheme) {
  // A .npy of coefficients records its scheme; the inverse reads it back,
  // given the same quantization or none.
  const std::string image = temp_file("img.npy"), c = temp_file("c.npy"), back = temp_file("back.npy"),
                    back2 = temp_file("back2.npy");
  {
    std::ofstream f(image, std::ios::binary);
    const std::string header = "{'descr': '<i8', 'fortran_order': False, 'shape': (6, 8), }";
    const std::string padded = header + std::string(128 - 10 - header.size() - 1, ' ') + "\n";  // 10 + 118: a multiple of 64
    // The length is given explicitly because the last of these bytes is zero and would end an
    // ordinary C string early.
    f.write("\x93NUMPY\x01\x00", 8);
    const std::uint16_t length = static_cast<std::uint16_t>(padded.size());
    // The header length is stored low byte first: 118 gives 0x76 and then 0.
    f.put(static_cast<char>(length & 0xff));
    f.put(static_cast<char>(length >> 8));
    f << padded;
    for (std::int64_t v = 0; v < 48; ++v) {
      // 37 is odd and so has no factor in common with 256; the 48 samples are therefore all
      // different and lie within 0..255.
      const std::int64_t sample = (v * 37) % 256;
      f.write(reinterpret_cast<const char *>(&sample), sizeof sample);
    }
  }
  const RunResult f = run_program(MORVAXIN_TRANSFORM_BINARY, {"cdf97", "--dyadic", "10", "--forward", "-i", image, "-o", c});
  ASSERT_EQ(f.status, 0) << f.err;
  const RunResult i = run_program(MORVAXIN_TRANSFORM_BINARY, {"cdf97", "--dyadic", "10", "--inverse", "-i", c, "-o", back});
  ASSERT_EQ(i.status, 0) << i.err;
  const RunResult j = run_program(MORVAXIN_TRANSFORM_BINARY, {"--inverse", "-i", c, "-o", back2});
  ASSERT_EQ(j.status, 0) << j.err;
  // Compares the last 48 * 8 = 384 bytes, the samples alone, because two valid .npy files may
  // differ in their headers.
  EXPECT_EQ(read_file(back).substr(read_file(back).size() - 48 * 8), read_file(image).substr(read_file(image).size() - 48 * 8));
  EXPECT_EQ(read_file(back2), read_file(back));
}

TEST(DyadicPrograms, TransformEmitsIntegerCAndRefusesWhatDoesNotGo) {
  const std::string c = temp_file("cdf97_10.c");
  const RunResult e = run_program(MORVAXIN_TRANSFORM_BINARY, {"cdf97", "--dyadic", "10", "--emit", "c", "-o", c});
  ASSERT_EQ(e.status, 0) << e.err;
  const std::string text = read_file(c);
  // The type's prefix is the output file's name without its extension. For 8-bit input the samples
  // fit 16 bits.
  EXPECT_NE(text.find("typedef int16_t cdf97_10_sample;"), std::string::npos);
  EXPECT_EQ(text.find("double"), std::string::npos);
  const std::string c16 = temp_file("cdf97_16.c");
  ASSERT_EQ(run_program(MORVAXIN_TRANSFORM_BINARY, {"cdf97", "--dyadic", "10", "--input-bits", "16", "--emit", "c", "-o", c16}).status, 0);
  // Samples of 0..65535 already need 17 bits in a signed type, so int16_t is out before any
  // lifting step has widened them.
  EXPECT_NE(read_file(c16).find("typedef int32_t cdf97_16_sample;"), std::string::npos);

  const std::string out = temp_file("never.txt");
  for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
           {"cdf97", "--dyadic", "10", "--integer-scaling", "lift", "--emit", "c", "-o", out},
           {"cdf97", "--csd", "3", "--emit", "c", "-o", out},
           {"cdf97", "--dyadic", "31", "--emit", "c", "-o", out},
           {"cdf97", "--plot", "response", "--format", "svg", "-o", out},
           {"cdf97", "--dyadic", "30", "--input-bits", "32", "--levels", "9", "--emit", "c", "-o", out}}) {
    const RunResult r = run_program(MORVAXIN_TRANSFORM_BINARY, args);
    // A refusal has to show in three ways: status 2, a message on the error stream and no output
    // file.
    EXPECT_EQ(r.status, 2) << args[1] << " " << r.err;
    EXPECT_FALSE(r.err.empty());
    EXPECT_FALSE(fs::exists(out)) << args[1];
  }
}

}  // namespace programs

}  // namespace
