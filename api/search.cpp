// The streaming lifting search, the parallel count and the check of a
// factorization in plain arithmetic.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <array>
#include <stdexcept>
#include <string>
#include <mutex>
#include <thread>

#include "morvaxin.hpp"
#include "render.hpp"

namespace morvaxin {

// Walks from the entry up to its root, so the step found last comes first. The root has no lift
// and its F is not a step. The pointers lead into the search's own nodes and are good only while
// those nodes live.
std::vector<const polyphase_matrix *> Factorization::steps() const {
  std::vector<const polyphase_matrix *> out;
  for (const factor_list *n = entry_; n->lift != nullptr; n = n->lift) out.push_back(&n->F);
  return out;
}

// Relies on the zero polynomial being a null list: a step with anything in its upper right entry
// is upper, all others are lower.
StepKind Factorization::kind(const polyphase_matrix &step) noexcept {
  return step.row1.p2 != nullptr ? StepKind::upper : StepKind::lower;
}

namespace {

struct SearchContext {
  const Visitor &visit;
  std::int64_t limit;
  std::int64_t next_number = 1;
};

int visit_entry(const factor_list *entry, int last, void *context) {
  auto &c = *static_cast<SearchContext *>(context);
  // The limit is tested before a number is handed out. With limit 2, entries 1 and 2 are visited
  // and a third stops the search; a search with exactly two still counts as complete. The closing
  // entry (last != 0) is exempt and gets number 0.
  if (last == 0 && c.limit >= 0 && c.next_number > c.limit) return 1;
  const std::int64_t number = last != 0 ? 0 : c.next_number++;
  return c.visit(Factorization(entry, number)) ? 0 : 1;
}

}  // namespace

bool factorize(const FilterPair &pair, const Options &options, const Visitor &visit) {
  Matrix m = pair.polyphase();
  SearchContext context{visit, options.limit};
  // False covers both ways to stop early: the limit, and a visitor that returned false.
  return factor_search(m.get(), options.max_steps, visit_entry, &context) == 0;
}

namespace {

using Histogram = std::vector<std::uint64_t>;  // [k]: entries with k lifting steps

// Adds the entries of the subtree below node (node included) to h.
void count_below(const polyphase_matrix &p, int type, int steps, int max_steps, Histogram &h) {
  if (h.size() <= static_cast<std::size_t>(steps)) h.resize(static_cast<std::size_t>(steps) + 1, 0);
  ++h[static_cast<std::size_t>(steps)];
  // Tested after the node is counted, so nodes at the bound count and only their children are left
  // out. A negative max_steps sets no bound.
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
  // This thread works too in team.run, so one helper fewer than threads is started; 0 is taken as
  // 1 to keep the subtraction from wrapping.
  detail::ThreadTeam team(std::max(threads, 1u) - 1);
  const detail::Plan plan(m.get(), max_steps, threads, &team);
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
  const std::function<void()> work = [&] {
    Histogram mine;
    // fetch_add gives each task to exactly one thread. Counts gather in a histogram of the
    // thread's own, so the lock is taken once a thread and not once a task.
    for (std::size_t t; (t = next.fetch_add(1)) < tasks.size();)
      count_below(tasks[t]->node->P, tasks[t]->type, tasks[t]->steps, max_steps, mine);
    std::lock_guard<std::mutex> hold(lock);
    add_into(all, mine);
  };
  team.run(work);
  // Both roots were counted at 0 steps. With max_steps 0 that makes all[0] 2, and 1 remains, the
  // one numbered entry.
  all[0] -= 1;  // the second root alone is not numbered
  Counts counts;
  for (std::uint64_t n : all) counts.total += n;
  counts.by_steps = all;
  return counts;
}

namespace {

// A polynomial as dense coefficients from power `low` on, in plain doubles.
struct Dense {
  int low = 0;
  std::vector<double> c;
};
using DenseMatrix = std::array<Dense, 4>;  // (0,0), (0,1), (1,0), (1,1)

Dense dense(const zpoly *p) {
  Dense d;
  if (p == nullptr) return d;
  d.low = p->power;
  for (const zpoly *t = p; t != nullptr; t = t->next) {
    // The first term must have the lowest power, since a lower one later would become a huge
    // unsigned slot. Powers -1 and 2 give slots 0 and 3, with zeros between.
    const auto slot = static_cast<std::size_t>(t->power - d.low);
    if (d.c.size() <= slot) d.c.resize(slot + 1, 0.0);
    d.c[slot] += t->coeff;
  }
  return d;
}

DenseMatrix dense(const polyphase_matrix &m) {
  return {dense(m.row1.p1), dense(m.row1.p2), dense(m.row2.p1), dense(m.row2.p2)};
}

// Adds a * b to sum.
void add_product(Dense &sum, const Dense &a, const Dense &b) {
  if (a.c.empty() || b.c.empty()) return;
  const int low = a.low + b.low;
  const std::size_t size = a.c.size() + b.c.size() - 1;
  if (sum.c.empty()) {
    sum.low = low;
    sum.c.assign(size, 0.0);
  }
  // The new product reaches below the sum: zeros go in front so that the coefficients already
  // there keep their powers. From sum.low 0 to low -2, two are inserted.
  if (low < sum.low) {
    sum.c.insert(sum.c.begin(), static_cast<std::size_t>(sum.low - low), 0.0);
    sum.low = low;
  }
  const auto offset = static_cast<std::size_t>(low - sum.low);
  if (sum.c.size() < offset + size) sum.c.resize(offset + size, 0.0);
  for (std::size_t i = 0; i < a.c.size(); ++i)
    for (std::size_t j = 0; j < b.c.size(); ++j) sum.c[offset + i + j] += a.c[i] * b.c[j];
}

DenseMatrix product(const DenseMatrix &x, const DenseMatrix &y) {
  DenseMatrix r;
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j)
      for (int k = 0; k < 2; ++k) add_product(r[2 * i + j], x[2 * i + k], y[2 * k + j]);
  return r;
}

double coefficient(const Dense &d, int power) {
  // Signed arithmetic, so that a power below d.low gives a negative slot, which is tested before
  // the cast to unsigned.
  const long slot = static_cast<long>(power) - d.low;
  return slot >= 0 && static_cast<std::size_t>(slot) < d.c.size() ? d.c[static_cast<std::size_t>(slot)] : 0.0;
}

}  // namespace

double relative_deviation(const Factorization &f, const polyphase_matrix &m) {
  DenseMatrix p = dense(f.remaining());
  // Each step is multiplied on the right, in the order of steps(), last found first; matrix
  // products do not commute, so another order would compare a different matrix.
  for (const polyphase_matrix *step : f.steps()) p = product(p, dense(*step));
  const DenseMatrix want = dense(m);
  double scale = 0, worst = 0;
  for (std::size_t e = 0; e < 4; ++e) {
    for (double c : want[e].c) scale = std::max(scale, std::fabs(c));
    // high is one past the last power. The range is widened to cover both polynomials, so that a
    // term present in only one of them counts as a deviation.
    int low = want[e].low, high = want[e].low + static_cast<int>(want[e].c.size());
    if (!p[e].c.empty()) {
      low = want[e].c.empty() ? p[e].low : std::min(low, p[e].low);
      high = std::max(high, p[e].low + static_cast<int>(p[e].c.size()));
    }
    for (int power = low; power < high; ++power)
      worst = std::max(worst, std::fabs(coefficient(want[e], power) - coefficient(p[e], power)));
  }
  // scale is the largest coefficient of the whole matrix, not of one entry. For a zero matrix the
  // absolute deviation is returned.
  return scale > 0 ? worst / scale : worst;
}

}  // namespace morvaxin
