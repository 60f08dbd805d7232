// Writing every checked factorization of a search in report order, on one
// thread or on several, to a sink.
//
// With several threads the top of both search trees is cut into parts
// (engine/plan.hpp); workers render subtrees into recycled 64 KiB chunks, each entry
// numbered with a guess that is corrected in place once the subtrees before
// it are counted, and this thread sends the chunks out in report order
// without copying them. At most 32 MiB of rendered text waits for it.
#ifndef MORVAXIN_REPORTS_RENDER_HPP
#define MORVAXIN_REPORTS_RENDER_HPP

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/check.hpp"
#include "engine/plan.hpp"
#include "engine/search.hpp"
#include "engine/threads.hpp"
#include "morvaxin/sink.hpp"

namespace morvaxin::engine {

// How a report writes its entries; every part may run on any thread.
template <class A>
struct EntryFormat {
  // Writes what comes before the first entry, given that entry's path (the
  // root alone when there is none).
  std::function<void(std::string &, const Path<A> &)> before_first;
  // Writes the start of numbered entry `number`: text that depends only on
  // whether number is 1, the number in decimal, then `after_number` bytes.
  std::function<void(std::string &, std::int64_t)> head;
  std::size_t after_number = 0;
  // Writes the rest of a numbered entry.
  std::function<void(std::string &, const Path<A> &, const Written &)> body;
};

namespace render_detail {

inline std::size_t decimal_digits(std::int64_t n) {
  std::size_t digits = 1;
  for (; n >= 10; n /= 10) ++digits;
  return digits;
}

// A run of whole entries of one subtree, heads written with provisional
// numbers until the subtree's place in the report is known.
struct Chunk {
  std::string text;
  unsigned owner = 0;              // the worker that last filled it
  std::vector<std::size_t> marks;  // per entry: where its head starts, where its body starts
  std::size_t entries() const { return marks.size() / 2; }
  std::size_t end_of(std::size_t entry) const { return entry + 1 < entries() ? marks[2 * entry + 2] : text.size(); }
};

// What a worker made of one subtree. The subtree the writer needs next
// streams: once its first number is known, each full chunk is published to
// the writer as it is filled, so that no subtree holds more than its share.
struct alignas(64) Rendered {
  std::mutex lock;             // guards chunks and streaming
  std::vector<Chunk *> chunks;
  bool streaming = false;      // numbered exactly; chunks published as they fill
  std::atomic<std::size_t> published{0};  // chunks the writer may take before the subtree is done
  std::string before_first;  // what precedes the subtree's first entry should it open the report
  std::int64_t entries = 0;
  std::size_t bytes = 0;
  std::int64_t provisional = 0;  // the number the first entry was written with
  std::int64_t first = 0;        // the number it has in the report, once known
  Tally tally;
};

}  // namespace render_detail

// Renders on this thread, sending text to out in 1 MiB pieces.
template <class A>
bool render_serially(const Run<A> &run, const EntryFormat<A> &format, Sink &out, Tally &tally,
                     const std::function<void(std::int64_t)> &progress) {
  constexpr std::size_t SEND_AT = std::size_t{1} << 20;
  std::string text;
  std::int64_t number = 0;
  bool complete = true;
  const auto visit = [&](const Path<A> &path, bool final) {
    if (final) return true;
    const Written w = run.check(path);
    if (w.ok && run.limit >= 0 && number >= run.limit) {
      complete = false;
      return false;
    }
    tally.count(w);
    if (!w.ok) return true;
    if (++number == 1) format.before_first(text, path);
    format.head(text, number);
    format.body(text, path, w);
    if (text.size() >= SEND_AT) {
      out.write(text);
      text.clear();
    }
    if (progress) progress(number);
    return true;
  };
  search(run.context, run.ar, run.m, run.max_steps, visit);
  if (number == 0) {
    const Node<A> root = root_node(run.m, StepKind::update);
    format.before_first(text, Path<A>{&root});
  }
  out.write(text);
  return complete;
}

// Workers render the plan's subtrees into memory, in order, while the text
// not yet written stays below a limit; the thread that runs it writes them
// out in report order.
template <class A>
class ParallelRender {
  using Chunk = render_detail::Chunk;
  using Rendered = render_detail::Rendered;

