// Writing every checked factorization of a search in report order, on one
// thread or on several, to a sink.
//
// Every thread renders, the caller's too. The top of both search trees is cut
// into parts (engine/plan.hpp), taken in report order; each part's entries go
// into a segment of its own, a list of recycled 64 KiB chunks. A thread that
// finds no part to take waits for a running search to hand it the children
// it has not yet started (search_handed): those go into a new segment right
// after the giver's, and the giver's own entries from then on into another
// after that one, so that the segments stay in report order.
//
// An entry is rendered with room before it for its head ("*** 12:" and the
// like), which only its number sets apart. The writer fills the heads in, as
// it learns the numbers, and sends the chunks of the segment it needs next
// to the sink as they fill, in place: it copies nothing. Whichever thread has
// given it something to send becomes the writer when no other thread is.
// A sink that takes placed writes (a regular file: Sink::begin_placed) gets
// the text in batches at their offsets instead: the writer only numbers the
// entries and adds up the lengths, the thread that took a batch fills its
// heads in, and one thread at a time (the placer) writes the batches ready,
// in any order. Should one not be written, the sink is cut before it.
//
// Rendered text waiting for the writer is bounded: parts start while less
// than render_held_limit waits; past it, a segment the writer does not yet need
// waits at its next chunk, and only the segment it needs (and what that one
// handed over, up to twice the limit) goes on, sharing its work. The writer
// waits for the segment it needs, whatever else is done: so that one thread
// alone does not finish it while the others render far ahead, the segment it
// needs (and what it handed over) gives its work to threads filling segments
// further on, which take it between their chunks.
#ifndef MORVAXIN_REPORTS_RENDER_HPP
#define MORVAXIN_REPORTS_RENDER_HPP

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/check.hpp"
#include "engine/plan.hpp"
#include "engine/search.hpp"
#include "engine/threads.hpp"
#include "morvaxin/report.hpp"
#include "morvaxin/sink.hpp"

