// The scheme view of a search: every checked factorization finished to a
// lifting scheme, measured and kept once per distinct scheme (the best N
// with pruning of the subtrees that cannot beat them), then written as
// lifting tables or JSON lines, or handed out as values.
#include <atomic>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <thread>

#include "engine/format.hpp"
#include "schemes/rank.hpp"
#include "reports/render.hpp"
#include "reports/reporting.hpp"
#include "schemes/finish.hpp"
#include "engine/setup.hpp"
#include "morvaxin.h"
#include "morvaxin/schemes.hpp"

namespace morvaxin::engine {

namespace {

// "u" or "l" for the tree, then each node's place among its parent's children.
template <class A>
std::string address(const Path<A> &path) {
  std::string a = path.front()->children == StepKind::upper ? "u" : "l";
  for (std::size_t k = 1; k < path.size(); ++k) {
    a += '.';
    a += std::to_string(path[k]->ordinal);
  }
  return a;
}

// The determinant of the polyphase matrix as the finishing divides by it, at
// the first precision that decides it; zero when none does.
template <class A>
Laurent<A> determinant_of(const Setup<A> &s) {
  try {
    return determinant(s.ar, s.m);
  } catch (const Undecided &) {
  }
  for (std::optional<A> at = s.context.finer(s.ar); at; at = s.context.finer(*at)) {
    try {
      return determinant(*at, s.context.matrix_at(*at));
    } catch (const Undecided &) {
    }
  }
  return {};
}

// One part of a search (a subtree of the plan, or a node's own entry, or the
// whole search on one thread) and what was found in it.
template <class A>
struct Part {
  // A pruning part's pruner compares with the shared threshold; another's never prunes.
  Part(const A &ar, const SchemeOptions &so, SharedThreshold *shared, bool pruning)
      : store(ar, so.best, shared), pruner(ar, so.order, pruning ? shared : nullptr) {}
  SchemeStore<A> store;
  Pruner<A> pruner;
  Tally tally;
  std::int64_t written = 0;  // checked factorizations
  std::int64_t formed = 0;
  std::int64_t not_written = 0;
  std::int64_t bounded_out = 0;  // schemes the bounds left out
};

template <class A>
struct Collected {
  std::vector<Entry<A>> ranked;
  std::vector<SchemeSource> numbered_from(const Entry<A> &e) const;
  std::vector<std::int64_t> written_before;  // per part: the factorizations the parts before it wrote
  // A pruning search skips subtrees, where depending on the threads, and
  // checks no factorization on its own: every source is then named by its
  // path alone, the same way whatever the threads.
  bool pruning = false;
  std::int64_t left_out = 0;  // schemes and subtrees the bounds left out
  Tally tally;
  bool complete = true;
  SchemeResult result;
};

template <class A>
std::vector<SchemeSource> Collected<A>::numbered_from(const Entry<A> &e) const {
  std::vector<SchemeSource> out;
  for (const Source &s : e.from) {
    out.push_back({pruning ? 0 : 1 + written_before[s.at.part] + s.at.local, s.path});
  }
  return out;
}

template <class A>
class Collector {
 public:
  Collector(Setup<A> &s, const Options &options, const SchemeOptions &so,
            const std::function<void(std::int64_t)> &progress)
      : s_(s), options_(options), so_(so), progress_(progress), det_(determinant_of(s)) {}