 public:
  ParallelRender(const Run<A> &run, const Plan<A> &plan, const EntryFormat<A> &format,
                 const std::function<void(std::int64_t)> &progress)
      : run_(run), plan_(plan), format_(format), progress_(progress) {
    std::int64_t own = 0;
    for (const auto &item : plan.parts()) {
      if (item.subtree) {
        subtrees_.push_back(item.node);
        subtree_last_.push_back(item.last);
        entries_above_.push_back(own);
      } else if (!item.last) {
        const Written w = run.check(plan.path_to(item.node));
        own_checks_.push_back(w);
        own += w.ok ? 1 : 0;
      }
    }
    results_ = std::vector<Rendered>(subtrees_.size());
    counted_before_.assign(subtrees_.size() + 1, 0);
    done_ = std::vector<std::atomic<bool>>(subtrees_.size());
    ready_ = std::vector<std::atomic<bool>>(subtrees_.size());
  }
  ParallelRender(const ParallelRender &) = delete;
  ParallelRender &operator=(const ParallelRender &) = delete;

  // Renders on the team's threads and writes on this one; returns the tally.
  Tally run(ThreadTeam &team, Sink &out) {
    free_chunks_.resize(team.helpers() + 1);
    const std::function<void()> work = [this] {
      try {
        this->work();
      } catch (...) {
        abort();
        throw;
      }
    };
    team.start(work);
    try {
      write(out);
    } catch (...) {
      abort();
      try {
        team.wait();
      } catch (...) {
      }
      throw;
    }
    team.wait();
    Tally all = own_tally_;
    for (const Rendered &r : results_) all.add(r.tally);
    return all;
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

  // Stops the workers and the writer at their next entry or wait.
  void abort() {
    aborted_.store(true);
    {
      std::lock_guard<std::mutex> hold(lock_);
    }
    workers_wake_.notify_all();
    writer_wakes_.notify_all();
  }

  bool may_start(std::size_t t) const {
    return aborted_.load() || t == written_.load() || held_.load() < HELD_LIMIT;
  }

  void work() {
    const unsigned me = workers_++;
    for (std::size_t t; (t = next_.fetch_add(1)) < subtrees_.size();) {
      if (!may_start(t)) {
        std::unique_lock<std::mutex> hold(lock_);
        ++workers_waiting_;
        workers_wake_.wait(hold, [&] { return may_start(t); });
        --workers_waiting_;
      }
      if (aborted_.load()) return;
      render_subtree(t, me);
    }
  }

  void render_subtree(std::size_t t, unsigned me) {
    Rendered &r = results_[t];
    r.provisional = estimated_first(t);
    Chunk *chunk = take_chunk(me);
    std::int64_t number = r.provisional;
    Path<A> path = plan_.path_to(subtrees_[t]);
    const auto visit = [&](const Path<A> &at, bool final) {
      if (aborted_.load(std::memory_order_relaxed)) return false;
      if (final) return true;
      const Written w = run_.check(at);
      r.tally.count(w);
      if (!w.ok) return true;
      if (r.entries == 0) format_.before_first(r.before_first, at);
      chunk->marks.push_back(chunk->text.size());
      format_.head(chunk->text, number++);
      chunk->marks.push_back(chunk->text.size());
      format_.body(chunk->text, at, w);
      ++r.entries;
      if (chunk->text.size() >= CHUNK_FILL) {
        add_chunk(t, r, chunk);
        chunk = take_chunk(me);
        number = pace(t, r, number);
      }
      return !aborted_.load(std::memory_order_relaxed);
    };
    search_subtree(run_.context, run_.ar, path, run_.max_steps, subtree_last_[t], visit);
    if (chunk->entries() > 0)
      add_chunk(t, r, chunk);
    else
      give_back(&chunk, 1);
    rendered_entries_ += r.entries;
    ++rendered_subtrees_;
    done_[t].store(true, std::memory_order_release);
    number_rendered();
  }

  // Adds a filled chunk to subtree t's text, published at once when it streams.
  void add_chunk(std::size_t t, Rendered &r, Chunk *chunk) {
    const std::size_t size = chunk->text.size();
    {
      std::lock_guard<std::mutex> hold(r.lock);
      r.chunks.push_back(chunk);
      r.bytes += size;
      if (r.streaming) r.published.store(r.chunks.size());
    }
    held_ += size;
    if (r.streaming) wake_writer(t);
  }

  // Between chunks: the subtree the writer needs next starts streaming (its
  // first number is known then, and its heads are made right); any other
  // waits while too much text is held. Returns the number of the next entry.
  std::int64_t pace(std::size_t t, Rendered &r, std::int64_t number) {
    for (;;) {
      if (!r.streaming && written_.load() == t) {
        {
          std::lock_guard<std::mutex> hold(number_lock_);
          r.first = 1 + entries_above_[t] + counted_before_[t];
        }
        const std::size_t before = r.bytes;
        if (!renumber_in_place(r)) renumber_anew(r);
        held_ += r.bytes;
        held_ -= before;
        r.provisional = r.first;
        {
          std::lock_guard<std::mutex> hold(r.lock);
          r.streaming = true;
          r.published.store(r.chunks.size());
        }
        wake_writer(t);
        return r.first + r.entries;
      }
      if (r.streaming || held_.load() < HELD_LIMIT || aborted_.load()) return number;
      std::unique_lock<std::mutex> hold(lock_);
      ++workers_waiting_;
      workers_wake_.wait(hold, [&] { return aborted_.load() || written_.load() == t || held_.load() < HELD_LIMIT; });
      --workers_waiting_;
    }
  }

  void wake_writer(std::size_t t) {
    if (writer_waits_for_.load() == t) {
      std::lock_guard<std::mutex> hold(lock_);
      writer_wakes_.notify_one();
    }
  }

  // Gives the subtrees whose every predecessor is rendered their numbers, then
  // puts the numbers into their heads, on whichever thread is here.
  void number_rendered() {
    {
      std::lock_guard<std::mutex> hold(number_lock_);
      std::size_t to = numbered_.load();
      while (to < subtrees_.size() && done_[to].load()) {
        results_[to].first = 1 + entries_above_[to] + counted_before_[to];
        counted_before_[to + 1] = counted_before_[to] + results_[to].entries;
        ++to;
      }
      numbered_.store(to);
    }
    for (std::size_t t = renumber_next_.load(); t < numbered_.load();) {
      if (!renumber_next_.compare_exchange_weak(t, t + 1)) continue;
      Rendered &r = results_[t];
      bool streaming;
      {
        std::lock_guard<std::mutex> hold(r.lock);
        streaming = r.streaming;
      }
      if (!streaming && !renumber_in_place(r)) {
        held_ -= r.bytes;
        renumber_anew(r);
        held_ += r.bytes;
      }
      // Sequentially consistent, like the writer's side: either it sees the
      // subtree ready or this thread sees it waiting.
      ready_[t].store(true);
      if (writer_waits_for_.load() == t) {
        std::lock_guard<std::mutex> hold(lock_);
        writer_wakes_.notify_one();
      }
      t = renumber_next_.load();
    }
  }

  // Gives r's heads their numbers, from r.first on, where each keeps its
  // length; false when one would not.
  bool renumber_in_place(Rendered &r) const {
    if (r.provisional == r.first) return true;
    // Only the first entry of the report may have other text around its number.
    if (r.provisional == 1 || r.first == 1) return false;
    std::int64_t offset = 0;
    for (Chunk *c : r.chunks)
      for (std::size_t e = 0; e < c->entries(); ++e, ++offset) {
        const std::size_t width = render_detail::decimal_digits(r.first + offset);
        if (width != render_detail::decimal_digits(r.provisional + offset)) return false;
        char *end = c->text.data() + c->marks[2 * e + 1] - format_.after_number;
        std::to_chars(end - width, end, r.first + offset);
      }
    return true;
  }

  // Rewrites r's chunks with every head written afresh, numbered from r.first on.
  void renumber_anew(Rendered &r) const {
    std::int64_t number = r.first;
    r.bytes = 0;
    for (Chunk *c : r.chunks) {
      std::string text;
      text.reserve(c->text.size() + 32 * c->entries());
      for (std::size_t e = 0; e < c->entries(); ++e) {
        const std::size_t body = c->marks[2 * e + 1], end = c->end_of(e);
        c->marks[2 * e] = text.size();
        format_.head(text, number++);
        c->marks[2 * e + 1] = text.size();
        text.append(c->text, body, end - body);
      }
      c->text = std::move(text);
      r.bytes += c->text.size();
    }
  }

  // The number subtree t's first entry will have, as far as is known now.
  std::int64_t estimated_first(std::size_t t) const {
    const std::size_t n = std::min(numbered_.load(std::memory_order_acquire), t);
    std::int64_t before = counted_before_[n];
    const std::size_t seen = rendered_subtrees_.load(std::memory_order_relaxed);
    const std::int64_t average =
        seen > 0 ? rendered_entries_.load(std::memory_order_relaxed) / static_cast<std::int64_t>(seen) : 0;
    for (std::size_t k = n; k < t; ++k)
      before += done_[k].load(std::memory_order_acquire) ? results_[k].entries : average;
    return 1 + entries_above_[t] + before;
  }

  // A chunk for worker `me`: preferably one it filled before.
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
    c->text.reserve(CHUNK_CAPACITY);
    return c;
  }

