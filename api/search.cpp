// The streaming lifting search, the memoized count and the check of a
// factorization in plain arithmetic.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <mutex>
#include <thread>

#include "morvaxin.hpp"
#include "render.hpp"

namespace morvaxin {

std::vector<const polyphase_matrix *> Factorization::steps() const {
  std::vector<const polyphase_matrix *> out;
  for (const factor_list *n = entry_; n->lift != nullptr; n = n->lift) out.push_back(&n->F);
  return out;
}

StepKind Factorization::kind(const polyphase_matrix &step) noexcept {
  return step.row1.p2 != nullptr ? StepKind::upper : StepKind::lower;
}

namespace {

struct SearchContext {
  const Visitor &visit;
  std::int64_t limit;
  std::int64_t next_number = 1;
  bool limited = false;
};

int visit_entry(const factor_list *entry, int last, void *context) {
  auto &c = *static_cast<SearchContext *>(context);
  if (last == 0 && c.limit >= 0 && c.next_number > c.limit) {
    c.limited = true;
    return 1;
  }
  const std::int64_t number = last != 0 ? 0 : c.next_number++;
  return c.visit(Factorization(entry, number)) ? 0 : 1;
}

}  // namespace

bool factorize(const FilterPair &pair, const Options &options, const Visitor &visit) {
  Matrix m = pair.polyphase();
  SearchContext context{visit, options.limit};
  return factor_search(m.get(), options.max_steps, visit_entry, &context) == 0;
}

namespace {

using Histogram = std::vector<std::uint64_t>;  // [k]: entries with k lifting steps

// Adds the entries of the subtree below node (node included) to h.
void count_below(const polyphase_matrix &p, int type, int steps, int max_steps, Histogram &h) {
  if (h.size() <= static_cast<std::size_t>(steps)) h.resize(static_cast<std::size_t>(steps) + 1, 0);
  ++h[static_cast<std::size_t>(steps)];
  if (max_steps >= 0 && steps >= max_steps) return;
  factor_list *children = factor_extract_lifting_step(p, type);
  for (const factor_list *c = children; c != nullptr; c = c->next)
    count_below(c->P, factor_next_type(type), steps + 1, max_steps, h);
  factor_list_destroy(children);
}

void add_into(Histogram &into, const Histogram &from) {
  if (into.size() < from.size()) into.resize(from.size(), 0);
  for (std::size_t k = 0; k < from.size(); ++k)
    if (__builtin_add_overflow(into[k], from[k], &into[k])) throw std::overflow_error("more than 2^64 factorizations");
}

}  // namespace

Counts count_factorizations(const FilterPair &pair, int max_steps, unsigned threads) {
  const Matrix m = pair.polyphase();
  const detail::Plan plan(m.get(), max_steps, threads > 1 ? detail::plan_depth(m.get(), max_steps, threads) : 0);
  Histogram all;
  std::vector<const detail::Item *> tasks;
  for (const detail::Item &item : plan.items()) {
    if (item.task) {
      tasks.push_back(&item);
    } else {
      Histogram own(static_cast<std::size_t>(item.steps) + 1, 0);
      own.back() = 1;
      add_into(all, own);
    }
  }
  std::mutex lock;
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    Histogram mine;
    for (std::size_t t; (t = next.fetch_add(1)) < tasks.size();)
      count_below(tasks[t]->node->P, tasks[t]->type, tasks[t]->steps, max_steps, mine);
    std::lock_guard<std::mutex> hold(lock);
    add_into(all, mine);
  };
  std::vector<std::thread> workers;
  for (unsigned k = 1; k < std::max(threads, 1u); ++k) workers.emplace_back(work);
  work();
  for (std::thread &w : workers) w.join();
  all[0] -= 1;  // the second root alone is not numbered
  Counts counts;
  for (std::uint64_t n : all) counts.total += n;
  counts.by_steps = all;
  return counts;
}

namespace {

using Dense = std::map<int, double>;  // power -> coefficient, no tolerance
struct DenseMatrix {
  Dense e[2][2];
};

DenseMatrix dense(const polyphase_matrix &m) {
  DenseMatrix d;
  const zpoly *entries[2][2] = {{m.row1.p1, m.row1.p2}, {m.row2.p1, m.row2.p2}};
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j)
      for (const zpoly *t = entries[i][j]; t != nullptr; t = t->next) d.e[i][j][t->power] += t->coeff;
  return d;
}

DenseMatrix product(const DenseMatrix &a, const DenseMatrix &b) {
  DenseMatrix r;
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j)
      for (int k = 0; k < 2; ++k)
        for (const auto &[p, x] : a.e[i][k])
          for (const auto &[q, y] : b.e[k][j]) r.e[i][j][p + q] += x * y;
  return r;
}

}  // namespace

double relative_deviation(const Factorization &f, const polyphase_matrix &m) {
  DenseMatrix p = dense(f.remaining());
  for (const polyphase_matrix *step : f.steps()) p = product(p, dense(*step));
  const DenseMatrix want = dense(m);
  double scale = 0, worst = 0;
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) {
      for (const auto &[power, c] : want.e[i][j]) {
        scale = std::max(scale, std::fabs(c));
        auto got = p.e[i][j].find(power);
        worst = std::max(worst, std::fabs(c - (got == p.e[i][j].end() ? 0.0 : got->second)));
      }
      for (const auto &[power, c] : p.e[i][j])
        if (want.e[i][j].count(power) == 0) worst = std::max(worst, std::fabs(c));
    }
  return scale > 0 ? worst / scale : worst;
}

}  // namespace morvaxin
