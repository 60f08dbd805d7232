// The process-wide output stream that all report text goes through.
//
// Every write is flushed at once. A failed write or flush is never
// lost: it ends the program with a message on standard error and exit status
// 1 (a closed pipe ends it quietly with status 141), so a report is never
// silently cut short.
//
// A thread may capture its own writes into a memory buffer instead (see
// redir_capture); the stream itself belongs to one thread at a time.
#ifndef MORVAXIN_REDIR_H
#define MORVAXIN_REDIR_H

#include <cstddef>  // std::size_t

// Opens the output stream: `what` names a file, or standard output when it is
// null, "-" or "CON" in any letter case; `how` is the fopen mode, "w" when
// null. A mode that does not write counts as a failure. Returns 0 when open;
// otherwise writes "ERROR (redir_open) : could not open output stream." to
// standard error and returns -1.
int redir_open(const char *what, const char *how);

// printf to the output stream followed by a flush; returns the count that the
// formatted write reports. Text written while no stream is open is discarded.
[[gnu::format(printf, 1, 2)]] int redir_printf(const char *format, ...);
// Writes n bytes of text, like redir_printf("%s") of them.
void redir_write(const char *text, std::size_t n);
// Writes a string literal without its terminating zero.
template <std::size_t N>
inline void redir_write_text(const char (&text)[N]) {
  redir_write(text, N - 1);
}
// Writes value exactly as "%f" formats it.
void redir_write_fixed(double value);
// Room redir_format_fixed needs: the 309 integer digits of the largest
// double, its sign, the point and six decimals.
constexpr std::size_t REDIR_FIXED_SIZE = 352;
// Formats value exactly as "%f" does into text, which has room for
// REDIR_FIXED_SIZE bytes; returns the length (no terminating zero).
std::size_t redir_format_fixed(double value, char *text);
// Writes value exactly as "%d" formats it.
void redir_write_int(int value);

// Closes the output stream (standard output is only flushed); returns 0.
int redir_close();

// A growable text buffer; all fields zero is an empty buffer.
struct redir_buffer {
  char *data;
  std::size_t size;
  std::size_t capacity;
};
// While buffer is not null, every write of the calling thread is appended to
// it instead of going to the stream; null ends the capture. The buffer stays
// the caller's. Returns the buffer captured into until now (null if none), so
// that a capture can be nested.
redir_buffer *redir_capture(redir_buffer *buffer);
// Gives the buffer room for at least `capacity` bytes.
void redir_buffer_reserve(redir_buffer *buffer, std::size_t capacity);
// Frees the buffer's memory and empties it.
void redir_buffer_free(redir_buffer *buffer);

#endif
