// One level of the forward and of the inverse transform: split, lift, scale
// and delay (and back).
// Part of transform.cpp, the one file that includes it: its definitions have
// internal linkage, as they had there, so that the kernels compile as before.
#ifndef MORVAXIN_TRANSFORM_LEVELS_HPP
#define MORVAXIN_TRANSFORM_LEVELS_HPP

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "transform/parallel.hpp"
#include "transform/pipeline.hpp"

namespace morvaxin {

namespace {

constexpr Index whole = std::numeric_limits<Index>::max() / 2;

// The samples x[m * x_stride] (width values each) of the pairs [a, b) split
// into e and o, widened from U to T as they are read.
template <class T, class U>
void split_range(const U *x, Index x_stride, Chan<T> e, Chan<T> o, Index width, Index a, Index b) {
  const Index be = std::min(b, e.len), bo = std::min(b, o.len);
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
}

// The scaling of the pairs [a, b) after the steps: by k1 and k2 in floating
// point; the signs of the lifted integer scaling (its steps run before).
template <class T>
void scale_range(const Prepared &prepared, Chan<T> e, Chan<T> o, Index width, Index a, Index b) {
  if constexpr (std::is_same_v<T, double>) {
    const double k1 = prepared.scheme.k1, k2 = prepared.scheme.k2;
    if (width == 1 && e.stride == 1 && o.stride == 1) {
      T *__restrict pe = e.p;
      T *__restrict po = o.p;
      for (Index m = a; m < std::min(b, e.len); ++m) pe[m] *= k1;
      for (Index m = a; m < std::min(b, o.len); ++m) po[m] *= k2;
      return;
    }
    for (Index m = a; m < std::min(b, e.len); ++m) {
      T *r = e.row(m);
      for (Index w = 0; w < width; ++w) r[w] *= k1;
    }
    for (Index m = a; m < std::min(b, o.len); ++m) {
      T *r = o.row(m);
      for (Index w = 0; w < width; ++w) r[w] *= k2;
    }
  } else {
    for (Index m = a; m < std::min(b, o.len); ++m) {
      if (prepared.low_sign < 0)
        for (T *r = e.row(m), *end = r + width; r < end; ++r) *r = static_cast<T>(-*r);
      if (prepared.high_sign < 0)
        for (T *r = o.row(m), *end = r + width; r < end; ++r) *r = static_cast<T>(-*r);
    }
  }
}

template <class T>
bool scales(const Prepared &prepared) {
  if constexpr (std::is_same_v<T, double>) return prepared.scheme.k1 != 1 || prepared.scheme.k2 != 1;
  else return prepared.low_sign < 0 || prepared.high_sign < 0;
}

// The operations of a forward level on (e, o) after its steps: the lifted
// integer scaling's steps and the signs, or the floating scaling.
template <class T>
std::vector<Op> scaling_ops(const Prepared &prepared, Chan<T> e, Chan<T> o, Index width) {
  std::vector<Op> ops;
  if constexpr (!std::is_same_v<T, double>)
    for (const StepCode &st : prepared.scaling_steps)
      ops.push_back(step_op<T, 1>(st, false, e, o, width, Continuation<T>{true, {}}));
  if (scales<T>(prepared))
    ops.push_back([=, &prepared](Index a, Index b) { scale_range<T>(prepared, e, o, width, a, b); });
  return ops;
}

void rotate_bands(const Prepared &prepared, auto e, auto o, Index width, int direction) {
  if (prepared.scheme.low_delay != 0) rotate_channel(e, width, direction * prepared.scheme.low_delay);
  if (prepared.scheme.high_delay != 0) rotate_channel(o, width, direction * prepared.scheme.high_delay);
}

// Channels of one level that one pipeline lifts side by side: the rows
// first of them all, then each pair's steps, trailing its own steps only.
// fill gives sample c of channel ch (0 even, 1 odd) as first leaves it (for
// the snapshots of the periodic seam and of the bands' ends).
template <class T>
struct ChannelPair {
  Chan<T> e, o;
  Index width;
  Fill<T> fill;
};

template <class T>
Chan<T> band_of(Chan<T> c, Index m0, Index m1) {
  return Chan<T>{c.row(m0), std::max<Index>(0, std::min(m1, c.len) - m0), c.stride};
}

// How many bands a level of ne pairs splits into for the threads: each
// band's ends are computed twice (by the snapshot and by the band), so a
// band is at least 8 snapshots long; periodic channels need their seam
// (blocked) to be split. Samples (width 1) go in four bands a thread, which
// the threads take as they finish one, so that a thread the machine holds
// back delays a quarter of its share; rows in three bands a thread (their
// snapshots fill the rows they transform in place, so what is computed
// twice is a few rows' column steps only).
template <class T>
Index most_bands(const Prepared &prepared, Index n, Index width) {
  if (!blocked<T>(prepared, n, width)) return 1;
  if (prepared.options.boundary == Boundary::periodic && n % 2 != 0) return 1;
  return std::max<Index>(1, (n / 2) / (8 * prepared.snapshot_radius));
}

template <class T>
Index band_count(const Prepared &prepared, Index n, Index width, unsigned threads) {
  if (threads <= 1) return 1;
  const Index wanted = static_cast<Index>(threads) * (width == 1 ? 4 : 3);
  return std::clamp<Index>(wanted, 1, most_bands<T>(prepared, n, width));
}

// A forward level of length n over every pair of channels, whose samples
// first writes for the pairs [a, b), in bands of pairs on up to threads
// threads. Each band reads its neighbours' samples from snapshots taken
// around its ends with the same kernels, so every sample is computed as one
// pipeline over the whole channel computes it, and the bits are the same at
// any count.
// fills_in_place: each pair's fill may write its sample straight into its
// channel (it is what first writes there). The snapshots' fills then write
// the samples around each band's ends into the channels once, and the bands
// leave those pairs to them: a sample that costs a row's transform is
// computed once, not twice.
template <class T>
void forward_pairs(const Prepared &prepared, const std::vector<char> &dyadic, Index n, const Op &first,
                   const std::vector<ChannelPair<T>> &pairs, unsigned threads = 1, bool fills_in_place = false) {
  Index width = 0;
  for (const ChannelPair<T> &p : pairs) width += p.width;
  const Index ne = (n + 1) / 2;
  const bool in_blocks = blocked<T>(prepared, n, width);
  using Snapshots = std::vector<std::vector<std::vector<T>>>;  // [pair][step]
  const bool wraps = in_blocks && prepared.options.boundary == Boundary::periodic;
  const Index bands = band_count<T>(prepared, n, width, threads);
  std::vector<Index> starts(static_cast<std::size_t>(bands) + 1);
  for (Index k = 0; k <= bands; ++k) starts[static_cast<std::size_t>(k)] = ne * k / bands;
  // Snapshot 0 is the wrap's (periodic), snapshot k the start of band k.
  std::vector<Snapshots> snapshots(static_cast<std::size_t>(bands), Snapshots(pairs.size()));
  // The pairs within the snapshots' radius of a band's ends, which the
  // snapshots fill in place (bands are longer than two radii).
  const Index filled = fills_in_place && bands > 1 ? prepared.snapshot_radius : 0;
  // One set of tasks, the snapshots first and then the bands: a band waits
  // for its two snapshots (tasks of lower numbers, taken before it, which
  // wait for nothing), and skips its work when one of them failed (the
  // failure is what the call throws).
  const std::size_t shots = static_cast<std::size_t>(bands) * pairs.size();
  enum : int { pending, taken, failed };
  std::vector<std::atomic<int>> state(shots);
  for (std::atomic<int> &s : state) s.store(pending, std::memory_order_relaxed);
  const auto snapshot = [&](std::size_t task) {
    const std::size_t k = task / pairs.size(), p = task % pairs.size();
    if (k == 0 && !wraps) return;
    const ChannelPair<T> &pair = pairs[p];
    if (filled == 0) {
      snapshots[k][p] = seam_snapshots<T, 1>(prepared, dyadic, ne, pair.width, pair.fill, starts[k]);
      return;
    }
    const Fill<T> fill = [&pair](int ch, Index c, T *to) {
      T *const place = (ch == 0 ? pair.e : pair.o).row(c);
      pair.fill(ch, c, place);
      std::copy_n(place, pair.width, to);
    };
    snapshots[k][p] = seam_snapshots<T, 1>(prepared, dyadic, ne, pair.width, fill, starts[k]);
  };
  // Whether snapshot k of every pair was taken, once it is done.
  const auto wait_for = [&](std::size_t k) {
    bool ok = true;
    for (std::size_t p = 0; p < pairs.size(); ++p) {
      std::atomic<int> &s = state[k * pairs.size() + p];
      for (int v; (v = s.load(std::memory_order_acquire)) == pending;) s.wait(pending, std::memory_order_acquire);
      ok = ok && s.load(std::memory_order_acquire) == taken;
    }
    return ok;
  };
  detail::parallel_tasks(shots + static_cast<std::size_t>(bands), threads, [&](std::size_t task) {
    if (task < shots) {
      int outcome = failed;
      struct Publish {
        std::atomic<int> &s;
        const int &outcome;
        ~Publish() {
          s.store(outcome, std::memory_order_release);
          s.notify_all();
        }
      } publish{state[task], outcome};
      snapshot(task);
      outcome = taken;
      return;
    }
    const std::size_t k = task - shots;
    if (!wait_for(k) || !wait_for(k + 1 < static_cast<std::size_t>(bands) ? k + 1 : 0)) return;
    const Index m0 = starts[k], m1 = starts[k + 1];
    // The pairs of the band its snapshots have not filled.
    const Index own0 = k > 0 || wraps ? m0 + filled : m0, own1 = k + 1 < starts.size() - 1 || wraps ? m1 - filled : m1;
    std::vector<Op> ops{[&first, m0, own0, own1](Index a, Index b) {
      a = std::max(m0 + a, own0);
      b = std::min(m0 + b, own1);
      if (a < b) first(a, b);
    }};
    std::vector<std::size_t> after{0};
    for (std::size_t p = 0; p < pairs.size(); ++p) {
      const Chan<T> e = band_of(pairs[p].e, m0, m1), o = band_of(pairs[p].o, m0, m1);
      const std::vector<std::vector<T>> *top = k > 0 || wraps ? &snapshots[k][p] : nullptr;
      const std::vector<std::vector<T>> *bottom =
          k + 1 < snapshots.size() ? &snapshots[k + 1][p] : wraps ? &snapshots[0][p] : nullptr;
      for (std::size_t i = 0; i < prepared.steps.size(); ++i) {
        Continuation<T> c = continuation<T>(prepared, prepared.steps[i], n, {}, i);
        if (top) c.before = seam_centre((*top)[i]);
        if (bottom) c.after = seam_centre((*bottom)[i]);
        after.push_back(i == 0 ? 0 : ops.size() - 1);
        ops.push_back(step_op<T, 1>(prepared.steps[i], dyadic[i] != 0, e, o, pairs[p].width, c));
      }
      std::vector<Op> rest = scaling_ops<T>(prepared, e, o, pairs[p].width);
      for (Op &op : rest) {
        after.push_back(ops.size() - 1);
        ops.push_back(std::move(op));
      }
    }
    run_pipeline(ops, m1 - m0, in_blocks ? pipeline_block<T>(width) : whole, prepared.lag, after);
  });
  for (const ChannelPair<T> &p : pairs) {
    if (prepared.scheme.low_delay == 0 && prepared.scheme.high_delay == 0) break;
    // Each column strip of the pair on its own: the rotation moves whole rows.
    const Index piece = threads > 1 ? std::max<Index>(8, p.width / static_cast<Index>(threads)) : p.width;
    detail::parallel_tasks(static_cast<std::size_t>((p.width + piece - 1) / piece), threads, [&](std::size_t s) {
      const Index c0 = static_cast<Index>(s) * piece, count = std::min(piece, p.width - c0);
      rotate_bands(prepared, Chan<T>{p.e.p + c0, p.e.len, p.e.stride}, Chan<T>{p.o.p + c0, p.o.len, p.o.stride}, count, 1);
    });
  }
}

// One forward level: the samples x[m * x_stride] (width values each, m in
// [0, n)) split into e and o, lifted and scaled.
// The samples may be of a narrower type U than the channels': the split
// widens them as it reads them.
template <class T, class U = T>
void forward_level(const Prepared &prepared, const std::vector<char> &dyadic, const U *x, Index x_stride, Index n, Chan<T> e,
                   Chan<T> o, Index width, unsigned threads = 1) {
  const Fill<T> fill = [=](int ch, Index c, T *to) { std::copy_n(x + (2 * c + ch) * x_stride, width, to); };
  forward_pairs<T>(prepared, dyadic, n, [=](Index a, Index b) { split_range<T, U>(x, x_stride, e, o, width, a, b); },
                   {{e, o, width, fill}}, threads);
}

// Pieces of samples laid end to end, read as one signal where they lie.
template <class U>
struct Joined {
  std::vector<const U *> data;
  std::vector<Index> start;  // of each piece in the signal, and its length last

