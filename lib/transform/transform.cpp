#include "morvaxin/transform.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <type_traits>

#include "transform/boundary.hpp"

namespace morvaxin {

using detail::ChannelMirrors;
using detail::Source;
using Index = std::ptrdiff_t;

namespace {

// A step ready to run: taps with their powers, and the same taps as integers
// over a power of two when they are such (then integer steps can round
// without doubles).
struct StepCode {
  int to = 1;  // 1: writes the odd channel (predict), 0: the even one (update)
  int first = 0, last = 0;
  std::vector<double> taps;
  int shift = -1;  // taps = numerators / 2^shift; -1 when they are not
  std::vector<std::int64_t> num64;
  std::vector<std::int32_t> num32;
  double abs_sum = 0, num_abs_sum = 0;
  bool paired = false;        // acts on [0, min(ne, no)) only
  ChannelMirrors mirrors[2];  // of the channel it reads, by parity of the level's length
};

StepCode compile_step(StepKind kind, int first, std::vector<double> taps) {
  StepCode s;
  s.to = kind == StepKind::predict ? 1 : 0;
  s.first = first;
  s.last = first + static_cast<int>(taps.size()) - 1;
  s.taps = std::move(taps);
  s.mirrors[0] = s.mirrors[1] = detail::fallback_mirrors;
  for (double t : s.taps) s.abs_sum += std::fabs(t);
  for (int shift = 0; shift <= 30 && s.shift < 0; ++shift) {
    bool whole = true;
    for (double t : s.taps) {
      const double scaled = std::ldexp(t, shift);
      whole = whole && scaled == std::nearbyint(scaled) && std::fabs(scaled) <= 0x1p20;
    }
    if (whole) s.shift = shift;
  }
  if (s.shift >= 0)
    for (double t : s.taps) {
      const auto v = static_cast<std::int64_t>(std::ldexp(t, s.shift));
      s.num64.push_back(v);
      s.num32.push_back(static_cast<std::int32_t>(v));
      s.num_abs_sum += std::fabs(static_cast<double>(v));
    }
  return s;
}

}  // namespace

struct Transform::Plan {
  LiftingScheme scheme;
  TransformOptions options;
  std::vector<StepCode> steps;          // the scheme's steps that have taps
  std::vector<StepCode> scaling_steps;  // the lifted integer scaling
  int low_sign = 1, high_sign = 1;      // the lifted integer scaling's signs
  Index lag = 8;                        // how far each step of the pipeline trails the one before
  Index seam_radius = 4;                // how far around the wrap the periodic seam reaches
};

namespace {

using Plan = Transform::Plan;

// ---------------------------------------------------------------- kernels

struct Floating {};  // doubles throughout
struct Rounded {};   // integers, p(source) in double, floor(v + 1/2)
struct Dyadic {};    // integers, p(source) exactly as integers over 2^shift

template <class T, class M>
struct Arith;
template <>
struct Arith<double, Floating> {
  using Acc = double;
  template <int Dir>
  static double finish(double d, double acc, double, int) {
    return Dir > 0 ? d + acc : d - acc;
  }
};
template <class T>
struct Arith<T, Rounded> {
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
struct Arith<T, Dyadic> {
  using Acc = T;
  template <int Dir>
  static T finish(T d, T acc, T half, int shift) {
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
void narrow_fixed(T *__restrict dst, const T *__restrict src, Index count, const Coef<typename Arith<T, M>::Acc> &c) {
  using Ar = Arith<T, M>;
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
void narrow_pair(T *__restrict dst, const T *__restrict src, Index count, const Coef<typename Arith<T, M>::Acc> &c) {
  using Ar = Arith<T, M>;
  using A = typename Ar::Acc;
  const A t = c.t[0], half = c.half;
  const int shift = c.shift;
  for (Index i = 0; i < count; ++i)
    dst[i] = Ar::template finish<Dir>(dst[i], t * (static_cast<A>(src[i]) + static_cast<A>(src[i - 1])), half, shift);
}

template <class T, class M, int Dir>
void row_pair(T *__restrict dst, const T *const *rows, Index width, const Coef<typename Arith<T, M>::Acc> &c) {
  using Ar = Arith<T, M>;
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
void narrow_tiled(T *__restrict dst, const T *__restrict src, Index count, const Coef<typename Arith<T, M>::Acc> &c) {
  using Ar = Arith<T, M>;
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
void narrow_step(T *dst, const T *src, Index count, const Coef<typename Arith<T, M>::Acc> &c) {
  switch (c.count) {
    case 1: return narrow_fixed<T, M, Dir, 1>(dst, src, count, c);
    case 2:
      if (!std::is_same_v<M, Rounded> && c.t[0] == c.t[1]) return narrow_pair<T, M, Dir>(dst, src, count, c);
      return narrow_fixed<T, M, Dir, 2>(dst, src, count, c);
    case 3: return narrow_fixed<T, M, Dir, 3>(dst, src, count, c);
    case 4: return narrow_fixed<T, M, Dir, 4>(dst, src, count, c);
    default: return narrow_tiled<T, M, Dir>(dst, src, count, c);
  }
}

// dst[w] op= round(sum_j t_j rows[j][w]) for w in [0, width).
template <class T, class M, int Dir, int J>
void row_fixed(T *__restrict dst, const T *const *rows, Index width, const Coef<typename Arith<T, M>::Acc> &c) {
  using Ar = Arith<T, M>;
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
void row_tiled(T *__restrict dst, const T *const *rows, Index width, const Coef<typename Arith<T, M>::Acc> &c) {
  using Ar = Arith<T, M>;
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
void row_step(T *dst, const T *const *rows, Index width, const Coef<typename Arith<T, M>::Acc> &c) {
  switch (c.count) {
    case 1: return row_fixed<T, M, Dir, 1>(dst, rows, width, c);
    case 2:
      if (!std::is_same_v<M, Rounded> && c.t[0] == c.t[1]) return row_pair<T, M, Dir>(dst, rows, width, c);
      return row_fixed<T, M, Dir, 2>(dst, rows, width, c);
    case 3: return row_fixed<T, M, Dir, 3>(dst, rows, width, c);
    case 4: return row_fixed<T, M, Dir, 4>(dst, rows, width, c);
    default: return row_tiled<T, M, Dir>(dst, rows, width, c);
  }
}

// ---------------------------------------------------------------- channels and steps

// Sample n of a channel is the width contiguous values at p + n * stride.
template <class T>
struct Chan {
  T *p;
  Index len;
  Index stride;
  T *row(Index n) const { return p + n * stride; }
};

Index positive_mod(Index a, Index m) {
  const Index r = a % m;
  return r < 0 ? r + m : r;
}

// How a step reads its source past the ends. Under periodic boundaries a
// blocked pipeline reads the wrapped samples from seam, the source's samples
// -radius..radius-1 (mod its length) as they were when the step began.
template <class T>
struct Continuation {
  bool periodic;
  ChannelMirrors mirrors;
  const T *seam = nullptr;  // sample 0; rows of the step's width
  Index radius = 0;
  Source source(Index i, Index len) const {
    return periodic ? detail::periodic_source(i, len) : detail::mirrored_source(i, len, mirrors);
  }
};

// One step over the destination samples [a, b): interior samples straight
// from the source, the few near the ends through its continuation.
template <class T, class M, int Dir>
void step_range(const StepCode &st, const Coef<typename Arith<T, M>::Acc> &c, Chan<T> dst, Chan<T> src, Index width,
                Index a, Index b, const Continuation<T> &cont) {
  b = std::min(b, st.paired ? std::min(dst.len, src.len) : dst.len);
  if (a >= b) return;
  const Index f = st.first, l = st.last, taps = c.count;
  const Index lo_end = std::clamp<Index>(l, a, b);
  const Index hi_start = std::clamp<Index>(src.len + f, lo_end, b);
  std::vector<const T *> rows(static_cast<std::size_t>(taps));
  std::vector<T> ghost;
  auto edge = [&](Index from, Index to) {
    for (Index n = from; n < to; ++n) {
      for (Index j = 0; j < taps; ++j) {
        const Index i = n - f - j;
        const std::size_t jj = static_cast<std::size_t>(j);
        if (i >= 0 && i < src.len) {
          rows[jj] = src.row(i);
          continue;
        }
        if (cont.seam != nullptr) {
          const Index wrapped = positive_mod(i, src.len);
          rows[jj] = cont.seam + (wrapped < cont.radius ? wrapped : wrapped - src.len) * width;
          continue;
        }
        const Source s = cont.source(i, src.len);
        if (s.sign == 1) {
          rows[jj] = src.row(s.index);
          continue;
        }
        if (ghost.empty()) ghost.resize(static_cast<std::size_t>(taps * width));
        T *g = ghost.data() + j * width;
        const T *from_row = src.row(s.index);
        for (Index w = 0; w < width; ++w) g[w] = s.sign == 0 ? T(0) : static_cast<T>(-from_row[w]);
        rows[jj] = g;
      }
      row_step<T, M, Dir>(dst.row(n), rows.data(), width, c);
    }
  };
  edge(a, lo_end);
  if (width == 1 && dst.stride == 1 && src.stride == 1) {
    narrow_step<T, M, Dir>(dst.p + lo_end, src.p + lo_end - f, hi_start - lo_end, c);
  } else {
    for (Index n = lo_end; n < hi_start; ++n) {
      for (Index j = 0; j < taps; ++j) rows[static_cast<std::size_t>(j)] = src.row(n - f - j);
      row_step<T, M, Dir>(dst.row(n), rows.data(), width, c);
    }
  }
  edge(hi_start, b);
}

using Op = std::function<void(Index, Index)>;

// Runs the operations over the sample pairs [0, total) block by block, each
// trailing the one before by the plan's lag, so that a block passes through
// every step while it is in cache. An operation reaches the last lag pairs
// only once the one before has finished.
void run_pipeline(const std::vector<Op> &ops, Index total, Index block, Index lag) {
  std::vector<Index> done(ops.size(), 0);
  for (Index end = block;; end += block) {
    for (std::size_t i = 0; i < ops.size(); ++i) {
      Index target;
      if (i == 0) target = std::min(end, total);
      else if (done[i - 1] == total) target = total;
      else target = std::max(done[i], std::min(total, done[i - 1] - lag));
      if (target > done[i]) {
        ops[i](done[i], target);
        done[i] = target;
      }
    }
    if (ops.empty() || done.back() == total) return;
  }
}

// The dyadic form of a step's taps, as T.
template <class T>
const T *numerators(const StepCode &st) {
  if constexpr (std::is_same_v<T, std::int32_t>) return st.num32.data();
  else return st.num64.data();
}

template <class T, int Dir>
Op step_op(const StepCode &st, bool dyadic, Chan<T> e, Chan<T> o, Index width, Continuation<T> cont) {
  const Chan<T> dst = st.to ? o : e, src = st.to ? e : o;
  const int count = static_cast<int>(st.taps.size());
  if constexpr (std::is_same_v<T, double>) {
    const Coef<double> c{st.taps.data(), count, 0, 0};
    return [&st, c, dst, src, width, cont](Index a, Index b) {
      step_range<T, Floating, Dir>(st, c, dst, src, width, a, b, cont);
    };
  } else {
    if (dyadic) {
      const Coef<T> c{numerators<T>(st), count, st.shift > 0 ? static_cast<T>(T(1) << (st.shift - 1)) : T(0), st.shift};
      return [&st, c, dst, src, width, cont](Index a, Index b) {
        step_range<T, Dyadic, Dir>(st, c, dst, src, width, a, b, cont);
      };
    }
    const Coef<double> c{st.taps.data(), count, 0, 0};
    return [&st, c, dst, src, width, cont](Index a, Index b) {
      step_range<T, Rounded, Dir>(st, c, dst, src, width, a, b, cont);
    };
  }
}

template <class T>
Continuation<T> continuation(const Plan &plan, const StepCode &st, Index length, const std::vector<std::vector<T>> &seams,
                             std::size_t index) {
  Continuation<T> c{plan.options.boundary == Boundary::periodic, st.mirrors[length & 1]};
  if (!seams.empty()) {
    c.seam = seams[index].data() + seams[index].size() / 2;
    c.radius = plan.seam_radius;
  }
  return c;
}

// One step on one sample (width values), with the arithmetic the pipeline uses for it.
template <class T, int Dir>
void step_row(const StepCode &st, bool dyadic, T *dst, const T *const *rows, Index width) {
  const int count = static_cast<int>(st.taps.size());
  if constexpr (std::is_same_v<T, double>) {
    row_step<T, Floating, Dir>(dst, rows, width, Coef<double>{st.taps.data(), count, 0, 0});
  } else if (dyadic) {
    const Coef<T> c{numerators<T>(st), count, st.shift > 0 ? static_cast<T>(T(1) << (st.shift - 1)) : T(0), st.shift};
    row_step<T, Dyadic, Dir>(dst, rows, width, c);
  } else {
    row_step<T, Rounded, Dir>(dst, rows, width, Coef<double>{st.taps.data(), count, 0, 0});
  }
}

// Writes the value of sample c of channel ch (0 even, 1 odd) as the pipeline's first operation leaves it.
template <class T>
using Fill = std::function<void(int ch, Index c, T *to)>;

// Under periodic boundaries a step's first samples read its source's last
// ones. Before a blocked pipeline runs, the steps run here on the samples
// around the wrap, -radius..radius-1, with the same kernels; what each step's
// source holds there when the step begins is kept for the pipeline to read.
template <class T, int Dir>
std::vector<std::vector<T>> seam_snapshots(const Plan &plan, const std::vector<char> &dyadic, Index len, Index width,
                                           const Fill<T> &fill) {
  const Index radius = plan.seam_radius;
  std::vector<T> buf[2];
  for (int ch = 0; ch < 2; ++ch) {
    buf[ch].resize(static_cast<std::size_t>(2 * radius * width));
    for (Index v = -radius; v < radius; ++v) fill(ch, positive_mod(v, len), buf[ch].data() + (v + radius) * width);
  }
  auto at = [&](int ch, Index v) { return buf[ch].data() + (v + radius) * width; };
  Index lo[2] = {-radius, -radius}, hi[2] = {radius, radius};
  std::vector<const T *> rows;
  auto apply = [&](const StepCode &st, bool dy) {
    const int to = st.to, from = 1 - to;
    const Index a = std::max(lo[to], lo[from] + st.last), b = std::min(hi[to], hi[from] + st.first);
    rows.resize(st.taps.size());
    for (Index n = a; n < b; ++n) {
      for (std::size_t j = 0; j < rows.size(); ++j) rows[j] = at(from, n - st.first - static_cast<Index>(j));
      step_row<T, Dir>(st, dy, at(to, n), rows.data(), width);
    }
    lo[to] = a;
    hi[to] = std::max(a, b);
  };
  if constexpr (!std::is_same_v<T, double> && Dir < 0) {
    for (int ch = 0; ch < 2; ++ch)
      if ((ch == 0 ? plan.low_sign : plan.high_sign) < 0)
        for (T &v : buf[ch]) v = static_cast<T>(-v);
    for (auto st = plan.scaling_steps.rbegin(); st != plan.scaling_steps.rend(); ++st) apply(*st, false);
  }
  std::vector<std::vector<T>> snapshots(plan.steps.size());
  for (std::size_t k = 0; k < plan.steps.size(); ++k) {
    const std::size_t i = Dir > 0 ? k : plan.steps.size() - 1 - k;
    snapshots[i] = buf[1 - plan.steps[i].to];
    apply(plan.steps[i], dyadic[i] != 0);
  }
  return snapshots;
}

// new[n] = old[(n - shift) mod len] for each sample of the channel.
template <class T>
void rotate_channel(Chan<T> c, Index width, Index shift) {
  const Index s = positive_mod(shift, c.len);
  if (s == 0) return;
  std::vector<T> copy(static_cast<std::size_t>(c.len * width));
  for (Index n = 0; n < c.len; ++n) std::copy_n(c.row(n), width, copy.data() + n * width);
  for (Index n = 0; n < c.len; ++n) std::copy_n(copy.data() + positive_mod(n - s, c.len) * width, width, c.row(n));
}

template <class T>
Index pipeline_block(Index width) {
  if (width == 1) return 2048;
  return std::max<Index>(4, 16384 / static_cast<Index>(width * static_cast<Index>(sizeof(T))));
}

// Whether a level runs in blocks. Periodic boundaries need the seam, which is
// taken for even lengths long enough to gain from it; otherwise each operation
// runs over the whole channel.
template <class T>
bool blocked(const Plan &plan, Index n, Index width) {
  if (plan.options.boundary != Boundary::periodic) return true;
  return n % 2 == 0 && n / 2 > 4 * plan.seam_radius + 4 * pipeline_block<T>(width);
}

constexpr Index whole = std::numeric_limits<Index>::max() / 2;

// One forward level: the samples x[m * x_stride] (width values each, m in
// [0, n)) split into e and o, lifted and scaled.
// produce, when given, fills e and o for pairs [a, b) in place of the split.
template <class T>
void forward_level(const Plan &plan, const std::vector<char> &dyadic, const T *x, Index x_stride, Index n, Chan<T> e,
                   Chan<T> o, Index width, Op produce = nullptr, Fill<T> fill = nullptr) {
  const Index ne = e.len, no = o.len;
  const bool in_blocks = blocked<T>(plan, n, width);
  std::vector<std::vector<T>> seams;
  if (in_blocks && plan.options.boundary == Boundary::periodic) {
    if (!fill) fill = [=](int ch, Index c, T *to) { std::copy_n(x + (2 * c + ch) * x_stride, width, to); };
    seams = seam_snapshots<T, 1>(plan, dyadic, ne, width, fill);
  }
  std::vector<Op> ops;
  if (produce) ops.push_back(std::move(produce));
  else ops.push_back([=](Index a, Index b) {
    const Index be = std::min(b, ne), bo = std::min(b, no);
    if (width == 1 && x_stride == 1 && e.stride == 1 && o.stride == 1) {
      T *__restrict pe = e.p;
      T *__restrict po = o.p;
      for (Index m = a; m < bo; ++m) {
        pe[m] = x[2 * m];
        po[m] = x[2 * m + 1];
      }
      for (Index m = std::max(a, bo); m < be; ++m) pe[m] = x[2 * m];
      return;
    }
    for (Index m = a; m < be; ++m) std::copy_n(x + 2 * m * x_stride, width, e.row(m));
    for (Index m = a; m < bo; ++m) std::copy_n(x + (2 * m + 1) * x_stride, width, o.row(m));
  });
  for (std::size_t i = 0; i < plan.steps.size(); ++i)
    ops.push_back(
        step_op<T, 1>(plan.steps[i], dyadic[i] != 0, e, o, width, continuation<T>(plan, plan.steps[i], n, seams, i)));
  if constexpr (std::is_same_v<T, double>) {
    const double k1 = plan.scheme.k1, k2 = plan.scheme.k2;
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
    for (const StepCode &st : plan.scaling_steps)
      ops.push_back(step_op<T, 1>(st, false, e, o, width, Continuation<T>{true, {}}));
    if (plan.low_sign < 0 || plan.high_sign < 0)
      ops.push_back([=, &plan](Index a, Index b) {
        for (Index m = a; m < std::min(b, no); ++m) {
          if (plan.low_sign < 0)
            for (T *r = e.row(m), *end = r + width; r < end; ++r) *r = static_cast<T>(-*r);
          if (plan.high_sign < 0)
            for (T *r = o.row(m), *end = r + width; r < end; ++r) *r = static_cast<T>(-*r);
        }
      });
  }
  run_pipeline(ops, ne, in_blocks ? pipeline_block<T>(width) : whole, plan.lag);
  if (plan.scheme.low_delay != 0) rotate_channel(e, width, plan.scheme.low_delay);
  if (plan.scheme.high_delay != 0) rotate_channel(o, width, plan.scheme.high_delay);
}

// One inverse level: the bands low and high (read only, or the same memory as
// e and o) into e and o, unlifted, and merged into x[m * x_stride] when x is given.
template <class T>
void inverse_level(const Plan &plan, const std::vector<char> &dyadic, Chan<const T> low, Chan<const T> high, Index n,
                   Chan<T> e, Chan<T> o, T *x, Index x_stride, Index width) {
  const Index ne = e.len, no = o.len;
  const bool in_place = low.p == e.p;
  const Index ld = plan.scheme.low_delay, hd = plan.scheme.high_delay;
  if (in_place) {
    if (ld != 0) rotate_channel(e, width, -ld);
    if (hd != 0) rotate_channel(o, width, -hd);
  }
  const bool in_blocks = blocked<T>(plan, n, width);
  std::vector<std::vector<T>> seams;
  if (in_blocks && plan.options.boundary == Boundary::periodic) {
    // What the load below leaves in e and o.
    const Fill<T> fill = [&](int ch, Index c, T *to) {
      const Chan<T> &work = ch == 0 ? e : o;
      const Chan<const T> &band = ch == 0 ? low : high;
      const T *from = in_place ? work.row(c) : band.row(positive_mod(c + (ch == 0 ? ld : hd), work.len));
      if constexpr (std::is_same_v<T, double>) {
        const double k = ch == 0 ? plan.scheme.k1 : plan.scheme.k2;
        for (Index w = 0; w < width; ++w) to[w] = from[w] / k;
      } else {
        std::copy_n(from, width, to);
      }
    };
    seams = seam_snapshots<T, -1>(plan, dyadic, ne, width, fill);
  }
  std::vector<Op> ops;
  double k1 = 1, k2 = 1;
  if constexpr (std::is_same_v<T, double>) k1 = plan.scheme.k1, k2 = plan.scheme.k2;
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
    if (plan.low_sign < 0 || plan.high_sign < 0)
      ops.push_back([=, &plan](Index a, Index b) {
        for (Index m = a; m < std::min(b, no); ++m) {
          if (plan.low_sign < 0)
            for (T *r = e.row(m), *end = r + width; r < end; ++r) *r = static_cast<T>(-*r);
          if (plan.high_sign < 0)
            for (T *r = o.row(m), *end = r + width; r < end; ++r) *r = static_cast<T>(-*r);
        }
      });
    for (auto st = plan.scaling_steps.rbegin(); st != plan.scaling_steps.rend(); ++st)
      ops.push_back(step_op<T, -1>(*st, false, e, o, width, Continuation<T>{true, {}}));
  }
  for (std::size_t i = plan.steps.size(); i-- > 0;)
    ops.push_back(
        step_op<T, -1>(plan.steps[i], dyadic[i] != 0, e, o, width, continuation<T>(plan, plan.steps[i], n, seams, i)));
  if (x != nullptr)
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
  run_pipeline(ops, ne, in_blocks ? pipeline_block<T>(width) : whole, plan.lag);
}

// ---------------------------------------------------------------- checks

std::string levels_message(std::size_t length, int levels, const char *what) {
  const int most = max_levels(length);
  return "cannot take " + std::to_string(levels) + (levels == 1 ? " level" : " levels") + " of " + what + " of " +
         std::to_string(length) + (length == 1 ? " sample" : " samples") + ": every band needs a sample, so at most " +
         std::to_string(most) + (most == 1 ? " level" : " levels");
}

void check_levels_2d(std::size_t rows, std::size_t cols, int levels) {
  if (levels < 1) throw TransformError("the number of levels must be at least 1");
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
  if constexpr (std::is_same_v<T, std::int32_t>) return 2147483647.0;
  else return 0x1p53;
}

template <class T>
const char *integer_name() {
  if constexpr (std::is_same_v<T, std::int32_t>) return "32-bit integers";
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
template <class T>
std::vector<char> integer_plan(const Plan &plan, std::span<const T> x, int passes, bool forward) {
  T lo = 0, hi = 0;
  for (T v : x) {
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  double bound = std::max(-static_cast<double>(lo), static_cast<double>(hi));
  const double limit = integer_limit<T>();
  std::vector<char> dyadic(plan.steps.size(), 1);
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
    for (std::size_t i = 0; i < plan.steps.size(); ++i) order.push_back({&plan.steps[i], &dyadic[i]});
    for (const StepCode &st : plan.scaling_steps) order.push_back({&st, nullptr});
  } else {
    for (auto st = plan.scaling_steps.rbegin(); st != plan.scaling_steps.rend(); ++st) order.push_back({&*st, nullptr});
    for (std::size_t i = plan.steps.size(); i-- > 0;) order.push_back({&plan.steps[i], &dyadic[i]});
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

template <class T>
std::vector<char> arithmetic_plan(const Plan &plan, std::span<const T> x, int passes, bool forward) {
  if constexpr (std::is_same_v<T, double>) return std::vector<char>(plan.steps.size(), 0);
  else return integer_plan<T>(plan, x, passes, forward);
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

// ---------------------------------------------------------------- drivers

// Uninitialised memory for n values, kept by the thread for its next call so
// that large transforms do not fault in fresh pages each time. Each slot is
// used by one caller at a time.
template <class T>
T *scratch(int slot, std::size_t n) {
  struct Buffer {
    std::unique_ptr<T[]> data;
    std::size_t size = 0;
  };
  thread_local Buffer buffers[2];
  Buffer &b = buffers[slot];
  if (b.size < n) {
    b.data.reset();
    b.data.reset(new T[n]);
    b.size = n;
  }
  return b.data.get();
}

template <class T>
void forward_1d(const Plan &plan, std::span<const T> x, std::span<T> out) {
  check_sizes(x.size(), out.size());
  const int levels = plan.options.levels;
  if (max_levels(x.size()) < levels || levels < 1) throw TransformError(levels_message(x.size(), levels, "a signal"));
  const std::vector<char> dyadic = arithmetic_plan<T>(plan, x, levels, true);
  T *copy = scratch<T>(0, x.size());
  const T *src = x.data();
  if (overlaps(x, out)) {
    std::copy(x.begin(), x.end(), copy);
    src = copy;
  }
  Index len = static_cast<Index>(x.size());
  for (int level = 1; level <= levels; ++level) {
    if (level > 1) {
      std::copy(out.begin(), out.begin() + len, copy);
      src = copy;
    }
    const Index ne = (len + 1) / 2, no = len / 2;
    forward_level<T>(plan, dyadic, src, 1, len, Chan<T>{out.data(), ne, 1}, Chan<T>{out.data() + ne, no, 1}, 1);
    len = ne;
  }
}

template <class T>
void inverse_1d(const Plan &plan, std::span<const T> c, std::span<T> x) {
  check_sizes(c.size(), x.size());
  const int levels = plan.options.levels;
  if (max_levels(c.size()) < levels || levels < 1)
    throw TransformError(levels_message(c.size(), levels, "a signal"));
  const std::vector<char> dyadic = arithmetic_plan<T>(plan, c, levels, false);
  if (c.data() != x.data()) std::memmove(x.data(), c.data(), c.size_bytes());
  std::vector<Index> lengths{static_cast<Index>(c.size())};
  for (int level = 1; level < levels; ++level) lengths.push_back((lengths.back() + 1) / 2);
  T *work = scratch<T>(0, c.size());
  for (int level = levels; level >= 1; --level) {
    const Index len = lengths[static_cast<std::size_t>(level - 1)], ne = (len + 1) / 2, no = len / 2;
    std::copy(x.begin(), x.begin() + len, work);
    const Chan<T> e{work, ne, 1}, o{work + ne, no, 1};
    inverse_level<T>(plan, dyadic, Chan<const T>{e.p, ne, 1}, Chan<const T>{o.p, no, 1}, len, e, o, x.data(), 1, 1);
  }
}

template <class T>
Index strip_width() {
  return 2048 / static_cast<Index>(sizeof(T));
}

template <class T>
void forward_2d_impl(const Plan &plan, std::span<const T> x, std::size_t rows, std::size_t cols, std::span<T> out) {
  if (rows != 0 && cols > x.size() / rows) throw TransformError("the image is larger than its samples");
  check_sizes(rows * cols, x.size());
  check_sizes(x.size(), out.size());
  const int levels = plan.options.levels;
  check_levels_2d(rows, cols, levels);
  const std::vector<char> dyadic = arithmetic_plan<T>(plan, x, 2 * levels, true);
  const Index stride = static_cast<Index>(cols);
  T *const tmp = scratch<T>(0, rows * cols);
  Index h = static_cast<Index>(rows), w = static_cast<Index>(cols);
  // The column pass fetches its rows by transforming rows of the input straight
  // into place, so the row-transformed image never goes through memory; the
  // input is copied aside when it is the output or an earlier level's band.
  for (int level = 1; level <= levels; ++level) {
    const T *src = x.data();
    Index src_stride = stride;
    if (level > 1 || overlaps(x, out)) {
      const T *from = level > 1 ? out.data() : x.data();
      for (Index r = 0; r < h; ++r) std::copy_n(from + r * stride, w, tmp + r * w);
      src = tmp;
      src_stride = w;
    }
    const Index wl = (w + 1) / 2, wh = w / 2, hl = (h + 1) / 2, hh = h / 2;
    const Chan<T> e{out.data(), hl, stride}, o{out.data() + hl * stride, hh, stride};
    auto row = [&plan, &dyadic, w, wl, wh](const T *in, T *to) {
      forward_level<T>(plan, dyadic, in, 1, w, Chan<T>{to, wl, 1}, Chan<T>{to + wl, wh, 1}, 1);
    };
    Op produce = [=](Index a, Index b) {
      for (Index m = a; m < std::min(b, hl); ++m) row(src + 2 * m * src_stride, e.row(m));
      for (Index m = a; m < std::min(b, hh); ++m) row(src + (2 * m + 1) * src_stride, o.row(m));
    };
    const Fill<T> fill = [=](int ch, Index c, T *to) { row(src + (2 * c + ch) * src_stride, to); };
    forward_level<T>(plan, dyadic, nullptr, 0, h, e, o, w, std::move(produce), fill);
    h = hl;
    w = wl;
  }
}

template <class T>
void inverse_2d_impl(const Plan &plan, std::span<const T> c, std::size_t rows, std::size_t cols, std::span<T> x) {
  if (rows != 0 && cols > c.size() / rows) throw TransformError("the image is larger than its samples");
  check_sizes(rows * cols, c.size());
  check_sizes(c.size(), x.size());
  const int levels = plan.options.levels;
  check_levels_2d(rows, cols, levels);
  const std::vector<char> dyadic = arithmetic_plan<T>(plan, c, 2 * levels, false);
  if (c.data() != x.data()) std::memmove(x.data(), c.data(), c.size_bytes());
  std::vector<Index> hs{static_cast<Index>(rows)}, ws{static_cast<Index>(cols)};
  for (int level = 1; level < levels; ++level) {
    hs.push_back((hs.back() + 1) / 2);
    ws.push_back((ws.back() + 1) / 2);
  }
  T *const tmp = scratch<T>(0, rows * cols);
  const Index stride = static_cast<Index>(cols);
  for (int level = levels; level >= 1; --level) {
    const Index h = hs[static_cast<std::size_t>(level - 1)], w = ws[static_cast<std::size_t>(level - 1)];
    const Index wl = (w + 1) / 2, wh = w / 2, hl = (h + 1) / 2, hh = h / 2;
    for (Index c0 = 0; c0 < w; c0 += strip_width<T>()) {
      const Index width = std::min(strip_width<T>(), w - c0);
      inverse_level<T>(plan, dyadic, Chan<const T>{x.data() + c0, hl, stride},
                       Chan<const T>{x.data() + hl * stride + c0, hh, stride}, h, Chan<T>{tmp + c0, hl, 2 * w},
                       Chan<T>{tmp + w + c0, hh, 2 * w}, nullptr, 0, width);
    }
    for (Index r = 0; r < h; ++r) {
      T *row = tmp + r * w;
      const Chan<T> e{row, wl, 1}, o{row + wl, wh, 1};
      inverse_level<T>(plan, dyadic, Chan<const T>{row, wl, 1}, Chan<const T>{row + wl, wh, 1}, w, e, o,
                       x.data() + r * stride, 1, 1);
    }
  }
}

}  // namespace

// ---------------------------------------------------------------- public

int max_levels(std::size_t length) {
  int levels = 0;
  while (length >= 2) {
    length = (length + 1) / 2;
    ++levels;
  }
  return levels;
}

std::vector<std::size_t> band_lengths(std::size_t length, int levels) {
  if (levels < 1 || max_levels(length) < levels) throw TransformError(levels_message(length, levels, "a signal"));
  std::vector<std::size_t> highs;
  for (int level = 0; level < levels; ++level) {
    highs.push_back(length / 2);
    length = (length + 1) / 2;
  }
  std::vector<std::size_t> r{length};
  r.insert(r.end(), highs.rbegin(), highs.rend());
  return r;
}

Transform::Transform(const LiftingScheme &scheme, const TransformOptions &options) {
  validate_scheme(scheme);
  if (options.levels < 1) throw TransformError("the number of levels must be at least 1");
  if (options.boundary == Boundary::symmetric && (scheme.low_delay != 0 || scheme.high_delay != 0))
    throw TransformError("the scheme delays its bands (z^" + std::to_string(scheme.low_delay) + " on low, z^" +
                         std::to_string(scheme.high_delay) +
                         " on high), which only periodic boundaries can undo: use periodic boundaries, or a scheme without "
                         "delays (--delay-free of the programs, delay_free=True in Python)");
  auto plan = std::make_shared<Plan>();
  plan->scheme = scheme;
  plan->options = options;
  LiftingScheme lifted = scheme;  // the steps that act, for the probe
  lifted.steps.clear();
  for (const LiftingStep &s : scheme.steps)
    if (!s.poly.taps.empty()) {
      lifted.steps.push_back(s);
      plan->steps.push_back(compile_step(s.kind, s.poly.first, s.poly.taps));
    }
  if (options.boundary == Boundary::symmetric) {
    const SymmetricKind kind = symmetric_kind(lifted);
    for (int parity = 0; parity < 2; ++parity) {
      const std::vector<ChannelMirrors> m = detail::probe_mirrors(lifted, kind, parity);
      for (std::size_t i = 0; i < m.size(); ++i) plan->steps[i].mirrors[parity] = m[i];
    }
  }
  if (options.integer_scaling == IntegerScaling::lifted) {
    const double c = std::fabs(scheme.k1 * scheme.k2), a1 = scheme.k1 / std::sqrt(c), a2 = scheme.k2 / std::sqrt(c);
    const double k = std::fabs(a1);
    if (std::fabs(k - 1) > 1e-15) {
      const std::pair<StepKind, double> four[] = {
          {StepKind::predict, 1}, {StepKind::update, k - 1}, {StepKind::predict, -1 / k}, {StepKind::update, k - k * k}};
      for (const auto &[kind, t] : four) {
        plan->scaling_steps.push_back(compile_step(kind, 0, {t}));
        plan->scaling_steps.back().paired = true;
      }
    }
    plan->low_sign = a1 < 0 ? -1 : 1;
    plan->high_sign = a2 < 0 ? -1 : 1;
  }
  Index reach = 1;
  for (const StepCode &st : plan->steps) reach = std::max<Index>({reach, std::abs(st.first) + 1, std::abs(st.last) + 1});
  plan->lag = 2 * reach + 8;
  // Each step's valid part of the seam shrinks by its reach; its edges read within reach + 1 of the wrap.
  for (const StepCode &st : plan->steps) plan->seam_radius += std::abs(st.first) + std::abs(st.last) + 1;
  plan->seam_radius += reach + 2;
  plan_ = std::move(plan);
}

const LiftingScheme &Transform::scheme() const { return plan_->scheme; }
const TransformOptions &Transform::options() const { return plan_->options; }

void Transform::forward(std::span<const double> x, std::span<double> out) const { forward_1d<double>(*plan_, x, out); }
void Transform::inverse(std::span<const double> c, std::span<double> x) const { inverse_1d<double>(*plan_, c, x); }
void Transform::forward(std::span<const std::int64_t> x, std::span<std::int64_t> out) const {
  forward_1d<std::int64_t>(*plan_, x, out);
}
void Transform::inverse(std::span<const std::int64_t> c, std::span<std::int64_t> x) const {
  inverse_1d<std::int64_t>(*plan_, c, x);
}
void Transform::forward(std::span<const std::int32_t> x, std::span<std::int32_t> out) const {
  forward_1d<std::int32_t>(*plan_, x, out);
}
void Transform::inverse(std::span<const std::int32_t> c, std::span<std::int32_t> x) const {
  inverse_1d<std::int32_t>(*plan_, c, x);
}
void Transform::forward_2d(std::span<const double> x, std::size_t rows, std::size_t cols, std::span<double> out) const {
  forward_2d_impl<double>(*plan_, x, rows, cols, out);
}
void Transform::inverse_2d(std::span<const double> c, std::size_t rows, std::size_t cols, std::span<double> x) const {
  inverse_2d_impl<double>(*plan_, c, rows, cols, x);
}
void Transform::forward_2d(std::span<const std::int64_t> x, std::size_t rows, std::size_t cols,
                           std::span<std::int64_t> out) const {
  forward_2d_impl<std::int64_t>(*plan_, x, rows, cols, out);
}
void Transform::inverse_2d(std::span<const std::int64_t> c, std::size_t rows, std::size_t cols,
                           std::span<std::int64_t> x) const {
  inverse_2d_impl<std::int64_t>(*plan_, c, rows, cols, x);
}
void Transform::forward_2d(std::span<const std::int32_t> x, std::size_t rows, std::size_t cols,
                           std::span<std::int32_t> out) const {
  forward_2d_impl<std::int32_t>(*plan_, x, rows, cols, out);
}
void Transform::inverse_2d(std::span<const std::int32_t> c, std::size_t rows, std::size_t cols,
                           std::span<std::int32_t> x) const {
  inverse_2d_impl<std::int32_t>(*plan_, c, rows, cols, x);
}

namespace {

template <class T>
std::vector<T> forward_copy(const LiftingScheme &scheme, std::span<const T> x, const TransformOptions &options) {
  std::vector<T> out(x.size());
  Transform(scheme, options).forward(x, std::span<T>(out));
  return out;
}

template <class T>
std::vector<T> inverse_copy(const LiftingScheme &scheme, std::span<const T> c, const TransformOptions &options) {
  std::vector<T> out(c.size());
  Transform(scheme, options).inverse(c, std::span<T>(out));
  return out;
}

template <class T>
Grid<T> grid_copy(const LiftingScheme &scheme, const Grid<T> &g, const TransformOptions &options, bool forward) {
  Grid<T> out{g.rows, g.cols, std::vector<T>(g.values.size())};
  const Transform t(scheme, options);
  if (forward) t.forward_2d(std::span<const T>(g.values), g.rows, g.cols, std::span<T>(out.values));
  else t.inverse_2d(std::span<const T>(g.values), g.rows, g.cols, std::span<T>(out.values));
  return out;
}

}  // namespace

std::vector<double> forward(const LiftingScheme &scheme, std::span<const double> x, const TransformOptions &options) {
  return forward_copy<double>(scheme, x, options);
}
std::vector<double> inverse(const LiftingScheme &scheme, std::span<const double> c, const TransformOptions &options) {
  return inverse_copy<double>(scheme, c, options);
}
std::vector<std::int64_t> forward(const LiftingScheme &scheme, std::span<const std::int64_t> x,
                                  const TransformOptions &options) {
  return forward_copy<std::int64_t>(scheme, x, options);
}
std::vector<std::int64_t> inverse(const LiftingScheme &scheme, std::span<const std::int64_t> c,
                                  const TransformOptions &options) {
  return inverse_copy<std::int64_t>(scheme, c, options);
}
Grid<double> forward_2d(const LiftingScheme &scheme, const Grid<double> &x, const TransformOptions &options) {
  return grid_copy<double>(scheme, x, options, true);
}
Grid<double> inverse_2d(const LiftingScheme &scheme, const Grid<double> &c, const TransformOptions &options) {
  return grid_copy<double>(scheme, c, options, false);
}
Grid<std::int64_t> forward_2d(const LiftingScheme &scheme, const Grid<std::int64_t> &x,
                              const TransformOptions &options) {
  return grid_copy<std::int64_t>(scheme, x, options, true);
}
Grid<std::int64_t> inverse_2d(const LiftingScheme &scheme, const Grid<std::int64_t> &c,
                              const TransformOptions &options) {
  return grid_copy<std::int64_t>(scheme, c, options, false);
}

}  // namespace morvaxin
