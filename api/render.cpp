#include "render.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "redir.h"

namespace morvaxin::detail {

namespace {

bool render_on_this_thread(const FilterPair &pair, const Options &options, const EntryFormat &format,
                           const std::function<void(std::int64_t)> &progress) {
  bool any = false;
  const bool complete = factorize(pair, options, [&](const Factorization &f) {
    if (f.number() == 0) return true;
    if (f.number() == 1) format.before_first(f.entry());
    any = true;
    format.head(f.number());
    format.body(f.entry());
    if (progress) progress(f.number());
    return true;
  });
  if (!any) {
    // Nothing numbered (--limit 0): what precedes the entries still stands,
    // for the polyphase matrix itself.
    const Matrix m = pair.polyphase();
    factor_list root{};
    root.P = m.get();
    format.before_first(&root);
  }
  return complete;
}

// Runs body(0), ..., body(n - 1) on this thread and, when there is enough
// to share, on the team.
template <class Body>
void parallel_for(std::size_t n, ThreadTeam *team, const Body &body) {
  std::atomic<std::size_t> next{0};
  const std::function<void()> work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < n;) body(i);
  };
  // Waking the team costs more than expanding a node or two.
  if (team != nullptr && n > team->helpers())
    team->run(work);
  else
    work();
}

}  // namespace

ThreadTeam::ThreadTeam(unsigned helpers) {
  for (unsigned k = 0; k < helpers; ++k) threads_.emplace_back([this] { serve(); });
}

ThreadTeam::~ThreadTeam() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    ending_ = true;
  }
  started_.notify_all();
  for (std::thread &t : threads_) t.join();
}

void ThreadTeam::start(const std::function<void()> &body) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    body_ = &body;
    running_ = helpers();
    ++round_;
  }
  started_.notify_all();
}

void ThreadTeam::wait() {
  std::unique_lock<std::mutex> hold(lock_);
  finished_.wait(hold, [this] { return running_ == 0; });
}

void ThreadTeam::serve() {
  unsigned seen = 0;
  for (;;) {
    const std::function<void()> *body;
    {
      std::unique_lock<std::mutex> hold(lock_);
      started_.wait(hold, [&] { return ending_ || round_ != seen; });
      if (ending_) return;
      seen = round_;
      body = body_;
    }
    (*body)();
    std::lock_guard<std::mutex> hold(lock_);
    if (--running_ == 0) finished_.notify_one();
  }
}

Plan::Plan(const polyphase_matrix &m, int max_steps, unsigned threads, ThreadTeam *team) {
  constexpr int MAX_DEPTH = 6;
  // The writer waits for the first tasks before it can write anything, and
  // the last ones end the run: the first and the last `edge` tasks are split
  // further, FINER times over.
  constexpr int FINER = 2;
  const std::size_t wanted = 32u * threads, edge = 2u * threads;
  std::vector<std::size_t> level;
  for (int tree = 0; tree < 2; ++tree) {
    factor_list *root = factor_build(factor_list_create(), m.row1.p1, m.row1.p2, m.row2.p1, m.row2.p2, nullptr, nullptr);
    owned_.push_back(root);
    level.push_back(nodes_.size());
    nodes_.push_back({root, tree == 0 ? 0 : 3, 0, tree == 1});
  }
  if (threads > 1) {
    for (int depth = 0; depth < MAX_DEPTH && !level.empty() && (depth == 0 || level.size() < wanted); ++depth)
      level = expand(level, max_steps, team);
    for (int round = 0; round < FINER; ++round) {
      std::vector<std::size_t> tasks;
      for (std::size_t root = 0; root < 2; ++root) collect_tasks(root, tasks);
      if (tasks.size() > 2 * edge) tasks.erase(tasks.begin() + static_cast<std::ptrdiff_t>(edge), tasks.end() - static_cast<std::ptrdiff_t>(edge));
      expand(tasks, max_steps, team);
    }
  }
  for (std::size_t root = 0; root < 2; ++root) add_items(root);
}

Plan::~Plan() {
  for (factor_list *chain : owned_) factor_list_destroy(chain);
}

