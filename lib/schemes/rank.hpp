// Ranking schemes: their keys in an order, a store that keeps each distinct
// scheme once (all of them, or the best N in memory bounded by N), and the
// predicate that skips the subtrees of a search whose every scheme would rank
// below the N-th best found so far.
#ifndef MORVAXIN_SCHEMES_RANK_HPP
#define MORVAXIN_SCHEMES_RANK_HPP

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <list>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "schemes/step_measures.hpp"
#include "morvaxin/measures.hpp"
#include "schemes/finish.hpp"

namespace morvaxin::engine {

// Where a factorization stands in the report: the part of the search it was
// found in (parts in report order) and the factorizations visited in that
// part before it.
struct Position {
  std::uint32_t part = 0;
  std::int64_t local = 0;
  friend bool operator<(const Position &x, const Position &y) {
    return x.part != y.part ? x.part < y.part : x.local < y.local;
  }
};

// A factorization a scheme came from: where in the search, and its path
// (SchemeSource, once numbered).
struct FoundAt {
  Position at;
  std::string path;
  std::int64_t numbered = -1;  // the factorizations its part numbered before it, or -1: not numbered
};

// The values a scheme is ranked by: an incomplete scheme after every complete
// one, then the keys of the order.
using RankKey = std::vector<double>;

inline RankKey rank_key(bool complete, const SchemeMeasures &m, const std::vector<SchemeKey> &order) {
  RankKey k{complete ? 0.0 : 1.0};
  for (SchemeKey key : order) k.push_back(key_value(m, key));
  return k;
}

template <class A>
struct Entry {
  SchemeIn<A> scheme;
  SchemeMeasures measures;
  RankKey key;
  Position first;  // where it was first found
  std::vector<FoundAt> from;
  std::size_t hash = 0;
};

template <class A>
bool ranks_before(const Entry<A> &x, const Entry<A> &y) {
  if (x.key != y.key) return x.key < y.key;
  return x.first < y.first;
}

// The threshold the pruning of a search compares with, shared by its threads:
// the stricter of the best real one (N distinct schemes found rank at or
// before it) and a guess, which a search may try first and must then show
// to have been no stricter than the real one it ends with.
class SharedThreshold {
 public:
  // Takes a real threshold when it is stricter than the last.
  void offer(const RankKey &key) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!real_.empty() && !(key < real_)) return;
    real_ = key;
    changed();
  }
  // Replaces the guess; an empty key drops it.
  void guess(const RankKey &key) {
    std::lock_guard<std::mutex> hold(lock_);
    guess_ = key;
    changed();
  }
  RankKey real() const {
    std::lock_guard<std::mutex> hold(lock_);
    return real_;
  }
  // Copies the threshold into out when it changed since `seen`; false while there is none.
  bool read(std::uint64_t &seen, RankKey &out) const {
    const std::uint64_t v = version_.load(std::memory_order_acquire);
    if (v != seen) {
      std::lock_guard<std::mutex> hold(lock_);
      out = real_.empty() || (!guess_.empty() && guess_ < real_) ? guess_ : real_;
      seen = version_.load(std::memory_order_relaxed);
    }
    return !out.empty();
  }
  // The same for the real threshold alone.
  bool read_real(std::uint64_t &seen, RankKey &out) const {
    const std::uint64_t v = version_.load(std::memory_order_acquire);
    if (v != seen) {
      std::lock_guard<std::mutex> hold(lock_);
      out = real_;
      seen = version_.load(std::memory_order_relaxed);
    }
    return !out.empty();
  }

 private:
  void changed() { version_.fetch_add(1, std::memory_order_release); }
  mutable std::mutex lock_;
  std::atomic<std::uint64_t> version_{0};
  RankKey real_, guess_;
};

// Distinct schemes, each with every factorization it came from: all of them,
// or the best `best` of them when best >= 0. A scheme once dropped from a
// full store ranks after `best` others for good, so its later copies are
// dropped too and the kept schemes' sources are complete. So does a scheme
// whose key exceeds the shared real threshold (`best` distinct schemes found
// anywhere rank at or before it): a part's store keeps none of them, and
// sheds those it kept once the threshold passes them, so that the parts of a
// search together hold about `best` schemes, not `best` each.
template <class A>
class SchemeStore {
 public:
  SchemeStore(const A &ar, std::int64_t best, SharedThreshold *shared) : ar_(ar), best_(best), shared_(shared) {}
  SchemeStore(const SchemeStore &) = delete;
  SchemeStore &operator=(const SchemeStore &) = delete;

