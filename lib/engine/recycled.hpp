// An allocator that keeps freed blocks for the thread that frees them: the
// coefficient vectors of a search, made and dropped at every node, reuse
// the same few blocks instead of going through the heap each time.
//
// Blocks come in classes of powers of two bytes (from 64 to 64 KiB); each
// thread keeps up to KEPT blocks of each class, freed by it (whichever
// thread allocated them), and hands them back to the heap when it ends.
// Larger blocks, and every block in sanitizer builds (where the heap's own
// checks must see each allocation), go straight to the heap. Stateless: any
// two allocators are equal, so vectors move and swap their storage freely.
#ifndef MORVAXIN_ENGINE_RECYCLED_HPP
#define MORVAXIN_ENGINE_RECYCLED_HPP

#include <bit>
#include <cstddef>
#include <new>

namespace morvaxin::engine {

namespace recycled_detail {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool ENABLED = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
inline constexpr bool ENABLED = false;
#else
inline constexpr bool ENABLED = true;
#endif
#else
inline constexpr bool ENABLED = true;
#endif

inline constexpr int SMALLEST = 6;  // 64 bytes
inline constexpr int LARGEST = 16;  // 64 KiB
inline constexpr int KEPT = 64;     // blocks kept per class and thread

struct Block {
  Block *next;
};

// Set once this thread's lists are gone (at its end): blocks freed after
// that, by other objects of the thread being destroyed, go to the heap.
inline thread_local bool lists_gone = false;

struct Lists {
  Block *head[LARGEST + 1] = {};
  int count[LARGEST + 1] = {};
  Lists() = default;
  Lists(const Lists &) = delete;
  Lists &operator=(const Lists &) = delete;
  ~Lists() {
    lists_gone = true;
    for (int c = SMALLEST; c <= LARGEST; ++c)
      while (head[c] != nullptr) {
        Block *b = head[c];
        head[c] = b->next;
        ::operator delete(b);
      }
  }
};

inline Lists &lists() {
  thread_local Lists l;
  return l;
}

// The class of a block of `bytes`, or 0 when it goes to the heap.
inline int class_of(std::size_t bytes) {
  if (!ENABLED || bytes > (std::size_t{1} << LARGEST)) return 0;
  const int c = static_cast<int>(std::bit_width(bytes - 1));
  return c < SMALLEST ? SMALLEST : c;
}

inline void *take(std::size_t bytes) {
  const int c = class_of(bytes);
  if (c == 0 || lists_gone) return ::operator new(bytes);
  Lists &l = lists();
  if (Block *b = l.head[c]) {
    l.head[c] = b->next;
    --l.count[c];
    return b;
  }
  return ::operator new(std::size_t{1} << c);
}

inline void give(void *p, std::size_t bytes) noexcept {
  const int c = class_of(bytes);
  if (c == 0 || lists_gone) return ::operator delete(p);
  Lists &l = lists();
  if (l.count[c] >= KEPT) return ::operator delete(p);
  Block *b = static_cast<Block *>(p);
  b->next = l.head[c];
  l.head[c] = b;
  ++l.count[c];
}

}  // namespace recycled_detail

template <class T>
struct Recycled {
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
  using value_type = T;
  Recycled() noexcept = default;
  template <class U>
  Recycled(const Recycled<U> &) noexcept {}
  T *allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T *>(recycled_detail::take(n * sizeof(T)));
  }
  void deallocate(T *p, std::size_t n) noexcept { recycled_detail::give(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const Recycled<U> &) const noexcept {
    return true;
  }
};

}  // namespace morvaxin::engine

#endif