  // With pruning: searches at a guessed threshold on the order's first key
  // with a bound (after symmetric), from the lowest bound of the plan's
  // subtrees up, each a little looser, until one finds N schemes within its
  // guess or leaves nothing out. A search pruned at a strict threshold is far
  // smaller than one that starts from whatever it finds first, and a guess
  // that proves true gives exactly the result of the search at the real
  // threshold: every scheme left out ranks after the N found.
  Collected<A> run() {
    const Run<A> run = make_run(s_, options_);
    const bool pruning = so_.best > 0 && so_.prune;
    if (run.limit >= 0 || (run.threads <= 1 && !pruning)) return round(false, nullptr, nullptr, {});
    ThreadTeam team(run.threads - 1);
    // A pruning search cuts its plan finer whatever the threads, to take its
    // parts most promising first.
    Run<A> cut = run;
    if (pruning) cut.threads = std::max(cut.threads, PRUNING_PLAN_THREADS);
    const Plan<A> plan(cut, &team);
    if (!pruning) return round(false, &team, &plan, in_order(plan.items().size()));
    double lowest = std::numeric_limits<double>::infinity();
    const std::vector<std::size_t> order = best_first(plan, lowest);
    std::size_t j = 0;
    while (j < so_.order.size() && so_.order[j] == SchemeKey::symmetric) ++j;
    SchemeResult spent;
    spent.searches = 0;
    if (j < so_.order.size() && so_.order[j] != SchemeKey::noise && !is_dyadic_key(so_.order[j]) && lowest > 0 &&
        std::isfinite(lowest)) {
      double value = lowest;
      for (int k = 0; k < GUESSES; ++k, value *= GUESS_STEP) {
        RankKey guess(so_.order.size() + 1, std::numeric_limits<double>::infinity());
        guess[0] = 0;
        for (std::size_t i = 0; i < j; ++i) guess[i + 1] = 1;
        guess[j + 1] = value;
        // Past a real threshold a guess prunes no more than it does.
        const RankKey real = shared_.real();
        if (!real.empty() && !(guess < real)) break;
        shared_.guess(guess);
        Collected<A> c = round(true, &team, &plan, order);
        if (c.result.stopped) return c;
        const bool full = static_cast<std::int64_t>(c.ranked.size()) == so_.best;
        if ((full && !(guess < c.ranked.back().key)) || c.left_out == 0) {
          shared_.guess({});
          c.result = with_spent(c.result, spent);
          return c;
        }
        // A search that falls short still finds real schemes, often N just
        // above its guess, whose threshold may end the guessing sooner.
        if (full) shared_.offer(c.ranked.back().key);
        add_spent(spent, c.result);
      }
      shared_.guess({});
    }
    Collected<A> c = round(true, &team, &plan, order);
    c.result = with_spent(c.result, spent);
    return c;
  }

 private:
  // The guesses: from the lowest bound of the plan's subtrees up by
  // GUESS_STEP, at most GUESSES of them; each is a search, quick while the
  // guess is low.
  static constexpr int GUESSES = 60;
  static constexpr double GUESS_STEP = 1.4142135623730951;
  static constexpr unsigned PRUNING_PLAN_THREADS = 4;

  // What the searches before the last did, added to the last's.
  static void add_spent(SchemeResult &spent, const SchemeResult &r) {
    spent.report.written += r.report.written;
    spent.formed += r.formed;
    spent.not_written += r.not_written;
    spent.nodes_skipped += r.nodes_skipped;
    ++spent.searches;
  }
  static SchemeResult with_spent(SchemeResult r, const SchemeResult &spent) {
    r.report.written += spent.report.written;
    r.formed += spent.formed;
    r.not_written += spent.not_written;
    r.nodes_skipped += spent.nodes_skipped;
    r.searches += spent.searches;
    return r;
  }

  static std::vector<std::size_t> in_order(std::size_t n) {
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    return order;
  }

  // The plan's items, a node's own entry first, then the subtrees by the
  // bounds of their schemes: a search pruned against what it has found so
  // far finds the best schemes soonest this way, whichever order the report
  // has them in.
  // lowest gets the least positive bound of the order's first key after
  // symmetric over the subtrees.
  std::vector<std::size_t> best_first(const Plan<A> &plan, double &lowest) const {
    const auto &items = plan.items();
    Pruner<A> bounds(s_.ar, so_.order, nullptr);
    std::vector<std::pair<RankKey, std::size_t>> keyed;
    std::size_t j = 1;
    while (j <= so_.order.size() && so_.order[j - 1] == SchemeKey::symmetric) ++j;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const Path<A> path = plan.path_to(items[i].node);
      // An own entry's scheme is bounded by the steps above its last.
      if (!items[i].task) {
        keyed.emplace_back(RankKey{}, i);
        continue;
      }
      RankKey key = bounds.subtree_bound(path);
      if (j < key.size() && key[j] > 0) lowest = std::min(lowest, key[j]);
      keyed.emplace_back(std::move(key), i);
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto &x, const auto &y) { return x.first < y.first; });
    std::vector<std::size_t> order;
    for (const auto &k : keyed) order.push_back(k.second);
    return order;
  }

