// What a transform checks before it computes anything: the levels a length
// allows, the sizes of input and output, and the bounds of an integer
// transform, which also say which steps may round as exact integers.
// Part of transform.cpp, the one file that includes it: its definitions have
// internal linkage, as they had there, so that the kernels compile as before.
#ifndef MORVAXIN_TRANSFORM_CHECKS_HPP
#define MORVAXIN_TRANSFORM_CHECKS_HPP

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "transform/parallel.hpp"
#include "transform/steps.hpp"

namespace morvaxin {

namespace {

std::string levels_message(std::size_t length, int levels, const char *what) {
  const int most = max_levels(length);
  return "cannot take " + std::to_string(levels) + (levels == 1 ? " level" : " levels") + " of " + what + " of " +
         std::to_string(length) + (length == 1 ? " sample" : " samples") + ": every band needs a sample, so at most " +
         std::to_string(most) + (most == 1 ? " level" : " levels");
}

// Levels below 1 are a wrong option, not a transform that cannot be done.
void check_levels_option(int levels) {
  if (levels < 1) throw InputError("levels", "levels is a whole number from 1, not " + std::to_string(levels));
}

// The lifted scaling is a form of the integer transforms; a floating one
// scales by k1 and k2 themselves.
template <class T>
void check_scaling_for(const TransformOptions &options) {
  if constexpr (std::is_same_v<T, double>)
    if (options.integer_scaling != IntegerScaling::omitted)
      throw InputError("integer_scaling",
                       "integer_scaling applies to integer transforms; a floating transform scales by k1 and k2");
}

void check_levels_2d(std::size_t rows, std::size_t cols, int levels) {
  check_levels_option(levels);
  if (max_levels(rows) < levels) {
    const int most = std::min(max_levels(rows), max_levels(cols));
    throw TransformError("cannot take " + std::to_string(levels) + " levels of an image of " + std::to_string(rows) +
                         " rows: every band needs a row and a column, so at most " + std::to_string(most) +
                         " levels");
  }
  if (max_levels(cols) < levels) {
    const int most = std::min(max_levels(rows), max_levels(cols));
    throw TransformError("cannot take " + std::to_string(levels) + " levels of an image of " + std::to_string(cols) +
                         " columns: every band needs a row and a column, so at most " + std::to_string(most) +
                         " levels");
  }
}

template <class T>
constexpr double integer_limit() {
  if constexpr (std::is_same_v<T, std::int16_t>) return 32767.0;
  else if constexpr (std::is_same_v<T, std::int32_t>) return 2147483647.0;
  else return 0x1p53;
}

template <class T>
const char *integer_name() {
  if constexpr (std::is_same_v<T, std::int16_t>) return "16-bit integers";
  else if constexpr (std::is_same_v<T, std::int32_t>) return "32-bit integers";
  else return "64-bit integers with exact rounding (2^53)";
}

double l1(const Taps &t) {
  double s = 0;
  for (double c : t.taps) s += std::fabs(c);
  return s;
}

// The largest magnitude `passes` passes of the steps can reach from samples
// of magnitude at most `bound` (the input's bound included). After any step a
// channel is an exact filter of the pass's input, bounded by the l1 norms of
// that row of the partial polyphase product, plus the rounding errors so far,
// each step adding sum|t| times its source's error and 1/2. Stops early, with
// the first bound past `limit`, once one is. Clears dyadic[i] (when given)
// for each step that cannot round as exact integers within `limit`.
double integer_reach(const Prepared &prepared, double bound, int passes, bool forward, double limit,
                     std::vector<char> *dyadic) {
  if (bound > limit) return bound;
  // The steps of one pass in the order they act, with the sign they act with.
  std::vector<std::pair<const StepCode *, std::size_t>> order;
  const std::size_t none = prepared.steps.size();
  if (forward) {
    for (std::size_t i = 0; i < prepared.steps.size(); ++i) order.push_back({&prepared.steps[i], i});
    for (const StepCode &st : prepared.scaling_steps) order.push_back({&st, none});
  } else {
    for (auto st = prepared.scaling_steps.rbegin(); st != prepared.scaling_steps.rend(); ++st) order.push_back({&*st, none});
    for (std::size_t i = prepared.steps.size(); i-- > 0;) order.push_back({&prepared.steps[i], i});
  }
  const double sign = forward ? 1 : -1, slack = 1 + 1e-9;
  for (int pass = 0; pass < passes; ++pass) {
    // Assigned, not aggregate-initialised: GCC destroys the elements of an
    // array twice when an allocation fails part-way through its braced
    // initialisation (a double free under exhausted memory).
    Taps m[2][2];
    m[0][0] = Taps{0, {1}};
    m[1][1] = Taps{0, {1}};
    double error[2] = {0, 0}, b[2] = {bound, bound};
    for (const auto &[st, index] : order) {
      const int to = st->to, from = 1 - to;
      const double src = b[from];
      if (dyadic != nullptr && index != none &&
          (st->shift < 0 || st->num_abs_sum * src + std::ldexp(1.0, st->shift) > limit))
        (*dyadic)[index] = 0;
      Taps p{st->first, st->taps};
      for (double &t : p.taps) t *= sign;
      for (int c = 0; c < 2; ++c) m[to][c] = taps_sum(m[to][c], taps_product(p, m[from][c]));
      error[to] += st->abs_sum * error[from] + 0.5;
      b[to] = ((l1(m[to][0]) + l1(m[to][1])) * bound + error[to]) * slack;
      // Taps whose sum of magnitudes overflows make inf * 0 somewhere: NaN,
      // which no comparison would refuse; it is a reach past any limit.
      const double through = st->abs_sum * src;
      if (std::isnan(b[to]) || std::isnan(through)) return HUGE_VAL;
      const double reach = std::max(b[to], through);
      if (reach > limit) return reach;
    }
    bound = std::max({bound, b[0], b[1]});
  }
  return bound;
}

// undo: the reach is that of the inverse from a forward's output of
// magnitude `samples`; otherwise that of the transform from its input.
template <class T>
[[noreturn]] void refuse_integer_reach(double reach, double samples, int passes, bool undo) {
  char text[700];
  // Taps whose magnitudes overflow give an infinite reach: past 2^1024.
  if (!(reach <= std::numeric_limits<double>::max())) reach = std::numeric_limits<double>::max();
  const char *pass_text = passes == 1 ? "pass" : "passes (levels times dimensions)";
  if (undo) {
    std::snprintf(text, sizeof text,
                  "the integer transform's output reaches %.0f, from which its inverse could reach magnitudes near "
                  "2^%.1f (%d %s); that is beyond %s, so the output could not be undone: use fewer levels, smaller "
                  "samples or the floating transform",
                  samples, std::log2(reach), passes, pass_text, integer_name<T>());
    throw OutputNotInvertible(text);
  }
  std::snprintf(text, sizeof text,
                "the integer transform could reach magnitudes near 2^%.1f (the samples reach %.0f, %d %s); that is "
                "beyond %s: use fewer levels, smaller samples or the floating transform",
                std::log2(reach), samples, passes, pass_text, integer_name<T>());
  throw TransformError(text);
}

template <class U>
double max_magnitude(std::span<const U> x) {
  if constexpr (std::is_floating_point_v<U>) {
    double m = 0;
    for (U v : x) m = std::max(m, std::fabs(static_cast<double>(v)));
    return m;
  } else {
    U lo = 0, hi = 0;
    for (U v : x) {
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    return std::max(-static_cast<double>(lo), static_cast<double>(hi));
  }
}

// Refuses a signal of magnitude at most `bound` whose integer transform
// could leave T, and says which steps may round as exact integers.
template <class T>
std::vector<char> integer_rounding(const Prepared &prepared, double bound, int passes, bool forward) {
  std::vector<char> dyadic(prepared.steps.size(), 1);
  const double reach = integer_reach(prepared, bound, passes, forward, integer_limit<T>(), &dyadic);
  if (reach > integer_limit<T>()) refuse_integer_reach<T>(reach, bound, passes, false);
  return dyadic;
}

// The largest magnitude of x, its pieces read on up to threads threads.
template <class U>
double max_magnitude(std::span<const U> x, unsigned threads) {
  constexpr std::size_t piece = std::size_t{1} << 20;
  if (threads <= 1 || x.size() <= piece) return max_magnitude(x);
  const std::size_t pieces = (x.size() + piece - 1) / piece;
  std::vector<double> most(pieces);
  detail::parallel_tasks(pieces, threads, [&](std::size_t i) {
    most[i] = max_magnitude(x.subspan(i * piece, std::min(piece, x.size() - i * piece)));
  });
  return *std::max_element(most.begin(), most.end());
}

// The largest magnitude of floating x and the place of its first value that
// is not finite (x.size() when none is), its pieces read on up to threads
// threads; one pass without a branch per value.
struct FiniteScan {
  double magnitude = 0;
  std::size_t first_bad = 0;
};
template <class U>
FiniteScan scan_finite(std::span<const U> x, unsigned threads) {
  constexpr std::size_t piece = std::size_t{1} << 20;
  const std::size_t pieces = (x.size() + piece - 1) / piece;
  const auto scan = [&](std::size_t i) {
    const std::span<const U> p = x.subspan(i * piece, std::min(piece, x.size() - i * piece));
    double m = 0;
    bool bad = false;
    for (const U v : p) {
      const double a = std::fabs(static_cast<double>(v));
      m = a > m ? a : m;
      bad |= !(a <= std::numeric_limits<double>::max());
    }
    std::size_t at = p.size();
    if (bad)
      for (at = 0; std::isfinite(p[at]); ++at) {
      }
    return FiniteScan{m, at == p.size() ? x.size() : i * piece + at};
  };
  if (pieces <= 1) return pieces == 0 ? FiniteScan{0, 0} : scan(0);
  std::vector<FiniteScan> found(pieces);
  detail::parallel_tasks(pieces, threads <= 1 ? 1 : threads, [&](std::size_t i) { found[i] = scan(i); });
  FiniteScan r{0, x.size()};
  for (const FiniteScan &f : found) {
    r.magnitude = std::max(r.magnitude, f.magnitude);
    r.first_bad = std::min(r.first_bad, f.first_bad);
  }
  return r;
}

// True when an integer forward of samples of magnitude at most `bound` gives
// coefficients its inverse takes whatever they are: the inverse's bound from
// the forward's bound on what it gives stays within T.
template <class T>
bool forward_surely_invertible(const Prepared &prepared, double bound, int passes) {
  const double reach = integer_reach(prepared, bound, passes, true, integer_limit<T>(), nullptr);
  return reach <= integer_limit<T>() &&
         integer_reach(prepared, reach, passes, false, integer_limit<T>(), nullptr) <= integer_limit<T>();
}

// Where sample i of a signal (cols 0) or of an image (cols columns) is.
inline std::string sample_place(std::size_t i, std::size_t cols) {
  if (cols == 0) return "sample " + std::to_string(i + 1);
  return "the sample at row " + std::to_string(i / cols + 1) + ", column " + std::to_string(i % cols + 1);
}

// Refuses a floating input for its value v at place i, not finite.
template <class U>
[[noreturn]] void refuse_non_finite(std::span<const U> x, std::size_t i, std::size_t cols) {
  const U v = x[i];
  throw TransformError(sample_place(i, cols) + " of the input is " +
                       shortest_decimal(std::isnan(v) ? NAN : static_cast<double>(v)) + "; a transform takes finite numbers");
}

// Refuses a floating input holding NaN or an infinity, naming the first;
// returns its largest magnitude.
template <class U>
double require_finite_input(std::span<const U> x, std::size_t cols, unsigned threads) {
  const FiniteScan f = scan_finite(x, threads);
  if (f.first_bad < x.size()) refuse_non_finite(x, f.first_bad, cols);
  return f.magnitude;
}

// True when a floating transform of samples of magnitude at most `bound`
// could leave the doubles' range (by the integer transform's bound, which
// holds for exact arithmetic; the margin covers rounding). That bound leaves
// the scaling out, as the integer transform does: each pass multiplies by k1
// or k2 (divides, inverse), at most by the largest factor once a pass, and
// the bound is linear in the samples' bound.
inline bool floating_may_overflow(const Prepared &prepared, double bound, int passes, bool forward) {
  const double k1 = std::fabs(prepared.scheme.k1), k2 = std::fabs(prepared.scheme.k2);
  const double per_pass = forward ? std::max({1.0, k1, k2}) : std::max({1.0, 1 / k1, 1 / k2});
  const double scale = std::pow(per_pass, passes);
  return !(integer_reach(prepared, bound, passes, forward, 0x1p1000, nullptr) * scale <= 0x1p1000);
}

template <class A, class B>
bool overlaps(std::span<A> a, std::span<B> b) {
  const auto *a0 = reinterpret_cast<const char *>(a.data()), *a1 = a0 + a.size_bytes();
  const auto *b0 = reinterpret_cast<const char *>(b.data()), *b1 = b0 + b.size_bytes();
  return a0 < b1 && b0 < a1;
}

// Thrown by a check by lines that meets samples within what the transform
// takes but beyond what the lines were lifted for (steps that must round in
// doubles there): the transform is to be run again, its input checked whole first.
struct LinesRoundOtherwise {};

// What a transform with coefficients of type T checks before it computes and
// after, given its input (samples of type In forward, coefficients inverse),
// its output (coefficients forward, samples of type Out inverse; it may be
// the same memory) and the passes it makes (levels times dimensions); cols
// is the image's width, 0 for a signal.
// - Floating: the input must be finite, and an output that overflowed (the
//   doubles, or the narrower samples an inverse writes) is refused, naming
//   its first sample that is not finite.
// - Integer: the input must stay within T all the way, and a forward's output
//   is refused when its inverse would refuse it, by the inverse's own bound
//   on the output's largest magnitude (the inverse cannot tell a forward's
//   output from other coefficients, and its bound from their magnitude alone
//   is looser than the forward's), so that whatever the forward gives, the
//   inverse takes and restores bit for bit.
// Where an output may be refused and overwrites the input, the input is kept
// and put back first, so that a refusal loses nothing.
// by_lines: a forward whose output is not its input's memory may leave the
// input's magnitude to its first pass, which then hands every line of the
// input to check_line before it computes with it (lines() says whether it
// must): the input is then read once, not twice. An integer refusal comes
// from that pass, the output partly written, the input as it was; so does
// LinesRoundOtherwise, after which the caller runs the transform again
// without by_lines. A floating input that is not finite is refused by
// finish(), naming its first such sample as the check before would have,
// the output written, the input as it was.
template <class T, class In, class Out>
class Checks {
 public:
  Checks(const Prepared &prepared, std::span<const In> in, std::span<Out> out, int passes, bool forward,
         std::size_t cols, unsigned threads = 1, bool by_lines = false)
      : prepared_(prepared), in_(in), out_(out), passes_(passes), cols_(cols) {
    if constexpr (std::is_same_v<T, double>) {
      dyadic.assign(prepared.steps.size(), 0);
      if (by_lines && forward && !overlaps(in, out)) {
        by_lines_ = true;
      } else {
        input_bound_ = require_finite_input(in, cols, threads);
        check_after_ = !std::is_same_v<Out, double> || floating_may_overflow(prepared, input_bound_, passes, forward);
      }
    } else if (!whole_type_decides(forward) && !(by_lines && forward && !overlaps(in, out) && leave_to_lines())) {
      input_bound_ = max_magnitude(in, threads);
      dyadic = integer_rounding<T>(prepared, input_bound_, passes, forward);
      check_after_ = forward && !forward_surely_invertible<T>(prepared, input_bound_, passes);
    }
    if (check_after_ && overlaps(in, out)) {
      const auto *bytes = reinterpret_cast<const unsigned char *>(in.data());
      kept_.assign(bytes, bytes + in.size_bytes());
    }
  }

  // Whether the first pass must hand its lines of the input to check_line.
  bool lines() const { return by_lines_; }

  // A line of the input, its magnitudes ORed (integers) or its largest
  // magnitude (floating) as forward_line gives them: refuses the integer
  // transform, as the whole input's magnitude would, when the line's samples
  // reach past what it takes; keeps the floating input's largest magnitude
  // and first place not finite for finish(). Safe to call from any thread,
  // and again for a line already checked.
  void check_line(T ored, std::span<const In> line) const {
    if constexpr (std::is_same_v<T, double>) {
      if (ored <= std::numeric_limits<double>::max()) {
        // Magnitudes order as their bits do.
        std::uint64_t bits;
        std::memcpy(&bits, &ored, sizeof bits);
        for (std::uint64_t seen = line_bound_bits_.load(std::memory_order_relaxed);
             bits > seen && !line_bound_bits_.compare_exchange_weak(seen, bits, std::memory_order_relaxed);) {
        }
        return;
      }
      std::size_t at = 0;
      while (std::isfinite(line[at])) ++at;
      const auto place = static_cast<std::size_t>(line.data() - in_.data()) + at;
      for (std::size_t seen = first_bad_.load(std::memory_order_relaxed);
           place < seen && !first_bad_.compare_exchange_weak(seen, place, std::memory_order_relaxed);) {
      }
    } else {
      if (static_cast<double>(ored) < std::min(alike_, invertible_)) return;
      const double m = max_magnitude(line);
      if (m > taken_) {
        // The message names the whole input's magnitude, as a check before the transform does.
        const double bound = max_magnitude(in_);
        refuse_integer_reach<T>(integer_reach(prepared_, bound, passes_, true, integer_limit<T>(), nullptr), bound,
                                passes_, false);
      }
      if (m > alike_) throw LinesRoundOtherwise{};
      if (m > invertible_) output_checked_.store(true, std::memory_order_relaxed);
    }
  }

  // Call once the output is written.
  void finish() const {
    double input_bound = input_bound_;
    bool check_after = check_after_;
    if constexpr (std::is_same_v<T, double>) {
      if (by_lines_) {
        const std::size_t bad = first_bad_.load(std::memory_order_relaxed);
        if (bad != SIZE_MAX) refuse_non_finite(in_, bad, cols_);
        const std::uint64_t bits = line_bound_bits_.load(std::memory_order_relaxed);
        std::memcpy(&input_bound, &bits, sizeof bits);
        check_after = !std::is_same_v<Out, double> || floating_may_overflow(prepared_, input_bound, passes_, true);
      }
    }
    if (!check_after && !output_checked_.load(std::memory_order_relaxed)) return;
    if constexpr (std::is_floating_point_v<Out>) {
      for (std::size_t i = 0; i < out_.size(); ++i)
        if (!std::isfinite(out_[i])) {
          // Named before the input is put back over it (in place); a NaN has no sign.
          const std::string text = "the transform overflows " +
                                   std::string(std::is_same_v<Out, double> ? "doubles" : "the samples' type") + ": " +
                                   sample_place(i, cols_) + " of the output is " +
                                   shortest_decimal(std::isnan(out_[i]) ? NAN : static_cast<double>(out_[i])) +
                                   " (the input reaches " + shortest_decimal(input_bound) +
                                   "); scale the signal down or use a scheme with smaller coefficients";
          restore();
          throw TransformError(text);
        }
    } else if constexpr (std::is_same_v<Out, T>) {
      const double magnitude = max_magnitude(std::span<const T>(out_));
      const double undo = integer_reach(prepared_, magnitude, passes_, false, integer_limit<T>(), nullptr);
      if (undo > integer_limit<T>()) {
        restore();
        refuse_integer_reach<T>(undo, magnitude, passes_, true);
      }
    }
  }

  // Which steps may round as exact integers (none for doubles).
  std::vector<char> dyadic;

 private:
  // When every value of In rounds the steps as 0 does and (forward) gives an
  // output its inverse surely takes, the input is not read: dyadic is set.
  bool whole_type_decides(bool forward) {
    const double type_most = std::max(-static_cast<double>(std::numeric_limits<In>::min()),
                                      static_cast<double>(std::numeric_limits<In>::max()));
    try {
      std::vector<char> widest = integer_rounding<T>(prepared_, type_most, passes_, forward);
      if (widest != integer_rounding<T>(prepared_, 0, passes_, forward) ||
          (forward && !forward_surely_invertible<T>(prepared_, type_most, passes_)))
        return false;
      dyadic = std::move(widest);
      input_bound_ = type_most;
      return true;
    } catch (const TransformError &) {
      // Some values of In could leave T: the input's own magnitude decides.
      return false;
    }
  }
  // The largest integer magnitude in [0, most] for which holds(magnitude) (a
  // predicate that holds up to some magnitude and not beyond), -1 when none.
  template <class Holds>
  static double largest_holding(double most, const Holds &holds) {
    if (!holds(0.0)) return -1;
    if (holds(most)) return most;
    double lo = 0, hi = most;
    for (double mid; (mid = std::floor(lo + (hi - lo) / 2)) > lo && mid < hi;) (holds(mid) ? lo : hi) = mid;
    return lo;
  }
  // Sets the check by lines up: the largest magnitude the transform takes,
  // the largest for which its steps round as for 0 (the lines were lifted
  // so), and the largest whose output its inverse surely takes.
  bool leave_to_lines() {
    if constexpr (std::is_same_v<T, double>) {
      return false;
    } else {
      const double limit = integer_limit<T>();
      const double most = std::max(-static_cast<double>(std::numeric_limits<In>::min()),
                                   static_cast<double>(std::numeric_limits<In>::max()));
      const double taken = largest_holding(most, [&](double b) {
        return integer_reach(prepared_, b, passes_, true, limit, nullptr) <= limit;
      });
      if (taken < 0) return false;
      const std::vector<char> rounding = integer_rounding<T>(prepared_, 0, passes_, true);
      dyadic = rounding;
      taken_ = taken;
      alike_ = largest_holding(taken, [&](double b) { return integer_rounding<T>(prepared_, b, passes_, true) == rounding; });
      invertible_ = largest_holding(taken, [&](double b) { return forward_surely_invertible<T>(prepared_, b, passes_); });
      by_lines_ = true;
      return true;
    }
  }
  void restore() const {
    if (!kept_.empty()) std::memcpy(const_cast<In *>(in_.data()), kept_.data(), kept_.size());
  }
  const Prepared &prepared_;
  std::span<const In> in_;
  std::span<Out> out_;
  int passes_;
  std::size_t cols_;
  double input_bound_ = 0;
  bool check_after_ = false;
  std::vector<unsigned char> kept_;
  bool by_lines_ = false;
  double taken_ = 0, alike_ = 0, invertible_ = -1;
  mutable std::atomic<bool> output_checked_{false};
  // What the floating input's lines showed: the bits of its largest
  // magnitude, and its first place not finite (SIZE_MAX: none).
  mutable std::atomic<std::uint64_t> line_bound_bits_{0};
  mutable std::atomic<std::size_t> first_bad_{SIZE_MAX};
};

void check_sizes(std::size_t in, std::size_t out) {
  if (in != out)
    throw TransformError("the output holds " + std::to_string(out) + " samples, the input " + std::to_string(in));
}

}  // namespace

}  // namespace morvaxin

#endif
