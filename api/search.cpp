// The streaming lifting search, the memoized count and the check of a
// factorization in plain arithmetic.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "morvaxin.hpp"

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

// The exact contents of a matrix (powers and coefficient bits) and what the
// search below it depends on besides: the kind of step next and the steps left.
std::string search_key(const polyphase_matrix &m, int type, int steps_left) {
  std::string key;
  auto add = [&key](const void *data, std::size_t n) { key.append(static_cast<const char *>(data), n); };
  add(&type, sizeof type);
  add(&steps_left, sizeof steps_left);
  for (const zpoly *entry : {m.row1.p1, m.row1.p2, m.row2.p1, m.row2.p2}) {
    for (const zpoly *t = entry; t != nullptr; t = t->next) {
      add(&t->power, sizeof t->power);
      add(&t->coeff, sizeof t->coeff);
    }
    key += '|';
  }
  return key;
}

using Histogram = std::vector<std::uint64_t>;  // [k]: entries k steps below the node

void add_shifted(Histogram &into, const Histogram &from) {
  if (into.size() < from.size() + 1) into.resize(from.size() + 1, 0);
  for (std::size_t k = 0; k < from.size(); ++k)
    if (__builtin_add_overflow(into[k + 1], from[k], &into[k + 1]))
      throw std::overflow_error("more than 2^64 factorizations");
}

class Counter {
 public:
  // Entries of the search below a node with matrix m (the node included).
  const Histogram &below(const polyphase_matrix &m, int type, int steps_left) {
    std::string key = search_key(m, type, steps_left);
    auto found = memo_.find(key);
    if (found != memo_.end()) return found->second;
    Histogram h{1};
    if (steps_left != 0) {
      factor_list *children = factor_extract_lifting_step(m, type);
      for (const factor_list *c = children; c != nullptr; c = c->next)
        add_shifted(h, below(c->P, type == 0 ? 3 : 0, steps_left - 1));
      factor_list_destroy(children);
    }
    return memo_.emplace(std::move(key), std::move(h)).first->second;
  }

 private:
  std::unordered_map<std::string, Histogram> memo_;
};

}  // namespace

Counts count_factorizations(const FilterPair &pair, int max_steps) {
  Matrix m = pair.polyphase();
  Counter counter;
  Histogram all{0};
  for (int type : {0, 3}) {
    const Histogram &h = counter.below(m.get(), type, max_steps < 0 ? -1 : max_steps);
    if (all.size() < h.size()) all.resize(h.size(), 0);
    for (std::size_t k = 0; k < h.size(); ++k) all[k] += h[k];
  }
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
