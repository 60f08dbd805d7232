// Linked into the test builds of the programs that use the library:
//   MORVAXIN_FAIL_ALLOCATION=N    the N-th allocation of the run fails (C++,
//                                 FLINT and GMP allocations, counted together
//                                 from the start of main, where the program
//                                 calls morvaxin::guard_memory)
//   MORVAXIN_COUNT_ALLOCATIONS=1  writes "allocations: K" to standard error at exit
//   MORVAXIN_FAULT_SERVER="R W"   serves many runs instead of one (below)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "engine/memory.hpp"

namespace {

void count_allocations() {
  morvaxin::engine::fail_allocation_from_install(-1);
  std::atexit([] { std::fprintf(stderr, "allocations: %ld\n", morvaxin::engine::allocations_counted()); });
}

// One line from fd, without its newline; false at end of input.
bool read_line(int fd, std::string &line) {
  line.clear();
  char c = 0;
  for (;;) {
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (c == '\n') return true;
    line += c;
  }
}

void write_all(int fd, const std::string &text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) std::_Exit(2);
    done += static_cast<std::size_t>(n);
  }
}

// MORVAXIN_FAULT_SERVER="R W": this process, started once with the arguments
// of a run, serves runs to a test. For each request of three lines read from
// fd R (N, then the paths for standard output and standard error) it forks a
// child that goes on into main as a fresh process of the same program,
// arguments and environment would, with its output to those files and
// allocations failing from the N-th (0: none; -1: counted, as
// MORVAXIN_COUNT_ALLOCATIONS); then it writes the child's status ("S\n": the
// exit status, or 128 + the signal) to fd W. It ends at the end of the
// requests. This is done before main, so that every child's run is whole;
// a child costs a fork where a fresh process costs loading and relocating
// the program and its libraries, several times a short run itself.
// Returns in the children only, with their failure point.
long serve_runs(const char *fds) {
  int requests = -1, replies = -1;
  if (std::sscanf(fds, "%d %d", &requests, &replies) != 2) std::_Exit(2);
  std::string point, out, err;
  while (read_line(requests, point) && read_line(requests, out) && read_line(requests, err)) {
    const pid_t pid = ::fork();
    if (pid < 0) std::_Exit(2);
    if (pid == 0) {
      ::close(requests);
      ::close(replies);
      const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out_fd < 0 || err_fd < 0) std::_Exit(127);
      ::dup2(out_fd, 1);
      ::dup2(err_fd, 2);
      ::close(out_fd);
      ::close(err_fd);
      return std::atol(point.c_str());
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
      if (errno != EINTR) std::_Exit(2);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    write_all(replies, std::to_string(code) + "\n");
  }
  std::_Exit(0);
}

[[maybe_unused]] const bool armed = [] {
  if (const char *fds = std::getenv("MORVAXIN_FAULT_SERVER")) {
    ::unsetenv("MORVAXIN_FAULT_SERVER");
    const long n = serve_runs(fds);
    if (n < 0)
      count_allocations();
    else
      morvaxin::engine::fail_allocation_from_install(n);
    return true;
  }
  if (const char *n = std::getenv("MORVAXIN_FAIL_ALLOCATION"))
    morvaxin::engine::fail_allocation_from_install(std::atol(n));
  if (std::getenv("MORVAXIN_COUNT_ALLOCATIONS") != nullptr) count_allocations();
  return true;
}();

void *allocate(std::size_t n) {
  if (morvaxin::engine::allocation_fails()) throw std::bad_alloc();
  if (void *p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}

}  // namespace

void *operator new(std::size_t n) { return allocate(n); }
void *operator new[](std::size_t n) { return allocate(n); }
void *operator new(std::size_t n, const std::nothrow_t &) noexcept {
  try {
    return allocate(n);
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}
void *operator new[](std::size_t n, const std::nothrow_t &t) noexcept { return operator new(n, t); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