std::vector<std::size_t> Plan::expand(const std::vector<std::size_t> &which, int max_steps, ThreadTeam *team) {
  std::vector<factor_list *> chains(which.size(), nullptr);
  parallel_for(which.size(), team, [&](std::size_t i) {
    const Node &n = nodes_[which[i]];
    if (max_steps < 0 || n.steps < max_steps) chains[i] = factor_extract_lifting_step(n.node->P, n.type);
  });
  std::vector<std::size_t> children;
  for (std::size_t i = 0; i < which.size(); ++i) {
    if (chains[i] != nullptr) owned_.push_back(chains[i]);
    const std::size_t parent = which[i];
    nodes_[parent].expanded = true;
    nodes_[parent].first_child = nodes_.size();
    for (factor_list *c = chains[i]; c != nullptr; c = c->next) {
      c->lift = nodes_[parent].node;
      children.push_back(nodes_.size());
      nodes_.push_back({c, factor_next_type(nodes_[parent].type), nodes_[parent].steps + 1, false});
    }
    nodes_[parent].children = nodes_.size() - nodes_[parent].first_child;
  }
  return children;
}

void Plan::collect_tasks(std::size_t index, std::vector<std::size_t> &out) const {
  const Node &n = nodes_[index];
  if (!n.expanded) {
    out.push_back(index);
    return;
  }
  for (std::size_t c = n.first_child; c < n.first_child + n.children; ++c) collect_tasks(c, out);
}

// Depth first, children before the node's own entry: the order of the search.
void Plan::add_items(std::size_t index) {
  const Node n = nodes_[index];
  if (!n.expanded) {
    items_.push_back({n.node, n.type, n.steps, true, n.last});
    return;
  }
  for (std::size_t c = n.first_child; c < n.first_child + n.children; ++c) add_items(c);
  items_.push_back({n.node, n.type, n.steps, false, n.last});
}

namespace {

// A run of whole entries of one subtree, heads written with provisional
// numbers until the subtree's place in the report is known. Chunks are
// recycled: their memory stays warm and mapped.
struct Chunk {
  redir_buffer text{};
  unsigned owner = 0;  // the worker that last filled it
  std::vector<std::size_t> marks;  // per entry: where its head starts, where its body starts
  std::size_t entries() const { return marks.size() / 2; }
  std::size_t end_of(std::size_t entry) const { return entry + 1 < entries() ? marks[2 * entry + 2] : text.size; }
};

// What a worker made of one subtree: its chunks and (for the first subtree,
// which may hold the report's first entry) the text that comes before that
// entry. Workers fill neighbouring records at once, so each has its own cache
// lines.
struct alignas(64) Rendered {
  std::vector<Chunk *> chunks;
  redir_buffer before_first{};
  std::int64_t entries = 0;
  std::size_t bytes = 0;
  std::int64_t provisional = 0;  // the number the first entry was written with
  std::int64_t first = 0;        // the number it has in the report, once known
};

std::size_t decimal_digits(std::int64_t n) {
  std::size_t digits = 1;
  for (; n >= 10; n /= 10) ++digits;
  return digits;
}

// Gives r's heads their numbers in the report, from r.first on, where each
// keeps its length; false when one would not (then some heads may be changed,
// the bodies never are).
bool renumber_in_place(Rendered &r, const EntryFormat &format) {
  if (r.provisional == r.first) return true;
  // Only the first entry of the report may have other text around its number.
  if (r.provisional == 1 || r.first == 1) return false;
  std::int64_t offset = 0;
  for (Chunk *c : r.chunks) {
    for (std::size_t e = 0; e < c->entries(); ++e, ++offset) {
      const std::size_t width = decimal_digits(r.first + offset);
      if (width != decimal_digits(r.provisional + offset)) return false;
      char *end = c->text.data + c->marks[2 * e + 1] - format.after_number;
      std::to_chars(end - width, end, r.first + offset);
    }
  }
  return true;
}

// Rewrites r's chunks with every head written afresh, numbered from r.first on.
void renumber_anew(Rendered &r, const EntryFormat &format) {
  std::int64_t number = r.first;
  r.bytes = 0;
  for (Chunk *c : r.chunks) {
    redir_buffer text{};
    redir_buffer_reserve(&text, c->text.size + 32 * c->entries());
    redir_buffer *outer = redir_capture(&text);
    for (std::size_t e = 0; e < c->entries(); ++e) {
      const std::size_t body = c->marks[2 * e + 1], end = c->end_of(e);
      c->marks[2 * e] = text.size;
      format.head(number++);
      c->marks[2 * e + 1] = text.size;
      redir_write(c->text.data + body, end - body);
    }
    redir_capture(outer);
    redir_buffer_free(&c->text);
    c->text = text;
    r.bytes += text.size;
  }
}

// Workers render the plan's subtrees into memory, in order, while the text
// not yet written stays below a limit; the thread that runs it writes them
// out in report order.
class ParallelRender {
 public:
  ParallelRender(const Plan &plan, const Options &options, const EntryFormat &format,
                 const std::function<void(std::int64_t)> &progress)
      : plan_(plan), options_(options), format_(format), progress_(progress) {
    std::int64_t own = 0;
    for (const Item &item : plan.items()) {
      if (item.task) {
        tasks_.push_back(&item);
        entries_above_.push_back(own);
      } else if (!item.last) {
        ++own;
      }
    }
    results_ = std::vector<Rendered>(tasks_.size());
    counted_before_.assign(tasks_.size() + 1, 0);
    done_ = std::vector<std::atomic<bool>>(tasks_.size());
    ready_ = std::vector<std::atomic<bool>>(tasks_.size());
  }
  ParallelRender(const ParallelRender &) = delete;
  ParallelRender &operator=(const ParallelRender &) = delete;
  ~ParallelRender() {
    for (Rendered &r : results_) redir_buffer_free(&r.before_first);
    for (auto &c : chunks_) redir_buffer_free(&c->text);
  }

