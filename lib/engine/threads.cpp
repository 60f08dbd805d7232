/*
 * Runs a body on a set of helper threads round after round, and works out how many threads fit
 * under an address-space limit. start publishes the body and raises the round number under the
 * lock; a helper in serve wakes when that number differs from the last one it saw, and the last
 * helper to finish wakes wait. The body pointer, round, running count and first failure are shared
 * under one lock, so a start needs its wait before the next start.
 */
#include "engine/threads.hpp"

#include "morvaxin/memory.hpp"

#include <flint/flint.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>


namespace morvaxin::engine {

namespace {

// The address space the process has mapped (Linux: /proc/self/statm), 0 where unknown.
rlim_t mapped_bytes() {
  std::FILE *f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  unsigned long pages = 0;
  const bool read = std::fscanf(f, "%lu", &pages) == 1;
  std::fclose(f);
  const long page = ::sysconf(_SC_PAGESIZE);
  return read && page > 0 ? static_cast<rlim_t>(pages) * static_cast<rlim_t>(page) : 0;
}

}  // namespace

unsigned threads_within_address_space(unsigned wanted) {
  wanted = std::max(wanted, 1u);
  rlimit space{}, stack{};
  if (::getrlimit(RLIMIT_AS, &space) != 0 || space.rlim_cur == RLIM_INFINITY) return wanted;
  constexpr rlim_t ARENA = rlim_t{64} << 20, DEFAULT_STACK = rlim_t{8} << 20;
  const rlim_t stack_size =
      ::getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY ? stack.rlim_cur : DEFAULT_STACK;
  // Of what the process has not yet mapped, half for the threads'
  // reservations, half for the data.
  const rlim_t used = mapped_bytes();
  const rlim_t free = space.rlim_cur > used ? space.rlim_cur - used : 0;
  // With 1 GiB free and 8 MiB stacks, half is 512 MiB and a thread reserves 72 MiB, so 7 fit; the
  // clamp still allows 1 when none does.
  const rlim_t room = free / 2 / (ARENA + stack_size);
  return static_cast<unsigned>(std::clamp<rlim_t>(room, 1, wanted));
}

ThreadTeam::ThreadTeam(unsigned helpers) {
  threads_.reserve(helpers);
  try {
    for (unsigned k = 0; k < helpers; ++k) threads_.emplace_back([this] { serve(); });
  } catch (...) {
    // Fewer helpers than asked for: the work still gets done.
  }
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
    // Counts the helpers that really started; with none, wait returns at once.
    running_ = helpers();
    failure_ = nullptr;
    ++round_;
  }
  started_.notify_all();
}

void ThreadTeam::wait() {
  std::unique_lock<std::mutex> hold(lock_);
  finished_.wait(hold, [this] { return running_ == 0; });
  if (failure_) {
    std::exception_ptr failure = failure_;
    failure_ = nullptr;
    std::rethrow_exception(failure);
  }
}

void ThreadTeam::run(const std::function<void()> &body) {
  start(body);
  try {
    body();
  } catch (...) {
    // The helpers may still be using body, so they must finish before the exception leaves; a
    // helper's own failure gives way to this one.
    try {
      wait();
    } catch (...) {
    }
    throw;
  }
  wait();
}

void ThreadTeam::serve() {
  prepare_thread();
  unsigned seen = 0;
  for (;;) {
    const std::function<void()> *body;
    {
      std::unique_lock<std::mutex> hold(lock_);
      // A helper that arrives after the notification still finds round_ different from seen, so it
      // does not sleep through the round.
      started_.wait(hold, [&] { return ending_ || round_ != seen; });
      if (ending_) {
        // FLINT keeps caches per thread, which only the thread can free.
        flint_cleanup();
        return;
      }
      seen = round_;
      body = body_;
    }
    std::exception_ptr failure;
    try {
      (*body)();
    } catch (...) {
      failure = std::current_exception();
    }
    std::lock_guard<std::mutex> hold(lock_);
    if (failure && !failure_) failure_ = failure;
    if (--running_ == 0) finished_.notify_one();
  }
}

}  // namespace morvaxin::engine