  // One search, on this thread in report order without a plan, or over the
  // plan's items in the given order on the team: its parts' schemes gathered
  // in rank order.
  Collected<A> round(bool pruning, ThreadTeam *team, const Plan<A> *plan, const std::vector<std::size_t> &order) {
    Collected<A> c;
    c.pruning = pruning;
    const int max_steps = options_.max_steps;
    std::vector<std::unique_ptr<Part<A>>> parts;
    if (plan == nullptr) {
      parts.push_back(std::make_unique<Part<A>>(s_.ar, so_, &shared_, pruning));
      Part<A> &part = *parts[0];
      auto visit = [&](const Path<A> &path, bool final) {
        return this->visit(part, 0, path, final, pruning, &c.complete);
      };
      search(s_.context, s_.ar, s_.m, max_steps, visit, part.pruner);
    } else {
      const auto &items = plan->items();
      for (std::size_t i = 0; i < items.size(); ++i) parts.push_back(std::make_unique<Part<A>>(s_.ar, so_, &shared_, pruning));
      std::atomic<std::size_t> next{0};
      team->run([&] {
        for (std::size_t k; !so_.stop.stop_requested() && (k = next.fetch_add(1)) < items.size();) {
          const std::size_t i = order[k];
          Part<A> &part = *parts[i];
          Path<A> path = plan->path_to(items[i].node);
          const auto index = static_cast<std::uint32_t>(i);
          auto visit = [&](const Path<A> &at, bool final) {
            return this->visit(part, index, at, final, pruning, nullptr);
          };
          if (items[i].task)
            search_subtree(s_.context, s_.ar, path, max_steps, items[i].last, visit, part.pruner);
          else
            visit(static_cast<const Path<A> &>(path), items[i].last);
        }
      });
    }
    // A stopped search hands out nothing, so its parts need no merging.
    if (so_.stop.stop_requested()) {
      c.result.stopped = true;
      c.complete = false;
      return c;
    }
    // The parts' schemes in report order into one store: an earlier copy of a
    // scheme is met first, and what a part dropped no other part keeps.
    SchemeStore<A> all(s_.ar, so_.best, nullptr);
    std::int64_t written = 0;
    for (auto &part : parts) {
      c.written_before.push_back(written);
      written += part->written;
      c.tally.add(part->tally);
      c.result.formed += part->formed;
      c.result.not_written += part->not_written;
      c.result.nodes_skipped += part->pruner.skipped;
      c.left_out += part->pruner.skipped + part->bounded_out;
      for (Entry<A> &e : part->store.take_ranked()) all.offer(std::move(e));
      part.reset();
    }
    if (so_.best < 0) c.result.distinct = all.size();
    c.result.pruning = pruning;
    c.ranked = all.take_ranked();
    c.result.kept = static_cast<std::int64_t>(c.ranked.size());
    for (const Entry<A> &e : c.ranked) c.result.complete += e.scheme.complete ? 1 : 0;
    return c;
  }

  // Forms the scheme of a factorization and offers it to the part's store.
  // A run that numbers factorizations checks each one first, as the report
  // does; a pruning run numbers none and leaves out, before the costly parts,
  // the schemes whose bounds already rank them after the store's worst.
  bool visit(Part<A> &part, std::uint32_t index, const Path<A> &path, bool final, bool pruning, bool *complete) {
    if (so_.stop.stop_requested()) return false;
    if (final) return true;
    if (!pruning) {
      const Written w = s_.check(path);
      if (w.ok && options_.limit >= 0 && part.written >= options_.limit) {
        *complete = false;
        return false;
      }
      part.tally.count(w);
      if (!w.ok) return true;
    } else {
      if (options_.limit >= 0 && part.written >= options_.limit) {
        *complete = false;
        return false;
      }
      part.tally.count(Written{});
    }
    const std::int64_t local = part.written++;
    const std::int64_t seen = ++visited_;
    if (progress_ && std::this_thread::get_id() == main_) progress_(seen);
    const Source source{{index, local}, address(path)};
    const Offered o = offer(path, part.store, part.pruner, pruning, so_.complete_only, source);
    part.formed += o == Offered::formed ? 1 : 0;
    part.bounded_out += o == Offered::bounded_out ? 1 : 0;
    part.not_written += o == Offered::not_written ? 1 : 0;
    return true;
  }

  // left_out: by complete_only or delay_free; bounded_out: by the bounds.
  enum class Offered { left_out, bounded_out, not_written, formed };

