#include "render.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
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

// What a worker made of one subtree: the text of its entries' bodies, where
// each ends, and (for the first subtree, which may hold the report's first
// entry) the text that comes before that entry.
struct Rendered {
  redir_buffer text{};
  redir_buffer before_first{};
  std::vector<std::size_t> ends;
};

struct RenderContext {
  const EntryFormat &format;
  Rendered &out;
  bool may_open_report;
};

int render_entry(const factor_list *entry, int, void *context) {
  auto &c = *static_cast<RenderContext *>(context);
  if (c.may_open_report && c.out.ends.empty()) {
    redir_capture(&c.out.before_first);
    c.format.before_first(entry);
    redir_capture(&c.out.text);
  }
  c.format.body(entry);
  c.out.ends.push_back(c.out.text.size);
  return 0;
}

}  // namespace

Plan::Plan(const polyphase_matrix &m, int max_steps, int depth) : max_steps_(max_steps) {
  for (int tree = 0; tree < 2; ++tree) {
    factor_list *root = factor_build(factor_list_create(), m.row1.p1, m.row1.p2, m.row2.p1, m.row2.p2, nullptr, nullptr);
    owned_.push_back(root);
    expand(root, tree == 0 ? 0 : 3, 0, depth, tree == 1);
  }
}

Plan::~Plan() {
  for (factor_list *chain : owned_) factor_list_destroy(chain);
}

void Plan::expand(factor_list *node, int type, int steps, int depth, bool last) {
  if (depth == 0) {
    items_.push_back({node, type, steps, true, last});
    ++tasks_;
    return;
  }
  if (max_steps_ < 0 || steps < max_steps_) {
    factor_list *children = factor_extract_lifting_step(node->P, type);
    if (children != nullptr) owned_.push_back(children);
    for (factor_list *c = children; c != nullptr; c = c->next) {
      c->lift = node;
      expand(c, factor_next_type(type), steps + 1, depth - 1, false);
    }
  }
  items_.push_back({node, type, steps, false, last});
}

int plan_depth(const polyphase_matrix &m, int max_steps, unsigned threads) {
  constexpr int MAX_DEPTH = 6;
  int depth = 1;
  for (; depth < MAX_DEPTH; ++depth) {
    Plan trial(m, max_steps, depth);
    if (trial.tasks() >= 32u * threads) break;
  }
  return depth;
}

bool render_entries(const FilterPair &pair, const Options &options, const EntryFormat &format,
                    const std::function<void(std::int64_t)> &progress) {
  if (options.threads <= 1 || options.limit >= 0) return render_on_this_thread(pair, options, format, progress);

  const Matrix m = pair.polyphase();
  const Plan plan(m.get(), options.max_steps, plan_depth(m.get(), options.max_steps, options.threads));
  std::vector<const Item *> tasks;
  for (const Item &item : plan.items())
    if (item.task) tasks.push_back(&item);
  std::vector<Rendered> results(tasks.size());

  // Workers take subtrees in order, at most `window` ahead of the writer and,
  // except for the one it waits for, only while the rendered text it has not
  // yet written stays below `held_limit`. Waiting is rare, so each side wakes
  // the other only when it sleeps.
  const std::size_t window = 16u * options.threads;
  constexpr std::size_t held_limit = std::size_t{32} << 20;
  std::atomic<std::size_t> held{0};
  constexpr std::size_t NOBODY = static_cast<std::size_t>(-1);
  std::vector<std::atomic<bool>> done(tasks.size());
  std::atomic<std::size_t> written{0};  // tasks the writer has finished with
  std::atomic<std::size_t> writer_waits_for{NOBODY};
  std::atomic<unsigned> workers_waiting{0};
  std::atomic<std::size_t> next{0};
  std::mutex lock;
  std::condition_variable writer_wakes, workers_wake;
  std::vector<redir_buffer> spare;  // emptied buffers, their memory kept
  auto work = [&] {
    for (std::size_t t; (t = next.fetch_add(1)) < tasks.size();) {
      auto may_start = [&] {
        const std::size_t w = written.load();
        return t == w || (t < w + window && held.load() < held_limit);
      };
      if (!may_start()) {
        std::unique_lock<std::mutex> hold(lock);
        ++workers_waiting;
        workers_wake.wait(hold, may_start);
        --workers_waiting;
      }
      {
        // A buffer the writer is done with keeps its memory for the next subtree.
        std::lock_guard<std::mutex> hold(lock);
        if (!spare.empty()) {
          results[t].text = spare.back();
          spare.pop_back();
        }
      }
      RenderContext context{format, results[t], t == 0};
      redir_capture(&results[t].text);
      factor_search_subtree(tasks[t]->node, tasks[t]->type, tasks[t]->steps, options.max_steps, 0, render_entry,
                            &context);
      redir_capture(nullptr);
      held += results[t].text.size;
      done[t].store(true);
      if (writer_waits_for.load() == t) {
        std::lock_guard<std::mutex> hold(lock);
        writer_wakes.notify_one();
      }
    }
  };
  std::vector<std::thread> workers;
  // This thread writes; the others render, so that N threads use N cores.
  const std::size_t count = std::min<std::size_t>(options.threads - 1, std::max<std::size_t>(tasks.size(), 1));
  for (std::size_t k = 0; k < count; ++k) workers.emplace_back(work);

  std::int64_t number = 0;
  std::size_t t = 0;
  for (const Item &item : plan.items()) {
    if (!item.task) {
      if (item.last) continue;
      if (++number == 1) format.before_first(item.node);
      format.head(number);
      format.body(item.node);
      if (progress) progress(number);
      continue;
    }
    Rendered &r = results[t];
    if (!done[t].load()) {
      std::unique_lock<std::mutex> hold(lock);
      writer_waits_for.store(t);
      writer_wakes.wait(hold, [&] { return done[t].load(); });
      writer_waits_for.store(NOBODY);
    }
    std::size_t start = 0;
    for (std::size_t end : r.ends) {
      if (++number == 1) redir_write(r.before_first.data, r.before_first.size);
      format.head(number);
      redir_write(r.text.data + start, end - start);
      start = end;
      if (progress) progress(number);
    }
    redir_buffer_free(&r.before_first);
    held -= r.text.size;
    r.text.size = 0;
    {
      std::lock_guard<std::mutex> hold(lock);
      if (spare.size() < 4)
        spare.push_back(r.text);
      else
        redir_buffer_free(&r.text);
    }
    r.text = redir_buffer{};
    written.store(++t);
    if (workers_waiting.load() > 0) {
      std::lock_guard<std::mutex> hold(lock);
      workers_wake.notify_all();
    }
  }
  for (std::thread &w : workers) w.join();
  for (redir_buffer &b : spare) redir_buffer_free(&b);
  return true;
}

}  // namespace morvaxin::detail
