// Speed of the lifting transforms against plain convolution and a plain copy.
// Counters are samples per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <algorithm>
#include <vector>

#include "morvaxin/lifting.hpp"
#include "morvaxin/transform.hpp"
#include "transform_schemes.hpp"

namespace {

using namespace morvaxin;
using Index = std::ptrdiff_t;

// Even, so the two filter outputs of the convolution, half this length each, fill its output
// buffer exactly.
constexpr Index signal_length = 10'000'000;
constexpr std::size_t image_side = 4096;

// Built on the first call from a fixed seed and kept for the run, so every benchmark that calls it
// reads the same samples. The callers fetch it before their loops, which keeps the generation out
// of the timing.
const std::vector<double> &signal() {
  static const std::vector<double> x = [] {
    std::mt19937_64 random(1);
    std::vector<double> v(signal_length);
    // The shift leaves 53 random bits, which a double holds exactly; scaled by 2^-53 they lie in
    // [0, 1), at most 1 - 2^-53.
    for (double &s : v) s = static_cast<double>(random() >> 11) * 0x1p-53;
    return v;
  }();
  return x;
}

const std::vector<std::int32_t> &image() {
  static const std::vector<std::int32_t> x = [] {
    std::mt19937_64 random(2);
    std::vector<std::int32_t> v(image_side * image_side);
    for (std::int32_t &s : v) s = static_cast<std::int32_t>(random() % 65536);
    return v;
  }();
  return x;
}

void samples_per_second(benchmark::State &state, Index samples) {
  // The library multiplies the count by the iterations and divides by the elapsed time: 10,000,000
  // samples over 100 iterations in 1 s show as 1e9 per second. Pass the samples of one iteration,
  // not the total.
  state.counters["samples/s"] = benchmark::Counter(static_cast<double>(samples), benchmark::Counter::kIsIterationInvariantRate);
}

unsigned threads_of(const benchmark::State &state, int arg) {
  return static_cast<unsigned>(state.range(arg));
}

// Reads argument 0, so a benchmark that calls this must register its symmetric flag first; the
// image copies have their thread count there instead.
Boundary boundary_of(const benchmark::State &state) {
  return state.range(0) == 0 ? Boundary::periodic : Boundary::symmetric;
}

// y[i] = sum_k f_k x[2i - p_k] with the signal continued periodically or
// whole-sample symmetrically: the interior straight, the ends through an index map.
void filter_down(const Taps &f, const double *x, Index n, double *y, Index count, Boundary boundary) {
  const Index first = f.first, taps = static_cast<Index>(f.taps.size()), last = first + taps - 1;
  const double *t = f.taps.data();
  auto at = [&](Index i) {
    // The remainder of a negative index is negative in C++, hence the second step: with n = 10,
    // index -1 gives -1, then 9.
    if (boundary == Boundary::periodic) return x[((i % n) + n) % n];
    // The end samples are not repeated, so the period is 2n - 2 and n must be at least 2. With n =
    // 5 the period is 8: index -1 becomes 7 and reads x[1], index 5 reads x[3].
    const Index period = 2 * n - 2;
    Index r = ((i % period) + period) % period;
    return x[r >= n ? period - r : r];
  };
  // For i in [lo, hi) each index from 2i - last to 2i - first lies inside the signal, so no index
  // map is needed. With first = -4, last = 4, n = 20 and count = 10, lo is 3 and hi is 8: i = 7
  // reads up to x[18], while i = 8 would need x[20].
  const Index lo = (last + 1) / 2 + 1, hi = std::min(count, (n + first) / 2);
  for (Index i = 0; i < std::min(lo, count); ++i) {
    double acc = 0;
    for (Index k = 0; k < taps; ++k) acc += t[k] * at(2 * i - first - k);
    y[i] = acc;
  }
  for (Index i = lo; i < hi; ++i) {
    // Points at the sample for tap 0; later taps walk backwards from it, as a convolution does.
    const double *base = x + 2 * i - first;
    double acc = 0;
    for (Index k = 0; k < taps; ++k) acc += t[k] * base[-k];
    y[i] = acc;
  }
  // On a short signal hi can fall below lo; starting from the larger keeps the outputs of the
  // first loop from being computed again.
  for (Index i = std::max(lo, hi); i < count; ++i) {
    double acc = 0;
    for (Index k = 0; k < taps; ++k) acc += t[k] * at(2 * i - first - k);
    y[i] = acc;
  }
}

void Lifting97Forward1D(benchmark::State &state) {
  const Transform t(testing::scheme_97(), {.boundary = boundary_of(state)});
  const std::vector<double> &x = signal();
  // Allocated and zeroed before the loop, so the first writes to this memory are not timed.
  std::vector<double> out(x.size(), 0.0);
  for (auto _ : state) {
    t.forward(std::span<const double>(x), std::span<double>(out));
    // This and the clobber below make the compiler treat the output as read, so it cannot drop the
    // work whose result nobody uses.
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  samples_per_second(state, signal_length);
}
BENCHMARK(Lifting97Forward1D)->ArgName("symmetric")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void Convolution97Forward1D(benchmark::State &state) {
  const SchemeFilters f = scheme_filters(testing::scheme_97());
  const Taps h = taps_trimmed(f.h), g = taps_trimmed(f.g);
  const std::vector<double> &x = signal();
  std::vector<double> out(x.size(), 0.0);
  const Index half = signal_length / 2;
  for (auto _ : state) {
    // Both filters run over the whole signal, h into the first half of the output and g into the
    // second.
    filter_down(h, x.data(), signal_length, out.data(), half, boundary_of(state));
    filter_down(g, x.data(), signal_length, out.data() + half, half, boundary_of(state));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  samples_per_second(state, signal_length);
}
BENCHMARK(Convolution97Forward1D)->ArgName("symmetric")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void CopyDoubles(benchmark::State &state) {
  const std::vector<double> &x = signal();
  std::vector<double> out(x.size(), 0.0);
  for (auto _ : state) {
    std::memcpy(out.data(), x.data(), x.size() * sizeof(double));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  samples_per_second(state, signal_length);
}
BENCHMARK(CopyDoubles)->Unit(benchmark::kMillisecond)->UseRealTime();

void Integer53Forward2D(benchmark::State &state) {
  // The argument order here must match the names registered below: symmetric, levels, threads.
  const Transform t(testing::scheme_53(), {.levels = static_cast<int>(state.range(1)),
                                           .boundary = boundary_of(state),
                                           .threads = threads_of(state, 2)});
  const std::vector<std::int32_t> &x = image();
  std::vector<std::int32_t> out(x.size(), 0);
  for (auto _ : state) {
    t.forward_2d(std::span<const std::int32_t>(x), image_side, image_side, std::span<std::int32_t>(out));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  samples_per_second(state, static_cast<Index>(x.size()));
}
BENCHMARK(Integer53Forward2D)
    ->ArgNames({"symmetric", "levels", "threads"})
    ->Args({1, 1, 1})
    ->Args({1, 1, 0})
    ->Args({1, 5, 1})
    ->Args({0, 1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same pixels as the integer image; values up to 65535 convert to double exactly.
const std::vector<double> &image_doubles() {
  static const std::vector<double> x = [] {
    std::vector<double> v(image().begin(), image().end());
    return v;
  }();
  return x;
}

// One level of the 9/7 of a 4096 x 4096 image of doubles; threads 0 is every core.
void Lifting97Forward2D(benchmark::State &state) {
  const Transform t(testing::scheme_97(), {.boundary = boundary_of(state), .threads = threads_of(state, 1)});
  const std::vector<double> &x = image_doubles();
  std::vector<double> out(x.size(), 0.0);
  for (auto _ : state) {
    t.forward_2d(std::span<const double>(x), image_side, image_side, std::span<double>(out));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  samples_per_second(state, static_cast<Index>(x.size()));
}
BENCHMARK(Lifting97Forward2D)
    ->ArgNames({"symmetric", "threads"})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({0, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Takes the plain image as its coefficients, since only the time is measured and the output is not
// compared with anything.
void Lifting97Inverse2D(benchmark::State &state) {
  const Transform t(testing::scheme_97(), {.boundary = boundary_of(state), .threads = threads_of(state, 1)});
  const std::vector<double> &x = image_doubles();
  std::vector<double> out(x.size(), 0.0);
  for (auto _ : state) {
    t.inverse_2d(std::span<const double>(x), image_side, image_side, std::span<double>(out));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  samples_per_second(state, static_cast<Index>(x.size()));
}
BENCHMARK(Lifting97Inverse2D)
    ->ArgNames({"symmetric", "threads"})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The bound the 2-D transforms are held to: the image (of doubles, or of
// int32 as the integer 5/3 reads and writes it) copied by every core at once,
// each its own share (threads 0 is every core).
template <class T>
void copy_image_on_threads(benchmark::State &state, const std::vector<T> &x) {
  std::vector<T> out(x.size(), T{});
  unsigned threads = threads_of(state, 0);
  // hardware_concurrency may return 0 when the count is unknown; the floor of 1 keeps the division
  // below valid.
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  // Rounded up so the shares cover everything: 16,777,216 samples on 3 threads give 5,592,406
  // each, and the last copies 5,592,404.
  const std::size_t share = (x.size() + threads - 1) / threads;
  for (auto _ : state) {
    std::vector<std::thread> team;
    // Starts at 1 because the calling thread copies share 0 itself. k is captured by value, as the
    // loop changes it while the threads run. Starting and joining them is part of the measured
    // time.
    for (unsigned k = 1; k < threads; ++k)
      team.emplace_back([&, k] {
        // Clamping both ends leaves late threads a short or empty range: 5 samples on 4 threads
        // make shares of 2, and k = 3 gets [5, 5).
        const std::size_t a = std::min(x.size(), k * share), b = std::min(x.size(), a + share);
        std::memcpy(out.data() + a, x.data() + a, (b - a) * sizeof(T));
      });
    std::memcpy(out.data(), x.data(), std::min(share, x.size()) * sizeof(T));
    // The copy is complete only after the joins, and destroying a thread still joinable would end
    // the program.
    for (std::thread &t : team) t.join();
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  samples_per_second(state, static_cast<Index>(x.size()));
}

void CopyImageDoubles(benchmark::State &state) { copy_image_on_threads(state, image_doubles()); }
BENCHMARK(CopyImageDoubles)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// An int32 sample is half the size of a double, so equal samples/s here means half the bytes
// moved.
void CopyImage(benchmark::State &state) { copy_image_on_threads(state, image()); }
BENCHMARK(CopyImage)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