  // Offers the scheme of the path's factorization to the store; with bounds,
  // first leaves out what they show cannot rank before the store's worst.
  Offered offer(const Path<A> &path, SchemeStore<A> &store, Pruner<A> &pruner, bool bounds, bool complete_only,
                const Source &source) {
    if (bounds && !pruner.own_may(path)) return Offered::bounded_out;
    SchemeIn<A> scheme = finish(s_.ar, path, det_);
    if (complete_only && !scheme.complete) return Offered::left_out;
    if (so_.delay_free && (scheme.low_delay != 0 || scheme.high_delay != 0)) return Offered::left_out;
    const LiftingScheme doubles = lifting_scheme_of(scheme);
    const bool symmetric = symmetric_scheme(s_.ar, scheme);
    if (bounds && !pruner.scheme_may(scheme.complete, measure_steps(doubles, symmetric))) return Offered::bounded_out;
    scheme.written = check_scheme(s_.ar, scheme, [this](const Path<A> &p) { return s_.check(p); });
    if (!scheme.written.ok) return Offered::not_written;
    Entry<A> e;
    e.measures = scheme.complete ? measure(doubles, symmetric) : measure_steps(doubles, symmetric);
    if (scheme.complete && so_.extension) so_.extension->measure(doubles, e.measures);
    e.key = rank_key(scheme.complete, e.measures, so_.order);
    e.first = source.at;
    e.from.push_back(source);
    e.hash = scheme_hash(scheme);
    e.scheme = std::move(scheme);
    store.offer(std::move(e));
    return Offered::formed;
  }

  Setup<A> &s_;
  const Options &options_;
  const SchemeOptions &so_;
  const std::function<void(std::int64_t)> &progress_;
  const Laurent<A> det_;
  SharedThreshold shared_;
  std::atomic<std::int64_t> visited_{0};
  const std::thread::id main_ = std::this_thread::get_id();
};

template <class A>
Collected<A> collect(Setup<A> &s, const Options &options, const SchemeOptions &so,
                     const std::function<void(std::int64_t)> &progress) {
  Collected<A> c = Collector<A>(s, options, so, progress).run();
  c.result.report = result_of(s, c.complete, c.tally);
  return c;
}

// ---------------------------------------------------------------- writing

void put_measure(std::string &out, double x) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", x);
  out += text;
}

void put_json_measure(std::string &out, double x) {
  if (std::isfinite(x))
    put_shortest(out, x);
  else
    put(out, "null");
}

// A scheme's polynomial as text at full precision: legacy doubles as the
// shortest decimals that read back, not with the six decimals of its report.
template <class A>
void put_full_text(std::string &out, const Laurent<A> &p, int digits) {
  if constexpr (A::legacy_rounding) {
    Laurent<FloatArith> f;
    f.low = p.low;
    f.c = p.c;
    put_text(out, f);
  } else {
    put_text(out, p, digits);
  }
}

template <class A>
void put_full_text(std::string &out, const Matrix<A> &m, int digits) {
  if constexpr (A::legacy_rounding) {
    Matrix<FloatArith> f;
    for (std::size_t e = 0; e < 4; ++e) {
      f[e].low = m[e].low;
      f[e].c = m[e].c;
    }
    put_text(out, f);
  } else {
    put_text(out, m, digits);
  }
}

template <class A>
void put_number_text(std::string &out, const typename A::Number &x, int digits) {
  Laurent<A> p;
  p.c.push_back(x);
  const std::size_t before = out.size();
  put_full_text(out, p, digits);
  if (out.size() == before) out += '0';
}

void put_sources_text(std::string &out, const std::vector<SchemeSource> &from) {
  for (std::size_t k = 0; k < from.size(); ++k) {
    if (k > 0) put(out, ", ");
    if (from[k].number > 0)
      put_int(out, from[k].number);
    else
      out += from[k].path;
  }
}

void put_sources_json(std::string &out, const std::vector<SchemeSource> &from) {
  out += '[';
  for (std::size_t k = 0; k < from.size(); ++k) {
    if (k > 0) put(out, ", ");
    if (from[k].number > 0) {
      put_int(out, from[k].number);
    } else {
      out += '"';
      out += from[k].path;
      out += '"';
    }
  }
  out += ']';
}

