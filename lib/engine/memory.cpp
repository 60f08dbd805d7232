#include "engine/memory.hpp"

#include <flint/flint.h>
#include <gmp.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>

#include "morvaxin/memory.hpp"

namespace morvaxin::engine {

namespace {

// Given up when an allocation fails, so that the computation can reach a
// point where it stops; taken again by the next install.
constexpr std::size_t RESERVE = std::size_t{64} << 20;
std::atomic<void *> reserve{nullptr};
std::atomic<bool> short_of_memory{false};

// The injected failure: counts down to 1, then fires once; negative counts up.
std::atomic<long> countdown{0};
std::atomic<long> counted{0};
std::atomic<long> from_install{0};

// The allocators replaced, to which these pass every request.
void *(*next_malloc)(size_t) = nullptr;
void *(*next_calloc)(size_t, size_t) = nullptr;
void *(*next_realloc)(void *, size_t) = nullptr;
void (*next_free)(void *) = nullptr;
void *(*next_gmp_alloc)(size_t) = nullptr;
void *(*next_gmp_realloc)(void *, size_t, size_t) = nullptr;
void (*next_gmp_free)(void *, size_t) = nullptr;

// Retries a refused allocation after giving up the reserve; when there is
// nothing left to give, the libraries cannot go on and the process must end.
template <class F>
void *with_reserve(F allocate) {
  if (allocation_fails()) {
    short_of_memory.store(true);
    // The injected failure still has to hand back memory: it only marks.
  }
  void *p = allocate();
  if (p != nullptr) return p;
  short_of_memory.store(true);
  if (void *r = reserve.exchange(nullptr)) std::free(r);
  p = allocate();
  if (p != nullptr) return p;
  std::fputs("out of memory in the arithmetic library\n", stderr);
  std::abort();
}

void *guarded_malloc(size_t n) { return with_reserve([&] { return next_malloc(n); }); }
void *guarded_calloc(size_t n, size_t size) { return with_reserve([&] { return next_calloc(n, size); }); }
void *guarded_realloc(void *p, size_t n) { return with_reserve([&] { return next_realloc(p, n); }); }
void guarded_free(void *p) { next_free(p); }
void *guarded_gmp_alloc(size_t n) { return with_reserve([&] { return next_gmp_alloc(n); }); }
void *guarded_gmp_realloc(void *p, size_t old, size_t n) {
  return with_reserve([&] { return next_gmp_realloc(p, old, n); });
}
void guarded_gmp_free(void *p, size_t n) { next_gmp_free(p, n); }

}  // namespace

void install_memory_guard() {
  static std::once_flag once;
  std::call_once(once, [] {
    __flint_get_memory_functions(&next_malloc, &next_calloc, &next_realloc, &next_free);
    __flint_set_memory_functions(guarded_malloc, guarded_calloc, guarded_realloc, guarded_free);
    mp_get_memory_functions(&next_gmp_alloc, &next_gmp_realloc, &next_gmp_free);
    mp_set_memory_functions(guarded_gmp_alloc, guarded_gmp_realloc, guarded_gmp_free);
  });
  if (const long n = from_install.exchange(0); n != 0) fail_allocation(n);
  if (reserve.load() == nullptr) {
    void *r = std::malloc(RESERVE);
    void *expected = nullptr;
    if (r != nullptr && !reserve.compare_exchange_strong(expected, r)) std::free(r);
  }
}

void check_memory() {
  if (short_of_memory.load(std::memory_order_relaxed) && short_of_memory.exchange(false)) throw std::bad_alloc();
}

void fail_allocation(long n) {
  counted.store(0);
  countdown.store(n);
}

void fail_allocation_from_install(long n) { from_install.store(n); }

bool allocation_fails() {
  long c = countdown.load(std::memory_order_relaxed);
  if (c == 0) return false;
  if (c < 0) {
    counted.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  // Exactly one caller sees it reach 1.
  while (c > 0 && !countdown.compare_exchange_weak(c, c - 1)) {
  }
  return c == 1;
}

long allocations_counted() { return counted.load(); }

}  // namespace morvaxin::engine

namespace morvaxin {

void guard_memory() { engine::install_memory_guard(); }

void release_thread_caches() { flint_cleanup(); }

}  // namespace morvaxin
