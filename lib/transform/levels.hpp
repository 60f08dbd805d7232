// One level of the forward and of the inverse transform: split, lift, scale
// and delay (and back).
// Part of transform.cpp, the one file that includes it: its definitions have
// internal linkage, as they had there, so that the kernels compile as before.
#ifndef MORVAXIN_TRANSFORM_LEVELS_HPP
#define MORVAXIN_TRANSFORM_LEVELS_HPP

#include <algorithm>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "transform/pipeline.hpp"

namespace morvaxin {

namespace {

constexpr Index whole = std::numeric_limits<Index>::max() / 2;

// One forward level: the samples x[m * x_stride] (width values each, m in
// [0, n)) split into e and o, lifted and scaled.
// produce, when given, fills e and o for pairs [a, b) in place of the split.
// The samples may be of a narrower type U than the channels': the split
// widens them as it reads them.
template <class T, class U = T>
void forward_level(const Prepared &prepared, const std::vector<char> &dyadic, const U *x, Index x_stride, Index n, Chan<T> e,
                   Chan<T> o, Index width, Op produce = nullptr, Fill<T> fill = nullptr) {
  const Index ne = e.len, no = o.len;
  const bool in_blocks = blocked<T>(prepared, n, width);
  std::vector<std::vector<T>> seams;
  if (in_blocks && prepared.options.boundary == Boundary::periodic) {
    if (!fill) fill = [=](int ch, Index c, T *to) { std::copy_n(x + (2 * c + ch) * x_stride, width, to); };
    seams = seam_snapshots<T, 1>(prepared, dyadic, ne, width, fill);
  }
  std::vector<Op> ops;
  if (produce) ops.push_back(std::move(produce));
  else ops.push_back([=](Index a, Index b) {
    const Index be = std::min(b, ne), bo = std::min(b, no);
    if (width == 1 && x_stride == 1 && e.stride == 1 && o.stride == 1) {
      T *__restrict pe = e.p;
      T *__restrict po = o.p;
      for (Index m = a; m < bo; ++m) {
        pe[m] = static_cast<T>(x[2 * m]);
        po[m] = static_cast<T>(x[2 * m + 1]);
      }
      for (Index m = std::max(a, bo); m < be; ++m) pe[m] = static_cast<T>(x[2 * m]);
      return;
    }
    for (Index m = a; m < be; ++m) std::copy_n(x + 2 * m * x_stride, width, e.row(m));
    for (Index m = a; m < bo; ++m) std::copy_n(x + (2 * m + 1) * x_stride, width, o.row(m));
  });
  for (std::size_t i = 0; i < prepared.steps.size(); ++i)
    ops.push_back(
        step_op<T, 1>(prepared.steps[i], dyadic[i] != 0, e, o, width, continuation<T>(prepared, prepared.steps[i], n, seams, i)));
  if constexpr (std::is_same_v<T, double>) {
    const double k1 = prepared.scheme.k1, k2 = prepared.scheme.k2;
    if (k1 != 1 || k2 != 1)
      ops.push_back([=](Index a, Index b) {
        if (width == 1 && e.stride == 1 && o.stride == 1) {
          T *__restrict pe = e.p;
          T *__restrict po = o.p;
          for (Index m = a; m < std::min(b, ne); ++m) pe[m] *= k1;
          for (Index m = a; m < std::min(b, no); ++m) po[m] *= k2;
          return;
        }
        for (Index m = a; m < std::min(b, ne); ++m) {
          T *r = e.row(m);
          for (Index w = 0; w < width; ++w) r[w] *= k1;
        }
        for (Index m = a; m < std::min(b, no); ++m) {
          T *r = o.row(m);
          for (Index w = 0; w < width; ++w) r[w] *= k2;
        }
      });
  } else {
    for (const StepCode &st : prepared.scaling_steps)
      ops.push_back(step_op<T, 1>(st, false, e, o, width, Continuation<T>{true, {}}));
    if (prepared.low_sign < 0 || prepared.high_sign < 0)
      ops.push_back([=, &prepared](Index a, Index b) {
        for (Index m = a; m < std::min(b, no); ++m) {
          if (prepared.low_sign < 0)
            for (T *r = e.row(m), *end = r + width; r < end; ++r) *r = static_cast<T>(-*r);
          if (prepared.high_sign < 0)
            for (T *r = o.row(m), *end = r + width; r < end; ++r) *r = static_cast<T>(-*r);
        }
      });
  }
  run_pipeline(ops, ne, in_blocks ? pipeline_block<T>(width) : whole, prepared.lag);
  if (prepared.scheme.low_delay != 0) rotate_channel(e, width, prepared.scheme.low_delay);
  if (prepared.scheme.high_delay != 0) rotate_channel(o, width, prepared.scheme.high_delay);
}

// Whether every value of V is a value of T.
template <class V, class T>
constexpr bool holds_all() {
  if constexpr (std::is_floating_point_v<T>) return true;
  else return std::numeric_limits<V>::min() >= std::numeric_limits<T>::min() &&
              std::numeric_limits<V>::max() <= std::numeric_limits<T>::max();
}

// Stores v at to; false when V cannot hold it (then nothing is stored).
template <class V, class T>
bool store_sample(T v, V *to) {
  if constexpr (!holds_all<T, V>())
    if (v < static_cast<T>(std::numeric_limits<V>::min()) || v > static_cast<T>(std::numeric_limits<V>::max()))
      return false;
  *to = static_cast<V>(v);
  return true;
}

template <class V>
[[noreturn]] void refuse_restored(long long value) {
  throw TransformError("a restored sample is " + std::to_string(value) + ", outside the range of the samples' type " +
                       std::to_string(static_cast<long long>(std::numeric_limits<V>::min())) + ".." +
                       std::to_string(static_cast<long long>(std::numeric_limits<V>::max())) +
                       ": these are not the coefficients of such samples; inverse into a wider type");
}

// One inverse level: the bands low and high (read only, or the same memory as
// e and o) into e and o, unlifted, and merged into x[m * x_stride] when x is
// given. x may be of a narrower type V than the channels: a value V cannot
// hold is refused (TransformError).
template <class T, class V = T>
void inverse_level(const Prepared &prepared, const std::vector<char> &dyadic, Chan<const T> low, Chan<const T> high, Index n,
                   Chan<T> e, Chan<T> o, V *x, Index x_stride, Index width) {
  const Index ne = e.len, no = o.len;
  const bool in_place = low.p == e.p;
  const Index ld = prepared.scheme.low_delay, hd = prepared.scheme.high_delay;
  if (in_place) {
    if (ld != 0) rotate_channel(e, width, -ld);
    if (hd != 0) rotate_channel(o, width, -hd);
  }
  const bool in_blocks = blocked<T>(prepared, n, width);
  std::vector<std::vector<T>> seams;
  if (in_blocks && prepared.options.boundary == Boundary::periodic) {
    // What the load below leaves in e and o.
    const Fill<T> fill = [&](int ch, Index c, T *to) {
      const Chan<T> &work = ch == 0 ? e : o;
      const Chan<const T> &band = ch == 0 ? low : high;
      const T *from = in_place ? work.row(c) : band.row(positive_mod(c + (ch == 0 ? ld : hd), work.len));
      if constexpr (std::is_same_v<T, double>) {
        const double k = ch == 0 ? prepared.scheme.k1 : prepared.scheme.k2;
        for (Index w = 0; w < width; ++w) to[w] = from[w] / k;
      } else {
        std::copy_n(from, width, to);
      }
    };
    seams = seam_snapshots<T, -1>(prepared, dyadic, ne, width, fill);
  }
  std::vector<Op> ops;
  double k1 = 1, k2 = 1;
  if constexpr (std::is_same_v<T, double>) k1 = prepared.scheme.k1, k2 = prepared.scheme.k2;
  if (!in_place || k1 != 1 || k2 != 1)
    ops.push_back([=](Index a, Index b) {
      auto load = [&](Chan<const T> band, Chan<T> c, Index delay, double k) {
        for (Index m = a; m < std::min(b, c.len); ++m) {
          const T *from = in_place ? c.row(m) : band.row(positive_mod(m + delay, c.len));
          T *to = c.row(m);
          if constexpr (std::is_same_v<T, double>)
            for (Index w = 0; w < width; ++w) to[w] = from[w] / k;
          else
            std::copy_n(from, width, to);
        }
      };
      load(low, e, ld, k1);
      load(high, o, hd, k2);
    });
  if constexpr (!std::is_same_v<T, double>) {
    if (prepared.low_sign < 0 || prepared.high_sign < 0)
      ops.push_back([=, &prepared](Index a, Index b) {
        for (Index m = a; m < std::min(b, no); ++m) {
          if (prepared.low_sign < 0)
            for (T *r = e.row(m), *end = r + width; r < end; ++r) *r = static_cast<T>(-*r);
          if (prepared.high_sign < 0)
            for (T *r = o.row(m), *end = r + width; r < end; ++r) *r = static_cast<T>(-*r);
        }
      });
    for (auto st = prepared.scaling_steps.rbegin(); st != prepared.scaling_steps.rend(); ++st)
      ops.push_back(step_op<T, -1>(*st, false, e, o, width, Continuation<T>{true, {}}));
  }
  for (std::size_t i = prepared.steps.size(); i-- > 0;)
    ops.push_back(
        step_op<T, -1>(prepared.steps[i], dyadic[i] != 0, e, o, width, continuation<T>(prepared, prepared.steps[i], n, seams, i)));
  if (x != nullptr) {
    if constexpr (std::is_same_v<T, V>) {
      ops.push_back([=](Index a, Index b) {
        const Index be = std::min(b, ne), bo = std::min(b, no);
        if (width == 1 && x_stride == 1 && e.stride == 1 && o.stride == 1) {
          const T *__restrict pe = e.p;
          const T *__restrict po = o.p;
          for (Index m = a; m < bo; ++m) {
            x[2 * m] = pe[m];
            x[2 * m + 1] = po[m];
          }
          for (Index m = std::max(a, bo); m < be; ++m) x[2 * m] = pe[m];
          return;
        }
        for (Index m = a; m < be; ++m) std::copy_n(e.row(m), width, x + 2 * m * x_stride);
        for (Index m = a; m < bo; ++m) std::copy_n(o.row(m), width, x + (2 * m + 1) * x_stride);
      });
    } else {
      ops.push_back([=](Index a, Index b) {
        auto merge = [&](Chan<T> c, Index ch, Index end) {
          for (Index m = a; m < end; ++m) {
            const T *from = c.row(m);
            V *to = x + (2 * m + ch) * x_stride;
            for (Index w = 0; w < width; ++w)
              if (!store_sample(from[w], to + w)) refuse_restored<V>(static_cast<long long>(from[w]));
          }
        };
        merge(e, 0, std::min(b, ne));
        merge(o, 1, std::min(b, no));
      });
    }
  }
  run_pipeline(ops, ne, in_blocks ? pipeline_block<T>(width) : whole, prepared.lag);
}

}  // namespace

}  // namespace morvaxin

#endif