template <class A>
void put_scheme_table(std::string &out, std::int64_t rank, const Entry<A> &e, const std::vector<SchemeSource> &from) {
  const SchemeIn<A> &s = e.scheme;
  const int digits = s.written.digits;
  put(out, "\n*** scheme ");
  put_int(out, rank);
  put(out, s.complete ? " (complete), from factorization" : " (incomplete: no monomial entry to finish on), from factorization");
  put(out, from.size() == 1 ? " " : "s ");
  put_sources_text(out, from);
  put(out, ":\n  step  kind     polynomial\n");
  for (std::size_t k = 0; k < s.steps.size(); ++k) {
    char head[48];
    std::snprintf(head, sizeof head, "  %4zu  %-7s  ", k + 1, s.steps[k].kind == StepKind::upper ? "update" : "predict");
    out += head;
    put_full_text(out, s.steps[k].poly, digits);
    out += '\n';
  }
  const SchemeMeasures &m = e.measures;
  if (s.complete) {
    put(out, "  K1 = ");
    put_number_text<A>(out, s.k1, digits);
    put(out, ", low delay ");
    put_int(out, s.low_delay);
    put(out, "\n  K2 = ");
    put_number_text<A>(out, s.k2, digits);
    put(out, ", high delay ");
    put_int(out, s.high_delay);
    out += '\n';
  } else {
    put(out, "  remaining ");
    put_full_text(out, s.remaining, digits);
  }
  put(out, "  steps ");
  put_int(out, m.steps);
  put(out, ", taps ");
  put_int(out, m.taps);
  put(out, ", max-coeff ");
  put_measure(out, m.max_coeff);
  put(out, m.symmetric ? ", symmetric yes" : ", symmetric no");
  if (s.complete) {
    put(out, ", condition ");
    put_measure(out, m.condition);
    put(out, ", noise ");
    put_measure(out, m.noise);
    put(out, ", growth (bits) ");
    put_measure(out, m.growth);
  }
  out += '\n';
}

// A written coefficient: its text where the double is not all of it, else the double.
void put_coefficient_json(std::string &out, const Coefficient &c) {
  if (c.text.empty()) {
    put_shortest(out, c.value);
    return;
  }
  out += '"';
  out += c.text;
  out += '"';
}

bool is_written_zero(const Coefficient &c) { return c.value == 0 && (c.text.empty() || c.text == "0"); }

// [[power, coefficient], ...] for the non-zero coefficients.
void put_terms_json(std::string &out, const Polynomial &p) {
  out += '[';
  bool first = true;
  for (std::size_t k = 0; k < p.coefficients.size(); ++k) {
    if (is_written_zero(p.coefficients[k])) continue;
    put(out, first ? "[" : ", [");
    first = false;
    put_int(out, p.first + static_cast<int>(k));
    put(out, ", ");
    put_coefficient_json(out, p.coefficients[k]);
    out += ']';
  }
  out += ']';
}

// One JSON line of the scheme view; the bound only where the arithmetic bounds.
void put_scheme_json(std::string &out, const Scheme &s, const char *numerics, bool bounded) {
  put(out, "{\"scheme\": ");
  put_int(out, s.rank);
  put(out, ", \"from\": ");
  put_sources_json(out, s.from);
  put(out, s.complete ? ", \"complete\": true" : ", \"complete\": false");
  put(out, ", \"numerics\": \"");
  put(out, numerics);
  put(out, "\", \"steps\": [");
  for (std::size_t k = 0; k < s.steps.size(); ++k) {
    put(out, k > 0 ? ", " : "");
    put(out, s.steps[k].kind == LiftKind::update ? "{\"kind\": \"update\", " : "{\"kind\": \"predict\", ");
    put(out, "\"first\": ");
    put_int(out, s.steps[k].poly.first);
    put(out, ", \"taps\": [");
    for (std::size_t j = 0; j < s.steps[k].poly.coefficients.size(); ++j) {
      if (j > 0) put(out, ", ");
      put_coefficient_json(out, s.steps[k].poly.coefficients[j]);
    }
    put(out, "]}");
  }
  out += ']';
  if (s.complete) {
    put(out, ", \"k1\": ");
    put_coefficient_json(out, s.k1);
    put(out, ", \"k2\": ");
    put_coefficient_json(out, s.k2);
    put(out, ", \"delay\": [");
    put_int(out, s.low_delay);
    put(out, ", ");
    put_int(out, s.high_delay);
    out += ']';
  } else {
    put(out, ", \"remaining\": [[");
    put_terms_json(out, s.remaining[0]);
    put(out, ", ");
    put_terms_json(out, s.remaining[1]);
    put(out, "], [");
    put_terms_json(out, s.remaining[2]);
    put(out, ", ");
    put_terms_json(out, s.remaining[3]);
    put(out, "]]");
  }
  const SchemeMeasures &m = s.measures;
  put(out, ", \"measures\": {\"steps\": ");
  put_int(out, m.steps);
  put(out, ", \"taps\": ");
  put_int(out, m.taps);
  put(out, ", \"max-coeff\": ");
  put_json_measure(out, m.max_coeff);
  put(out, m.symmetric ? ", \"symmetric\": true" : ", \"symmetric\": false");
  put(out, ", \"condition\": ");
  put_json_measure(out, m.condition);
  put(out, ", \"noise\": ");
  put_json_measure(out, m.noise);
  put(out, ", \"growth\": ");
  put_json_measure(out, m.growth);
  // A quantization's keys, when it measured them.
  const std::pair<const char *, double> dyadic[] = {
      {"moments", m.moments}, {"deviation", m.deviation}, {"adders", m.adders}, {"widths", m.widths}};
  for (const auto &[name, value] : dyadic)
    if (std::isfinite(value)) {
      put(out, ", \"");
      put(out, name);
      put(out, "\": ");
      put_json_measure(out, value);
    }
  put(out, "}");
  if (bounded) {
    put(out, ", \"bound\": ");
    put_shortest(out, s.bound);
  }
  out += '}';
}

