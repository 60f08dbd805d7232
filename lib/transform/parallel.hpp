// The threads of one 2-D transform: tasks shared out to threads started for
// the call and joined before it returns (so that a forked process, as a
// multiprocessing pool makes, inherits no pool it cannot run).
// Part of transform.cpp, the one file that includes it.
#ifndef MORVAXIN_TRANSFORM_PARALLEL_HPP
#define MORVAXIN_TRANSFORM_PARALLEL_HPP

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace morvaxin::detail {

// The threads options.threads stands for with a transform of this many
// samples: every core for 0, but no more than one per 64 Ki samples (a
// thread costs more than a smaller share saves).
inline unsigned transform_threads(unsigned requested, std::size_t samples) {
  if (requested != 0) return requested;
  const std::size_t worth = std::max<std::size_t>(1, samples >> 16);
  return static_cast<unsigned>(std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), worth));
}

// Runs body(i) for every i in [0, n), on this thread and up to threads - 1
// others, each taking the next task as it finishes one; returns when all are
// done, rethrowing the first exception a task threw (the other tasks still run).
// Takes this thread's thread-local storage of the transform and of the C++
// runtime at its start (as morvaxin::prepare_thread does for the search),
// while memory is to be had: in a module loaded at run time it is allocated
// at first use, and a failure there ends the process.
inline void prepare_transform_thread() {
  static thread_local volatile int ours = 0;
  ours = ours + 1;
  (void)std::uncaught_exceptions();
}

template <class Body>
void parallel_tasks(std::size_t n, unsigned threads, const Body &body) {
  const std::size_t helpers = std::min<std::size_t>(threads, n) > 1 ? std::min<std::size_t>(threads, n) - 1 : 0;
  if (helpers == 0) {
    for (std::size_t i = 0; i < n; ++i) body(i);
    return;
  }
  std::atomic<std::size_t> next{0};
  std::mutex lock;
  std::exception_ptr failure;
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < n;) {
      try {
        body(i);
      } catch (...) {
        const std::lock_guard<std::mutex> hold(lock);
        if (!failure) failure = std::current_exception();
      }
    }
  };
  std::vector<std::thread> team;
  team.reserve(helpers);
  try {
    for (std::size_t t = 0; t < helpers; ++t)
      team.emplace_back([&work] {
        prepare_transform_thread();
        work();
      });
  } catch (...) {
    // No more threads to be had: the ones started and this one do the work.
  }
  work();
  for (std::thread &t : team) t.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace morvaxin::detail

#endif