namespace morvaxin::engine {

// How a report writes its entries; every part may run on any thread.
template <class A>
struct EntryFormat {
  // Writes what comes before the first entry, given that entry's path (the
  // root alone when there is none).
  std::function<void(std::string &, const Path<A> &)> before_first;
  // Writes the start of numbered entry `number`, at most
  // render_detail::HEAD_ROOM bytes: the same for every entry but the
  // number, and the first entry's start may differ from the others'.
  std::function<void(std::string &, std::int64_t)> head;
  // Writes the rest of a numbered entry.
  std::function<void(std::string &, const Path<A> &, const Written &)> body;
};

namespace render_detail {

// The room left before each entry for its head.
inline constexpr std::size_t HEAD_ROOM = 40;

// Whole entries, each after the room for its head.
struct Chunk {
  std::string text;
  std::vector<std::size_t> bodies;  // where each entry's text starts, HEAD_ROOM after its room does
  std::size_t end_of(std::size_t entry) const {
    return entry + 1 < bodies.size() ? bodies[entry + 1] - HEAD_ROOM : text.size();
  }
};

// A run of entries in report order, filled by one thread at a time.
template <class A>
struct Segment {
  enum class Kind { part, handed, rest };
  Kind kind = Kind::part;
  std::size_t part = 0;                 // Kind::part: its index in the plan
  std::optional<Handover<A>> handover;  // Kind::handed: the work, until started
  // Handed over (or continued) by a segment the writer needed, and so
  // allowed past held_limit_ (to twice it).
  bool near = false;
  // The next in report order. A segment's filler sets it, and the writer
  // reads it only once the segment is done (both under lock).
  Segment *next = nullptr;
  std::string before_first;  // what precedes its first entry, should that open the report
  std::mutex lock;           // guards chunks and done
  std::vector<Chunk *> chunks;
  bool done = false;
  std::atomic<bool> streaming{false};  // the writer needs it: it takes each chunk as it is added
};

}  // namespace render_detail

// Rendered text waiting for the writer above which no part starts, and a
// segment the writer does not need waits (one near it past twice as much);
// and the text a chunk takes before it goes to its segment (most entries end
// within 8 KiB more: a chunk holds 64 KiB, longer ones grow it). Test seams:
// tests lower them, so that segments fill many chunks and wait. 32 MiB: db10's
// 1.1 GB text report on 15 threads in 2.1-2.7 s and 62 MB at its peak, where
// 16 MiB gave 3.4-3.7 s and 41 MB (the parts of a large report are large, and
// fewer of them fit beyond the writer).
inline std::atomic<std::size_t> render_held_limit{std::size_t{32} << 20};
inline std::atomic<std::size_t> render_chunk_fill{std::size_t{56} << 10};

// Renders on this thread, sending text to out in 1 MiB pieces, until run.limit
// entries are written (a limit cannot be met in parallel without rendering
// past it).
template <class A>
bool render_serially(const Run<A> &run, const EntryFormat<A> &format, Sink &out, Tally &tally,
                     const ProgressCallback &progress) {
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
    if (progress) progress(Progress{number, -1});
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

// The plan's parts rendered by every thread of a team and this one, written
// in report order by one of them at a time.
template <class A>
class ParallelRender {
  using Chunk = render_detail::Chunk;
  using Segment = render_detail::Segment<A>;
  // Entries numbered and placed, whose heads are yet to be filled in.
  struct Batch {
    unsigned long long offset = 0;  // where its text goes
    std::size_t held = 0;           // the chunks' bytes
    std::string opening;            // the report's first entry is in it: what comes before
    std::vector<std::pair<Chunk *, std::int64_t>> chunks;  // each with its first entry's number
    std::vector<Piece> pieces;      // its text, once the heads are filled in
  };

 public:
  ParallelRender(const Run<A> &run, const Plan<A> &plan, const EntryFormat<A> &format, Sink &out,
                 const ProgressCallback &progress)
      : run_(run), plan_(plan), format_(format), out_(out), progress_(progress),
        held_limit_(render_held_limit.load()), chunk_fill_(render_chunk_fill.load()) {
    const auto &parts = plan.parts();
    for (std::size_t k = 0; k < parts.size(); ++k) {
      Segment &s = segments_.emplace_back();
      s.part = k;
      part_segments_.push_back(&s);
      if (k > 0) part_segments_[k - 1]->next = &s;
      shares_ += parts[k].share;
    }
    if (!part_segments_.empty()) {
      head_ = part_segments_.front();
      head_->streaming.store(true);
      needed_.store(head_);
    }
  }
  ParallelRender(const ParallelRender &) = delete;
  ParallelRender &operator=(const ParallelRender &) = delete;

  // Renders on the team's threads and this one; returns the tally.
  Tally run(ThreadTeam *team) {
    const std::function<void()> work = [this] {
      try {
        this->work();
      } catch (...) {
        abort();
        throw;
      }
    };
    placed_ = out_.begin_placed();
    // Placed batches of about 16 chunks each, smaller only where the chunks are (tests).
    if (placed_) gather_limit_ = std::min(GATHER_LIMIT, 16 * chunk_fill_);
    try {
      if (team != nullptr && team->helpers() > 0)
        team->run(work);
      else
        work();
      std::vector<Batch> last;
      {
        std::lock_guard<std::mutex> hold(writer_);
        write_ready();
        send_gathered();
        last.swap(to_place_);
      }
      place_all(last);
      drain(true);
    } catch (...) {
      // Every thread is done: what was placed before the first gap stays.
      if (placed_) {
        try {
          out_.end_placed(placed_prefix());
        } catch (const OutputError &) {
        }
      }
      throw;
    }
    if (placed_) out_.end_placed(placed_prefix());
    if (number_ == 0) {
      const Node<A> root = root_node(run_.m, StepKind::update);
      std::string text;
      format_.before_first(text, Path<A>{&root});
      out_.write(text);
    }
    return tally_;
  }

 private:
  // Text the writer gathers before it sends it on.
  static constexpr std::size_t GATHER_LIMIT = std::size_t{1} << 20;
  // The room of a chunk; a longer one is let go once sent.
  static constexpr std::size_t CHUNK_CAPACITY = std::size_t{64} << 10;

  // What a thread is filling.
  struct Filling {
    Segment *out = nullptr;
    Chunk *chunk = nullptr;
    std::int64_t entries = 0;  // in out so far
    Tally *tally = nullptr;    // the thread's
    bool helper = false;       // counted in far_fillers_
  };

  // The search's partner: hands work to threads that wait for it.
  struct Sharer {
    ParallelRender *render;
    Filling *filling;
    bool wanted() const { return render->share_wanted(*filling); }
    std::uintptr_t give(Handover<A> &&h) { return render->take_handover(*filling, std::move(h)); }
    void resume(std::uintptr_t token) { render->resume(*filling, reinterpret_cast<Segment *>(token)); }
  };

  void work() {
    Tally tally;
    try {
      for (Segment *s; (s = take_work()) != nullptr;) {
        render(*s, tally);
        finish_work();
      }
    } catch (...) {
      add_tally(tally);
      throw;
    }
    add_tally(tally);
  }

  void add_tally(const Tally &t) {
    std::lock_guard<std::mutex> hold(lock_);
    tally_.add(t);
  }

  // The next segment to fill: handed-over work first (it comes before every
  // part not yet started), then the next part while the text held allows
  // it; null once everything is done or the run aborted.
  Segment *take_work() {
    std::unique_lock<std::mutex> hold(lock_);
    const Waiting waiting(waiting_);
    for (;;) {
      if (aborted_.load()) return nullptr;
      if (!handed_.empty()) {
        Segment *s = handed_.front();
        handed_.pop_front();
        pending_.fetch_sub(1);
        ++running_;
        return s;
      }
      if (next_part_ < part_segments_.size()) {
        Segment *s = part_segments_[next_part_];
        if (held_.load() < held_limit_ || s->streaming.load()) {
          if (++next_part_ == part_segments_.size()) parts_taken_.store(true);
          ++running_;
          return s;
        }
      }
      if (running_ == 0 && next_part_ == part_segments_.size()) return nullptr;
      hungry_.fetch_add(1);
      work_wake_.wait(hold);
      hungry_.fetch_sub(1);
    }
  }

  void finish_work() {
    std::lock_guard<std::mutex> hold(lock_);
    if (--running_ == 0 && next_part_ == part_segments_.size() && handed_.empty()) work_wake_.notify_all();
  }

  // Fills s with its work's entries.
  void render(Segment &s, Tally &tally) {
    Filling f{&s, take_chunk(), 0, &tally};
    const Helping helping(*this, f, !s.near);
    const auto visit = [&](const Path<A> &at, bool final) { return this->visit(f, at, final); };
    Sharer sharer{this, &f};
    if (s.kind == Segment::Kind::handed) {
      search_handed(run_.context, *s.handover, run_.max_steps, visit, ExpandAll{}, sharer);
      s.handover.reset();
    } else {
      const auto &part = plan_.parts()[s.part];
      Path<A> path = plan_.path_to(part.node);
      if (part.subtree)
        search_subtree(run_.context, run_.ar, path, run_.max_steps, part.last, visit, ExpandAll{}, sharer);
      else
        visit(static_cast<const Path<A> &>(path), part.last);
      add_share(part.share);
    }
    close(f);
  }

  bool visit(Filling &f, const Path<A> &path, bool final) {
    if (aborted_.load(std::memory_order_relaxed)) return false;
    if (final) return true;
    const Written w = run_.check(path);
    f.tally->count(w);
    if (!w.ok) return true;
    if (f.entries++ == 0 && !opened_.load(std::memory_order_acquire)) format_.before_first(f.out->before_first, path);
    Chunk &c = *f.chunk;
    c.text.append(render_detail::HEAD_ROOM, ' ');
    c.bodies.push_back(c.text.size());
    format_.body(c.text, path, w);
    if (c.text.size() >= chunk_fill_) {
      add_chunk(f);
      pace(f);
      f.chunk = take_chunk();
    }
    return !aborted_.load(std::memory_order_relaxed);
  }

  // Adds the filled chunk to the segment; the writer takes it at once if it
  // needs the segment.
  void add_chunk(Filling &f) {
    const std::size_t size = f.chunk->text.size();
    held_ += size;
    {
      std::lock_guard<std::mutex> hold(f.out->lock);
      f.out->chunks.push_back(f.chunk);
    }
    f.chunk = nullptr;
    if (f.out->streaming.load()) try_write();
  }

  // The segment is complete: the writer may pass it.
  void close(Filling &f) {
    if (f.chunk->bodies.empty()) {
      give_back(f.chunk);
    } else {
      if (f.chunk->text.size() < CHUNK_CAPACITY / 2) f.chunk->text.shrink_to_fit();
      add_chunk(f);
    }
    f.chunk = nullptr;
    {
      std::lock_guard<std::mutex> hold(f.out->lock);
      f.out->done = true;
    }
    if (f.out->streaming.load()) try_write();
  }

  // Between chunks: a segment the writer does not need waits while too much
  // text is held. Meanwhile the thread fills the segment the writer needs
  // should nobody have started it (otherwise every thread might wait), and,
  // unless its own segment is near the writer, work handed over near it,
  // which it counts itself as wanting. Both come before its own segment in
  // report order, so the writer never needs the segment left waiting on this
  // thread's stack before the work the thread took instead is done; a near
  // segment takes no near work, which may come after it.
  void pace(Filling &f) {
    const std::size_t limit = f.out->near ? 2 * held_limit_ : held_limit_;
    const bool helps = !f.out->near;
    if (helps) help_near(f);
    if (f.out->streaming.load() || held_.load() < limit) return;
    std::unique_lock<std::mutex> hold(lock_);
    std::optional<Waiting> waiting(waiting_);
    for (;;) {
      if (aborted_.load() || f.out->streaming.load() || held_.load() < limit) return;
      Segment *other = claim_needed();
      if (other == nullptr && helps) other = claim_near();
      if (other != nullptr) {
        waiting.reset();
        hold.unlock();
        {
          const Helping busy(*this, f, false);
          render(*other, *f.tally);
        }
        finish_work();
        hold.lock();
        waiting.emplace(waiting_);
        continue;
      }
      if (helps) pace_hungry_.fetch_add(1);
      room_wake_.wait(hold);
      if (helps) pace_hungry_.fetch_sub(1);
    }
  }

  // A segment the writer does not need, between chunks: while work handed
  // over near the writer waits, the thread does that first (it comes before
  // its own segment in report order, as in pace).
  void help_near(Filling &f) {
    while (pending_.load(std::memory_order_relaxed) > 0 && !f.out->streaming.load(std::memory_order_relaxed) &&
           !aborted_.load(std::memory_order_relaxed)) {
      Segment *other;
      {
        std::lock_guard<std::mutex> hold(lock_);
        other = claim_near();
      }
      if (other == nullptr) return;
      {
        const Helping busy(*this, f, false);
        render(*other, *f.tally);
      }
      finish_work();
    }
  }

  // Counts the thread in far_fillers_ while it fills f, a segment not near
  // the writer (`helper`: its thread takes work near the writer between its
  // chunks), or, with `helper` false, stops counting it while it does other
  // work, until that is done.
  struct Helping {
    ParallelRender &r;
    Filling &f;
    bool was;
    Helping(ParallelRender &render, Filling &filling, bool helper) : r(render), f(filling), was(f.helper) {
      set(helper);
    }
    ~Helping() { set(was); }
    void set(bool helper) {
      if (helper != f.helper) r.far_fillers_.fetch_add(helper ? 1 : -1, std::memory_order_relaxed);
      f.helper = helper;
    }
    Helping(const Helping &) = delete;
    Helping &operator=(const Helping &) = delete;
  };

  // Counts a thread that may wait for the writer to move on from before it
  // reads what it waits for: the writer changes that, then wakes the
  // threads it counts, so that none misses the change.
  struct Waiting {
    std::atomic<int> &count;
    explicit Waiting(std::atomic<int> &c) : count(c) { count.fetch_add(1); }
    ~Waiting() { count.fetch_sub(1); }
    Waiting(const Waiting &) = delete;
    Waiting &operator=(const Waiting &) = delete;
  };

  // With lock_: the segment the writer needs, taken, when nobody has taken it yet.
  Segment *claim_needed() {
    Segment *needed = needed_.load();
    if (needed == nullptr) return nullptr;
    const auto at = std::find(handed_.begin(), handed_.end(), needed);
    if (at != handed_.end()) {
      handed_.erase(at);
      pending_.fetch_sub(1);
    } else if (next_part_ < part_segments_.size() && part_segments_[next_part_] == needed) {
      if (++next_part_ == part_segments_.size()) parts_taken_.store(true);
    } else {
      return nullptr;
    }
    ++running_;
    return needed;
  }

  // With lock_: the first handed-over work near the writer not yet taken, taken.
  Segment *claim_near() {
    const auto at = std::find_if(handed_.begin(), handed_.end(), [](const Segment *s) { return s->near; });
    if (at == handed_.end()) return nullptr;
    Segment *s = *at;
    handed_.erase(at);
    pending_.fetch_sub(1);
    ++running_;
    return s;
  }

  // Whether a thread waits for work this search could give: at the end,
  // when every part is taken, any search may give; while too much text is
  // held, only the one the writer needs and what it handed over, to threads
  // without work and those waiting for room that may take it.
  bool share_wanted(const Filling &f) const {
    const int pending = pending_.load(std::memory_order_relaxed);
    const int hungry = hungry_.load(std::memory_order_relaxed);
    const bool near = f.out->near || f.out->streaming.load(std::memory_order_relaxed);
    if (held_.load(std::memory_order_relaxed) < held_limit_) {
      if (hungry > pending && parts_taken_.load(std::memory_order_relaxed)) return true;
      return near && hungry + far_fillers_.load(std::memory_order_relaxed) - (f.helper ? 1 : 0) > pending;
    }
    return hungry + pace_hungry_.load(std::memory_order_relaxed) > pending &&
           (f.out->near || f.out->streaming.load(std::memory_order_relaxed));
  }

  // Puts the handed-over work into a segment after the one being filled, and
  // the giver's own entries from its resumption on into one after that;
  // returns that last one.
  std::uintptr_t take_handover(Filling &f, Handover<A> &&h) {
    Segment *given, *rest;
    const bool near = f.out->near || f.out->streaming.load();
    {
      std::lock_guard<std::mutex> hold(lock_);
      given = &segments_.emplace_back();
      rest = &segments_.emplace_back();
    }
    given->kind = Segment::Kind::handed;
    given->handover.emplace(std::move(h));
    rest->kind = Segment::Kind::rest;
    given->near = rest->near = near;
    // f.out is not done, so the writer does not read its next yet.
    given->next = rest;
    rest->next = f.out->next;
    f.out->next = given;
    {
      std::lock_guard<std::mutex> hold(lock_);
      handed_.push_back(given);
      pending_.fetch_add(1);
    }
    work_wake_.notify_one();
    if (near && pace_hungry_.load() > 0) room_wake_.notify_all();
    return reinterpret_cast<std::uintptr_t>(rest);
  }

  // The giver goes on in the segment after its handover.
  void resume(Filling &f, Segment *rest) {
    close(f);
    if (f.helper && rest->near) {
      far_fillers_.fetch_sub(1, std::memory_order_relaxed);
      f.helper = false;
    }
    f.out = rest;
    f.entries = 0;
    f.chunk = take_chunk();
  }

  // Stops every thread at its next entry or wait.
  void abort() {
    aborted_.store(true);
    {
      std::lock_guard<std::mutex> hold(lock_);
    }
    work_wake_.notify_all();
    room_wake_.notify_all();
  }

  // Wakes the threads waiting for work or for room, once the writer moved on.
  void wake_waiting() {
    if (waiting_.load() == 0) return;
    {
      // Taking the lock orders this with a thread about to wait.
      std::lock_guard<std::mutex> hold(lock_);
    }
    work_wake_.notify_all();
    room_wake_.notify_all();
  }

  // Becomes the writer unless another thread is, and sends what is ready;
  // what is added meanwhile the writer takes before it lets go.
  // Placed batches go out once the writer has let go, so that the next
  // writer can go on meanwhile.
  void try_write() {
    dirty_.store(true);
    std::vector<Batch> mine;
    for (;;) {
      std::unique_lock<std::mutex> hold(writer_, std::try_to_lock);
      if (!hold.owns_lock()) return;
      dirty_.store(false);
      write_ready();
      mine.swap(to_place_);
      hold.unlock();
      place_all(mine);
      if (!dirty_.load()) return;
    }
  }

  // Fills in the heads of the batches' entries, here, and queues the
  // batches for the placer; becomes the placer unless another thread is.
  // One thread writes at a time: the kernel writes to a file one write at a
  // time whatever the threads, and threads that queue for it there spin
  // instead of rendering. A batch not queued is noted as a gap. While more
  // than a quarter of the held text waits in the queue (the sink is slower
  // than the rendering: the segment the writer needs never waits for room),
  // the thread waits for the placer and writes too.
  void place_all(std::vector<Batch> &batches) {
    std::size_t k = 0;
    bool behind = false;
    try {
      for (; k < batches.size(); ++k) {
        fill_heads(batches[k]);
        std::lock_guard<std::mutex> hold(queue_lock_);
        queued_ += batches[k].held;
        queue_.push_back(std::move(batches[k]));
        behind = queued_ > held_limit_ / 4;
      }
    } catch (...) {
      for (; k < batches.size(); ++k) note_gap(batches[k].offset);
      batches.clear();
      throw;
    }
    batches.clear();
    drain(behind);
  }

  void fill_heads(Batch &b) {
    std::string head;
    // The opening's place: a short string's text moves with it (drain points at it).
    if (!b.opening.empty()) b.pieces.push_back({nullptr, 0});
    for (const auto &[chunk, first] : b.chunks) {
      Chunk &c = *chunk;
      std::int64_t number = first;
      for (std::size_t e = 0; e < c.bodies.size(); ++e) {
        head.clear();
        format_.head(head, number++);
        char *start = c.text.data() + c.bodies[e] - head.size();
        std::memcpy(start, head.data(), head.size());
        b.pieces.push_back({start, static_cast<std::size_t>(c.text.data() + c.end_of(e) - start)});
      }
    }
  }

  // Writes the queued batches at their places and lets their chunks go, as
  // the placer: unless another thread is (or, when `wait`, after it). What
  // is queued while the placer lets go it takes before it returns. Once the
  // run stopped, batches are not written but noted as gaps; a failed write
  // is a gap too.
  void drain(bool wait) {
    for (;;) {
      std::unique_lock<std::mutex> placer(placer_, std::defer_lock);
      if (wait)
        placer.lock();
      else if (!placer.try_lock())
        return;
      for (;;) {
        Batch b;
        {
          std::lock_guard<std::mutex> hold(queue_lock_);
          if (queue_.empty()) break;
          b = std::move(queue_.front());
          queue_.pop_front();
          queued_ -= b.held;
        }
        if (aborted_.load()) {
          note_gap(b.offset);
          continue;
        }
        if (!b.opening.empty()) b.pieces.front() = {b.opening.data(), b.opening.size()};
        try {
          out_.write_placed(b.offset, b.pieces.data(), b.pieces.size());
        } catch (...) {
          note_gap(b.offset);
          throw;
        }
        held_ -= b.held;
        for (const auto &held : b.chunks) give_back(held.first);
        wake_waiting();
      }
      placer.unlock();
      std::lock_guard<std::mutex> hold(queue_lock_);
      if (queue_.empty()) return;
    }
  }

  // The bytes from `offset` on may be missing.
  void note_gap(unsigned long long offset) {
    for (unsigned long long gap = first_gap_.load(); offset < gap;)
      if (first_gap_.compare_exchange_weak(gap, offset)) break;
  }

  // With every thread done: the bytes placed before the first that may be missing.
  unsigned long long placed_prefix() const {
    unsigned long long end = std::min(first_gap_.load(), placed_size_);
    for (const Batch &b : to_place_) end = std::min(end, b.offset);
    for (const Batch &b : queue_) end = std::min(end, b.offset);
    if (!batch_.chunks.empty()) end = std::min(end, batch_.offset);
    return end;
  }

  // With the writer's lock: takes the chunks of the segment needed next,
  // passing every segment that is done, and sends them once enough are
  // gathered.
  void write_ready() {
    bool moved = false;
    while (head_ != nullptr && !aborted_.load()) {
      Segment &s = *head_;
      bool done;
      std::size_t available;
      {
        std::lock_guard<std::mutex> hold(s.lock);
        done = s.done;
        available = s.chunks.size();
      }
      for (; taken_ < available; ++taken_) {
        Chunk *c;
        {
          std::lock_guard<std::mutex> hold(s.lock);
          c = s.chunks[taken_];
        }
        gather(s, *c);
      }
      if (!done) break;
      Segment *next;
      {
        std::lock_guard<std::mutex> hold(s.lock);
        next = s.next;
        s.chunks = std::vector<Chunk *>();
      }
      s.before_first = std::string();
      head_ = next;
      taken_ = 0;
      moved = true;
      if (head_ != nullptr) head_->streaming.store(true);
      needed_.store(head_);
      if (gathered_bytes_ >= gather_limit_) send_gathered();
    }
    if (gathered_bytes_ >= gather_limit_) send_gathered();
    if (moved) wake_waiting();
  }

  // Numbers the chunk's entries and adds them to what goes out next.
  void gather(Segment &s, Chunk &c) {
    if (placed_) return place(s, c);
    for (std::size_t e = 0; e < c.bodies.size(); ++e) {
      if (number_ == 0) {
        opening_ = std::move(s.before_first);
        opened_.store(true, std::memory_order_release);
        if (!opening_.empty()) pieces_.push_back({opening_.data(), opening_.size()});
      }
      head_text_.clear();
      format_.head(head_text_, ++number_);
      if (head_text_.size() > render_detail::HEAD_ROOM) throw std::logic_error("an entry's head outgrew its room");
      char *start = c.text.data() + c.bodies[e] - head_text_.size();
      std::memcpy(start, head_text_.data(), head_text_.size());
      pieces_.push_back({start, static_cast<std::size_t>(c.text.data() + c.end_of(e) - start)});
    }
    gathered_chunks_.push_back(&c);
    gathered_bytes_ += c.text.size();
  }

  // Placed writing: the writer only numbers the chunk's entries and gives
  // the chunk its place, from the lengths of their heads; the heads are
  // filled in, and the text written, by whichever thread takes the batch.
  void place(Segment &s, Chunk &c) {
    if (batch_.chunks.empty()) batch_.offset = placed_size_;
    batch_.chunks.push_back({&c, number_ + 1});
    for (std::size_t e = 0; e < c.bodies.size(); ++e) {
      if (number_ == 0) {
        batch_.opening = std::move(s.before_first);
        opened_.store(true, std::memory_order_release);
        placed_size_ += batch_.opening.size();
      }
      head_text_.clear();
      format_.head(head_text_, ++number_);
      if (head_text_.size() > render_detail::HEAD_ROOM) throw std::logic_error("an entry's head outgrew its room");
      placed_size_ += head_text_.size() + (c.end_of(e) - c.bodies[e]);
    }
    gathered_bytes_ += c.text.size();
  }

  void send_gathered() {
    if (placed_) {
      if (!batch_.chunks.empty()) {
        batch_.held = std::exchange(gathered_bytes_, 0);
        to_place_.push_back(std::move(batch_));
        batch_ = Batch{};
      }
      if (progress_) progress_(Progress{number_, shares_ > 0 ? done_shares() / shares_ : -1});
      return;
    }
    if (!pieces_.empty()) out_.write_pieces(pieces_.data(), pieces_.size());
    held_ -= gathered_bytes_;
    for (Chunk *c : gathered_chunks_) give_back(c);
    pieces_.clear();
    gathered_chunks_.clear();
    gathered_bytes_ = 0;
    if (progress_) progress_(Progress{number_, shares_ > 0 ? done_shares() / shares_ : -1});
    wake_waiting();
  }

  void add_share(double share) {
    if (share <= 0) return;
    std::lock_guard<std::mutex> hold(share_lock_);
    shares_done_ += share;
  }
  double done_shares() {
    std::lock_guard<std::mutex> hold(share_lock_);
    return shares_done_;
  }

  Chunk *take_chunk() {
    Chunk *c = nullptr;
    {
      std::lock_guard<std::mutex> hold(chunk_lock_);
      if (!free_chunks_.empty()) {
        c = free_chunks_.back();
        free_chunks_.pop_back();
      } else {
        c = all_chunks_.emplace_back(std::make_unique<Chunk>()).get();
      }
    }
    c->text.reserve(CHUNK_CAPACITY);
    return c;
  }

  void give_back(Chunk *c) {
    c->bodies.clear();
    if (c->text.capacity() > 2 * CHUNK_CAPACITY)
      c->text = std::string();
    else
      c->text.clear();
    std::lock_guard<std::mutex> hold(chunk_lock_);
    free_chunks_.push_back(c);
  }

  const Run<A> &run_;
  const Plan<A> &plan_;
  const EntryFormat<A> &format_;
  Sink &out_;
  const ProgressCallback &progress_;
  const std::size_t held_limit_, chunk_fill_;

  bool placed_ = false;  // the sink takes placed writes (set once, before any thread renders)
  std::size_t gather_limit_ = GATHER_LIMIT;  // text gathered before it is sent or placed

  std::mutex lock_;  // guards the work below and the segment store
  std::condition_variable work_wake_, room_wake_;  // for threads without work, and those waiting for room
  std::deque<Segment> segments_;        // every segment; a deque, so that each keeps its place
  std::vector<Segment *> part_segments_;  // the plan's parts' segments, in order
  std::size_t next_part_ = 0;           // the first part not yet taken
  std::deque<Segment *> handed_;        // handed-over work not yet taken
  unsigned running_ = 0;                // segments being filled
  Tally tally_;
  std::atomic<bool> parts_taken_{false};  // every part is taken
  std::atomic<int> hungry_{0};            // threads waiting for work
  std::atomic<int> pace_hungry_{0};       // threads waiting for room that would take work near the writer
  std::atomic<int> pending_{0};           // handovers not yet taken
  std::atomic<int> far_fillers_{0};       // threads filling a segment not near the writer (see Helping)
  std::atomic<int> waiting_{0};           // threads that may wait for the writer (see Waiting)
  std::atomic<std::size_t> held_{0};      // bytes rendered and not yet sent
  std::atomic<bool> aborted_{false};
  std::atomic<unsigned long long> first_gap_{~0ull};  // placed bytes from here on may be missing
  std::atomic<Segment *> needed_{nullptr};  // the segment the writer needs next

  std::mutex writer_;  // held by the thread that writes; guards what follows
  std::atomic<bool> dirty_{false};  // something was added for the writer since it last looked
  std::atomic<bool> opened_{false};  // the report's first entry is taken
  Segment *head_ = nullptr;          // the segment needed next
  std::size_t taken_ = 0;            // of its chunks
  std::int64_t number_ = 0;          // entries taken
  std::string opening_, head_text_;
  std::vector<Piece> pieces_;            // taken, not yet sent
  unsigned long long placed_size_ = 0;   // placed writing: the bytes given a place
  Batch batch_;                          // being gathered
  std::vector<Batch> to_place_;          // gathered, for the writer to place once it lets go

  std::vector<Chunk *> gathered_chunks_;  // holding them
  std::size_t gathered_bytes_ = 0;

  std::mutex placer_;      // held by the thread that writes placed batches
  std::mutex queue_lock_;  // guards queue_
  std::deque<Batch> queue_;  // placed batches with their heads filled in, to be written
  std::size_t queued_ = 0;   // their chunks' bytes

  std::mutex share_lock_;
  double shares_ = 0, shares_done_ = 0;  // the parts' shares of the search, in all and of those done

  std::mutex chunk_lock_;
  std::vector<std::unique_ptr<Chunk>> all_chunks_;
  std::vector<Chunk *> free_chunks_;
};

// Writes before_first, then head and body of every checked factorization in
// report order, on every thread the run may use; the bytes are the same
// whatever their number. Returns false when run.limit stopped it.
template <class A>
bool render_entries(const Run<A> &run, const EntryFormat<A> &format, Sink &out, Tally &tally,
                    const ProgressCallback &progress) {
  if (run.limit >= 0) return render_serially(run, format, out, tally, progress);
  std::optional<ThreadTeam> team;
  if (run.threads > 1) team.emplace(run.threads - 1);
  const Plan<A> plan(run, team ? &*team : nullptr);
  tally = ParallelRender<A>(run, plan, format, out, progress).run(team ? &*team : nullptr);
  return true;
}

}  // namespace morvaxin::engine

#endif