  void offer(Entry<A> &&e) {
    const auto range = index_.equal_range(e.hash);
    for (auto i = range.first; i != range.second; ++i) {
      Entry<A> &kept = *i->second;
      if (!same_scheme(ar_, kept.scheme, e.scheme)) continue;
      if (e.first < kept.first) {
        order_.erase(i->second);
        kept.first = e.first;
        order_.insert(i->second);
      }
      kept.from.insert(kept.from.end(), std::make_move_iterator(e.from.begin()), std::make_move_iterator(e.from.end()));
      return;
    }
    if (beyond_shared(e.key)) return;
    if (best_ >= 0 && size() >= best_) {
      if (best_ == 0 || !ranks_before(e, **order_.rbegin())) return;
    }
    entries_.push_back(std::move(e));
    const auto it = std::prev(entries_.end());
    if (!order_.insert(it).second) {
      entries_.pop_back();
      throw std::logic_error("two schemes offered from the same place of a search");
    }
    index_.emplace(it->hash, it);
    if (best_ >= 0 && size() > best_) drop(*order_.rbegin());
    if (best_ >= 0 && size() == best_ && shared_ != nullptr) shared_->offer(threshold());
  }

  // Drops the kept schemes whose keys exceed the shared real threshold.
  void shed() {
    while (!order_.empty() && beyond_shared((*order_.rbegin())->key)) drop(*order_.rbegin());
  }

  std::int64_t size() const { return static_cast<std::int64_t>(entries_.size()); }
  // It keeps the best N and holds N.
  bool full() const { return best_ > 0 && size() >= best_; }
  // The key of the worst kept scheme; only meaningful when the store is full.
  const RankKey &threshold() const { return (*order_.rbegin())->key; }

  // The kept schemes in rank order, each one's sources in report order.
  std::vector<Entry<A>> take_ranked() {
    std::vector<Entry<A>> out;
    out.reserve(entries_.size());
    for (const auto &it : order_) out.push_back(std::move(*it));
    for (Entry<A> &e : out)
      std::sort(e.from.begin(), e.from.end(), [](const FoundAt &x, const FoundAt &y) { return x.at < y.at; });
    order_.clear();
    index_.clear();
    entries_.clear();
    return out;
  }

 private:
  using Iterator = typename std::list<Entry<A>>::iterator;
  struct Ranked {
    bool operator()(const Iterator &x, const Iterator &y) const { return ranks_before(*x, *y); }
  };

  bool beyond_shared(const RankKey &key) {
    return best_ > 0 && shared_ != nullptr && shared_->read_real(seen_, real_) && real_ < key;
  }

  void drop(Iterator it) {
    order_.erase(it);
    const auto range = index_.equal_range(it->hash);
    for (auto i = range.first; i != range.second; ++i)
      if (i->second == it) {
        index_.erase(i);
        break;
      }
    entries_.erase(it);
  }

  const A &ar_;
  std::int64_t best_;
  SharedThreshold *shared_;
  std::uint64_t seen_ = 0;  // the shared threshold's version real_ holds
  RankKey real_;
  std::list<Entry<A>> entries_;
  std::unordered_multimap<std::size_t, Iterator> index_;
  std::set<Iterator, Ranked> order_;
};

// Whether a scheme whose rank key is at least `bound`, key by key, may rank
// before the threshold (a NaN stands for a key with no bound, after which
// nothing is known). A bound equal to the threshold's key leaves it to the
// next; all equal may still be the same scheme, whose sources count. A bound
// must exceed the threshold by more than the same steps computed at another
// precision could change it.
inline bool may_rank_before(const RankKey &bound, const RankKey &threshold) {
  for (std::size_t i = 0; i < bound.size() && i < threshold.size(); ++i) {
    if (std::isnan(bound[i])) return true;
    if (bound[i] == threshold[i]) continue;
    return !(bound[i] > threshold[i] + 1e-9 * std::fabs(threshold[i]));
  }
  return true;
}

// The bounds of the schemes of a search below a node, and the predicate the
// search consults before it expands one: false when no scheme below can rank
// before the threshold. Below a node at depth n the path's steps F_1 .. F_n
// stay as they are in every scheme (finishing changes at most the last step
// of a longer path, never to zero), so a scheme there has at least n + 1
// steps, one tap more than F_1 .. F_n, and at least their largest
// coefficient, product of condition numbers and channel norms, and is
// symmetric only if they all are. The noise gain has no such bound.
template <class A>
class Pruner {
 public:
  Pruner(const A &ar, const std::vector<SchemeKey> &order, const SharedThreshold *shared)
      : ar_(ar), order_(order), shared_(shared) {
    // The channels' norms cost the most to keep; only growth before noise uses them.
    for (SchemeKey key : order) {
      if (key == SchemeKey::noise) break;
      growth_bounded_ = growth_bounded_ || key == SchemeKey::growth;
    }
  }

