// Collecting the schemes of a search: every checked factorization finished
// to a lifting scheme, measured and kept once per distinct scheme (the best
// N, with pruning of the subtrees that cannot beat them), over the plan's
// parts on several threads.
#ifndef MORVAXIN_SCHEMES_COLLECT_HPP
#define MORVAXIN_SCHEMES_COLLECT_HPP

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/plan.hpp"
#include "engine/setup.hpp"
#include "morvaxin/schemes.hpp"
#include "reports/reporting.hpp"  // result_of
#include "schemes/finish.hpp"
#include "schemes/rank.hpp"
#include "schemes/step_measures.hpp"

namespace morvaxin::engine {

// "u" or "l" for the tree, then each node's place among its parent's children.
template <class A>
std::string address(const Path<A> &path) {
  std::string a = path.front()->children == StepKind::update ? "u" : "l";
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
struct Findings {
  // A pruning search's pruner compares with the shared threshold; another's never prunes.
  Findings(const A &ar, const SchemeOptions &so, SharedThreshold *shared, bool pruning)
      : store(ar, so.best, shared), pruner(ar, so.order, pruning ? shared : nullptr) {
    bound_by_best(so.best >= 0);
  }
  SchemeStore<A> store;
  Pruner<A> pruner;
  Tally tally;
  std::int64_t visited = 0;  // factorizations visited
  std::int64_t written = 0;  // of them numbered: checked, or every one visited in a pruning search
  std::int64_t formed = 0;
  std::int64_t not_written = 0;
  std::int64_t bounded_out = 0;  // schemes the bounds left out
  // What was left out: schemes that failed their check and nodes left
  // undecided, counted, and with best N also where they would rank (their
  // keys, or the bounds of the schemes below), those that rank after the
  // part's N-th kept scheme dropped: nothing after it can rank among the N
  // kept in the end.
  std::int64_t failed_count = 0, undecided_count = 0;
  std::vector<RankKey> failed, undecided;
  void note_failed(RankKey key) { note(failed_count, failed, std::move(key)); }
  void note_undecided(RankKey bound) { note(undecided_count, undecided, std::move(bound)); }

 private:
  void note(std::int64_t &count, std::vector<RankKey> &into, RankKey key) {
    ++count;
    if (!bounded_) return;
    into.push_back(std::move(key));
    if (store.full() && into.size() >= 2 * static_cast<std::size_t>(store.size()) + 1024)
      std::erase_if(into, [&](const RankKey &k) { return !may_rank_before(k, store.threshold()); });
  }
  bool bounded_ = false;

 public:
  void bound_by_best(bool on) { bounded_ = on; }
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
  std::int64_t failed_count = 0, undecided_count = 0;  // the parts' Findings'
  std::vector<RankKey> failed, undecided;
  Tally tally;
  bool complete = true;
  SchemeResult result;
};

template <class A>
std::vector<SchemeSource> Collected<A>::numbered_from(const Entry<A> &e) const {
  std::vector<SchemeSource> out;
  for (const FoundAt &s : e.from)
    out.push_back({pruning || s.numbered < 0 ? 0 : 1 + written_before[s.at.part] + s.numbered, s.path});
  return out;
}

template <class A>
class Collector {
 public:
  Collector(Setup<A> &s, const Options &options, const SchemeOptions &so,
            const ProgressCallback &progress)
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
    // A pruning search cuts its plan as for 4 to 8 threads whatever the
    // threads: fine enough to take its parts most promising first, and no
    // finer, since every part keeps up to N schemes until the parts are
    // merged (db20 --best 1000 held 104 MB on 15 threads cut for 15, 40 MB
    // cut for 8, and ran no faster).
    Run<A> cut = run;
    if (pruning) cut.threads = std::clamp(cut.threads, PRUNING_PLAN_THREADS, PRUNING_PLAN_MOST_THREADS);
    const Plan<A> plan(cut, &team);
    if (!pruning) return round(false, &team, &plan, in_order(plan.parts().size()));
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
  static constexpr unsigned PRUNING_PLAN_THREADS = 4, PRUNING_PLAN_MOST_THREADS = 8;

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
    const auto &items = plan.parts();
    Pruner<A> bounds(s_.ar, so_.order, nullptr);
    std::vector<std::pair<RankKey, std::size_t>> keyed;
    std::size_t j = 1;
    while (j <= so_.order.size() && so_.order[j - 1] == SchemeKey::symmetric) ++j;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const Path<A> path = plan.path_to(items[i].node);
      // An own entry's scheme is bounded by the steps above its last.
      if (!items[i].subtree) {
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
    std::vector<std::unique_ptr<Findings<A>>> parts;
    // Each part's search notes where it could not decide: the bound of the
    // schemes below such a node.
    const auto context_of = [this](Findings<A> &part) {
      SearchContext<A> context = s_.context;
      context.on_undecided = [&part](const Path<A> &at) { part.note_undecided(part.pruner.subtree_bound(at)); };
      return context;
    };
    if (plan == nullptr) {
      parts.push_back(std::make_unique<Findings<A>>(s_.ar, so_, &shared_, pruning));
      Findings<A> &part = *parts[0];
      auto visit = [&](const Path<A> &path, bool final) {
        return this->visit(part, 0, path, final, pruning, &c.complete);
      };
      search(context_of(part), s_.ar, s_.m, max_steps, visit, part.pruner);
    } else {
      const auto &items = plan->parts();
      for (std::size_t i = 0; i < items.size(); ++i) parts.push_back(std::make_unique<Findings<A>>(s_.ar, so_, &shared_, pruning));
      std::atomic<std::size_t> next{0};
      team->run([&] {
        for (std::size_t k; !so_.stop.stop_requested() && (k = next.fetch_add(1)) < items.size();) {
          const std::size_t i = order[k];
          Findings<A> &part = *parts[i];
          Path<A> path = plan->path_to(items[i].node);
          const auto index = static_cast<std::uint32_t>(i);
          auto visit = [&](const Path<A> &at, bool final) {
            return this->visit(part, index, at, final, pruning, nullptr);
          };
          if (items[i].subtree)
            search_subtree(context_of(part), s_.ar, path, max_steps, items[i].last, visit, part.pruner);
          else
            visit(static_cast<const Path<A> &>(path), items[i].last);
          part.store.shed();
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
      c.result.visited += part->visited;
      c.result.formed += part->formed;
      c.result.not_written += part->not_written;
      c.result.nodes_skipped += part->pruner.skipped;
      c.left_out += part->pruner.skipped + part->bounded_out;
      for (Entry<A> &e : part->store.take_ranked()) all.offer(std::move(e));
      c.failed_count += part->failed_count;
      c.undecided_count += part->undecided_count;
      c.failed.insert(c.failed.end(), std::make_move_iterator(part->failed.begin()),
                      std::make_move_iterator(part->failed.end()));
      c.undecided.insert(c.undecided.end(), std::make_move_iterator(part->undecided.begin()),
                         std::make_move_iterator(part->undecided.end()));
      part.reset();
    }
    if (so_.best < 0) c.result.distinct = all.size();
    c.result.pruning = pruning;
    c.ranked = all.take_ranked();
    c.result.kept = static_cast<std::int64_t>(c.ranked.size());
    for (const Entry<A> &e : c.ranked) c.result.complete += e.scheme.complete ? 1 : 0;
    // What was left out counts where it could rank among the schemes kept:
    // anywhere without best or while fewer than best were found, else up to
    // the last one kept.
    const bool all_count = so_.best < 0 || static_cast<std::int64_t>(c.ranked.size()) < so_.best;
    const auto counted = [&](std::int64_t count, const std::vector<RankKey> &keys) {
      if (all_count) return count;
      return static_cast<std::int64_t>(std::count_if(
          keys.begin(), keys.end(), [&](const RankKey &k) { return may_rank_before(k, c.ranked.back().key); }));
    };
    c.result.schemes_left_out = counted(c.failed_count, c.failed);
    c.result.subtrees_left_out = counted(c.undecided_count, c.undecided);
    return c;
  }

  // Forms the scheme of a factorization and offers it to the part's store.
  // A run that numbers factorizations checks each one first, as the report
  // does; a pruning run numbers none and leaves out, before the costly parts,
  // the schemes whose bounds already rank them after the store's worst.
  bool visit(Findings<A> &part, std::uint32_t index, const Path<A> &path, bool final, bool pruning, bool *complete) {
    if (so_.stop.stop_requested()) return false;
    if (final) return true;
    // A run that numbers factorizations checks each, as the report does; one
    // whose own written coefficients fail is not numbered, and its scheme,
    // checked on its own, is formed all the same, as a pruning run forms it.
    bool numbered = true;
    if (!pruning) {
      const Written w = s_.check(path, false);
      if (w.ok && options_.limit >= 0 && part.written >= options_.limit) {
        *complete = false;
        return false;
      }
      part.tally.count(w);
      numbered = w.ok;
    } else {
      if (options_.limit >= 0 && part.written >= options_.limit) {
        *complete = false;
        return false;
      }
      part.tally.count(Written{});
    }
    const FoundAt source{{index, part.visited++}, address(path), numbered ? part.written++ : -1};
    const std::int64_t seen = ++visited_;
    if (progress_ && std::this_thread::get_id() == main_) progress_(Progress{seen, -1});
    const Offered o = offer(path, part, pruning, so_.complete_only, source);
    part.formed += o == Offered::formed ? 1 : 0;
    part.bounded_out += o == Offered::bounded_out ? 1 : 0;
    part.not_written += o == Offered::not_written ? 1 : 0;
    return true;
  }

  // left_out: by complete_only or delay_free; bounded_out: by the bounds.
  enum class Offered { left_out, bounded_out, not_written, formed };

  // Offers the scheme of the path's factorization to the store; with bounds,
  // first leaves out what they show cannot rank before the store's worst.
  // A scheme that fails its check is noted with its key.
  Offered offer(const Path<A> &path, Findings<A> &part, bool bounds, bool complete_only, const FoundAt &source) {
    Pruner<A> &pruner = part.pruner;
    SchemeStore<A> &store = part.store;
    if (bounds && !pruner.own_may(path)) return Offered::bounded_out;
    SchemeIn<A> scheme = finish(s_.ar, path, det_);
    if (complete_only && !scheme.complete) return Offered::left_out;
    if (so_.delay_free && (scheme.low_delay != 0 || scheme.high_delay != 0)) return Offered::left_out;
    const LiftingScheme doubles = lifting_scheme_of(scheme);
    const bool symmetric = symmetric_scheme(s_.ar, scheme);
    if (bounds && !pruner.scheme_may(scheme.complete, measure_steps(doubles, symmetric))) return Offered::bounded_out;
    Entry<A> e;
    e.measures = scheme.complete ? measure(doubles, symmetric) : measure_steps(doubles, symmetric);
    if (scheme.complete && so_.extension) so_.extension->measure(doubles, e.measures);
    e.key = rank_key(scheme.complete, e.measures, so_.order);
    scheme.written = check_scheme(s_.ar, scheme, [this](const Path<A> &p) { return s_.check(p); });
    if (!scheme.written.ok) {
      part.note_failed(std::move(e.key));
      return Offered::not_written;
    }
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
  const ProgressCallback &progress_;
  const Laurent<A> det_;
  SharedThreshold shared_;
  std::atomic<std::int64_t> visited_{0};
  const std::thread::id main_ = std::this_thread::get_id();
};

template <class A>
Collected<A> collect(Setup<A> &s, const Options &options, const SchemeOptions &so,
                     const ProgressCallback &progress) {
  Collected<A> c = Collector<A>(s, options, so, progress).run();
  c.result.report = result_of(s, c.complete, c.tally);
  return c;
}

}  // namespace morvaxin::engine

#endif
