// Microbenchmarks of the kernels the search spends its time in.
#include <benchmark/benchmark.h>

#include "engine/setup.hpp"
#include "factor.h"
#include "gcd.h"
#include "morvaxin/catalogue.hpp"
#include "morvaxin/pair.hpp"
#include "redir.h"

namespace {

// The polyphase matrix of db10 in the legacy core, kept for the whole run.
const polyphase_matrix &db10_matrix() {
  static const polyphase_matrix m = [] {
    zpoly *h = nullptr, *g = nullptr;
    const morvaxin::Pair pair = morvaxin::named_pair("db10");
    for (const auto &t : pair.h) h = zpoly_add_element_to(h, t.power, morvaxin::legacy_value(t.text));
    for (const auto &t : pair.g) g = zpoly_add_element_to(g, t.power, morvaxin::legacy_value(t.text));
    return polyphase_matrix_build({h, g});
  }();
  return m;
}

// The same matrix set up in each of the engine's arithmetics.
template <class A>
const morvaxin::engine::Setup<A> &db10_setup() {
  static const morvaxin::engine::Setup<A> s(morvaxin::named_pair("db10"), morvaxin::Options{});
  return s;
}

// A product of two entries in each arithmetic.
template <class A>
void EngineMul(benchmark::State &state) {
  const auto &s = db10_setup<A>();
  for (auto _ : state) benchmark::DoNotOptimize(morvaxin::engine::mul(s.ar, s.m[0], s.m[3]));
}
BENCHMARK(EngineMul<morvaxin::engine::LegacyArith>);
BENCHMARK(EngineMul<morvaxin::engine::CertifiedArith>);

// All children of the root (upper steps, both rows) in each arithmetic.
template <class A>
void EngineChildren(benchmark::State &state) {
  const auto &s = db10_setup<A>();
  const auto root = morvaxin::engine::root_node(s.m, morvaxin::StepKind::predict);
  std::vector<morvaxin::engine::Node<A>> children;
  for (auto _ : state) {
    morvaxin::engine::make_children(s.ar, root, children);
    benchmark::DoNotOptimize(children.size());
  }
}
BENCHMARK(EngineChildren<morvaxin::engine::LegacyArith>);
BENCHMARK(EngineChildren<morvaxin::engine::CertifiedArith>);

void ZpolyMul(benchmark::State &state) {
  const polyphase_matrix &m = db10_matrix();
  for (auto _ : state) {
    zpoly *p = zpoly_mul(m.row1.p1, m.row2.p2);
    benchmark::DoNotOptimize(p);
    zpoly_destroy(p);
  }
}
BENCHMARK(ZpolyMul);

void ZpolySub(benchmark::State &state) {
  const polyphase_matrix &m = db10_matrix();
  for (auto _ : state) {
    zpoly *p = zpoly_sub(m.row1.p1, m.row1.p2);
    benchmark::DoNotOptimize(p);
    zpoly_destroy(p);
  }
}
BENCHMARK(ZpolySub);

// Every division result of the top row of db10's polyphase matrix.
void GcdEuclides(benchmark::State &state) {
  const polyphase_matrix &m = db10_matrix();
  for (auto _ : state) {
    gcd_list *l = gcd_euclides(m.row1.p1, m.row1.p2);
    benchmark::DoNotOptimize(l);
    gcd_destroy_list(l);
  }
}
BENCHMARK(GcdEuclides);

// All lower-triangular steps of the matrix: both rows, products, duplicates.
void ExtractLiftingStep(benchmark::State &state) {
  const polyphase_matrix &m = db10_matrix();
  for (auto _ : state) {
    factor_list *steps = factor_extract_lifting_step(m, 3);
    benchmark::DoNotOptimize(steps);
    factor_list_destroy(steps);
  }
}
BENCHMARK(ExtractLiftingStep);

// The text form of a matrix, into memory.
void MatrixWrite(benchmark::State &state) {
  const polyphase_matrix &m = db10_matrix();
  redir_buffer buffer{};
  for (auto _ : state) {
    buffer.size = 0;
    redir_capture(&buffer);
    polyphase_matrix_write(m);
    redir_capture(nullptr);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buffer.size));
  redir_buffer_free(&buffer);
}
BENCHMARK(MatrixWrite);

// The same text through printf's "%f", for comparison with the formatter.
void MatrixWriteWithPrintf(benchmark::State &state) {
  const polyphase_matrix &m = db10_matrix();
  char text[64];
  for (auto _ : state)
    for (const zpoly *entry : {m.row1.p1, m.row1.p2, m.row2.p1, m.row2.p2})
      for (const zpoly *t = entry; t != nullptr; t = t->next) benchmark::DoNotOptimize(std::snprintf(text, sizeof text, "%f", t->coeff));
}
BENCHMARK(MatrixWriteWithPrintf);

}  // namespace

BENCHMARK_MAIN();
