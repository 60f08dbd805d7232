// The lifting search over an arithmetic A: every way of dividing one entry of
// a matrix row by its neighbour, each distinct quotient a lifting step and a
// smaller remaining matrix, recursively, alternating update and predict steps.
//
// Everything is walked, never built whole: a division's results and a node's
// children are produced one at a time and handed to a callback, which may
// recurse; only the results and children produced so far are kept, to drop
// repetitions.
#ifndef MORVAXIN_ENGINE_SEARCH_HPP
#define MORVAXIN_ENGINE_SEARCH_HPP

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "laurent.hpp"
#include "memory.hpp"
#include "morvaxin/lifting.hpp"  // StepKind
#include "morvaxin/options.hpp"

namespace morvaxin::engine {

template <class A>
struct DivisionResult {
  Laurent<A> quotient, remainder;
};

// A node is divided further while its dividend has degree above 0 and at least
// the divisor's.
template <class A>
bool divisible(const Laurent<A> &dividend, const Laurent<A> &divisor) {
  const int d = dividend.degree();
  return d > 0 && d >= divisor.degree();
}

// One division step of p1 by p2 cancelling p1's lowest-power term
// (first_power) or its highest: the one-term quotient and the remainder.
// False when no step is possible: a zero operand, p1 of lower degree, a
// divisor end that A refuses, a quotient that counts as zero, or a remainder
// whose degree did not fall (its end term survived through rounding).
template <class A>
bool division_step(const A &ar, const Laurent<A> &p1, const Laurent<A> &p2, bool first_power,
                   Laurent<A> &quotient, Laurent<A> &remainder) {
  if (p1.is_zero() || p2.is_zero() || p1.degree() < p2.degree()) return false;
  const auto &b = first_power ? p2.c.front() : p2.c.back();
  if (ar.refuses_divisor(b)) return false;
  typename A::Number q = ar.zero();
  ar.div(q, first_power ? p1.c.front() : p1.c.back(), b);
  if (ar.decide(q) == Decision::zero) return false;
  const int power = first_power ? p1.low - p2.low : p1.high() - p2.high();
  const Laurent<A> product = mul_term(ar, p2, q, power);
  const int cancelled = first_power ? p1.low : p1.high();
  remainder = combine(ar, p1, product, true, A::legacy_rounding ? INT_MIN : cancelled);
  if (remainder.degree() >= p1.degree()) return false;
  quotient = monomial(ar, q, power);
  return true;
}

// Calls emit(result, index) for every distinct result of dividing p1 by p2,
// in the order of the division tree's paths: each half of the tree (first
// step from the low end, then from the high end) is listed path by path, left
// (low-end step) before right, down to the length of its leftmost chain, below
// which only high-end steps are followed. Paths ending in a step that is not
// possible are left out. index counts the distinct results from 0. emit
// returns false to stop; so does this function then.
template <class A, class Emit>
bool for_each_division(const A &ar, const Laurent<A> &p1, const Laurent<A> &p2, Emit &&emit) {
  if (!divisible(p1, p2)) return true;
  std::vector<DivisionResult<A>> kept;
  const auto offer = [&](Laurent<A> &&q, Laurent<A> &&r) {
    for (const DivisionResult<A> &k : kept)
      if (equal(ar, k.quotient, q) && equal(ar, k.remainder, r)) return true;
    kept.push_back({std::move(q), std::move(r)});
    return emit(static_cast<const DivisionResult<A> &>(kept.back()), kept.size() - 1);
  };
  int depth = 0;
  // The leftmost chain of low-end steps below the half's first step, as
  // measured for its depth: chain[k] is the step from level k, which the walk
  // takes as it is instead of dividing again (the same operands give the
  // same balls and the same decisions).
  std::vector<DivisionResult<A>> chain;
  // Returns false when emit stopped the walk. leftmost: the node lies on the
  // chain (every step so far a low-end one).
  // Takes its quotient and remainder over: a leaf keeps them without a copy.
  const auto walk = [&](const auto &self, Laurent<A> quotient, Laurent<A> remainder, int level,
                        bool leftmost) -> bool {
    if (!divisible(remainder, p2)) return offer(std::move(quotient), std::move(remainder));
    Laurent<A> q, r;
    if (level < depth) {
      bool stepped;
      if (leftmost) {
        stepped = static_cast<std::size_t>(level) < chain.size();
        if (stepped) {
          q = std::move(chain[static_cast<std::size_t>(level)].quotient);
          r = std::move(chain[static_cast<std::size_t>(level)].remainder);
        }
      } else {
        stepped = division_step(ar, remainder, p2, true, q, r);
      }
      if (stepped)
        if (!self(self, add(ar, quotient, q), std::move(r), level + 1, leftmost)) return false;
    }
    if (division_step(ar, remainder, p2, false, q, r))
      if (!self(self, add(ar, quotient, q), std::move(r), level + 1, false)) return false;
    return true;
  };
  for (const bool first_power : {true, false}) {
    Laurent<A> q, r;
    if (!division_step(ar, p1, p2, first_power, q, r)) continue;
    depth = 0;
    chain.clear();
    for (const Laurent<A> *at = &r; divisible(*at, p2);) {
      ++depth;
      DivisionResult<A> step;
      if (!division_step(ar, *at, p2, true, step.quotient, step.remainder)) break;
      chain.push_back(std::move(step));
      at = &chain.back().remainder;
    }
    if (!walk(walk, std::move(q), std::move(r), 0, true)) return false;
  }
  return true;
}

// How a child came from its parent: which row was divided, and which of that
// division's distinct results it is. Enough to recompute it at any precision.
struct Recipe {
  int row = 0;               // 0 the top row, 1 the bottom row
  std::uint32_t result = 0;  // index among the division's distinct results
};

// The kind of a lifting step: update [[1, q], [0, 1]] or predict [[1, 0], [q, 1]].
using morvaxin::StepKind;

inline StepKind other(StepKind k) { return k == StepKind::update ? StepKind::predict : StepKind::update; }

// A number no other node made in this process has.
inline std::uint64_t next_serial() {
  static std::atomic<std::uint64_t> threads{0};
  thread_local std::uint64_t next = (threads.fetch_add(1) + 1) << 40;
  return next++;
}

template <class A>
struct Node {
  Matrix<A> P;             // the matrix still to be factored
  Laurent<A> step;         // the lifting step's polynomial: the parent's P = P x step; zero at a root
  StepKind kind;           // the kind of this node's step (at a root: the kind of its children)
  StepKind children;       // the kind of this node's children
  int steps = 0;           // lifting steps from the root to here
  Recipe recipe;
  std::uint64_t serial = next_serial();  // tells apart nodes made at different times (copies keep it)
  std::uint32_t ordinal = 0;  // its place among the parent's distinct children, from 1; 0 at a root
};

namespace detail {

// Where the polynomials of one row division stand in the matrix: p1 is
// divided by p2, its neighbour in the row; p3 and p4 are the other row's
// entries in the same columns. The child's P holds the remainder in p1's place
// and p3 - p4 q in p3's.
struct RowDivision {
  std::size_t p1, p2, p3, p4;
};

inline RowDivision row_division(StepKind kind, int row) {
  // Update steps divide column 1 by column 0, predict steps column 0 by column 1.
  if (kind == StepKind::update) return row == 0 ? RowDivision{1, 0, 3, 2} : RowDivision{3, 2, 1, 0};
  return row == 0 ? RowDivision{0, 1, 2, 3} : RowDivision{2, 3, 0, 1};
}

// The child of parent that division result `r` of row division `at` makes,
// or nothing when the result is not accepted.
template <class A>
std::optional<Node<A>> child_of(const A &ar, const Node<A> &parent, const RowDivision &at, int row,
                                const DivisionResult<A> &r, std::uint32_t index) {
  const Matrix<A> &m = parent.P;
  if (r.quotient.is_zero() || r.remainder.degree() > m[at.p1].degree()) return std::nullopt;
  Laurent<A> temp = sub(ar, m[at.p3], mul(ar, m[at.p4], r.quotient));
  if (temp.degree() > m[at.p3].degree()) return std::nullopt;
  // Only the entries that stay are copied.
  Matrix<A> p;
  p[at.p2] = m[at.p2];
  p[at.p4] = m[at.p4];
  p[at.p1] = r.remainder;
  p[at.p3] = std::move(temp);
  return Node<A>{std::move(p), r.quotient, parent.children, other(parent.children), parent.steps + 1,
                 Recipe{row, index}, next_serial()};
}

}  // namespace detail

// Makes every child of the node in order into `children` (cleared first):
// the steps that the top row's divisions give, then the bottom row's, each
// child that equals an earlier one (in P and in its step) left out. When a
// decision cannot be made, Undecided propagates with the children made so
// far in `children`.
template <class A>
void make_children(const A &ar, const Node<A> &node, std::vector<Node<A>> &children) {
  children.clear();
  for (int row = 0; row < 2; ++row) {
    const detail::RowDivision at = detail::row_division(node.children, row);
    for_each_division(ar, node.P[at.p1], node.P[at.p2], [&](const DivisionResult<A> &r, std::size_t index) {
      std::optional<Node<A>> child = detail::child_of(ar, node, at, row, r, static_cast<std::uint32_t>(index));
      if (!child) return true;
      for (const Node<A> &k : children)
        if (equal(ar, k.P, child->P) && equal(ar, k.step, child->step)) return true;
      children.push_back(std::move(*child));
      children.back().ordinal = static_cast<std::uint32_t>(children.size());
      return true;
    });
  }
}

// The child of node that recipe names, recomputed (at another precision).
// Throws std::logic_error when the node has no such child there.
template <class A>
Node<A> child_by_recipe(const A &ar, const Node<A> &node, const Recipe &recipe) {
  const detail::RowDivision at = detail::row_division(node.children, recipe.row);
  std::optional<Node<A>> found;
  for_each_division(ar, node.P[at.p1], node.P[at.p2], [&](const DivisionResult<A> &r, std::size_t index) {
    if (index < recipe.result) return true;
    found = detail::child_of(ar, node, at, recipe.row, r, recipe.result);
    return false;
  });
  if (!found) throw std::logic_error("a step of the search differs at a higher precision");
  return std::move(*found);
}

// A root of the search: the matrix itself, with children of the given kind.
template <class A>
Node<A> root_node(const Matrix<A> &m, StepKind children) {
  return Node<A>{m, Laurent<A>{}, children, children, 0, Recipe{}, next_serial()};
}

// The nodes from a root down to the current one; its factorization is the
// last node's P times the steps of the nodes from the last up to the second:
// P_n x F_n x ... x F_1 equals the root's matrix.
template <class A>
using Path = std::vector<const Node<A> *>;

// What a search needs besides the arithmetic: how to build the roots at a
// given precision, the next precision to try when a decision cannot be made,
// and where to count what could not be decided even there.
template <class A>
struct SearchContext {
  // The polyphase matrix in the arithmetic ar.
  std::function<Matrix<A>(const A &ar)> matrix_at;
  // The arithmetic one precision up, or nothing at the cap.
  std::function<std::optional<A>(const A &ar)> finer;
  // Nodes whose children could not all be decided at the cap; the subtrees
  // below the children not yet searched are left out.
  std::atomic<std::int64_t> *undecided = nullptr;
  // Told the path to each such node, when given.
  std::function<void(const Path<A> &)> on_undecided;
};

// The node at the end of path recomputed in ar, from the root down.
template <class A>
Node<A> replay(const SearchContext<A> &context, const A &ar, const Path<A> &path) {
  Node<A> node = root_node(context.matrix_at(ar), path.front()->children);
  for (std::size_t k = 1; k < path.size(); ++k) node = child_by_recipe(ar, node, path[k]->recipe);
  return node;
}

// The predicate a search consults before it expands a node's children when
// it is given none: every subtree is searched.
struct ExpandAll {
  template <class A>
  bool operator()(const Path<A> &) const {
    return true;
  }
};

// Work a search hands to another thread: the children of one node of its
// path not yet started, with copies of the path down to that node, to be
// searched in order (search_handed) as the giver would have searched them.
template <class A>
struct Handover {
  A arith;                        // the arithmetic the children were made in
  std::vector<Node<A>> path;      // from the root down to the children's parent
  std::vector<Node<A>> children;  // in order
};

// A search's partner in sharing its work, asked at every node. wanted() says
// whether a thread waits for work; give(h) takes a handover and returns a
// nonzero token; resume(token) is called once the giver's search reaches the
// point after the handover (the subtree of the child it was in is done), so
// that what it visits from then on can be told apart from what it visited
// before. This one never shares.
struct KeepAll {
  bool wanted() const { return false; }
  template <class A>
  std::uintptr_t give(Handover<A> &&) {
    return 0;
  }
  void resume(std::uintptr_t) {}
};

namespace detail {

// A node of the path whose children are being searched.
template <class A>
struct Level {
  const A *arith;                 // the arithmetic the children are made in
  std::size_t at;                 // the node's place in the path
  std::vector<Node<A>> children;  // made so far, in order
  std::size_t next = 0;           // the first child whose subtree is not started
  std::size_t completed = 0;      // children searched or handed over, at any precision
  std::uintptr_t handed = 0;      // the token of a handover of this level's children, until resumed
};

// The depth-first walk below a path. The children of every node are made
// before the first is searched (the same children, in the same order and
// arithmetic, as making each just before its subtree), so that those not yet
// started can be handed over.
template <class A, class Visit, class Expand, class Share>
class Walk {
 public:
  Walk(const SearchContext<A> &context, Path<A> &path, int max_steps, Visit &visit, Expand &expand, Share &share)
      : context_(context), path_(path), max_steps_(max_steps), visit_(visit), expand_(expand), share_(share) {}

