// The repair of typed pairs: PyWavelets' taps at 17 digits (tests/pywt_taps.inc),
// from the typed texts to the certified repaired pair, and the check that
// finds whether a typed pair needs one.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "morvaxin/pair.hpp"
#include "morvaxin/repair.hpp"

namespace {

struct TypedPair {
  const char *name;
  int h_first;
  std::vector<const char *> h;
  int g_first;
  std::vector<const char *> g;
};

#include "pywt_taps.inc"

morvaxin::Pair typed(const std::string &name) {
  for (const TypedPair &p : PYWT_TAPS)
    if (name == p.name) {
      morvaxin::Pair out;
      for (std::size_t k = 0; k < p.h.size(); ++k) out.h.push_back({p.h_first + static_cast<int>(k), p.h[k]});
      for (std::size_t k = 0; k < p.g.size(); ++k) out.g.push_back({p.g_first + static_cast<int>(k), p.g[k]});
      return out;
    }
  throw std::runtime_error("no pair " + name);
}

// The whole repair: the determinant's defect, the structure, Gauss-Newton,
// the certificate, the 60-digit taps.
void Repair(benchmark::State &state, const char *name) {
  const morvaxin::Pair pair = typed(name);
  for (auto _ : state) benchmark::DoNotOptimize(morvaxin::repaired_pair(pair));
}
BENCHMARK_CAPTURE(Repair, db4, "db4")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Repair, db10, "db10")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Repair, sym10, "sym10")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Repair, coif3, "coif3")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Repair, bior6_8, "bior6.8")->Unit(benchmark::kMillisecond);

// What a run pays before deciding that no repair is needed: the exact
// determinant of the typed pair.
void Defect(benchmark::State &state, const char *name) {
  const morvaxin::Pair pair = typed(name);
  for (auto _ : state) benchmark::DoNotOptimize(morvaxin::determinant_defect(pair));
}
BENCHMARK_CAPTURE(Defect, db10, "db10")->Unit(benchmark::kMillisecond);

// The recognition of the named pair among the catalogue's.
void Recognise(benchmark::State &state, const char *name) {
  const morvaxin::Pair pair = typed(name);
  for (auto _ : state) benchmark::DoNotOptimize(morvaxin::recognise(pair));
}
BENCHMARK_CAPTURE(Recognise, db10, "db10")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