std::string order_text(const SchemeOptions &so) {
  std::string t;
  for (SchemeKey k : so.order) t += std::string(t.empty() ? "" : ", ") + scheme_key_name(k);
  return t;
}

template <class A>
Scheme scheme_value(std::int64_t rank, const Entry<A> &e, std::vector<SchemeSource> from) {
  const SchemeIn<A> &s = e.scheme;
  const int digits = s.written.digits;
  Scheme v;
  v.rank = rank;
  v.from = std::move(from);
  v.complete = s.complete;
  for (const auto &step : s.steps) v.steps.push_back({lift_kind(step.kind), polynomial_of(step.poly, digits)});
  if (s.complete) {
    v.k1 = coefficient_of<A>(s.k1, digits);
    v.k2 = coefficient_of<A>(s.k2, digits);
    v.low_delay = s.low_delay;
    v.high_delay = s.high_delay;
  } else {
    for (std::size_t k = 0; k < 4; ++k) v.remaining[k] = polynomial_of(s.remaining[k], digits);
  }
  v.measures = e.measures;
  v.bound = s.written.bound;
  return v;
}

template <class A>
SchemeResult scheme_report(Setup<A> &s, const Options &options, const SchemeOptions &so, SchemeFormat format,
                           Sink &out, const std::function<void(std::int64_t)> &progress) {
  const Collected<A> c = collect(s, options, so, progress);
  const SchemeResult &r = c.result;
  constexpr std::size_t SEND_AT = std::size_t{1} << 20;
  std::string t;
  if (format == SchemeFormat::table) {
    t = std::string("*** ") + MORVAXIN_TITLE + "\n\n";
    t += "*** h(z) = [" + text_of(s.h) + "]\n";
    t += "*** g(z) = [" + text_of(s.g) + "]\n\n";
    t += "*** determinant = [" + text_of(determinant(s.ar, s.m)) + "]\n\n";
    t += "*** schemes in the order " + order_text(so);
    if (so.best >= 0) t += "; the best " + std::to_string(so.best);
    if (so.complete_only) t += "; complete only";
    if (so.delay_free) t += "; without delays";
    t += "\n*** " + std::to_string(r.report.written) + " factorizations, " + std::to_string(r.formed) +
         " schemes formed";
    if (r.distinct > 0 || so.best < 0) t += ", " + std::to_string(r.distinct) + " distinct";
    t += "; " + std::to_string(r.kept) + " written, " + std::to_string(r.complete) + " of them complete\n";
    if (r.searches > 1)
      t += "*** " + std::to_string(r.searches) + " searches, the first " + std::to_string(r.searches - 1) +
           " pruned at guessed thresholds that proved too strict; the counts are of all of them\n";
    if (r.pruning)
      t += "*** pruning: " +
           (r.nodes_skipped == 0 ? std::string("no subtree could be skipped")
                                 : "the subtrees below " + std::to_string(r.nodes_skipped) + " nodes not searched") +
           "; factorizations are named by their path (u or l for the tree whose first step "
           "is upper or lower, then each node's place among its parent's children), their numbers depending on "
           "what was skipped\n";
    if (r.not_written > 0)
      t += "*** not written: " + std::to_string(r.not_written) +
           " schemes whose written coefficients could not be shown to multiply back to the polyphase matrix\n";
  }
  std::int64_t rank = 0;
  for (const Entry<A> &e : c.ranked) {
    const std::vector<SchemeSource> from = c.numbered_from(e);
    if (format == SchemeFormat::table) {
      put_scheme_table(t, ++rank, e, from);
      if (so.extension && e.scheme.complete) t += so.extension->table_lines(to_lifting_scheme(scheme_value(rank, e, from)));
    } else {
      const Scheme value = scheme_value(++rank, e, from);
      put_scheme_json(t, value, A::name, !A::legacy_rounding);
      if (so.extension && e.scheme.complete) {
        // The quantization as one more member of the line's object.
        t.pop_back();
        t += ", \"dyadic\": " + so.extension->json_value(to_lifting_scheme(value)) + "}";
      }
      t += '\n';
    }
    if (t.size() >= SEND_AT) {
      out.write(t);
      t.clear();
    }
  }
  if (format == SchemeFormat::table) {
    t += text_notes(r.report, options);
    if (r.report.complete) t += "\n*** Done.\n";
  }
  out.write(t);
  out.flush();
  return r;
}

}  // namespace

}  // namespace morvaxin::engine

