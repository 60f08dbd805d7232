// The kernels of a lifting step over contiguous samples, in floating point,
// rounded integers and exact dyadic integers.
// Part of transform.cpp, the one file that includes it: its definitions have
// internal linkage, as they had there, so that the kernels compile as before.
#ifndef MORVAXIN_TRANSFORM_KERNELS_HPP
#define MORVAXIN_TRANSFORM_KERNELS_HPP

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "transform/steps.hpp"

namespace morvaxin {

namespace {

struct Floating {};  // doubles throughout
struct Rounded {};   // integers, p(source) in double, floor(v + 1/2)
struct Dyadic {};    // integers, p(source) exactly as integers over 2^shift

template <class T, class M>
struct StepMath;
template <>
struct StepMath<double, Floating> {
  using Acc = double;
  template <int Dir>
  static double finish(double d, double acc, double, int) {
    return Dir > 0 ? d + acc : d - acc;
  }
};
template <class T>
struct StepMath<T, Rounded> {
  using Acc = double;
  template <int Dir>
  static T finish(T d, double acc, double, int) {
    // floor by truncation and correction: the bounds keep v within T.
    const double v = acc + 0.5;
    T r = static_cast<T>(v);
    r = static_cast<T>(r - static_cast<T>(static_cast<double>(r) > v));
    return static_cast<T>(Dir > 0 ? d + r : d - r);
  }
};
template <class T>
struct StepMath<T, Dyadic> {
  // 16-bit samples sum their products in 32 bits (the bound keeps them there).
  using Acc = std::conditional_t<(sizeof(T) < 4), std::int32_t, T>;
  template <int Dir>
  static T finish(T d, Acc acc, Acc half, int shift) {
    const T r = static_cast<T>((acc + half) >> shift);
    return static_cast<T>(Dir > 0 ? d + r : d - r);
  }
};

template <class A>
struct Coef {
  const A *t;
  int count;
  A half;
  int shift;
};

// dst[i] op= round(sum_j t_j src[i - j]) for i in [0, count).
template <class T, class M, int Dir, int J>
void narrow_fixed(T *__restrict dst, const T *__restrict src, Index count, const Coef<typename StepMath<T, M>::Acc> &c) {
  using Ar = StepMath<T, M>;
  using A = typename Ar::Acc;
  const A t0 = c.t[0], t1 = J > 1 ? c.t[1] : A(0), t2 = J > 2 ? c.t[2] : A(0), t3 = J > 3 ? c.t[3] : A(0);
  const A half = c.half;
  const int shift = c.shift;
  for (Index i = 0; i < count; ++i) {
    A acc = t0 * static_cast<A>(src[i]);
    if constexpr (J > 1) acc += t1 * static_cast<A>(src[i - 1]);
    if constexpr (J > 2) acc += t2 * static_cast<A>(src[i - 2]);
    if constexpr (J > 3) acc += t3 * static_cast<A>(src[i - 3]);
    dst[i] = Ar::template finish<Dir>(dst[i], acc, half, shift);
  }
}

// Two equal taps: t (src[i] + src[i - 1]), one product instead of two. Exact
// for integers; for doubles a change of rounding only, so never used where
// doubles are rounded to integers (those must match the generated C bit for bit).
template <class T, class M, int Dir>
void narrow_pair(T *__restrict dst, const T *__restrict src, Index count, const Coef<typename StepMath<T, M>::Acc> &c) {
  using Ar = StepMath<T, M>;
  using A = typename Ar::Acc;
  const A t = c.t[0], half = c.half;
  const int shift = c.shift;
  for (Index i = 0; i < count; ++i)
    dst[i] = Ar::template finish<Dir>(dst[i], t * (static_cast<A>(src[i]) + static_cast<A>(src[i - 1])), half, shift);
}

// Two equal taps of numerator Sign (1 or -1) over 2^shift, as the 5/3's
// steps have: (half +- (src[i] + src[i - 1])) >> shift without a product,
// which the baseline vector instructions lack for 32-bit integers.
// The kernels that carry the integer 5/3 are also built for AVX2 (chosen
// when the processor has it, the baseline otherwise); x86-64 with GCC only.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__)
#define MORVAXIN_WIDE_KERNEL __attribute__((target_clones("avx2", "default")))
#else
#define MORVAXIN_WIDE_KERNEL
#endif

template <class T, int Dir, int Sign>
MORVAXIN_WIDE_KERNEL void narrow_unit_pair(T *__restrict dst, const T *__restrict src, Index count, const Coef<typename StepMath<T, Dyadic>::Acc> &c) {
  using Ar = StepMath<T, Dyadic>;
  using A = typename Ar::Acc;
  const A half = c.half;
  const int shift = c.shift;
  for (Index i = 0; i < count; ++i) {
    const A s = static_cast<A>(src[i]) + static_cast<A>(src[i - 1]);
    dst[i] = Ar::template finish<Dir>(dst[i], Sign > 0 ? s : static_cast<A>(-s), half, shift);
  }
}

template <class T, int Dir, int Sign>
MORVAXIN_WIDE_KERNEL void row_unit_pair(T *__restrict dst, const T *const *rows, Index width, const Coef<typename StepMath<T, Dyadic>::Acc> &c) {
  using Ar = StepMath<T, Dyadic>;
  using A = typename Ar::Acc;
  const A half = c.half;
  const int shift = c.shift;
  const T *__restrict r0 = rows[0];
  const T *__restrict r1 = rows[1];
  for (Index w = 0; w < width; ++w) {
    const A s = static_cast<A>(r0[w]) + static_cast<A>(r1[w]);
    dst[w] = Ar::template finish<Dir>(dst[w], Sign > 0 ? s : static_cast<A>(-s), half, shift);
  }
}

template <class T, class M, int Dir>
void row_pair(T *__restrict dst, const T *const *rows, Index width, const Coef<typename StepMath<T, M>::Acc> &c) {
  using Ar = StepMath<T, M>;
  using A = typename Ar::Acc;
  const A t = c.t[0], half = c.half;
  const int shift = c.shift;
  const T *__restrict r0 = rows[0];
  const T *__restrict r1 = rows[1];
  for (Index w = 0; w < width; ++w)
    dst[w] = Ar::template finish<Dir>(dst[w], t * (static_cast<A>(r0[w]) + static_cast<A>(r1[w])), half, shift);
}

constexpr Index tile = 256;

template <class T, class M, int Dir>
void narrow_tiled(T *__restrict dst, const T *__restrict src, Index count, const Coef<typename StepMath<T, M>::Acc> &c) {
  using Ar = StepMath<T, M>;
  using A = typename Ar::Acc;
  A acc[tile];
  for (Index i0 = 0; i0 < count; i0 += tile) {
    const Index m = std::min(tile, count - i0);
    const T *s = src + i0;
    for (Index i = 0; i < m; ++i) acc[i] = c.t[0] * static_cast<A>(s[i]);
    for (int j = 1; j < c.count; ++j) {
      const A t = c.t[j];
      const T *sj = s - j;
      for (Index i = 0; i < m; ++i) acc[i] += t * static_cast<A>(sj[i]);
    }
    for (Index i = 0; i < m; ++i) dst[i0 + i] = Ar::template finish<Dir>(dst[i0 + i], acc[i], c.half, c.shift);
  }
}

template <class T, class M, int Dir>
void narrow_step(T *dst, const T *src, Index count, const Coef<typename StepMath<T, M>::Acc> &c) {
  switch (c.count) {
    case 1: return narrow_fixed<T, M, Dir, 1>(dst, src, count, c);
    case 2:
      if constexpr (std::is_same_v<M, Dyadic>) {
        if (c.t[0] == c.t[1] && c.t[0] == 1) return narrow_unit_pair<T, Dir, 1>(dst, src, count, c);
        if (c.t[0] == c.t[1] && c.t[0] == -1) return narrow_unit_pair<T, Dir, -1>(dst, src, count, c);
      }
      if (!std::is_same_v<M, Rounded> && c.t[0] == c.t[1]) return narrow_pair<T, M, Dir>(dst, src, count, c);
      return narrow_fixed<T, M, Dir, 2>(dst, src, count, c);
    case 3: return narrow_fixed<T, M, Dir, 3>(dst, src, count, c);
    case 4: return narrow_fixed<T, M, Dir, 4>(dst, src, count, c);
    default: return narrow_tiled<T, M, Dir>(dst, src, count, c);
  }
}

// dst[w] op= round(sum_j t_j rows[j][w]) for w in [0, width).
template <class T, class M, int Dir, int J>
void row_fixed(T *__restrict dst, const T *const *rows, Index width, const Coef<typename StepMath<T, M>::Acc> &c) {
  using Ar = StepMath<T, M>;
  using A = typename Ar::Acc;
  const A t0 = c.t[0], t1 = J > 1 ? c.t[1] : A(0), t2 = J > 2 ? c.t[2] : A(0), t3 = J > 3 ? c.t[3] : A(0);
  const T *__restrict r0 = rows[0];
  const T *__restrict r1 = J > 1 ? rows[1] : rows[0];
  const T *__restrict r2 = J > 2 ? rows[2] : rows[0];
  const T *__restrict r3 = J > 3 ? rows[3] : rows[0];
  const A half = c.half;
  const int shift = c.shift;
  for (Index w = 0; w < width; ++w) {
    A acc = t0 * static_cast<A>(r0[w]);
    if constexpr (J > 1) acc += t1 * static_cast<A>(r1[w]);
    if constexpr (J > 2) acc += t2 * static_cast<A>(r2[w]);
    if constexpr (J > 3) acc += t3 * static_cast<A>(r3[w]);
    dst[w] = Ar::template finish<Dir>(dst[w], acc, half, shift);
  }
}

template <class T, class M, int Dir>
void row_tiled(T *__restrict dst, const T *const *rows, Index width, const Coef<typename StepMath<T, M>::Acc> &c) {
  using Ar = StepMath<T, M>;
  using A = typename Ar::Acc;
  A acc[tile];
  for (Index w0 = 0; w0 < width; w0 += tile) {
    const Index m = std::min(tile, width - w0);
    for (Index w = 0; w < m; ++w) acc[w] = c.t[0] * static_cast<A>(rows[0][w0 + w]);
    for (int j = 1; j < c.count; ++j) {
      const A t = c.t[j];
      const T *__restrict r = rows[j] + w0;
      for (Index w = 0; w < m; ++w) acc[w] += t * static_cast<A>(r[w]);
    }
    for (Index w = 0; w < m; ++w) dst[w0 + w] = Ar::template finish<Dir>(dst[w0 + w], acc[w], c.half, c.shift);
  }
}

template <class T, class M, int Dir>
void row_step(T *dst, const T *const *rows, Index width, const Coef<typename StepMath<T, M>::Acc> &c) {
  switch (c.count) {
    case 1: return row_fixed<T, M, Dir, 1>(dst, rows, width, c);
    case 2:
      if constexpr (std::is_same_v<M, Dyadic>) {
        if (c.t[0] == c.t[1] && c.t[0] == 1) return row_unit_pair<T, Dir, 1>(dst, rows, width, c);
        if (c.t[0] == c.t[1] && c.t[0] == -1) return row_unit_pair<T, Dir, -1>(dst, rows, width, c);
      }
      if (!std::is_same_v<M, Rounded> && c.t[0] == c.t[1]) return row_pair<T, M, Dir>(dst, rows, width, c);
      return row_fixed<T, M, Dir, 2>(dst, rows, width, c);
    case 3: return row_fixed<T, M, Dir, 3>(dst, rows, width, c);
    case 4: return row_fixed<T, M, Dir, 4>(dst, rows, width, c);
    default: return row_tiled<T, M, Dir>(dst, rows, width, c);
  }
}

}  // namespace

}  // namespace morvaxin

#endif
