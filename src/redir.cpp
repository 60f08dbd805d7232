#include "redir.h"

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>  // strcasecmp
#include <unistd.h>

#include "zpoly.h"

namespace {

// The name used when no output name is given: the console.
constexpr const char *redir_default = "CON";
constexpr const char *default_mode = "w";

std::FILE *outstream = nullptr;

thread_local redir_buffer *capture = nullptr;

bool names_standard_output(const char *name) {
  return std::strcmp(name, "-") == 0 || strcasecmp(name, redir_default) == 0;
}

// True for fopen modes that open for writing: "w...", "a..." or "r+...".
bool mode_writes(const char *mode) {
  if (mode[0] == 'w' || mode[0] == 'a') return true;
  return mode[0] == 'r' && std::strchr(mode, '+') != nullptr;
}

// Ends at once, without exit handlers, since other threads may still be
// rendering into memory; the message is all that is left to say.
[[noreturn]] void write_failed(int error) {
  if (error == EPIPE) std::_Exit(141);
  std::fprintf(stderr, "ERROR (redir_printf) : could not write output stream: %s.\n",
               std::strerror(error));
  std::fflush(stderr);
  std::_Exit(1);
}

void send(const char *text, std::size_t n) {
  if (n > 0 && std::fwrite(text, 1, n, outstream) != n) write_failed(errno);
}

// Copies n bytes; most pieces of the text form are a few bytes long, which a
// plain loop copies faster than a call to memcpy.
void copy_bytes(char *to, const char *from, std::size_t n) {
  if (n > 16) {
    std::memcpy(to, from, n);
    return;
  }
  for (std::size_t k = 0; k < n; ++k) to[k] = from[k];
}

// Makes room for `needed` bytes in b, doubling its capacity as needed.
[[gnu::noinline]] void reserve(redir_buffer &b, std::size_t needed) {
  if (needed <= b.capacity) return;
  std::size_t capacity = b.capacity < 256 ? 256 : b.capacity;
  while (capacity < needed) capacity *= 2;
  void *grown = std::realloc(b.data, capacity);
  if (grown == nullptr) {
    std::fputs("redir_write() : out of memory\n", stderr);
    zpoly_error(1);
  }
  b.data = static_cast<char *>(grown);
  b.capacity = capacity;
}

// Appends to the calling thread's capture; most pieces fit without growing it.
inline void append_to_capture(const char *text, std::size_t n) {
  redir_buffer &b = *capture;
  if (b.size + n > b.capacity) [[unlikely]]
    reserve(b, b.size + n);
  copy_bytes(b.data + b.size, text, n);
  b.size += n;
}

}  // namespace

int redir_open(const char *what, const char *how) {
  const char *name = what != nullptr ? what : redir_default;
  const char *mode = how != nullptr ? how : default_mode;
  outstream = nullptr;
  if (mode_writes(mode))
    outstream = names_standard_output(name) ? stdout : std::fopen(name, mode);
  if (outstream == nullptr) {
    std::fputs("ERROR (redir_open) : could not open output stream.\n", stderr);
    return -1;
  }
  return 0;
}

void redir_write(const char *text, std::size_t n) {
  if (capture != nullptr) {
    append_to_capture(text, n);
    return;
  }
  if (outstream == nullptr) return;
  send(text, n);
  if (std::fflush(outstream) != 0) write_failed(errno);
}

int redir_printf(const char *format, ...) {
  if (capture == nullptr && outstream == nullptr) return 0;
  char small[256];
  std::va_list args;
  va_start(args, format);
  const int count = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (count < 0) write_failed(errno);
  if (static_cast<std::size_t>(count) < sizeof small) {
    redir_write(small, static_cast<std::size_t>(count));
    return count;
  }
  char *large = static_cast<char *>(std::malloc(static_cast<std::size_t>(count) + 1));
  if (large == nullptr) write_failed(ENOMEM);
  va_start(args, format);
  std::vsnprintf(large, static_cast<std::size_t>(count) + 1, format, args);
  va_end(args);
  redir_write(large, static_cast<std::size_t>(count));
  std::free(large);
  return count;
}

namespace {

__extension__ typedef unsigned __int128 uint128;  // GCC and Clang

// Writes |value| < 2^53 / 10^6 as "%f" does, into text; returns the length.
// value = m 2^e exactly, so value 10^6 = m 10^6 2^e is rounded to an integer
// half to even in 128-bit arithmetic: the exact rounding of the binary value.
std::size_t format_fixed_small(double value, char *text) {
  std::size_t n = 0;
  const auto bits = std::bit_cast<std::uint64_t>(value);
  if ((bits >> 63) != 0) text[n++] = '-';
  // |value| = mantissa 2^-shift, read off the binary form (subnormals have
  // no implicit leading bit).
  const auto biased = static_cast<int>((bits >> 52) & 0x7ff);
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  const std::uint64_t mantissa = biased != 0 ? fraction | (std::uint64_t{1} << 52) : fraction;
  const int shift = biased != 0 ? 1075 - biased : 1074;
  uint128 scaled = static_cast<uint128>(mantissa) * 1000000u;
  std::uint64_t units;  // round(|value| 10^6)
  if (shift <= 0) {
    units = static_cast<std::uint64_t>(scaled << -shift);
  } else if (shift >= 128) {
    units = 0;  // below 2^-75: rounds to zero
  } else {
    const uint128 one = 1;
    const uint128 rest = scaled & ((one << shift) - 1);
    const uint128 half = one << (shift - 1);
    units = static_cast<std::uint64_t>(scaled >> shift);
    if (rest > half || (rest == half && (units & 1) != 0)) ++units;
  }
  const std::uint64_t whole = units / 1000000u;
  std::uint64_t decimals = units % 1000000u;
  n = static_cast<std::size_t>(std::to_chars(text + n, text + n + 24, whole).ptr - text);
  text[n] = '.';
  for (int k = 6; k >= 1; --k) {
    text[n + static_cast<std::size_t>(k)] = static_cast<char>('0' + decimals % 10);
    decimals /= 10;
  }
  return n + 7;
}

}  // namespace

std::size_t redir_format_fixed(double value, char *text) {
  if (std::fabs(value) < 9.0e9) return format_fixed_small(value, text);
  const std::to_chars_result r = std::to_chars(text, text + REDIR_FIXED_SIZE, value, std::chars_format::fixed, 6);
  return static_cast<std::size_t>(r.ptr - text);
}

void redir_write_fixed(double value) {
  char text[REDIR_FIXED_SIZE];
  redir_write(text, redir_format_fixed(value, text));
}

void redir_write_int(int value) {
  char text[16];
  const std::to_chars_result r = std::to_chars(text, text + sizeof text, value);
  redir_write(text, static_cast<std::size_t>(r.ptr - text));
}

int redir_close() {
  if (outstream == nullptr) return 0;
  if (std::fflush(outstream) != 0) write_failed(errno);
  std::FILE *stream = outstream;
  outstream = nullptr;
  if (stream != stdout && std::fclose(stream) != 0) write_failed(errno);
  return 0;
}

redir_buffer *redir_capture(redir_buffer *buffer) {
  redir_buffer *before = capture;
  capture = buffer;
  return before;
}

void redir_buffer_reserve(redir_buffer *buffer, std::size_t capacity) { reserve(*buffer, capacity); }

void redir_buffer_free(redir_buffer *buffer) {
  std::free(buffer->data);
  *buffer = redir_buffer{nullptr, 0, 0};
}