  // Renders on the team's threads and writes on this one.
  void run(ThreadTeam &team) {
    free_chunks_.resize(team.helpers());
    const std::function<void()> work = [this] { this->work(); };
    team.start(work);
    write();
    team.wait();
  }

 private:
  static constexpr std::size_t NOBODY = static_cast<std::size_t>(-1);
  // Rendered text not yet written, above which only the subtree the writer
  // needs next is started.
  static constexpr std::size_t HELD_LIMIT = std::size_t{32} << 20;
  // Text the writer gathers before it sends it on.
  static constexpr std::size_t GATHER_LIMIT = std::size_t{1} << 20;
  // A chunk takes entries until it holds CHUNK_FILL bytes; most end within
  // CHUNK_CAPACITY, longer ones grow it.
  static constexpr std::size_t CHUNK_CAPACITY = std::size_t{64} << 10;
  static constexpr std::size_t CHUNK_FILL = CHUNK_CAPACITY - (std::size_t{8} << 10);

  struct Context {
    ParallelRender &render;
    unsigned worker;
    Rendered &out;
    Chunk *chunk;
    bool may_open_report;
    std::int64_t number;
  };

  static int render_entry(const factor_list *entry, int, void *context) {
    auto &c = *static_cast<Context *>(context);
    const EntryFormat &format = c.render.format_;
    if (c.may_open_report && c.out.entries == 0) {
      redir_capture(&c.out.before_first);
      format.before_first(entry);
      redir_capture(&c.chunk->text);
    }
    Chunk &chunk = *c.chunk;
    chunk.marks.push_back(chunk.text.size);
    format.head(c.number++);
    chunk.marks.push_back(chunk.text.size);
    format.body(entry);
    ++c.out.entries;
    if (chunk.text.size >= CHUNK_FILL) {
      c.out.chunks.push_back(c.chunk);
      c.out.bytes += chunk.text.size;
      c.chunk = c.render.take_chunk(c.worker);
      redir_capture(&c.chunk->text);
    }
    return 0;
  }

  // Whether task t may start now: while the text held stays below the limit,
  // or when the writer needs it next.
  bool may_start(std::size_t t) const { return t == written_.load() || held_.load() < HELD_LIMIT; }

  void work() {
    const unsigned me = workers_++;
    for (std::size_t t; (t = next_.fetch_add(1)) < tasks_.size();) {
      if (!may_start(t)) {
        std::unique_lock<std::mutex> hold(lock_);
        ++workers_waiting_;
        workers_wake_.wait(hold, [&] { return may_start(t); });
        --workers_waiting_;
      }
      render_task(t, me);
    }
  }