  bool operator()(const Path<A> &path) {
    if (!threshold_known()) return true;
    const std::size_t n = path.size() - 1;
    if (may_rank_before(bound(level(path, n), n + 1), threshold_)) return true;
    ++skipped;
    return false;
  }

  // Whether the scheme of the path's own factorization may rank before the
  // threshold, by the bounds of the steps above its last one.
  bool own_may(const Path<A> &path) {
    const std::size_t n = path.size() - 1;
    if (n == 0 || !threshold_known()) return true;
    return may_rank_before(bound(level(path, n - 1), n), threshold_);
  }

  // Whether a scheme with these measures, the scaling's taps and every
  // measure after symmetric not yet known, may rank before the threshold.
  bool scheme_may(bool complete, const SchemeMeasures &m) {
    if (!threshold_known()) return true;
    RankKey b{complete ? 0.0 : 1.0};
    for (SchemeKey key : order_) {
      switch (key) {
        case SchemeKey::steps: b.push_back(m.steps); break;
        case SchemeKey::taps: b.push_back(m.taps); break;
        case SchemeKey::max_coeff: b.push_back(m.max_coeff); break;
        case SchemeKey::symmetric: b.push_back(m.symmetric ? 0 : 1); break;
        default: b.push_back(std::numeric_limits<double>::quiet_NaN());
      }
    }
    return may_rank_before(b, threshold_);
  }

  // The bound of the schemes below the path's last node.
  RankKey subtree_bound(const Path<A> &path) {
    const std::size_t n = path.size() - 1;
    return bound(level(path, n), n + 1);
  }

  std::int64_t skipped = 0;  // nodes whose children were not expanded

 private:
  // The measures of the steps F_1 .. F_k of a path, and the last of them.
  struct Level {
    StepMeasures measures;
    bool symmetric = true;
    StepKind kind = StepKind::update;
    Taps step;
    void add(const A &ar, const Node<A> &node) {
      kind = node.kind;
      step = doubles_of(node.step);
      measures.add(kind, laurent_of(step));
      symmetric = symmetric && symmetric_step(ar, node.kind, node.step);
    }
    bool holds(const Node<A> &node) const {
      if (kind != node.kind || step.first != node.step.low || step.taps.size() != node.step.c.size()) return false;
      for (std::size_t k = 0; k < step.taps.size(); ++k)
        if (step.taps[k] != A::approx(node.step.c[k])) return false;
      return true;
    }
  };

  bool threshold_known() { return shared_ != nullptr && shared_->read(seen_, threshold_); }

  // The level of the path's steps F_1 .. F_n. Levels are kept from one call
  // to the next, each taken up to the first whose step is not the path's:
  // a depth-first search shares most of its path with the last one.
  const Level &level(const Path<A> &path, std::size_t n) {
    if (levels_.empty()) {
      levels_.push_back(Level{});
      levels_[0].measures.channels_kept = growth_bounded_;
    }
    std::size_t k = 1;
    while (k < levels_.size() && k <= n && levels_[k].holds(*path[k])) ++k;
    levels_.resize(k);
    while (levels_.size() <= n) {
      Level next = levels_.back();
      next.add(ar_, *path[levels_.size()]);
      levels_.push_back(std::move(next));
    }
    return levels_[n];
  }

  // The rank key's bound for a complete scheme below a level with this many steps at least.
  RankKey bound(const Level &level, std::size_t steps) const {
    const StepMeasures &m = level.measures;
    RankKey b{0.0};
    for (SchemeKey key : order_) {
      switch (key) {
        case SchemeKey::steps: b.push_back(static_cast<double>(steps)); break;
        case SchemeKey::taps: b.push_back(m.taps + 1); break;
        case SchemeKey::max_coeff: b.push_back(m.max_coeff); break;
        case SchemeKey::symmetric: b.push_back(level.symmetric ? 0 : 1); break;
        case SchemeKey::condition: b.push_back(m.condition); break;
        case SchemeKey::growth:
          b.push_back(m.channels_kept ? std::log2(m.largest_l1) : std::numeric_limits<double>::quiet_NaN());
          break;
        // No bound along a path: the noise gain, and a quantization's measures.
        default: b.push_back(std::numeric_limits<double>::quiet_NaN()); break;
      }
    }
    return b;
  }

  const A &ar_;
  const std::vector<SchemeKey> &order_;
  const SharedThreshold *shared_;
  bool growth_bounded_ = false;
  std::uint64_t seen_ = 0;
  RankKey threshold_;
  std::vector<Level> levels_;
};

}  // namespace morvaxin::engine

#endif