  explicit Joined(std::span<const std::span<const U>> pieces) {
    Index at = 0;
    for (const std::span<const U> &p : pieces) {
      data.push_back(p.data());
      start.push_back(at);
      at += static_cast<Index>(p.size());
    }
    start.push_back(at);
  }
  Index size() const { return start.back(); }
  // The piece that holds sample s (the last of the empty ones before it is skipped).
  std::size_t piece_of(Index s) const {
    return static_cast<std::size_t>(std::upper_bound(start.begin(), start.end() - 1, s) - start.begin()) - 1;
  }
  U at(Index s) const {
    const std::size_t k = piece_of(s);
    return data[k][s - start[k]];
  }
};

// split_range of a joined signal (width 1, contiguous channels): the pairs
// that lie within one piece read it straight, those across two sample by sample.
template <class T, class U>
void split_joined(const Joined<U> &x, Chan<T> e, Chan<T> o, Index a, Index b) {
  const Index be = std::min(b, e.len), bo = std::min(b, o.len);
  T *__restrict pe = e.p;
  T *__restrict po = o.p;
  for (Index m = a; m < be;) {
    const std::size_t k = x.piece_of(2 * m);
    const Index off = x.start[k], end = std::min(bo, x.start[k + 1] / 2);
    if (end > m) {
      const U *p = x.data[k];
      for (; m < end; ++m) {
        pe[m] = static_cast<T>(p[2 * m - off]);
        po[m] = static_cast<T>(p[2 * m + 1 - off]);
      }
      continue;
    }
    pe[m] = static_cast<T>(x.at(2 * m));
    if (m < bo) po[m] = static_cast<T>(x.at(2 * m + 1));
    ++m;
  }
}

// forward_level of a joined signal of x.size() samples (width 1).
template <class T, class U>
void forward_level_joined(const Prepared &prepared, const std::vector<char> &dyadic, const Joined<U> &x, Chan<T> e,
                          Chan<T> o, unsigned threads) {
  const Fill<T> fill = [&x](int ch, Index c, T *to) { *to = static_cast<T>(x.at(2 * c + ch)); };
  forward_pairs<T>(prepared, dyadic, x.size(), [&x, e, o](Index a, Index b) { split_joined<T, U>(x, e, o, a, b); },
                   {{e, o, 1, fill}}, threads);
}

// A forward level of one contiguous line of n samples into e ((n + 1) / 2
// values) and o (n / 2), in one pass per operation: for lines short enough
// to stay in cache, with none of the pipeline's bookkeeping.
// A line of n integer samples split into e and o; returns their magnitudes
// ORed (each |v| for v >= 0, |v| - 1 below).
template <class T, class U>
MORVAXIN_WIDE_KERNEL T split_line_magnitude(const U *__restrict x, Index n, T *__restrict e, T *__restrict o) {
  constexpr int sign = static_cast<int>(sizeof(T)) * 8 - 1;
  T bits = 0;
  const Index pairs = n / 2;
  for (Index m = 0; m < pairs; ++m) {
    const T v0 = static_cast<T>(x[2 * m]), v1 = static_cast<T>(x[2 * m + 1]);
    e[m] = v0;
    o[m] = v1;
    bits = static_cast<T>(bits | (v0 ^ (v0 >> sign)) | (v1 ^ (v1 >> sign)));
  }
  if (n % 2 != 0) {
    const T v = static_cast<T>(x[n - 1]);
    e[pairs] = v;
    bits = static_cast<T>(bits | (v ^ (v >> sign)));
  }
  return bits;
}

// A line of n floating samples split into e and o; returns their largest
// magnitude, or infinity when one of them is not finite.
template <class U>
double split_line_finite(const U *__restrict x, Index n, double *__restrict e, double *__restrict o) {
  constexpr double most = std::numeric_limits<double>::max();
  double m0 = 0, m1 = 0;
  bool bad = false;
  const Index pairs = n / 2;
  for (Index m = 0; m < pairs; ++m) {
    const double v0 = static_cast<double>(x[2 * m]), v1 = static_cast<double>(x[2 * m + 1]);
    e[m] = v0;
    o[m] = v1;
    const double a0 = std::fabs(v0), a1 = std::fabs(v1);
    m0 = a0 > m0 ? a0 : m0;
    m1 = a1 > m1 ? a1 : m1;
    bad |= !(a0 <= most) | !(a1 <= most);
  }
  if (n % 2 != 0) {
    const double v = static_cast<double>(x[n - 1]), a = std::fabs(v);
    e[pairs] = v;
    m0 = a > m0 ? a : m0;
    bad |= !(a <= most);
  }
  return bad ? std::numeric_limits<double>::infinity() : std::max(m0, m1);
}

// What a line's split hands on when nothing checks the line.
struct Unchecked {
  template <class T>
  void operator()(T) const {}
};

// Lines give after_split, once they are split and before anything is
// computed from them (it may throw): integers their samples' magnitudes
// ORed (each |v| for v >= 0, |v| - 1 below: at least the largest magnitude
// less one), floating ones their largest magnitude (infinity when one is
// not finite).
template <class T, class U, class AfterSplit>
void forward_line(const Prepared &prepared, const std::vector<char> &dyadic, const U *x, Index n, T *e, T *o,
                  const AfterSplit &after_split) {
  static const std::vector<std::vector<T>> no_seams;
  const Chan<T> ce{e, (n + 1) / 2, 1}, co{o, n / 2, 1};
  if constexpr (std::is_integral_v<T>) {
    after_split(split_line_magnitude<T, U>(x, n, e, o));
  } else if constexpr (std::is_same_v<AfterSplit, Unchecked>) {
    split_range<T, U>(x, 1, ce, co, 1, 0, ce.len);
  } else {
    after_split(split_line_finite<U>(x, n, e, o));
  }
  for (std::size_t i = 0; i < prepared.steps.size(); ++i)
    apply_step<T, 1>(prepared.steps[i], dyadic[i] != 0, ce, co, 1, 0, ce.len,
                     continuation<T>(prepared, prepared.steps[i], n, no_seams, i));
  if constexpr (!std::is_same_v<T, double>)
    for (const StepCode &st : prepared.scaling_steps) apply_step<T, 1>(st, false, ce, co, 1, 0, ce.len, Continuation<T>{true, {}});
  if (scales<T>(prepared)) scale_range<T>(prepared, ce, co, 1, 0, ce.len);
  rotate_bands(prepared, ce, co, 1, 1);
}

template <class T, class U>
void forward_line(const Prepared &prepared, const std::vector<char> &dyadic, const U *x, Index n, T *e, T *o) {
  forward_line<T, U>(prepared, dyadic, x, n, e, o, Unchecked{});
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
// The operations of an inverse level on (e, o), band or whole channel:
// the load of low and high (or, in place, their scaling), the signs and
// lifted scaling of integers undone, the steps undone (cont_of(i) says how
// step i reads past the channel's ends) and, given x, the merge into it.
template <class T, class V, class ContinuationOf>
std::vector<Op> inverse_ops(const Prepared &prepared, const std::vector<char> &dyadic, Chan<const T> low, Chan<const T> high,
                            Chan<T> e, Chan<T> o, Index width, V *x, Index x_stride, bool in_place,
                            const ContinuationOf &cont_of) {
  const Index ne = e.len, no = o.len;
  const Index ld = prepared.scheme.low_delay, hd = prepared.scheme.high_delay;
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
        step_op<T, -1>(prepared.steps[i], dyadic[i] != 0, e, o, width, cont_of(i)));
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
  return ops;
}

// threads: the bands of pairs a level in place (low and high the memory of
// e and o) splits into run on up to that many, each reading its neighbours'
// samples from snapshots taken with the same kernels, as the forward's do.
template <class T, class V = T>
void inverse_level(const Prepared &prepared, const std::vector<char> &dyadic, Chan<const T> low, Chan<const T> high, Index n,
                   Chan<T> e, Chan<T> o, V *x, Index x_stride, Index width, unsigned threads = 1) {
  const Index ne = e.len;
  const bool in_place = low.p == e.p;
  const Index ld = prepared.scheme.low_delay, hd = prepared.scheme.high_delay;
  if (in_place) {
    if (ld != 0) rotate_channel(e, width, -ld);
    if (hd != 0) rotate_channel(o, width, -hd);
  }
  const bool in_blocks = blocked<T>(prepared, n, width);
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
  const Index bands = in_place && x != nullptr ? band_count<T>(prepared, n, width, threads) : 1;
  if (bands > 1) {
    const bool wraps = prepared.options.boundary == Boundary::periodic;
    std::vector<Index> starts(static_cast<std::size_t>(bands) + 1);
    for (Index k = 0; k <= bands; ++k) starts[static_cast<std::size_t>(k)] = ne * k / bands;
    // Snapshot 0 is the wrap's (periodic), snapshot k the start of band k;
    // all taken before any band changes e and o.
    std::vector<std::vector<std::vector<T>>> snapshots(static_cast<std::size_t>(bands));
    detail::parallel_tasks(static_cast<std::size_t>(bands), threads, [&](std::size_t k) {
      if (k > 0 || wraps) snapshots[k] = seam_snapshots<T, -1>(prepared, dyadic, ne, width, fill, starts[k]);
    });
    detail::parallel_tasks(static_cast<std::size_t>(bands), threads, [&](std::size_t k) {
      const Index m0 = starts[k], m1 = starts[k + 1];
      const Chan<T> eb = band_of(e, m0, m1), ob = band_of(o, m0, m1);
      const std::vector<std::vector<T>> *top = k > 0 || wraps ? &snapshots[k] : nullptr;
      const std::vector<std::vector<T>> *bottom =
          k + 1 < snapshots.size() ? &snapshots[k + 1] : wraps ? &snapshots[0] : nullptr;
      const Chan<const T> lb{eb.p, eb.len, eb.stride}, hb{ob.p, ob.len, ob.stride};
      run_pipeline(inverse_ops<T, V>(prepared, dyadic, lb, hb, eb, ob, width, x + 2 * m0 * x_stride, x_stride, true,
                                     [&](std::size_t i) {
                                       Continuation<T> c = continuation<T>(prepared, prepared.steps[i], n, {}, i);
                                       if (top) c.before = seam_centre((*top)[i]);
                                       if (bottom) c.after = seam_centre((*bottom)[i]);
                                       return c;
                                     }),
                   m1 - m0, pipeline_block<T>(width), prepared.lag);
    });
    return;
  }
  std::vector<std::vector<T>> seams;
  if (in_blocks && prepared.options.boundary == Boundary::periodic) seams = seam_snapshots<T, -1>(prepared, dyadic, ne, width, fill);
  run_pipeline(inverse_ops<T, V>(prepared, dyadic, low, high, e, o, width, x, x_stride, in_place,
                                 [&](std::size_t k) { return continuation<T>(prepared, prepared.steps[k], n, seams, k); }),
               ne, in_blocks ? pipeline_block<T>(width) : whole, prepared.lag);
}

}  // namespace

}  // namespace morvaxin

#endif