  // The subtree below the last node of the path, then its own visit.
  bool subtree(const A &ar, bool final) {
    check_memory();
    if (share_.wanted()) hand_over();
    const Node<A> *current = path_.back();
    std::optional<A> finer_ar;
    std::optional<Node<A>> finer_node;
    if ((max_steps_ < 0 || current->steps < max_steps_) && expand_(static_cast<const Path<A> &>(path_))) {
      Level<A> level{&ar, path_.size() - 1, {}};
      for (;;) {
        bool undecided = false;
        try {
          make_children(*level.arith, *current, level.children);
        } catch (const Undecided &) {
          undecided = true;
        }
        // After a precision step, the children searched before are made again first.
        const std::size_t skip = std::min(level.completed, level.children.size());
        level.children.erase(level.children.begin(), level.children.begin() + static_cast<std::ptrdiff_t>(skip));
        level.next = 0;
        levels_.push_back(&level);
        bool go = true;
        try {
          go = search_level(level);
        } catch (const Undecided &) {
          // A child's own visit could not decide: this node is redone one
          // precision up from that child on, unless the children after it
          // are handed over.
          if (level.handed != 0) throw std::logic_error("an undecided visit before a handover");
          undecided = true;
        }
        levels_.pop_back();
        if (!go) return false;
        if (!undecided) break;
        std::optional<A> next = context_.finer ? context_.finer(*level.arith) : std::nullopt;
        bool replayed = false;
        while (next && !replayed) {
          try {
            finer_node = replay(context_, *next, path_);
            finer_ar = next;
            replayed = true;
          } catch (const Undecided &) {
            next = context_.finer(*next);
          } catch (const std::logic_error &) {
            next.reset();
          }
        }
        if (!replayed) {
          if (context_.undecided != nullptr) context_.undecided->fetch_add(1);
          if (context_.on_undecided) context_.on_undecided(static_cast<const Path<A> &>(path_));
          break;
        }
        finer_node->ordinal = current->ordinal;
        level.arith = &*finer_ar;
        current = &*finer_node;
        path_.back() = current;
      }
    }
    return visit_(static_cast<const Path<A> &>(path_), final);
  }

