// Internal to the interface library: writing every numbered factorization of
// a pair in report order, on one thread or on several.
#ifndef MORVAXIN_RENDER_HPP
#define MORVAXIN_RENDER_HPP

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "morvaxin.hpp"

namespace morvaxin::detail {

// How a report writes its entries; all three write through the core's output
// stream and may run on any thread (body and before_first into a capture).
struct EntryFormat {
  // Writes what comes before the first entry, given that entry.
  std::function<void(const factor_list *first)> before_first;
  // Writes the start of numbered entry `number`: text that depends only on
  // whether number is 1, the number in decimal, then `after_number` bytes.
  std::function<void(std::int64_t number)> head;
  std::size_t after_number;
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

// Helper threads that stay for several rounds of work.
class ThreadTeam {
 public:
  explicit ThreadTeam(unsigned helpers);
  ThreadTeam(const ThreadTeam &) = delete;
  ThreadTeam &operator=(const ThreadTeam &) = delete;
  ~ThreadTeam();
  unsigned helpers() const { return static_cast<unsigned>(threads_.size()); }
  // Runs body on every helper and returns at once; body must outlive wait().
  void start(const std::function<void()> &body);
  // Returns when every helper is done with the body of the last start.
  void wait();
  // Runs body on every helper and on this thread; returns when all are done.
  void run(const std::function<void()> &body) {
    start(body);
    body();
    wait();
  }

 private:
  void serve();
  std::vector<std::thread> threads_;
  std::mutex lock_;
  std::condition_variable started_, finished_;
  const std::function<void()> *body_ = nullptr;
  unsigned round_ = 0;    // counts the starts
  unsigned running_ = 0;  // helpers in the body of the current round
  bool ending_ = false;
};

// The top of both search trees cut into items in report order: deep enough
// for at least 32 tasks a thread (at most 6 levels; one thread: the two roots
// as two tasks), the first and last tasks cut finer so that the report starts
// early and ends with small tasks. A team, when given, helps expand the
// nodes. Owns the nodes it extracted.
class Plan {
 public:
  Plan(const polyphase_matrix &m, int max_steps, unsigned threads, ThreadTeam *team = nullptr);
  Plan(const Plan &) = delete;
  Plan &operator=(const Plan &) = delete;
  ~Plan();
  const std::vector<Item> &items() const { return items_; }

 private:
  struct Node {
    factor_list *node;
    int type;
    int steps;
    bool last;
    bool expanded = false;
    std::size_t first_child = 0;  // the children are nodes_[first_child, first_child + children)
    std::size_t children = 0;
  };
  // Expands the given nodes (not yet expanded) and returns their children in order.
  std::vector<std::size_t> expand(const std::vector<std::size_t> &which, int max_steps, ThreadTeam *team);
  // The nodes not expanded, in report order.
  void collect_tasks(std::size_t index, std::vector<std::size_t> &out) const;
  void add_items(std::size_t index);
  std::vector<Node> nodes_;
  std::vector<factor_list *> owned_;
  std::vector<Item> items_;
};

// Writes before_first, then head and body of every numbered factorization in
// report order (before_first of the polyphase matrix alone when none is).
// With options.threads > 1 (and no limit) workers render subtrees of the
// search into memory while this thread writes them out in order; the bytes
// are the same either way. progress gets the count written so far (with
// threads, once a subtree). Returns false when options.limit stopped it.
bool render_entries(const FilterPair &pair, const Options &options, const EntryFormat &format,
                    const std::function<void(std::int64_t)> &progress);

}  // namespace morvaxin::detail

#endif
