// A search whose order of visits does not matter (counts), spread over
// threads: each takes the plan's parts in turn, and once every part is taken,
// a thread without work gets the children a running search has not yet
// started. It shares its work until the last subtree, where a fixed cut
// leaves all but one thread idle.
#ifndef MORVAXIN_ENGINE_SHARED_SEARCH_HPP
#define MORVAXIN_ENGINE_SHARED_SEARCH_HPP

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <stop_token>
#include <utility>

#include "engine/plan.hpp"
#include "engine/search.hpp"

namespace morvaxin::engine {

template <class A>
class SharedSearch {
 public:
  // Once stop is requested, no more work is handed out.
  SharedSearch(const Run<A> &run, const Plan<A> &plan, std::stop_token stop = {})
      : run_(run), plan_(plan), stop_(std::move(stop)) {
    for (const auto &part : plan.parts()) shares_ += part.share;
  }
  SharedSearch(const SharedSearch &) = delete;
  SharedSearch &operator=(const SharedSearch &) = delete;

  // Searches parts and handed-over work on this thread until there is none
  // left, visiting with visit(path, final); every thread of the search calls
  // it. A visit that returns false stops the subtree it is in, not the others.
  // An exception ends the work of every thread and propagates.
  template <class Visit>
  void work(Visit &visit) {
    try {
      work_on(visit);
    } catch (...) {
      {
        std::lock_guard<std::mutex> hold(lock_);
        failed_ = true;
      }
      wake_.notify_all();
      throw;
    }
  }

  // The share of the search done, 0 to 1 (-1 without a plan).
  double done() {
    std::lock_guard<std::mutex> hold(lock_);
    return shares_ > 0 ? shares_done_ / shares_ : -1;
  }

 private:
  template <class Visit>
  void work_on(Visit &visit) {
    Sharer sharer{this};
    for (;;) {
      Item item = take();
      if (item.kind == Item::none) return;
      if (item.kind == Item::handed) {
        search_handed(run_.context, item.handover, run_.max_steps, visit, ExpandAll{}, sharer);
      } else {
        const auto &part = plan_.parts()[item.part];
        Path<A> path = plan_.path_to(part.node);
        if (part.subtree)
          search_subtree(run_.context, run_.ar, path, run_.max_steps, part.last, visit, ExpandAll{}, sharer);
        else
          visit(static_cast<const Path<A> &>(path), part.last);
        add_share(part.share);
      }
      finish();
    }
  }

  struct Item {
    enum Kind { none, subtree, handed } kind = none;
    std::size_t part = 0;
    Handover<A> handover{};
  };

  struct Sharer {
    SharedSearch *shared;
    bool wanted() const {
      return shared->parts_taken_.load(std::memory_order_relaxed) &&
             shared->hungry_.load(std::memory_order_relaxed) > shared->pending_.load(std::memory_order_relaxed);
    }
    std::uintptr_t give(Handover<A> &&h) {
      {
        std::lock_guard<std::mutex> hold(shared->lock_);
        shared->handed_.push_back(std::move(h));
        shared->pending_.fetch_add(1);
      }
      shared->wake_.notify_one();
      return 1;
    }
    void resume(std::uintptr_t) {}
  };

  Item take() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      if (failed_ || stop_.stop_requested()) return Item{};
      if (!handed_.empty()) {
        Item item;
        item.kind = Item::handed;
        item.handover = std::move(handed_.front());
        handed_.pop_front();
        pending_.fetch_sub(1);
        ++running_;
        return item;
      }
      if (next_part_ < plan_.parts().size()) {
        Item item;
        item.kind = Item::subtree;
        item.part = next_part_++;
        if (next_part_ == plan_.parts().size()) parts_taken_.store(true);
        ++running_;
        return item;
      }
      if (running_ == 0) return Item{};
      hungry_.fetch_add(1);
      wake_.wait(hold);
      hungry_.fetch_sub(1);
    }
  }

  void finish() {
    std::lock_guard<std::mutex> hold(lock_);
    if (--running_ == 0 && handed_.empty()) wake_.notify_all();
  }

  void add_share(double share) {
    std::lock_guard<std::mutex> hold(lock_);
    shares_done_ += share;
  }

  const Run<A> &run_;
  const Plan<A> &plan_;
  const std::stop_token stop_;
  std::mutex lock_;  // guards what follows
  std::condition_variable wake_;
  std::size_t next_part_ = 0;
  std::deque<Handover<A>> handed_;
  unsigned running_ = 0;  // parts and handovers being searched
  bool failed_ = false;   // a thread's work threw
  double shares_ = 0, shares_done_ = 0;
  std::atomic<bool> parts_taken_{false};
  std::atomic<int> hungry_{0}, pending_{0};
};

}  // namespace morvaxin::engine

#endif