  void render_task(std::size_t t, unsigned me) {
    Rendered &r = results_[t];
    r.provisional = estimated_first(t);
    Context context{*this, me, r, take_chunk(me), t == 0, r.provisional};
    redir_buffer *outer = redir_capture(&context.chunk->text);
    factor_search_subtree(tasks_[t]->node, tasks_[t]->type, tasks_[t]->steps, options_.max_steps, 0, render_entry,
                          &context);
    redir_capture(outer);
    if (context.chunk->entries() > 0) {
      r.chunks.push_back(context.chunk);
      r.bytes += context.chunk->text.size;
    } else {
      give_back(&context.chunk, 1);
    }
    held_ += r.bytes;
    rendered_entries_ += r.entries;
    ++rendered_tasks_;
    done_[t].store(true, std::memory_order_release);
    number_rendered();
  }

  // Tasks whose every predecessor is rendered have their numbers: gives them
  // the numbers, then puts numbers into heads, on whichever task is next,
  // until none is left.
  void number_rendered() {
    {
      std::lock_guard<std::mutex> hold(number_lock_);
      std::size_t to = numbered_.load();
      while (to < tasks_.size() && done_[to].load()) {
        results_[to].first = 1 + entries_above_[to] + counted_before_[to];
        counted_before_[to + 1] = counted_before_[to] + results_[to].entries;
        ++to;
      }
      numbered_.store(to);
    }
    for (std::size_t t = renumber_next_.load(); t < numbered_.load();) {
      if (!renumber_next_.compare_exchange_weak(t, t + 1)) continue;
      Rendered &r = results_[t];
      if (!renumber_in_place(r, format_)) {
        held_ -= r.bytes;
        renumber_anew(r, format_);
        held_ += r.bytes;
      }
      // Sequentially consistent, like the writer's side: either it sees the
      // task ready or this thread sees it waiting.
      ready_[t].store(true);
      if (writer_waits_for_.load() == t) {
        std::lock_guard<std::mutex> hold(lock_);
        writer_wakes_.notify_one();
      }
      t = renumber_next_.load();
    }
  }

  // The number task t's first entry will have, as far as is known now: exact
  // when every task before it is rendered, otherwise those that are not count
  // as the average so far.
  std::int64_t estimated_first(std::size_t t) const {
    const std::size_t n = std::min(numbered_.load(std::memory_order_acquire), t);
    std::int64_t before = counted_before_[n];
    const std::size_t seen = rendered_tasks_.load(std::memory_order_relaxed);
    const std::int64_t average =
        seen > 0 ? rendered_entries_.load(std::memory_order_relaxed) / static_cast<std::int64_t>(seen) : 0;
    for (std::size_t k = n; k < t; ++k)
      before += done_[k].load(std::memory_order_acquire) ? results_[k].entries : average;
    return 1 + entries_above_[t] + before;
  }

  // A chunk for worker `me`: preferably one it filled before, whose memory
  // is still in its own cache.
  Chunk *take_chunk(unsigned me) {
    Chunk *c = nullptr;
    {
      std::lock_guard<std::mutex> hold(lock_);
      std::vector<Chunk *> *pool = &free_chunks_[me];
      if (pool->empty()) {
        auto fullest = std::max_element(free_chunks_.begin(), free_chunks_.end(),
                                        [](const auto &a, const auto &b) { return a.size() < b.size(); });
        pool = &*fullest;
      }
      if (!pool->empty()) {
        c = pool->back();
        pool->pop_back();
      } else {
        chunks_.push_back(std::make_unique<Chunk>());
        c = chunks_.back().get();
      }
    }
    c->owner = me;
    redir_buffer_reserve(&c->text, CHUNK_CAPACITY);
    return c;
  }

  // Returns emptied chunks to their workers' pools.
  void give_back(Chunk *const *chunks, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) {
      chunks[k]->text.size = 0;
      chunks[k]->marks.clear();
    }
    std::lock_guard<std::mutex> hold(lock_);
    for (std::size_t k = 0; k < count; ++k) free_chunks_[chunks[k]->owner].push_back(chunks[k]);
  }