namespace morvaxin {

using namespace engine;

SchemeResult find_schemes(const Pair &pair, const Options &options, const SchemeOptions &scheme_options,
                          const std::function<void(const Scheme &)> &visit) {
  return with_arithmetic(pair, options, [&](auto &s) {
    const auto c = collect(s, options, scheme_options, {});
    if (c.result.stopped) return c.result;
    std::int64_t rank = 0;
    for (const auto &e : c.ranked) visit(scheme_value(++rank, e, c.numbered_from(e)));
    return c.result;
  });
}

SchemeResult write_scheme_report(const Pair &pair, const Options &options, const SchemeOptions &scheme_options,
                                 SchemeFormat format, Sink &out, const std::function<void(std::int64_t)> &progress) {
  return with_arithmetic(pair, options,
                         [&](auto &s) { return scheme_report(s, options, scheme_options, format, out, progress); });
}

std::string scheme_json(const Scheme &s, Numerics numerics) {
  if (numerics == Numerics::automatic) throw std::invalid_argument("scheme_json: the arithmetic the scheme was found in");
  std::string out;
  put_scheme_json(out, s, numerics_name(numerics), numerics != Numerics::legacy);
  return out;
}

LiftingScheme to_lifting_scheme(const Scheme &s) {
  if (!s.complete) throw std::invalid_argument("an incomplete scheme has no lifting form: its remaining matrix is not diagonal");
  const auto labelled = [](const Coefficient &c) { return c.text; };
  LiftingScheme out;
  for (const SchemeStep &step : s.steps) {
    LiftingStep l{step.kind, {step.poly.first, {}}, {}};
    bool any = false;
    for (const Coefficient &c : step.poly.coefficients) {
      l.poly.taps.push_back(c.value);
      l.labels.push_back(labelled(c));
      any = any || !c.text.empty();
    }
    if (!any) l.labels.clear();
    out.steps.push_back(std::move(l));
  }
  out.k1 = s.k1.value;
  out.k2 = s.k2.value;
  out.k1_label = s.k1.text;
  out.k2_label = s.k2.text;
  out.low_delay = s.low_delay;
  out.high_delay = s.high_delay;
  return out;
}

}  // namespace morvaxin

namespace morvaxin {

Scheme chosen_scheme(const Pair &pair, const Options &options, SchemeOptions scheme_options, std::int64_t k) {
  if (k < 1) throw InputError("a scheme is chosen by its rank, from 1");
  scheme_options.best = k;
  scheme_options.complete_only = true;
  std::vector<Scheme> kept;
  const SchemeResult r = find_schemes(pair, options, scheme_options, [&](const Scheme &s) { kept.push_back(s); });
  if (r.stopped) throw SearchStopped("the search for a scheme was stopped");
  if (static_cast<std::int64_t>(kept.size()) < k)
    throw InputError("the pair has " + std::to_string(kept.size()) + " complete scheme" +
                     (kept.size() == 1 ? "" : "s") + ", not " + std::to_string(k));
  return kept[static_cast<std::size_t>(k - 1)];
}

}  // namespace morvaxin
