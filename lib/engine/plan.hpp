// One run of a search over several threads: what it needs (the run), what
// it counts (the tally), and the top of both search trees cut into parts in
// report order (the plan), each part a subtree searched whole or a node's
// own entry. Reports, counts and the scheme view share them.
#ifndef MORVAXIN_ENGINE_PLAN_HPP
#define MORVAXIN_ENGINE_PLAN_HPP

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "engine/check.hpp"
#include "engine/search.hpp"
#include "engine/setup.hpp"
#include "engine/threads.hpp"

namespace morvaxin::engine {

// What was written and what was not.
struct Tally {
  std::int64_t written = 0;
  std::int64_t not_written = 0;
  std::int64_t beyond = 0;
  double largest_bound = 0;
  void count(const Written &w) {
    if (!w.ok) {
      ++not_written;
      return;
    }
    ++written;
    beyond += w.beyond ? 1 : 0;
    largest_bound = std::max(largest_bound, w.bound);
  }
  void add(const Tally &t) {
    written += t.written;
    not_written += t.not_written;
    beyond += t.beyond;
    largest_bound = std::max(largest_bound, t.largest_bound);
  }
};

// Everything one run of a report needs besides its format.
template <class A>
struct Run {
  const A &ar;
  const SearchContext<A> &context;
  const Matrix<A> &m;  // the polyphase matrix in ar
  int max_steps = -1;
  std::int64_t limit = -1;
  unsigned threads = 1;
  std::function<Written(const Path<A> &)> check;  // as Setup::check, with forms as make_run was told
};

// The top of both search trees cut into parts in report order: deep enough
// for at least 32 subtrees a thread (at most 6 levels), the first and last
// subtrees cut finer so that the report starts early and ends with small
// ones. A node whose children cannot be decided at the working precision
// stays a subtree, to be searched (at a higher precision) by a worker. The
// nodes above the subtrees are parts too: each its own entry.
template <class A>
class Plan {
 public:
  struct Part {
    std::size_t node;
    bool subtree;  // true: the node's whole subtree; false: its own entry only
    bool last;     // the node is the second root: its entry is the final, unnumbered one
    // A subtree's share of the search, as if the children of every node
    // above it were alike (each root's tree a half); 0 for an own entry.
    double share = 0;
  };

  Plan(const Run<A> &run, ThreadTeam *team) {
    constexpr int MAX_DEPTH = 6, FINER = 2;
    const std::size_t wanted = 32u * run.threads, edge = 2u * run.threads;
    std::vector<std::size_t> level;
    for (const StepKind first : {StepKind::update, StepKind::predict}) {
      level.push_back(nodes_.size());
      nodes_.push_back({root_node(run.m, first), NONE, first == StepKind::predict});
    }
    for (int depth = 0; depth < MAX_DEPTH && !level.empty() && (depth == 0 || level.size() < wanted); ++depth)
      level = expand(run, level, team);
    for (int round = 0; round < FINER; ++round) {
      std::vector<std::size_t> leaves;
      for (std::size_t root = 0; root < 2; ++root) collect_leaves(root, leaves);
      if (leaves.size() > 2 * edge)
        leaves.erase(leaves.begin() + static_cast<std::ptrdiff_t>(edge), leaves.end() - static_cast<std::ptrdiff_t>(edge));
      expand(run, leaves, team);
    }
    for (std::size_t root = 0; root < 2; ++root) add_parts(root, 0.5);
  }

  const std::vector<Part> &parts() const { return parts_; }
  const Node<A> &node(std::size_t index) const { return nodes_[index].node; }
  // The nodes from the root down to this one.
  Path<A> path_to(std::size_t index) const {
    Path<A> path;
    for (std::size_t k = index; k != NONE; k = nodes_[k].parent) path.push_back(&nodes_[k].node);
    std::reverse(path.begin(), path.end());
    return path;
  }

 private:
  static constexpr std::size_t NONE = static_cast<std::size_t>(-1);
  struct PlanNode {
    Node<A> node;
    std::size_t parent;
    bool last;
    bool expanded = false;
    std::size_t first_child = 0;  // the children are nodes_[first_child, first_child + children)
    std::size_t children = 0;
  };

  // Expands the given nodes and returns their children in order.
  std::vector<std::size_t> expand(const Run<A> &run, const std::vector<std::size_t> &which, ThreadTeam *team) {
    std::vector<std::vector<Node<A>>> found(which.size());
    std::vector<char> decided(which.size(), 1);
    parallel_for(which.size(), team, [&](std::size_t i) {
      const Node<A> &n = nodes_[which[i]].node;
      if (run.max_steps >= 0 && n.steps >= run.max_steps) return;
      try {
        make_children(run.ar, n, found[i]);
      } catch (const Undecided &) {
        found[i].clear();
        decided[i] = 0;
      }
    });
    std::vector<std::size_t> children;
    for (std::size_t i = 0; i < which.size(); ++i) {
      if (decided[i] == 0) continue;
      const std::size_t parent = which[i];
      nodes_[parent].expanded = true;
      nodes_[parent].first_child = nodes_.size();
      nodes_[parent].children = found[i].size();
      for (Node<A> &c : found[i]) {
        children.push_back(nodes_.size());
        nodes_.push_back({std::move(c), parent, false});
      }
    }
    return children;
  }

  // The nodes not expanded, in report order.
  void collect_leaves(std::size_t index, std::vector<std::size_t> &out) const {
    const PlanNode &n = nodes_[index];
    if (!n.expanded) {
      out.push_back(index);
      return;
    }
    for (std::size_t c = n.first_child; c < n.first_child + n.children; ++c) collect_leaves(c, out);
  }

  // Depth first, children before the node's own entry: the order of the search.
  void add_parts(std::size_t index, double share) {
    const PlanNode &n = nodes_[index];
    if (!n.expanded) {
      parts_.push_back({index, true, n.last, share});
      return;
    }
    for (std::size_t c = n.first_child; c < n.first_child + n.children; ++c)
      add_parts(c, share / static_cast<double>(n.children));
    parts_.push_back({index, false, n.last, 0});
  }

  std::deque<PlanNode> nodes_;  // a deque: nodes keep their place as it grows
  std::vector<Part> parts_;
};

// forms: the run writes its factorizations (a count does not).
template <class A>
Run<A> make_run(const Setup<A> &s, const Options &options, bool forms = true) {
  return Run<A>{s.ar, s.context, s.m, options.max_steps, options.limit,
                threads_within_address_space(effective_threads(options.threads)),
                [&s, forms](const Path<A> &path) { return s.check(path, forms); }};
}

}  // namespace morvaxin::engine

#endif