  void give_back(Chunk *const *chunks, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) {
      chunks[k]->text.clear();
      chunks[k]->marks.clear();
    }
    std::lock_guard<std::mutex> hold(lock_);
    for (std::size_t k = 0; k < count; ++k) free_chunks_[chunks[k]->owner].push_back(chunks[k]);
  }

  void write(Sink &out) {
    std::int64_t number = 0;
    std::size_t t = 0, own = 0;
    for (const auto &item : plan_.parts()) {
      if (aborted_.load()) return;
      if (!item.subtree) {
        if (item.last) continue;
        const Written &w = own_checks_[own++];
        own_tally_.count(w);
        if (!w.ok) continue;
        send_gathered(out);
        const Path<A> path = plan_.path_to(item.node);
        std::string text;
        if (++number == 1) format_.before_first(text, path);
        format_.head(text, number);
        format_.body(text, path, w);
        out.write(text);
        if (progress_) progress_(number);
        continue;
      }
      // Take subtree t's text: what it publishes while it streams, the rest when it is ready.
      Rendered &r = results_[t];
      std::size_t taken = 0;
      bool opened = false;
      for (;;) {
        const bool ready = ready_[t].load();
        std::size_t available;
        {
          std::lock_guard<std::mutex> hold(r.lock);
          available = ready ? r.chunks.size() : r.published.load();
        }
        if (available > taken) {
          // number counts what was written before: the workers may still
          // store r.first, so the writer never reads it.
          if (!opened && number == 0 && !r.before_first.empty()) {
            send_gathered(out);
            out.write(r.before_first);
          }
          opened = true;
          std::int64_t entries = 0;
          for (; taken < available; ++taken) {
            Chunk *c;
            {
              std::lock_guard<std::mutex> hold(r.lock);
              c = r.chunks[taken];
            }
            gathered_.push_back({c->text.data(), c->text.size()});
            gathered_chunks_.push_back(c);
            gathered_bytes_ += c->text.size();
            entries += static_cast<std::int64_t>(c->entries());
          }
          number += entries;
          if (progress_ && entries > 0) progress_(number);
          if (gathered_bytes_ >= GATHER_LIMIT) send_gathered(out);
        }
        if (ready && taken == available) break;
        if (!ready && r.published.load() == taken) {
          send_gathered(out);
          std::unique_lock<std::mutex> hold(lock_);
          writer_waits_for_.store(t);
          writer_wakes_.wait(hold, [&] { return ready_[t].load() || r.published.load() > taken || aborted_.load(); });
          writer_waits_for_.store(NOBODY);
          if (aborted_.load()) return;
        }
      }
      gathered_subtrees_.push_back(t);
      written_.store(++t);
      if (gathered_bytes_ >= GATHER_LIMIT) send_gathered(out);
      wake_workers();
    }
    send_gathered(out);
    if (number == 0) {
      const Node<A> root = root_node(run_.m, StepKind::update);
      std::string text;
      format_.before_first(text, Path<A>{&root});
      out.write(text);
    }
  }