  void write() {
    std::int64_t number = 0;
    std::size_t t = 0;
    for (const Item &item : plan_.items()) {
      if (!item.task) {
        if (item.last) continue;
        send_gathered();
        if (++number == 1) format_.before_first(item.node);
        format_.head(number);
        format_.body(item.node);
        if (progress_) progress_(number);
        continue;
      }
      if (!ready_[t].load()) {
        send_gathered();
        std::unique_lock<std::mutex> hold(lock_);
        writer_waits_for_.store(t);
        writer_wakes_.wait(hold, [&] { return ready_[t].load(); });
        writer_waits_for_.store(NOBODY);
      }
      Rendered &r = results_[t];
      if (r.entries > 0 && r.first == 1) {
        send_gathered();
        redir_write(r.before_first.data, r.before_first.size);
      }
      for (const Chunk *c : r.chunks) gathered_.push_back({c->text.data, c->text.size});
      gathered_tasks_.push_back(t);
      gathered_bytes_ += r.bytes;
      number += r.entries;
      if (progress_ && r.entries > 0) progress_(number);
      written_.store(++t);
      if (gathered_bytes_ >= GATHER_LIMIT) send_gathered();
      wake_workers();
    }
    send_gathered();
  }

  void send_gathered() {
    if (gathered_.empty() && gathered_tasks_.empty()) return;
    redir_write_pieces(gathered_.data(), gathered_.size());
    for (std::size_t t : gathered_tasks_) release(results_[t]);
    gathered_.clear();
    gathered_tasks_.clear();
    gathered_bytes_ = 0;
    wake_workers();
  }

  // Takes back the memory of a task the writer is done with.
  void release(Rendered &r) {
    redir_buffer_free(&r.before_first);
    held_ -= r.bytes;
    give_back(r.chunks.data(), r.chunks.size());
    r.chunks = std::vector<Chunk *>();
  }

  void wake_workers() {
    if (workers_waiting_.load() > 0) {
      // Taking the lock orders this with a worker about to wait; the workers
      // woken need not then wait for it.
      { std::lock_guard<std::mutex> hold(lock_); }
      workers_wake_.notify_all();
    }
  }

  const Plan &plan_;
  const Options &options_;
  const EntryFormat &format_;
  const std::function<void(std::int64_t)> &progress_;
  std::vector<const Item *> tasks_;
  std::vector<std::int64_t> entries_above_;    // per task: numbered entries of the plan's own items before it
  std::vector<Rendered> results_;
  std::vector<std::int64_t> counted_before_;   // entries of the tasks before each numbered one
  std::vector<std::atomic<bool>> done_;        // rendered
  std::vector<std::atomic<bool>> ready_;       // rendered, numbered and renumbered
  std::atomic<std::size_t> next_{0};           // the next task to render
  std::atomic<std::size_t> numbered_{0};       // tasks with their numbers
  std::atomic<std::size_t> renumber_next_{0};  // the next of them to get the numbers into its heads
  std::atomic<std::size_t> written_{0};        // tasks the writer has taken
  std::atomic<std::size_t> held_{0};           // bytes rendered and not yet sent
  std::atomic<std::int64_t> rendered_entries_{0};
  std::atomic<std::size_t> rendered_tasks_{0};
  std::atomic<std::size_t> writer_waits_for_{NOBODY};
  std::atomic<unsigned> workers_waiting_{0};
  std::mutex lock_, number_lock_;
  std::condition_variable writer_wakes_, workers_wake_;
  std::vector<std::unique_ptr<Chunk>> chunks_;     // every chunk, under lock_
  std::vector<std::vector<Chunk *>> free_chunks_;  // per worker, under lock_
  std::atomic<unsigned> workers_{0};               // workers started
  std::vector<redir_piece> gathered_;              // text taken but not yet sent on
  std::vector<std::size_t> gathered_tasks_;
  std::size_t gathered_bytes_ = 0;
};

}  // namespace

bool render_entries(const FilterPair &pair, const Options &options, const EntryFormat &format,
                    const std::function<void(std::int64_t)> &progress) {
  if (options.threads <= 1 || options.limit >= 0) return render_on_this_thread(pair, options, format, progress);
  const Matrix m = pair.polyphase();
  // This thread writes; the team renders, so that N threads use N cores.
  ThreadTeam team(options.threads - 1);
  const Plan plan(m.get(), options.max_steps, options.threads, &team);
  ParallelRender(plan, options, format, progress).run(team);
  return true;
}

}  // namespace morvaxin::detail
