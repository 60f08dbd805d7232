// Channels, a step over a range of one with its continuation past the ends,
// the pipeline that runs a level's steps block by block while a block is in
// cache, and the periodic seam a blocked pipeline reads across the wrap.
// Part of transform.cpp, the one file that includes it: its definitions have
// internal linkage, as they had there, so that the kernels compile as before.
#ifndef MORVAXIN_TRANSFORM_PIPELINE_HPP
#define MORVAXIN_TRANSFORM_PIPELINE_HPP

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "transform/kernels.hpp"

namespace morvaxin {

namespace {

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

// How a step reads its source past the ends. A pipeline that runs on a band
// of a longer channel, or under periodic boundaries in blocks, reads the
// samples past an end from a snapshot of the source's samples around it as
// they were when the step began: before holds sample 0 (samples -1, -2, ...
// lie before it), after holds sample len (len + 1, ... after it), rows of
// the step's width. An end without a snapshot continues the channel by the
// boundary's rule.
template <class T>
struct Continuation {
  bool periodic;
  ChannelMirrors mirrors;
  const T *before = nullptr;
  const T *after = nullptr;
  SampleOrigin source(Index i, Index len) const {
    return periodic ? detail::periodic_source(i, len) : detail::mirrored_source(i, len, mirrors);
  }
};

// One step over the destination samples [a, b): interior samples straight
// from the source, the few near the ends through its continuation.
template <class T, class M, int Dir>
void step_range(const StepCode &st, const Coef<typename StepMath<T, M>::Acc> &c, Chan<T> dst, Chan<T> src, Index width,
                Index a, Index b, const Continuation<T> &cont) {
  b = std::min(b, st.paired ? std::min(dst.len, src.len) : dst.len);
  if (a >= b) return;
  const Index f = st.first, l = st.last, taps = c.count;
  const Index lo_end = std::clamp<Index>(l, a, b);
  const Index hi_start = std::clamp<Index>(src.len + f, lo_end, b);
  // Short lines run this for every row of a strip: the usual few taps need no allocation.
  constexpr Index few = 16;
  const T *few_rows[few];
  std::vector<const T *> many_rows(taps > few ? static_cast<std::size_t>(taps) : 0);
  const T **rows = taps > few ? many_rows.data() : few_rows;
  std::vector<T> ghost;
  auto edge = [&](Index from, Index to) {
    for (Index n = from; n < to; ++n) {
      for (Index j = 0; j < taps; ++j) {
        const Index i = n - f - j;
        if (i >= 0 && i < src.len) {
          rows[j] = src.row(i);
          continue;
        }
        if (const T *snapshot = i < 0 ? cont.before : cont.after) {
          rows[j] = snapshot + (i < 0 ? i : i - src.len) * width;
          continue;
        }
        const SampleOrigin s = cont.source(i, src.len);
        if (s.sign == 1) {
          rows[j] = src.row(s.index);
          continue;
        }
        if (ghost.empty()) ghost.resize(static_cast<std::size_t>(taps * width));
        T *g = ghost.data() + j * width;
        const T *from_row = src.row(s.index);
        for (Index w = 0; w < width; ++w) g[w] = s.sign == 0 ? T(0) : static_cast<T>(-from_row[w]);
        rows[j] = g;
      }
      row_step<T, M, Dir>(dst.row(n), rows, width, c);
    }
  };
  edge(a, lo_end);
  if (width == 1 && dst.stride == 1 && src.stride == 1) {
    narrow_step<T, M, Dir>(dst.p + lo_end, src.p + lo_end - f, hi_start - lo_end, c);
  } else {
    for (Index n = lo_end; n < hi_start; ++n) {
      for (Index j = 0; j < taps; ++j) rows[j] = src.row(n - f - j);
      row_step<T, M, Dir>(dst.row(n), rows, width, c);
    }
  }
  edge(hi_start, b);
}

using Op = std::function<void(Index, Index)>;

// Runs the operations over the sample pairs [0, total) block by block, each
// trailing the one it depends on (after[i], an earlier one; the one before
// when after is empty) by the prepared transform's lag, so that a block
// passes through every step while it is in cache. An operation reaches the
// last lag pairs only once the one it depends on has finished.
void run_pipeline(const std::vector<Op> &ops, Index total, Index block, Index lag, const std::vector<std::size_t> &after = {}) {
  std::vector<Index> done(ops.size(), 0);
  for (Index end = block;; end += block) {
    bool finished = true;
    for (std::size_t i = 0; i < ops.size(); ++i) {
      Index target;
      const std::size_t before = after.empty() ? i - 1 : after[i];
      if (i == 0) target = std::min(end, total);
      else if (done[before] == total) target = total;
      else target = std::max(done[i], std::min(total, done[before] - lag));
      if (target > done[i]) {
        ops[i](done[i], target);
        done[i] = target;
      }
      finished = finished && done[i] == total;
    }
    if (finished) return;
  }
}

// The dyadic form of a step's taps, as T.
template <class T>
const T *numerators(const StepCode &st) {
  if constexpr (std::is_same_v<T, std::int32_t>) return st.num32.data();
  else return st.num64.data();
}

// One step over the destination samples [a, b) of the channel it writes,
// in the arithmetic of its kind: doubles, exact dyadic integers or rounded ones.
template <class T, int Dir>
void apply_step(const StepCode &st, bool dyadic, Chan<T> e, Chan<T> o, Index width, Index a, Index b,
                const Continuation<T> &cont) {
  const Chan<T> dst = st.to ? o : e, src = st.to ? e : o;
  const int count = static_cast<int>(st.taps.size());
  if constexpr (std::is_same_v<T, double>) {
    step_range<T, Floating, Dir>(st, Coef<double>{st.taps.data(), count, 0, 0}, dst, src, width, a, b, cont);
  } else if (dyadic) {
    using A = typename StepMath<T, Dyadic>::Acc;
    const Coef<A> c{numerators<A>(st), count, st.shift > 0 ? static_cast<A>(A(1) << (st.shift - 1)) : A(0), st.shift};
    step_range<T, Dyadic, Dir>(st, c, dst, src, width, a, b, cont);
  } else {
    step_range<T, Rounded, Dir>(st, Coef<double>{st.taps.data(), count, 0, 0}, dst, src, width, a, b, cont);
  }
}

template <class T, int Dir>
Op step_op(const StepCode &st, bool dyadic, Chan<T> e, Chan<T> o, Index width, Continuation<T> cont) {
  return [&st, dyadic, e, o, width, cont](Index a, Index b) { apply_step<T, Dir>(st, dyadic, e, o, width, a, b, cont); };
}

// Sample 0 of a snapshot of the samples -radius..radius-1 around a point.
template <class T>
const T *seam_centre(const std::vector<T> &snapshot) {
  return snapshot.data() + snapshot.size() / 2;
}

template <class T>
Continuation<T> continuation(const Prepared &prepared, const StepCode &st, Index length, const std::vector<std::vector<T>> &seams,
                             std::size_t index) {
  Continuation<T> c{prepared.options.boundary == Boundary::periodic, st.mirrors[length & 1]};
  if (!seams.empty()) c.before = c.after = seam_centre(seams[index]);
  return c;
}

// One step on one sample (width values), with the arithmetic the pipeline uses for it.
template <class T, int Dir>
void step_row(const StepCode &st, bool dyadic, T *dst, const T *const *rows, Index width) {
  const int count = static_cast<int>(st.taps.size());
  if constexpr (std::is_same_v<T, double>) {
    row_step<T, Floating, Dir>(dst, rows, width, Coef<double>{st.taps.data(), count, 0, 0});
  } else if (dyadic) {
    using A = typename StepMath<T, Dyadic>::Acc;
    const Coef<A> c{numerators<A>(st), count, st.shift > 0 ? static_cast<A>(A(1) << (st.shift - 1)) : A(0), st.shift};
    row_step<T, Dyadic, Dir>(dst, rows, width, c);
  } else {
    row_step<T, Rounded, Dir>(dst, rows, width, Coef<double>{st.taps.data(), count, 0, 0});
  }
}

// Writes the value of sample c of channel ch (0 even, 1 odd) as the pipeline's first operation leaves it.
template <class T>
using Fill = std::function<void(int ch, Index c, T *to)>;

// Under periodic boundaries a step's first samples read its source's last
// ones, and a band of a channel reads the samples of its neighbours. Before
// such a pipeline runs, the steps run here on the samples around the point
// (the wrap at 0, or the start of a band), centre-radius..centre+radius-1
// (mod len), with the same kernels; what each step's source holds there when
// the step begins is kept for the pipeline to read.
template <class T, int Dir>
std::vector<std::vector<T>> seam_snapshots(const Prepared &prepared, const std::vector<char> &dyadic, Index len, Index width,
                                           const Fill<T> &fill, Index centre = 0) {
  const Index radius = prepared.snapshot_radius;
  std::vector<T> buf[2];
  for (int ch = 0; ch < 2; ++ch) {
    buf[ch].resize(static_cast<std::size_t>(2 * radius * width));
    for (Index v = -radius; v < radius; ++v) fill(ch, positive_mod(centre + v, len), buf[ch].data() + (v + radius) * width);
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
      if ((ch == 0 ? prepared.low_sign : prepared.high_sign) < 0)
        for (T &v : buf[ch]) v = static_cast<T>(-v);
    for (auto st = prepared.scaling_steps.rbegin(); st != prepared.scaling_steps.rend(); ++st) apply(*st, false);
  }
  std::vector<std::vector<T>> snapshots(prepared.steps.size());
  for (std::size_t k = 0; k < prepared.steps.size(); ++k) {
    const std::size_t i = Dir > 0 ? k : prepared.steps.size() - 1 - k;
    // The step reads its source within its reach of the point only.
    const StepCode &st = prepared.steps[i];
    const Index keep = std::min(radius, std::max<Index>(std::abs(st.first), std::abs(st.last)) + 1);
    const T *from = at(1 - st.to, -keep);
    snapshots[i].assign(from, from + 2 * keep * width);
    apply(st, dyadic[i] != 0);
  }
  return snapshots;
}

// Moves rows [from, from + count) of the channel to [to, to + count), the
// ranges possibly overlapping.
template <class T>
void move_rows(Chan<T> c, Index width, Index from, Index to, Index count) {
  if (count <= 0 || from == to) return;
  if (c.stride == width) {
    std::memmove(c.row(to), c.row(from), static_cast<std::size_t>(count * width) * sizeof(T));
    return;
  }
  if (to < from)
    for (Index n = 0; n < count; ++n) std::memmove(c.row(to + n), c.row(from + n), static_cast<std::size_t>(width) * sizeof(T));
  else
    for (Index n = count; n-- > 0;) std::memmove(c.row(to + n), c.row(from + n), static_cast<std::size_t>(width) * sizeof(T));
}

// new[n] = old[(n - shift) mod len] for each sample of the channel, in place:
// the shorter of the two blocks goes aside, the longer moves in one pass.
template <class T>
void rotate_channel(Chan<T> c, Index width, Index shift) {
  const Index s = positive_mod(shift, c.len);
  if (s == 0) return;
  const Index aside = std::min(s, c.len - s);
  std::vector<T> keep(static_cast<std::size_t>(aside * width));
  auto save = [&](Index first) {
    for (Index n = 0; n < aside; ++n) std::copy_n(c.row(first + n), width, keep.data() + n * width);
  };
  auto restore = [&](Index first) {
    for (Index n = 0; n < aside; ++n) std::copy_n(keep.data() + n * width, width, c.row(first + n));
  };
  if (s <= c.len - s) {  // the last s rows wrap to the front
    save(c.len - s);
    move_rows(c, width, 0, s, c.len - s);
    restore(0);
  } else {  // the first len - s rows wrap to the back
    save(0);
    move_rows(c, width, c.len - s, 0, s);
    restore(s);
  }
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
bool blocked(const Prepared &prepared, Index n, Index width) {
  if (prepared.options.boundary != Boundary::periodic) return true;
  return n % 2 == 0 && n / 2 > 4 * prepared.seam_radius + 4 * pipeline_block<T>(width);
}

}  // namespace

}  // namespace morvaxin

#endif