  void send_gathered(Sink &out) {
    if (gathered_.empty() && gathered_subtrees_.empty()) return;
    out.write_pieces(gathered_.data(), gathered_.size());
    std::size_t sent = 0;
    for (const Chunk *c : gathered_chunks_) sent += c->text.size();
    held_ -= sent;
    give_back(gathered_chunks_.data(), gathered_chunks_.size());
    for (std::size_t t : gathered_subtrees_) {
      results_[t].before_first = std::string();
      std::lock_guard<std::mutex> hold(results_[t].lock);
      results_[t].chunks = std::vector<Chunk *>();
    }
    gathered_.clear();
    gathered_chunks_.clear();
    gathered_subtrees_.clear();
    gathered_bytes_ = 0;
    wake_workers();
  }

  void wake_workers() {
    if (workers_waiting_.load() > 0) {
      // Taking the lock orders this with a worker about to wait.
      { std::lock_guard<std::mutex> hold(lock_); }
      workers_wake_.notify_all();
    }
  }

  const Run<A> &run_;
  const Plan<A> &plan_;
  const EntryFormat<A> &format_;
  const std::function<void(std::int64_t)> &progress_;
  std::vector<std::size_t> subtrees_;            // plan nodes whose subtrees the workers render
  std::vector<bool> subtree_last_;               // the subtree is the second root, whose own entry is not numbered
  std::vector<std::int64_t> entries_above_;   // per subtree: written own entries of the plan before it
  std::vector<Written> own_checks_;           // the plan's own entries, checked, in order
  Tally own_tally_;
  std::vector<Rendered> results_;
  std::vector<std::int64_t> counted_before_;  // entries of the subtrees before each numbered one
  std::vector<std::atomic<bool>> done_;       // rendered
  std::vector<std::atomic<bool>> ready_;      // rendered, numbered and renumbered
  std::atomic<std::size_t> next_{0};          // the next subtree to render
  std::atomic<std::size_t> numbered_{0};      // subtrees with their numbers
  std::atomic<std::size_t> renumber_next_{0};
  std::atomic<std::size_t> written_{0};       // subtrees the writer has taken
  std::atomic<std::size_t> held_{0};          // bytes rendered and not yet sent
  std::atomic<std::int64_t> rendered_entries_{0};
  std::atomic<std::size_t> rendered_subtrees_{0};
  std::atomic<std::size_t> writer_waits_for_{NOBODY};
  std::atomic<unsigned> workers_waiting_{0};
  std::atomic<bool> aborted_{false};
  std::mutex lock_, number_lock_;
  std::condition_variable writer_wakes_, workers_wake_;
  std::vector<std::unique_ptr<Chunk>> chunks_;     // every chunk, under lock_
  std::vector<std::vector<Chunk *>> free_chunks_;  // per worker, under lock_
  std::atomic<unsigned> workers_{0};
  std::vector<Piece> gathered_;  // text taken but not yet sent on
  std::vector<Chunk *> gathered_chunks_;     // the chunks that text is in
  std::vector<std::size_t> gathered_subtrees_;  // subtrees taken whole since the last send
  std::size_t gathered_bytes_ = 0;
};

// Writes before_first, then head and body of every checked factorization in
// report order. With several threads (and no limit) workers render subtrees
// into memory while this thread writes them out in order; the bytes are the
// same either way. Returns false when run.limit stopped it.
template <class A>
bool render_entries(const Run<A> &run, const EntryFormat<A> &format, Sink &out, Tally &tally,
                    const std::function<void(std::int64_t)> &progress) {
  if (run.threads <= 1 || run.limit >= 0) return render_serially(run, format, out, tally, progress);
  ThreadTeam team(run.threads - 1);
  const Plan<A> plan(run, &team);
  tally = ParallelRender<A>(run, plan, format, progress).run(team, out);
  return true;
}

}  // namespace morvaxin::engine

#endif
