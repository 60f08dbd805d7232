// What a transform checks before it computes anything: the levels a length
// allows, the sizes of input and output, and the bounds of an integer
// transform, which also say which steps may round as exact integers.
// Part of transform.cpp, the one file that includes it: its definitions have
// internal linkage, as they had there, so that the kernels compile as before.
#ifndef MORVAXIN_TRANSFORM_CHECKS_HPP
#define MORVAXIN_TRANSFORM_CHECKS_HPP

#include <algorithm>
#include <cmath>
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

// Bounds every value an integer transform can reach, refuses a signal that
// could leave T, and says which steps may round as exact integers. After any
// step a channel is an exact filter of the pass's input, bounded by the l1
// norms of that row of the partial polyphase product, plus the rounding
// errors so far, each step adding sum|t| times its source's error and 1/2.
template <class U>
double max_magnitude(std::span<const U> x) {
  U lo = 0, hi = 0;
  for (U v : x) {
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  return std::max(-static_cast<double>(lo), static_cast<double>(hi));
}

template <class T>
std::vector<char> integer_rounding(const Prepared &prepared, double bound, int passes, bool forward) {
  const double limit = integer_limit<T>();
  std::vector<char> dyadic(prepared.steps.size(), 1);
  const double input_bound = bound;
  auto refuse = [&](double b) {
    char text[640];
    std::snprintf(text, sizeof text,
                  "the integer transform could reach magnitudes near 2^%.1f (the samples reach %.0f, %d %s); that is "
                  "beyond %s: use fewer levels, smaller samples or the floating transform",
                  std::log2(b), input_bound, passes, passes == 1 ? "pass" : "passes (levels times dimensions)",
                  integer_name<T>());
    throw TransformError(text);
  };
  if (bound > limit) refuse(bound);
  // The steps of one pass in the order they act, with the sign they act with.
  std::vector<std::pair<const StepCode *, char *>> order;
  if (forward) {
    for (std::size_t i = 0; i < prepared.steps.size(); ++i) order.push_back({&prepared.steps[i], &dyadic[i]});
    for (const StepCode &st : prepared.scaling_steps) order.push_back({&st, nullptr});
  } else {
    for (auto st = prepared.scaling_steps.rbegin(); st != prepared.scaling_steps.rend(); ++st) order.push_back({&*st, nullptr});
    for (std::size_t i = prepared.steps.size(); i-- > 0;) order.push_back({&prepared.steps[i], &dyadic[i]});
  }
  const double sign = forward ? 1 : -1, slack = 1 + 1e-9;
  for (int pass = 0; pass < passes; ++pass) {
    Taps m[2][2] = {{Taps{0, {1}}, Taps{}}, {Taps{}, Taps{0, {1}}}};
    double error[2] = {0, 0}, b[2] = {bound, bound};
    for (const auto &[st, flag] : order) {
      const int to = st->to, from = 1 - to;
      const double src = b[from];
      if (flag != nullptr && (st->shift < 0 || st->num_abs_sum * src + std::ldexp(1.0, st->shift) > limit)) *flag = 0;
      Taps p{st->first, st->taps};
      for (double &t : p.taps) t *= sign;
      for (int c = 0; c < 2; ++c) m[to][c] = taps_sum(m[to][c], taps_product(p, m[from][c]));
      error[to] += st->abs_sum * error[from] + 0.5;
      b[to] = ((l1(m[to][0]) + l1(m[to][1])) * bound + error[to]) * slack;
      if (b[to] > limit || st->abs_sum * src > limit) refuse(std::max(b[to], st->abs_sum * src));
    }
    bound = std::max({bound, b[0], b[1]});
  }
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

// U: the type of the samples (forward) or coefficients (inverse) given. The
// bound grows with the magnitude, and with it the steps that must round in
// doubles: when every value of U gives what 0 gives, x is not read.
template <class T, class U = T>
std::vector<char> step_rounding(const Prepared &prepared, std::span<const U> x, int passes, bool forward,
                                unsigned threads = 1) {
  if constexpr (std::is_same_v<T, double>) {
    return std::vector<char>(prepared.steps.size(), 0);
  } else {
    const double type_most = std::max(-static_cast<double>(std::numeric_limits<U>::min()),
                                      static_cast<double>(std::numeric_limits<U>::max()));
    try {
      std::vector<char> widest = integer_rounding<T>(prepared, type_most, passes, forward);
      if (widest == integer_rounding<T>(prepared, 0, passes, forward)) return widest;
    } catch (const TransformError &) {
      // Some values of U could leave T: the samples' own magnitude decides.
    }
    return integer_rounding<T>(prepared, max_magnitude(x, threads), passes, forward);
  }
}

template <class A, class B>
bool overlaps(std::span<A> a, std::span<B> b) {
  const auto *a0 = reinterpret_cast<const char *>(a.data()), *a1 = a0 + a.size_bytes();
  const auto *b0 = reinterpret_cast<const char *>(b.data()), *b1 = b0 + b.size_bytes();
  return a0 < b1 && b0 < a1;
}

void check_sizes(std::size_t in, std::size_t out) {
  if (in != out)
    throw TransformError("the output holds " + std::to_string(out) + " samples, the input " + std::to_string(in));
}

}  // namespace

}  // namespace morvaxin

#endif