  // The handed-over children of the path's last node, in order; not that node's own visit.
  bool handed(const A &ar, std::vector<Node<A>> &&children) {
    Level<A> level{&ar, path_.size() - 1, std::move(children)};
    levels_.push_back(&level);
    bool go;
    try {
      go = search_level(level);
    } catch (const Undecided &) {
      // The parent that would be redone is the giver's.
      throw std::logic_error("an undecided visit in handed-over work");
    }
    levels_.pop_back();
    return go;
  }

 private:
  bool search_level(Level<A> &level) {
    while (level.next < level.children.size()) {
      const Node<A> &child = level.children[level.next++];
      path_.push_back(&child);
      const bool go = subtree(*level.arith, false);
      path_.pop_back();
      ++level.completed;
      if (level.handed != 0) share_.resume(std::exchange(level.handed, 0));
      if (!go) return false;
    }
    return true;
  }

  // Hands the children not yet started of the shallowest level that has any
  // to the partner.
  void hand_over() {
    for (Level<A> *level : levels_) {
      if (level->next >= level->children.size()) continue;
      Handover<A> h{*level->arith, {}, {}};
      h.path.reserve(level->at + 1);
      for (std::size_t k = 0; k <= level->at; ++k) h.path.push_back(*path_[k]);
      const auto first = level->children.begin() + static_cast<std::ptrdiff_t>(level->next);
      h.children.assign(std::make_move_iterator(first), std::make_move_iterator(level->children.end()));
      level->completed += h.children.size();
      level->children.erase(first, level->children.end());
      level->handed = share_.give(std::move(h));
      return;
    }
  }

