#include "engine/memory.hpp"

#include <arb_calc.h>
#include <flint/flint.h>
#include <gmp.h>

#include <malloc.h>  // malloc_usable_size

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>

#include "morvaxin/memory.hpp"

namespace morvaxin::engine {

namespace {

// Where FLINT and GMP allocate once the system refuses them: a block of
// memory the guard holds for them alone, handed out in order (a request's
// size before it), so that the computation can reach the point where it
// stops. Other allocations, C++'s among them, cannot take it, as they could
// if it went back to the system. Its pieces are not reused one by one: the
// next install starts the block afresh once every piece is freed again (a
// piece FLINT keeps in a cache keeps the rest of the block drawn on).
constexpr std::size_t RESERVE = std::size_t{64} << 20;
constexpr std::size_t HEADER = 16;  // keeps the pieces 16-byte aligned
std::atomic<char *> reserve_base{nullptr};
std::atomic<std::size_t> reserve_used{0};
std::atomic<long> reserve_live{0};
std::mutex reserve_lock;  // drawing from the reserve, and starting it afresh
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

// A piece of n bytes of the reserve, or nullptr when it has no room.
void *from_reserve(std::size_t n) {
  // Rare (memory ran out), and so under the lock that starting afresh takes.
  const std::lock_guard<std::mutex> hold(reserve_lock);
  char *base = reserve_base.load();
  const std::size_t need = HEADER + (n + HEADER - 1) / HEADER * HEADER;
  if (base == nullptr || need < n) return nullptr;
  const std::size_t at = reserve_used.fetch_add(need);
  if (at + need > RESERVE) return nullptr;
  reserve_live.fetch_add(1);
  std::memcpy(base + at, &n, sizeof n);
  return base + at + HEADER;
}

bool in_reserve(const void *p) {
  const char *c = static_cast<const char *>(p), *base = reserve_base.load(std::memory_order_relaxed);
  return base != nullptr && c >= base && c < base + RESERVE;
}

std::size_t piece_size(const void *p) {
  std::size_t n;
  std::memcpy(&n, static_cast<const char *>(p) - HEADER, sizeof n);
  return n;
}

void release_piece() { reserve_live.fetch_sub(1); }

[[noreturn]] void out_of_reserve() {
  std::fputs("out of memory in the arithmetic library\n", stderr);
  std::abort();
}

// Marks the shortage when the system (or an injected failure) refuses; the
// injected failure still hands back memory: it only marks.
template <class F>
void *with_reserve(std::size_t n, F allocate) {
  if (allocation_fails()) short_of_memory.store(true);
  if (void *p = allocate()) return p;
  short_of_memory.store(true);
  if (void *p = from_reserve(n)) return p;
  out_of_reserve();
}

void *guarded_malloc(size_t n) { return with_reserve(n, [&] { return next_malloc(n); }); }

void *guarded_calloc(size_t n, size_t size) {
  if (size != 0 && n > SIZE_MAX / size) return nullptr;
  if (allocation_fails()) short_of_memory.store(true);
  if (void *p = next_calloc(n, size)) return p;
  short_of_memory.store(true);
  void *p = from_reserve(n * size);
  if (p == nullptr) out_of_reserve();
  std::memset(p, 0, n * size);
  return p;
}

// Moves a piece of the reserve (or a block of the system of `old` bytes) to
// a new allocation of n bytes.
void *moved(void *p, std::size_t old, std::size_t n, void *(*allocate)(size_t)) {
  void *q = allocate(n);
  std::memcpy(q, p, std::min(old, n));
  return q;
}

void *guarded_realloc(void *p, size_t n) {
  if (p != nullptr) {
    if (in_reserve(p)) {
      void *q = moved(p, piece_size(p), n, guarded_malloc);
      release_piece();
      return q;
    }
  }
  if (allocation_fails()) short_of_memory.store(true);
  if (void *q = next_realloc(p, n)) return q;
  short_of_memory.store(true);
  void *q = from_reserve(n);
  if (q == nullptr) out_of_reserve();
  if (p != nullptr) {
    std::memcpy(q, p, std::min(malloc_usable_size(p), n));
    next_free(p);
  }
  return q;
}

void guarded_free(void *p) {
  if (p == nullptr) return;
  if (in_reserve(p)) return release_piece();
  next_free(p);
}

void *guarded_gmp_alloc(size_t n) { return with_reserve(n, [&] { return next_gmp_alloc(n); }); }

void *guarded_gmp_realloc(void *p, size_t old, size_t n) {
  if (in_reserve(p)) {
    void *q = moved(p, old, n, guarded_gmp_alloc);
    release_piece();
    return q;
  }
  if (allocation_fails()) short_of_memory.store(true);
  if (void *q = next_gmp_realloc(p, old, n)) return q;
  short_of_memory.store(true);
  void *q = from_reserve(n);
  if (q == nullptr) out_of_reserve();
  std::memcpy(q, p, std::min(old, n));
  next_gmp_free(p, old);
  return q;
}

void guarded_gmp_free(void *p, size_t n) {
  if (p == nullptr) return;
  if (in_reserve(p)) return release_piece();
  next_gmp_free(p, n);
}

// Takes the reserve, or starts it afresh when every piece drawn from it was
// freed again. Then no computation lives on it, and a shortage still marked
// is one that a call which has ended ran into after its last check (a helper
// thread finishing its node): it does not concern the call that starts.
void renew_reserve() {
  const std::lock_guard<std::mutex> hold(reserve_lock);
  if (reserve_base.load() == nullptr) {
    reserve_base.store(static_cast<char *>(std::malloc(RESERVE)));  // none now: the next install tries again
    reserve_used.store(0);
  } else if (reserve_live.load() == 0) {
    reserve_used.store(0);
    short_of_memory.store(false);
  }
}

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
  renew_reserve();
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

namespace {

// What prepare_thread read, kept so that no read is left out.
std::atomic<int> thread_storage_read{0};

}  // namespace

void prepare_thread() {
  // One variable of each library's thread-local storage brings its whole block.
  static thread_local volatile int ours = 0;
  ours = ours + 1;
  const int read = flint_get_num_threads()  // FLINT's (its worker count)
                   + arb_calc_verbose       // Arb's
                   + std::uncaught_exceptions();  // the C++ runtime's (its exception globals)
  thread_storage_read.store(read, std::memory_order_relaxed);
}

}  // namespace morvaxin
