#include "morvaxin/transform.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <type_traits>

#include "transform/boundary.hpp"
#include "transform/checks.hpp"
#include "transform/levels.hpp"
#include "transform/parallel.hpp"
#include "transform/steps.hpp"

namespace morvaxin {

namespace {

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

// Levels 2 on of a forward 1-D transform on the first level's low band;
// copy holds at least low.size() values.
template <class T>
void forward_later_levels(const Prepared &prepared, const std::vector<char> &dyadic, std::span<T> low, T *copy) {
  std::span<T> out = low;
  Index len = static_cast<Index>(low.size());
  for (int level = 2; level <= prepared.options.levels; ++level) {
    std::copy(out.begin(), out.begin() + len, copy);
    const Index le = (len + 1) / 2, lo = len / 2;
    forward_level<T>(prepared, dyadic, static_cast<const T *>(copy), 1, len, Chan<T>{out.data(), le, 1},
                     Chan<T>{out.data() + le, lo, 1}, 1, detail::transform_threads(prepared.options.threads, len));
    len = le;
  }
}

// A transform of samples of type U into coefficients of type T (the same or
// wider). by_lines: as forward_2d_run's, the first level checks the
// magnitude of each run of samples it splits before it lifts them.
template <class T, class U = T>
void forward_1d_run(const Prepared &prepared, std::span<const U> x, std::span<T> out, bool by_lines) {
  check_scaling_for<T>(prepared.options);
  check_sizes(x.size(), out.size());
  const int levels = prepared.options.levels;
  if (max_levels(x.size()) < levels || levels < 1) throw TransformError(levels_message(x.size(), levels, "a signal"));
  const unsigned threads = detail::transform_threads(prepared.options.threads, x.size());
  // Floating signals are checked whole first.
  const Checks<T, U, T> checks(prepared, x, out, levels, true, 0, threads, by_lines && std::is_integral_v<T>);
  const std::vector<char> &dyadic = checks.dyadic;
  T *copy = scratch<T>(0, x.size());
  const Index len = static_cast<Index>(x.size());
  const Index ne = (len + 1) / 2, no = len / 2;
  const Chan<T> e{out.data(), ne, 1}, o{out.data() + ne, no, 1};
  if (overlaps(x, out)) {
    std::copy(x.begin(), x.end(), copy);
    forward_level<T>(prepared, dyadic, static_cast<const T *>(copy), 1, len, e, o, 1, threads);
  } else if constexpr (std::is_integral_v<T>) {
    if (checks.lines()) {
      // Each run of pairs split, its magnitudes ORed, checked before a step
      // reads it; so is each sample a snapshot reads.
      const auto check = [&checks, x](T ored, Index s0, Index s1) {
        checks.check_line(ored, x.subspan(static_cast<std::size_t>(s0), static_cast<std::size_t>(s1 - s0)));
      };
      const Op first = [&check, x, e, o, len](Index a, Index b) {
        const Index s0 = 2 * a, s1 = std::min(2 * b, len);
        check(split_line_magnitude<T, U>(x.data() + s0, s1 - s0, e.p + a, o.p + a), s0, s1);
      };
      const Fill<T> fill = [&check, x](int ch, Index c, T *to) {
        const Index s = 2 * c + ch;
        const T v = static_cast<T>(x[static_cast<std::size_t>(s)]);
        check(static_cast<T>(v ^ (v >> (sizeof(T) * 8 - 1))), s, s + 1);
        *to = v;
      };
      forward_pairs<T>(prepared, dyadic, len, first, {{e, o, 1, fill}}, threads);
    } else {
      forward_level<T>(prepared, dyadic, x.data(), 1, len, e, o, 1, threads);
    }
  } else {
    forward_level<T>(prepared, dyadic, x.data(), 1, len, e, o, 1, threads);
  }
  forward_later_levels<T>(prepared, dyadic, out.first(static_cast<std::size_t>(ne)), copy);
  checks.finish();
}

// Large signals have their magnitude checked as the first level splits
// them (small ones are read in a moment); run again, checked whole first,
// when a run of samples asks for it.
template <class T, class U = T>
void forward_1d(const Prepared &prepared, std::span<const U> x, std::span<T> out) {
  const bool large = x.size() >= (std::size_t{1} << 16);
  try {
    forward_1d_run<T, U>(prepared, x, out, large);
  } catch (const LinesRoundOtherwise &) {
    forward_1d_run<T, U>(prepared, x, out, false);
  }
}

// The forward transform of the signal that pieces make laid end to end, its
// first level read from the pieces where they lie.
template <class T, class U>
void forward_1d_joined(const Prepared &prepared, std::span<const std::span<const U>> pieces, std::span<T> out) {
  static_assert(std::is_same_v<T, double>, "joined signals are floating");
  const Joined<U> joined(pieces);
  const auto n = static_cast<std::size_t>(joined.size());
  check_sizes(n, out.size());
  bool overlapping = false;
  for (const std::span<const U> &p : pieces) overlapping = overlapping || overlaps(p, out);
  if (overlapping) {
    std::vector<U> whole_signal;
    whole_signal.reserve(n);
    for (const std::span<const U> &p : pieces) whole_signal.insert(whole_signal.end(), p.begin(), p.end());
    forward_1d<T, U>(prepared, std::span<const U>(whole_signal), out);
    return;
  }
  const int levels = prepared.options.levels;
  if (max_levels(n) < levels || levels < 1) throw TransformError(levels_message(n, levels, "a signal"));
  // The pieces need not be the caller's signal in its order (an extended
  // signal's ends repeat it): values are named, not places.
  const unsigned threads = detail::transform_threads(prepared.options.threads, n);
  double bound = 0;
  for (const std::span<const U> &p : pieces) {
    const FiniteScan f = scan_finite(p, threads);
    if (f.first_bad < p.size()) {
      const U v = p[f.first_bad];
      throw TransformError("the input holds " + shortest_decimal(std::isnan(v) ? NAN : static_cast<double>(v)) +
                           "; a transform takes finite numbers");
    }
    bound = std::max(bound, f.magnitude);
  }
  const std::vector<char> dyadic(prepared.steps.size(), 0);
  const Index len = static_cast<Index>(n), ne = (len + 1) / 2, no = len / 2;
  forward_level_joined<T, U>(prepared, dyadic, joined, Chan<T>{out.data(), ne, 1}, Chan<T>{out.data() + ne, no, 1}, threads);
  if (levels > 1) forward_later_levels<T>(prepared, dyadic, out.first(static_cast<std::size_t>(ne)), scratch<T>(0, n));
  if (floating_may_overflow(prepared, bound, levels, true))
    for (const T v : out)
      if (!std::isfinite(v))
        throw TransformError("the transform overflows doubles: the output holds " +
                             shortest_decimal(std::isnan(v) ? NAN : static_cast<double>(v)) + " (the input reaches " +
                             shortest_decimal(bound) + "); scale the signal down or use a scheme with smaller coefficients");
}

// The first level of a streamed forward in bands of at most this many pairs:
// a band's samples and coefficients (256 KiB of doubles) stay in cache.
constexpr Index streamed_band_pairs = Index{1} << 13;

// The forward transform of a signal read piece by piece, its coefficients
// written piece by piece. The first level runs in bands of pairs, as
// forward_pairs runs them: each band reads its samples into a buffer of its
// thread, lifts them there (its neighbours' samples from snapshots taken
// around its ends with the same kernels, as there), and writes its two runs
// of coefficients where the bands' delays put them. So every coefficient is
// computed as forward computes it. Later levels run in memory on the low band.
template <class U>
void forward_1d_streamed(const Prepared &prepared, std::size_t n, const Transform::SampleReader<U> &read,
                         const Transform::CoefficientWriter &write) {
  using T = double;
  check_scaling_for<T>(prepared.options);
  const int levels = prepared.options.levels;
  if (max_levels(n) < levels || levels < 1) throw TransformError(levels_message(n, levels, "a signal"));
  const unsigned threads = detail::transform_threads(prepared.options.threads, n);
  const std::vector<char> dyadic(prepared.steps.size(), 0);
  const Index len = static_cast<Index>(n), ne = (len + 1) / 2, no = len / 2;
  const bool in_blocks = blocked<T>(prepared, len, 1);
  const bool wraps = in_blocks && prepared.options.boundary == Boundary::periodic;
  const Index bands = std::clamp<Index>(std::max<Index>(static_cast<Index>(threads) * 4, (ne + streamed_band_pairs - 1) / streamed_band_pairs),
                                        1, most_bands<T>(prepared, len, 1));
  std::vector<Index> starts(static_cast<std::size_t>(bands) + 1);
  for (Index k = 0; k <= bands; ++k) starts[static_cast<std::size_t>(k)] = ne * k / bands;
  // Samples [first, first + to.size()) of the signal continued periodically.
  const auto read_around = [&](Index first, std::span<U> to) {
    const Index s = positive_mod(first, len), count = static_cast<Index>(to.size());
    const Index head = std::min(count, len - s);
    read(static_cast<std::size_t>(s), to.first(static_cast<std::size_t>(head)));
    if (head < count) read(0, to.subspan(static_cast<std::size_t>(head)));
  };
  // Snapshot 0 is the wrap's (periodic), snapshot k the start of band k,
  // each from the samples within the seam's radius of its pair.
  std::vector<std::vector<std::vector<T>>> snapshots(static_cast<std::size_t>(bands));
  detail::parallel_tasks(static_cast<std::size_t>(bands), threads, [&](std::size_t k) {
    if (k == 0 && !wraps) return;
    const Index centre = starts[k], from = 2 * (centre - prepared.seam_radius);
    std::vector<U> around(static_cast<std::size_t>(std::min(len, 4 * prepared.seam_radius)));
    read_around(from, around);
    const Fill<T> fill = [&](int ch, Index c, T *to) {
      *to = static_cast<T>(around[static_cast<std::size_t>(positive_mod(2 * c + ch - from, len))]);
    };
    snapshots[k] = seam_snapshots<T, 1>(prepared, dyadic, ne, 1, fill, centre);
  });
  // What each band found: its largest magnitude, and the first sample of the
  // input and place of the output (forward's places) not finite, if any.
  struct Found {
    double magnitude = 0;
    std::size_t bad_in = SIZE_MAX, bad_out = SIZE_MAX;
    double bad_in_value = 0, bad_out_value = 0;
  };
  std::vector<Found> found(static_cast<std::size_t>(bands));
  // The low band, when later levels transform it, stays in memory.
  std::vector<T> low(levels > 1 ? static_cast<std::size_t>(ne) : 0);
  // Values of a band's channel (of len_c values) from its pair m0, put where
  // the delay puts them, at base onwards of the output.
  const auto put = [&](std::span<const T> values, Index m0, Index delay, Index len_c, Index base, bool to_low) {
    const Index at = positive_mod(m0 + delay, len_c), count = static_cast<Index>(values.size());
    const Index head = std::min(count, len_c - at);
    const auto give = [&](Index place, std::span<const T> v) {
      if (v.empty()) return;
      if (to_low) std::copy(v.begin(), v.end(), low.begin() + place);
      else write(static_cast<std::size_t>(base + place), v);
    };
    give(at, values.first(static_cast<std::size_t>(head)));
    give(0, values.subspan(static_cast<std::size_t>(head)));
  };
  detail::parallel_tasks(static_cast<std::size_t>(bands), threads, [&](std::size_t k) {
    const Index m0 = starts[k], m1 = starts[k + 1];
    const Index count_e = m1 - m0, count_o = std::max<Index>(0, std::min(m1, no) - m0);
    const Index s0 = 2 * m0, s1 = std::min(2 * m1, len);
    // Buffers of the thread, kept for its next band.
    U *const x = scratch<U>(0, static_cast<std::size_t>(s1 - s0));
    T *const channels = scratch<T>(1, static_cast<std::size_t>(count_e + count_o));
    read(static_cast<std::size_t>(s0), std::span<U>(x, static_cast<std::size_t>(s1 - s0)));
    Found &f = found[k];
    double magnitude = 0;
    bool bad = false;
    for (Index i = 0; i < s1 - s0; ++i) {
      const double a = std::fabs(static_cast<double>(x[i]));
      magnitude = a > magnitude ? a : magnitude;
      bad |= !(a <= std::numeric_limits<double>::max());
    }
    f.magnitude = magnitude;
    if (bad) {
      Index at = 0;
      while (std::isfinite(x[at])) ++at;
      f.bad_in = static_cast<std::size_t>(s0 + at);
      f.bad_in_value = static_cast<double>(x[at]);
      return;
    }
    const Chan<T> e{channels, count_e, 1}, o{channels + count_e, count_o, 1};
    std::vector<Op> ops{[x, e, o](Index a, Index b) { split_range<T, U>(x, 1, e, o, 1, a, b); }};
    const std::vector<std::vector<T>> *top = k > 0 || wraps ? &snapshots[k] : nullptr;
    const std::vector<std::vector<T>> *bottom =
        k + 1 < snapshots.size() ? &snapshots[k + 1] : wraps ? &snapshots[0] : nullptr;
    for (std::size_t i = 0; i < prepared.steps.size(); ++i) {
      Continuation<T> c = continuation<T>(prepared, prepared.steps[i], len, {}, i);
      if (top) c.before = seam_centre((*top)[i]);
      if (bottom) c.after = seam_centre((*bottom)[i]);
      ops.push_back(step_op<T, 1>(prepared.steps[i], false, e, o, 1, c));
    }
    for (Op &op : scaling_ops<T>(prepared, e, o, 1)) ops.push_back(std::move(op));
    run_pipeline(ops, count_e, in_blocks ? pipeline_block<T>(1) : whole, prepared.lag);
    const auto first_bad = [&](const Chan<T> &c, Index delay, Index len_c, Index base) {
      bool any = false;
      const T *const p = c.p;
      for (Index m = 0; m < c.len; ++m) any |= !(std::fabs(p[m]) <= std::numeric_limits<double>::max());
      if (!any) return;
      for (Index m = 0; m < c.len; ++m)
        if (!std::isfinite(c.p[m])) {
          const auto place = static_cast<std::size_t>(base + positive_mod(m0 + m + delay, len_c));
          if (place < f.bad_out) {
            f.bad_out = place;
            f.bad_out_value = c.p[m];
          }
        }
    };
    // Later levels check the low band when they are done.
    if (levels == 1) first_bad(e, prepared.scheme.low_delay, ne, 0);
    first_bad(o, prepared.scheme.high_delay, no, ne);
    put(std::span<const T>(e.p, static_cast<std::size_t>(count_e)), m0, prepared.scheme.low_delay, ne, 0, levels > 1);
    if (count_o > 0)
      put(std::span<const T>(o.p, static_cast<std::size_t>(count_o)), m0, prepared.scheme.high_delay, no, ne, false);
  });
  Found all;
  for (const Found &f : found) {
    all.magnitude = std::max(all.magnitude, f.magnitude);
    if (f.bad_in < all.bad_in) {
      all.bad_in = f.bad_in;
      all.bad_in_value = f.bad_in_value;
    }
    if (f.bad_out < all.bad_out) {
      all.bad_out = f.bad_out;
      all.bad_out_value = f.bad_out_value;
    }
  }
  if (all.bad_in != SIZE_MAX)
    throw TransformError(sample_place(all.bad_in, 0) + " of the input is " +
                         shortest_decimal(std::isnan(all.bad_in_value) ? NAN : all.bad_in_value) +
                         "; a transform takes finite numbers");
  if (levels > 1) {
    forward_later_levels<T>(prepared, dyadic, std::span<T>(low), scratch<T>(0, low.size()));
    for (std::size_t i = 0; i < low.size() && i < all.bad_out; ++i)
      if (!std::isfinite(low[i])) {
        all.bad_out = i;
        all.bad_out_value = low[i];
      }
  }
  if (all.bad_out != SIZE_MAX)
    throw TransformError("the transform overflows doubles: " + sample_place(all.bad_out, 0) + " of the output is " +
                         shortest_decimal(std::isnan(all.bad_out_value) ? NAN : all.bad_out_value) + " (the input reaches " +
                         shortest_decimal(all.magnitude) + "); scale the signal down or use a scheme with smaller coefficients");
  if (levels > 1) write(0, std::span<const T>(low));
}

// The inverse of coefficients of type T into samples of type V (the same or
// narrower: a restored value V cannot hold is refused).
template <class T, class V = T>
void inverse_1d(const Prepared &prepared, std::span<const T> c, std::span<V> x) {
  check_scaling_for<T>(prepared.options);
  check_sizes(c.size(), x.size());
  const int levels = prepared.options.levels;
  if (max_levels(c.size()) < levels || levels < 1)
    throw TransformError(levels_message(c.size(), levels, "a signal"));
  const Checks<T, T, V> checks(prepared, c, x, levels, false, 0);
  const std::vector<char> &dyadic = checks.dyadic;
  // The bands of the levels still to undo; x itself where it has their type.
  T *bands;
  if constexpr (std::is_same_v<T, V>) {
    bands = x.data();
    if (c.data() != x.data()) std::memmove(x.data(), c.data(), c.size_bytes());
  } else {
    bands = scratch<T>(1, c.size());
    std::copy(c.begin(), c.end(), bands);
  }
  std::vector<Index> lengths{static_cast<Index>(c.size())};
  for (int level = 1; level < levels; ++level) lengths.push_back((lengths.back() + 1) / 2);
  T *work = scratch<T>(0, c.size());
  for (int level = levels; level >= 1; --level) {
    const Index len = lengths[static_cast<std::size_t>(level - 1)], ne = (len + 1) / 2, no = len / 2;
    std::copy(bands, bands + len, work);
    const Chan<T> e{work, ne, 1}, o{work + ne, no, 1};
    const unsigned threads = detail::transform_threads(prepared.options.threads, static_cast<std::size_t>(len));
    if (level == 1)
      inverse_level<T>(prepared, dyadic, Chan<const T>{e.p, ne, 1}, Chan<const T>{o.p, no, 1}, len, e, o, x.data(), 1, 1,
                       threads);
    else
      inverse_level<T>(prepared, dyadic, Chan<const T>{e.p, ne, 1}, Chan<const T>{o.p, no, 1}, len, e, o, bands, 1, 1, threads);
  }
  checks.finish();
}

template <class T>
Index strip_width() {
  return 2048 / static_cast<Index>(sizeof(T));
}

// The column strips of a band of w columns shared among threads: at most
// strip_width wide, narrower where that gives every thread several, at
// least 16 columns (whole cache lines of doubles).
template <class T>
Index shared_strip_width(Index w, unsigned threads) {
  if (threads <= 1) return strip_width<T>();
  const Index wanted = static_cast<Index>(threads) * 4;
  Index width = (w + wanted - 1) / wanted;
  width = (width + 7) / 8 * 8;
  return std::clamp<Index>(width, 16, strip_width<T>());
}

// Runs body(first, count) over [0, total) in pieces of at most piece.
template <class Body>
void share_out(Index total, Index piece, unsigned threads, const Body &body) {
  const Index pieces = (total + piece - 1) / piece;
  detail::parallel_tasks(static_cast<std::size_t>(pieces), threads, [&](std::size_t i) {
    const Index first = static_cast<Index>(i) * piece;
    body(first, std::min(piece, total - first));
  });
}

// Asks for the n values at p to be brought into cache.
template <class U>
void prefetch_line(const U *p, Index n) {
  constexpr Index step = 64 / sizeof(U);
  for (Index i = 0; i < n; i += step) __builtin_prefetch(p + i);
}

template <class T, class U = T>
void forward_2d_run(const Prepared &prepared, std::span<const U> x, std::size_t rows, std::size_t cols, std::span<T> out,
                    bool by_lines) {
  check_scaling_for<T>(prepared.options);
  if (rows != 0 && cols > x.size() / rows) throw TransformError("the image is larger than its samples");
  check_sizes(rows * cols, x.size());
  check_sizes(x.size(), out.size());
  const int levels = prepared.options.levels;
  check_levels_2d(rows, cols, levels);
  const unsigned threads = detail::transform_threads(prepared.options.threads, rows * cols);
  const Checks<T, U, T> checks(prepared, x, out, 2 * levels, true, cols, threads, by_lines);
  const std::vector<char> &dyadic = checks.dyadic;
  const Index stride = static_cast<Index>(cols);
  // A row of the input checked (where the checks ask for it) once split, before it is lifted.
  const auto checked_row = [&checks, stride](const U *row) {
    return [&checks, row, stride](T ored) { checks.check_line(ored, std::span<const U>(row, static_cast<std::size_t>(stride))); };
  };
  T *tmp = nullptr;
  Index h = static_cast<Index>(rows), w = static_cast<Index>(cols);
  for (int level = 1; level <= levels; ++level) {
    const Index wl = (w + 1) / 2, hl = (h + 1) / 2, hh = h / 2;
    const Chan<T> e{out.data(), hl, stride}, o{out.data() + hl * stride, hh, stride};
    if (threads > 1 && band_count<T>(prepared, h, w, threads) == 1) {
      // Columns that cannot be cut into bands: the rows into tmp, then the
      // columns of tmp into the output, each pass shared out in whole rows
      // and whole column strips.
      if (tmp == nullptr) tmp = scratch<T>(0, rows * cols);
      auto rows_into_tmp = [&](const auto *from) {
        const bool check = level == 1 && checks.lines();
        const Index rows_each = std::max<Index>(1, h / (static_cast<Index>(threads) * 8));
        share_out(h, rows_each, threads, [&](Index r0, Index count) {
          for (Index r = r0; r < r0 + count; ++r) {
            if constexpr (std::is_same_v<std::remove_cvref_t<decltype(*from)>, U>)
              if (check) {
                forward_line<T>(prepared, dyadic, from + r * stride, w, tmp + r * w, tmp + r * w + wl,
                                checked_row(from + r * stride));
                continue;
              }
            forward_line<T>(prepared, dyadic, from + r * stride, w, tmp + r * w, tmp + r * w + wl);
          }
        });
      };
      if (level > 1) rows_into_tmp(static_cast<const T *>(out.data()));
      else rows_into_tmp(x.data());
      share_out(w, shared_strip_width<T>(w, threads), threads, [&](Index c0, Index count) {
        forward_level<T>(prepared, dyadic, static_cast<const T *>(tmp + c0), w, h, Chan<T>{e.p + c0, hl, stride},
                         Chan<T>{o.p + c0, hh, stride}, count);
      });
    } else {
      // The column pass fetches its rows by transforming rows of the input
      // straight into place as it reaches them, so that the row-transformed
      // image never goes through memory; bands of rows on every thread. The
      // input is copied aside when it is the output or an earlier level's band.
      auto fused = [&](const auto *src, Index src_stride) {
        const bool check = src == static_cast<const void *>(x.data()) && checks.lines();
        const auto row = [&, src, src_stride, w, wl](Index r, T *to) {
          if constexpr (std::is_same_v<std::remove_cvref_t<decltype(*src)>, U>)
            if (check) return forward_line<T>(prepared, dyadic, src + r * src_stride, w, to, to + wl, checked_row(src + r * src_stride));
          forward_line<T>(prepared, dyadic, src + r * src_stride, w, to, to + wl);
        };
        // The rows in the order they lie, each pair asking for the one two
        // pairs on: the processor does not prefetch across pages by itself.
        const Index ahead = 2 * std::max<Index>(2, pipeline_block<T>(w));
        const Op produce = [=](Index a, Index b) {
          for (Index m = a; m < std::min(b, hl); ++m) {
            for (Index r = 2 * m + ahead; r < std::min(2 * m + ahead + 2, h); ++r) prefetch_line(src + r * src_stride, w);
            row(2 * m, e.row(m));
            if (m < hh) row(2 * m + 1, o.row(m));
          }
        };
        const Fill<T> fill = [=](int ch, Index c, T *to) { row(2 * c + ch, to); };
        forward_pairs<T>(prepared, dyadic, h, produce, {{e, o, w, fill}}, threads, true);
      };
      if (level > 1 || overlaps(x, out)) {
        if (tmp == nullptr) tmp = scratch<T>(0, rows * cols);
        const Index rows_each = std::max<Index>(1, h / (static_cast<Index>(threads) * 4));
        share_out(h, rows_each, threads, [&](Index r0, Index count) {
          for (Index r = r0; r < r0 + count; ++r) {
            if (level > 1) std::copy_n(out.data() + r * stride, w, tmp + r * w);
            else std::copy_n(x.data() + r * stride, w, tmp + r * w);
          }
        });
        fused(static_cast<const T *>(tmp), w);
      } else {
        fused(x.data(), stride);
      }
    }
    h = hl;
    w = wl;
  }
  checks.finish();
}

// Large images have their magnitude (floating: and finiteness) checked row
// by row as the first pass reads them (small ones are read in a moment, and
// the integer check by rows costs a search of its own); run again, checked
// whole first, when a row asks for it.
template <class T, class U = T>
void forward_2d_impl(const Prepared &prepared, std::span<const U> x, std::size_t rows, std::size_t cols, std::span<T> out) {
  const bool large = rows * cols >= (std::size_t{1} << 16);
  try {
    forward_2d_run<T, U>(prepared, x, rows, cols, out, large);
  } catch (const LinesRoundOtherwise &) {
    forward_2d_run<T, U>(prepared, x, rows, cols, out, false);
  }
}

template <class T, class V = T>
void inverse_2d_impl(const Prepared &prepared, std::span<const T> c, std::size_t rows, std::size_t cols, std::span<V> x) {
  check_scaling_for<T>(prepared.options);
  if (rows != 0 && cols > c.size() / rows) throw TransformError("the image is larger than its samples");
  check_sizes(rows * cols, c.size());
  check_sizes(c.size(), x.size());
  const int levels = prepared.options.levels;
  check_levels_2d(rows, cols, levels);
  const unsigned threads = detail::transform_threads(prepared.options.threads, rows * cols);
  const Checks<T, T, V> checks(prepared, c, x, 2 * levels, false, cols, threads);
  const std::vector<char> &dyadic = checks.dyadic;
  // The bands of the levels still to undo; x itself where it has their type.
  T *bands;
  if constexpr (std::is_same_v<T, V>) {
    bands = x.data();
    if (c.data() != x.data()) std::memmove(x.data(), c.data(), c.size_bytes());
  } else {
    bands = scratch<T>(1, c.size());
    std::copy(c.begin(), c.end(), bands);
  }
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
    // The columns into tmp, where each row comes out whole (e and o rows
    // interleaved), then the rows of tmp back into the bands or, last, x.
    share_out(w, shared_strip_width<T>(w, threads), threads, [&](Index c0, Index width) {
      inverse_level<T>(prepared, dyadic, Chan<const T>{bands + c0, hl, stride},
                       Chan<const T>{bands + hl * stride + c0, hh, stride}, h, Chan<T>{tmp + c0, hl, 2 * w},
                       Chan<T>{tmp + w + c0, hh, 2 * w}, static_cast<T *>(nullptr), 0, width);
    });
    const Index rows_each = threads > 1 ? std::max<Index>(1, h / (static_cast<Index>(threads) * 8)) : h;
    auto rows_into = [&](auto *to) {
      share_out(h, std::max<Index>(1, rows_each), threads, [&](Index r0, Index count) {
        for (Index r = r0; r < r0 + count; ++r) {
          T *row = tmp + r * w;
          const Chan<T> e{row, wl, 1}, o{row + wl, wh, 1};
          inverse_level<T>(prepared, dyadic, Chan<const T>{row, wl, 1}, Chan<const T>{row + wl, wh, 1}, w, e, o,
                           to + r * stride, 1, 1);
        }
      });
    };
    if (level == 1) rows_into(x.data());
    else rows_into(bands);
  }
  checks.finish();
}

// The fewest pairs r on each side of a point for which seam_snapshots,
// starting from the samples [-r, r) of both channels, still holds each
// step's source over [-keep, keep) (its snapshot) when the step begins, in
// the forward order and in the inverse's (the lifted scaling's steps first):
// each step leaves its channel valid where every sample it reads was.
Index snapshot_radius(const Prepared &prepared) {
  const auto enough = [&prepared](Index r, bool forward) {
    Index lo[2] = {-r, -r}, hi[2] = {r, r};
    const auto apply = [&](const StepCode &st) {
      const int to = st.to, from = 1 - to;
      lo[to] = std::max(lo[to], lo[from] + st.last);
      hi[to] = std::max(lo[to], std::min(hi[to], hi[from] + st.first));
    };
    if (!forward)
      for (auto st = prepared.scaling_steps.rbegin(); st != prepared.scaling_steps.rend(); ++st) apply(*st);
    const std::size_t n = prepared.steps.size();
    for (std::size_t k = 0; k < n; ++k) {
      const StepCode &st = prepared.steps[forward ? k : n - 1 - k];
      const Index keep = std::max<Index>(std::abs(st.first), std::abs(st.last)) + 1;
      if (lo[1 - st.to] > -keep || hi[1 - st.to] < keep) return false;
      apply(st);
    }
    return true;
  };
  Index r = 1;
  while (r < prepared.seam_radius && !(enough(r, true) && enough(r, false))) ++r;
  return r;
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
  check_levels_option(levels);
  if (max_levels(length) < levels) throw TransformError(levels_message(length, levels, "a signal"));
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
  check_levels_option(options.levels);
  if (options.threads > max_transform_threads)
    throw InputError("threads", "threads is 0 (one per core) or a count up to " + std::to_string(max_transform_threads) +
                                    ", not " + std::to_string(options.threads));
  if (options.boundary == Boundary::symmetric && (scheme.low_delay != 0 || scheme.high_delay != 0))
    throw TransformError("delay_free", "the scheme delays its bands (z^" + std::to_string(scheme.low_delay) + " on low, z^" +
                         std::to_string(scheme.high_delay) +
                         " on high), which only periodic boundaries can undo: use periodic boundaries, or a scheme "
                         "without delays (delay_free)");
  auto prepared = std::make_shared<Prepared>();
  prepared->scheme = scheme;
  prepared->options = options;
  LiftingScheme lifted = scheme;  // the steps that act, for the probe
  lifted.steps.clear();
  for (const LiftingStep &s : scheme.steps)
    if (!s.poly.taps.empty()) {
      lifted.steps.push_back(s);
      prepared->steps.push_back(compile_step(s.kind, s.poly.first, s.poly.taps));
    }
  if (options.boundary == Boundary::symmetric) {
    const SymmetricKind kind = symmetric_kind(lifted);
    for (int parity = 0; parity < 2; ++parity) {
      const std::vector<ChannelMirrors> m = detail::probe_mirrors(lifted, kind, parity);
      for (std::size_t i = 0; i < m.size(); ++i) prepared->steps[i].mirrors[parity] = m[i];
    }
  }
  if (options.integer_scaling == IntegerScaling::lifted) {
    const double c = std::fabs(scheme.k1 * scheme.k2), a1 = scheme.k1 / std::sqrt(c), a2 = scheme.k2 / std::sqrt(c);
    const double k = std::fabs(a1);
    if (std::fabs(k - 1) > 1e-15) {
      const std::pair<StepKind, double> four[] = {
          {StepKind::predict, 1}, {StepKind::update, k - 1}, {StepKind::predict, -1 / k}, {StepKind::update, k - k * k}};
      for (const auto &[kind, t] : four) {
        prepared->scaling_steps.push_back(compile_step(kind, 0, {t}));
        prepared->scaling_steps.back().paired = true;
      }
    }
    prepared->low_sign = a1 < 0 ? -1 : 1;
    prepared->high_sign = a2 < 0 ? -1 : 1;
  }
  Index reach = 1;
  for (const StepCode &st : prepared->steps) reach = std::max<Index>({reach, std::abs(st.first) + 1, std::abs(st.last) + 1});
  // A step reads its source up to reach - 1 pairs ahead and behind: trailing
  // the one before by reach - 1 keeps what it reads computed and what it
  // overwrites read by the steps ahead; reach leaves a pair to spare. The
  // less it trails, the fewer rows a 2-D pipeline holds in cache.
  prepared->lag = reach;
  // Each step's valid part of the seam shrinks by its reach; its edges read within reach + 1 of the wrap.
  for (const StepCode &st : prepared->steps) prepared->seam_radius += std::abs(st.first) + std::abs(st.last) + 1;
  prepared->seam_radius += reach + 2;
  prepared->snapshot_radius = snapshot_radius(*prepared);
  for (const std::vector<StepCode> *steps : {&prepared->steps, &prepared->scaling_steps})
    for (const StepCode &st : *steps) prepared->cut_reach += std::max<Index>(std::abs(st.first), std::abs(st.last)) + 1;
  prepared->cut_reach += std::abs(scheme.low_delay) + std::abs(scheme.high_delay);
  prepared_ = std::move(prepared);
}

const LiftingScheme &Transform::scheme() const { return prepared_->scheme; }
const TransformOptions &Transform::options() const { return prepared_->options; }

void Transform::forward(std::span<const double> x, std::span<double> out) const { forward_1d<double>(*prepared_, x, out); }
void Transform::inverse(std::span<const double> c, std::span<double> x) const { inverse_1d<double>(*prepared_, c, x); }
void Transform::forward(std::span<const std::int64_t> x, std::span<std::int64_t> out) const {
  forward_1d<std::int64_t>(*prepared_, x, out);
}
void Transform::inverse(std::span<const std::int64_t> c, std::span<std::int64_t> x) const {
  inverse_1d<std::int64_t>(*prepared_, c, x);
}
void Transform::forward(std::span<const std::int32_t> x, std::span<std::int32_t> out) const {
  forward_1d<std::int32_t>(*prepared_, x, out);
}
void Transform::inverse(std::span<const std::int32_t> c, std::span<std::int32_t> x) const {
  inverse_1d<std::int32_t>(*prepared_, c, x);
}
void Transform::forward_2d(std::span<const double> x, std::size_t rows, std::size_t cols, std::span<double> out) const {
  forward_2d_impl<double>(*prepared_, x, rows, cols, out);
}
void Transform::inverse_2d(std::span<const double> c, std::size_t rows, std::size_t cols, std::span<double> x) const {
  inverse_2d_impl<double>(*prepared_, c, rows, cols, x);
}
void Transform::forward_2d(std::span<const std::int64_t> x, std::size_t rows, std::size_t cols,
                           std::span<std::int64_t> out) const {
  forward_2d_impl<std::int64_t>(*prepared_, x, rows, cols, out);
}
void Transform::inverse_2d(std::span<const std::int64_t> c, std::size_t rows, std::size_t cols,
                           std::span<std::int64_t> x) const {
  inverse_2d_impl<std::int64_t>(*prepared_, c, rows, cols, x);
}
void Transform::forward_2d(std::span<const std::int32_t> x, std::size_t rows, std::size_t cols,
                           std::span<std::int32_t> out) const {
  forward_2d_impl<std::int32_t>(*prepared_, x, rows, cols, out);
}
void Transform::inverse_2d(std::span<const std::int32_t> c, std::size_t rows, std::size_t cols,
                           std::span<std::int32_t> x) const {
  inverse_2d_impl<std::int32_t>(*prepared_, c, rows, cols, x);
}

template <class Sample, class Coefficient>
void Transform::forward_as(std::span<const Sample> x, std::span<Coefficient> out) const {
  forward_1d<Coefficient, Sample>(*prepared_, x, out);
}
template <class Coefficient, class Sample>
void Transform::inverse_as(std::span<const Coefficient> c, std::span<Sample> x) const {
  inverse_1d<Coefficient, Sample>(*prepared_, c, x);
}
template <class Sample>
void Transform::forward_joined(std::span<const std::span<const Sample>> pieces, std::span<double> out) const {
  forward_1d_joined<double, Sample>(*prepared_, pieces, out);
}
template void Transform::forward_joined<float>(std::span<const std::span<const float>>, std::span<double>) const;
template <class Sample>
void Transform::forward_streamed(std::size_t length, const SampleReader<Sample> &read, const CoefficientWriter &write) const {
  forward_1d_streamed<Sample>(*prepared_, length, read, write);
}
template void Transform::forward_streamed<float>(std::size_t, const SampleReader<float> &, const CoefficientWriter &) const;
template void Transform::forward_streamed<double>(std::size_t, const SampleReader<double> &, const CoefficientWriter &) const;
template void Transform::forward_joined<double>(std::span<const std::span<const double>>, std::span<double>) const;

template <class Sample, class Coefficient>
void Transform::forward_2d_as(std::span<const Sample> x, std::size_t rows, std::size_t cols,
                              std::span<Coefficient> out) const {
  forward_2d_impl<Coefficient, Sample>(*prepared_, x, rows, cols, out);
}
template <class Coefficient, class Sample>
void Transform::inverse_2d_as(std::span<const Coefficient> c, std::size_t rows, std::size_t cols,
                              std::span<Sample> x) const {
  inverse_2d_impl<Coefficient, Sample>(*prepared_, c, rows, cols, x);
}

#define MORVAXIN_TRANSFORM_AS(S, C)                                                                                     \
  template void Transform::forward_as<S, C>(std::span<const S>, std::span<C>) const;                                   \
  template void Transform::inverse_as<C, S>(std::span<const C>, std::span<S>) const;                                   \
  template void Transform::forward_2d_as<S, C>(std::span<const S>, std::size_t, std::size_t, std::span<C>) const;      \
  template void Transform::inverse_2d_as<C, S>(std::span<const C>, std::size_t, std::size_t, std::span<S>) const;
MORVAXIN_TRANSFORM_AS(float, double)
MORVAXIN_TRANSFORM_AS(double, double)
MORVAXIN_TRANSFORM_AS(std::int8_t, std::int16_t)
MORVAXIN_TRANSFORM_AS(std::int8_t, std::int32_t)
MORVAXIN_TRANSFORM_AS(std::int8_t, std::int64_t)
MORVAXIN_TRANSFORM_AS(std::uint8_t, std::int16_t)
MORVAXIN_TRANSFORM_AS(std::uint8_t, std::int32_t)
MORVAXIN_TRANSFORM_AS(std::uint8_t, std::int64_t)
MORVAXIN_TRANSFORM_AS(std::int16_t, std::int16_t)
MORVAXIN_TRANSFORM_AS(std::int16_t, std::int32_t)
MORVAXIN_TRANSFORM_AS(std::int16_t, std::int64_t)
MORVAXIN_TRANSFORM_AS(std::uint16_t, std::int32_t)
MORVAXIN_TRANSFORM_AS(std::uint16_t, std::int64_t)
MORVAXIN_TRANSFORM_AS(std::int32_t, std::int32_t)
MORVAXIN_TRANSFORM_AS(std::int32_t, std::int64_t)
MORVAXIN_TRANSFORM_AS(std::int64_t, std::int64_t)
#undef MORVAXIN_TRANSFORM_AS

int Transform::integer_bytes_needed(double max_magnitude, bool forward, bool two_d, int min_bytes) const {
  const int passes = prepared_->options.levels * (two_d ? 2 : 1);
  const auto fits = [&](auto zero) {
    try {
      integer_rounding<decltype(zero)>(*prepared_, max_magnitude, passes, forward);
      return true;
    } catch (const TransformError &) {
      return false;
    }
  };
  if (min_bytes <= 2 && fits(std::int16_t{})) return 2;
  if (min_bytes <= 4 && fits(std::int32_t{})) return 4;
  if (fits(std::int64_t{})) return 8;
  return 0;
}

const char *boundary_name(Boundary b) { return b == Boundary::periodic ? "periodic" : "symmetric"; }

Boundary parse_boundary(const std::string &name) {
  for (const Boundary b : {Boundary::periodic, Boundary::symmetric})
    if (name == boundary_name(b)) return b;
  throw InputError("boundary", "boundary is 'periodic' or 'symmetric', not '" + name + "'");
}

const char *integer_scaling_name(IntegerScaling s) { return s == IntegerScaling::omitted ? "omit" : "lift"; }

IntegerScaling parse_integer_scaling(const std::string &name) {
  for (const IntegerScaling s : {IntegerScaling::omitted, IntegerScaling::lifted})
    if (name == integer_scaling_name(s)) return s;
  throw InputError("integer_scaling", "integer_scaling is 'omit' or 'lift', not '" + name + "'");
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