  const SearchContext<A> &context_;
  Path<A> &path_;
  int max_steps_;
  Visit &visit_;
  Expand &expand_;
  Share &share_;
  std::vector<Level<A> *> levels_;  // the path's levels being searched, shallowest first
};

}  // namespace detail

// Searches the subtree below the last node of path in report order: every
// child's subtree, then the node's own factorization, handed to
// visit(path, final) with `final` as given. Paths stop after max_steps lifting
// steps when max_steps >= 0, and below every node for which expand(path)
// returns false. When a decision cannot be made, the node is recomputed one
// precision up and the children not yet searched are searched there. share
// may take the children not yet started of any node on the way (KeepAll:
// none); what it takes is not visited here. Returns false when visit stopped
// the search.
template <class A, class Visit, class Expand = ExpandAll, class Share = KeepAll>
bool search_subtree(const SearchContext<A> &context, const A &ar, Path<A> &path, int max_steps, bool final,
                    Visit &visit, Expand &&expand = ExpandAll{}, Share &&share = Share{}) {
  detail::Walk<A, Visit, std::remove_reference_t<Expand>, std::remove_reference_t<Share>> walk(
      context, path, max_steps, visit, expand, share);
  return walk.subtree(ar, final);
}

// Searches what a handover holds: each child's subtree in order, as the
// search that gave it would have (not the parent's own visit). The visits
// must not throw Undecided: the parent that would be redone is elsewhere.
template <class A, class Visit, class Expand = ExpandAll, class Share = KeepAll>
bool search_handed(const SearchContext<A> &context, Handover<A> &h, int max_steps, Visit &visit,
                   Expand &&expand = ExpandAll{}, Share &&share = Share{}) {
  Path<A> path;
  for (const Node<A> &n : h.path) path.push_back(&n);
  detail::Walk<A, Visit, std::remove_reference_t<Expand>, std::remove_reference_t<Share>> walk(
      context, path, max_steps, visit, expand, share);
  return walk.handed(h.arith, std::move(h.children));
}

// The whole search of m in report order: the tree that starts with update
// steps, then the one that starts with predict steps, whose root's own
// factorization (m alone) comes last with final set.
template <class A, class Visit, class Expand = ExpandAll>
bool search(const SearchContext<A> &context, const A &ar, const Matrix<A> &m, int max_steps, Visit &visit,
            Expand &&expand = ExpandAll{}) {
  for (const StepKind first : {StepKind::update, StepKind::predict}) {
    const Node<A> root = root_node(m, first);
    Path<A> path{&root};
    if (!search_subtree(context, ar, path, max_steps, first == StepKind::predict, visit, expand)) return false;
  }
  return true;
}

}  // namespace morvaxin::engine

#endif
