// Linked into the test builds of the programs that use the library:
//   MORVAXIN_FAIL_ALLOCATION=N    the N-th allocation of the run fails (C++,
//                                 FLINT and GMP allocations, counted together
//                                 from the start of main, where the program
//                                 calls morvaxin::guard_memory)
//   MORVAXIN_COUNT_ALLOCATIONS=1  writes "allocations: K" to standard error at exit
#include <cstdio>
#include <cstdlib>
#include <new>

#include "engine/memory.hpp"

namespace {

[[maybe_unused]] const bool armed = [] {
  if (const char *n = std::getenv("MORVAXIN_FAIL_ALLOCATION"))
    morvaxin::engine::fail_allocation_from_install(std::atol(n));
  if (std::getenv("MORVAXIN_COUNT_ALLOCATIONS") != nullptr) {
    morvaxin::engine::fail_allocation_from_install(-1);
    std::atexit([] { std::fprintf(stderr, "allocations: %ld\n", morvaxin::engine::allocations_counted()); });
  }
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
