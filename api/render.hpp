// Internal to the interface library: writing every numbered factorization of
// a pair in report order, on one thread or on several.
#ifndef MORVAXIN_RENDER_HPP
#define MORVAXIN_RENDER_HPP

#include <cstdint>
#include <functional>
#include <vector>

#include "morvaxin.hpp"

namespace morvaxin::detail {

// How a report writes its entries; all three write through the core's output
// stream and may run on any thread (body and before_first into a capture).
struct EntryFormat {
  // Writes what comes before the first entry, given that entry.
  std::function<void(const factor_list *first)> before_first;
  // Writes the start of numbered entry `number`.
  std::function<void(std::int64_t number)> head;
  // Writes the rest of a numbered entry.
  std::function<void(const factor_list *entry)> body;
};

// One piece of a search in report order: a subtree to hand to a worker, or
// the own entry of a node above the subtrees.
struct Item {
  factor_list *node;
  int type;   // the kind of the node's children
  int steps;  // lifting steps above the node
  bool task;  // true: the node's whole subtree; false: its own entry only
  bool last;  // the node is the second root: its entry is the final, unnumbered one
};

// The top of both search trees cut at a fixed depth into items in report
// order (depth 0: the two roots as two tasks). Owns the nodes it extracted.
class Plan {
 public:
  Plan(const polyphase_matrix &m, int max_steps, int depth);
  Plan(const Plan &) = delete;
  Plan &operator=(const Plan &) = delete;
  ~Plan();
  const std::vector<Item> &items() const { return items_; }
  std::size_t tasks() const { return tasks_; }

 private:
  void expand(factor_list *node, int type, int steps, int depth, bool last);
  int max_steps_;
  std::vector<factor_list *> owned_;
  std::vector<Item> items_;
  std::size_t tasks_ = 0;
};

// The smallest depth (up to 6) that cuts the search into at least 32 tasks a thread.
int plan_depth(const polyphase_matrix &m, int max_steps, unsigned threads);

// Writes before_first, then head and body of every numbered factorization in
// report order (before_first of the polyphase matrix alone when none is). With options.threads > 1 (and no limit) workers render
// subtrees of the search into memory while this thread writes them out in
// order; the bytes are the same either way. Returns false when options.limit
// stopped it.
bool render_entries(const FilterPair &pair, const Options &options, const EntryFormat &format,
                    const std::function<void(std::int64_t)> &progress);

}  // namespace morvaxin::detail

#endif
