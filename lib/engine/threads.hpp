// Helper threads that stay for several rounds of work.
#ifndef MORVAXIN_ENGINE_THREADS_HPP
#define MORVAXIN_ENGINE_THREADS_HPP

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace morvaxin::engine {

// At most `wanted`, and no more threads than an address-space limit
// (ulimit -v) leaves room for: each takes a stack and an allocator arena of
// 64 MiB of address space whatever it uses, and a process that runs out of
// address space in FLINT cannot recover. At least 1.
unsigned threads_within_address_space(unsigned wanted);

class ThreadTeam {
 public:
  explicit ThreadTeam(unsigned helpers);
  ThreadTeam(const ThreadTeam &) = delete;
  ThreadTeam &operator=(const ThreadTeam &) = delete;
  ~ThreadTeam();
  unsigned helpers() const { return static_cast<unsigned>(threads_.size()); }
  // Runs body on every helper and returns at once; body must outlive wait().
  // An exception that escapes body on a helper is kept for wait().
  void start(const std::function<void()> &body);
  // Returns when every helper is done with the body of the last start, and
  // rethrows the first exception a helper's body threw.
  void wait();
  // Runs body on every helper and on this thread; returns when all are done.
  void run(const std::function<void()> &body);

 private:
  void serve();
  std::vector<std::thread> threads_;
  std::mutex lock_;
  std::condition_variable started_, finished_;
  const std::function<void()> *body_ = nullptr;
  unsigned round_ = 0;    // counts the starts
  unsigned running_ = 0;  // helpers in the body of the current round
  bool ending_ = false;
  std::exception_ptr failure_;
};

// Runs body(0), ..., body(n - 1) on this thread and, when there is enough to
// share, on the team.
template <class Body>
void parallel_for(std::size_t n, ThreadTeam *team, const Body &body) {
  std::atomic<std::size_t> next{0};
  const std::function<void()> work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < n;) body(i);
  };
  // Waking the team costs more than a task or two.
  if (team != nullptr && n > team->helpers())
    team->run(work);
  else
    work();
}

}  // namespace morvaxin::engine

#endif
