// Where reports go: a sink the caller gives. Every write error is thrown as
// OutputError; nothing here ends the process or writes anywhere else.
#ifndef MORVAXIN_SINK_HPP
#define MORVAXIN_SINK_HPP

#include <atomic>
#include <cstddef>
#include <ostream>
#include <string>

#include "morvaxin/error.hpp"  // OutputError

namespace morvaxin {

// A piece of text that stays the caller's.
struct Piece {
  const char *data;
  std::size_t size;
};

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(const char *data, std::size_t size) = 0;
  // Writes the pieces in order; a sink that can send them without copying does.
  virtual void write_pieces(const Piece *pieces, std::size_t count);
  // Sends on whatever is held.
  virtual void flush() {}
  void write(const std::string &text) { write(text.data(), text.size()); }

  // Placed writing, for text whose parts are ready out of order: a sink that
  // can take pieces at given offsets from several threads at once (a regular
  // file) says so by returning true from begin_placed(), after sending on
  // what it held. Until end_placed(), only write_placed() may be called: the
  // pieces go `offset` bytes past where the sink stood at begin_placed(),
  // each call into a range of its own, on any thread. end_placed(size) puts
  // the sink after the first `size` bytes (those before the first failed or
  // missing range, the caller says which): whatever was placed past them is
  // cut off, so that what stays is always a start of the text. A sink that
  // returns false is written in order as usual.
  virtual bool begin_placed() { return false; }
  virtual void write_placed(unsigned long long offset, const Piece *pieces, std::size_t count);
  virtual void end_placed(unsigned long long size);
};

// Collects everything in memory.
class StringSink : public Sink {
 public:
  using Sink::write;
  void write(const char *data, std::size_t size) override { text.append(data, size); }
  std::string text;
};

// Writes to a std::ostream (which stays the caller's); a stream that goes bad
// is an OutputError.
class OstreamSink : public Sink {
 public:
  OstreamSink(std::ostream &out, std::string name) : out_(out), name_(std::move(name)) {}
  using Sink::write;
  void write(const char *data, std::size_t size) override;
  void flush() override;

 private:
  std::ostream &out_;
  std::string name_;
};

// Writes to a file descriptor (which stays the caller's) in large writes: it
// collects up to 1 MiB, sends pieces with writev without copying them, gets
// a regular file's space allocated ahead of each write and a pipe a larger
// buffer, and waits for a non-blocking descriptor to take more. Placed
// writes (pwritev) where the descriptor is a regular file that it writes at
// the end of, not in append mode; the descriptor's offset then moves only at
// end_placed().
class FdSink : public Sink {
 public:
  FdSink(int fd, std::string name);
  FdSink(const FdSink &) = delete;
  FdSink &operator=(const FdSink &) = delete;
  ~FdSink() override;  // sends what is held, ignoring errors: call flush() to see them
  using Sink::write;
  void write(const char *data, std::size_t size) override;
  void write_pieces(const Piece *pieces, std::size_t count) override;
  void flush() override;
  bool begin_placed() override;
  void write_placed(unsigned long long offset, const Piece *pieces, std::size_t count) override;
  void end_placed(unsigned long long size) override;
  const std::string &name() const { return name_; }
  // The bytes the descriptor has taken so far (not those still held; placed
  // ones from end_placed() on).
  unsigned long long sent() const { return sent_; }

 private:
  // Sends the pieces whole: at the descriptor's offset, or at *at (which it
  // advances) with positional writes.
  void send(const Piece *pieces, std::size_t count, long long *at = nullptr);
  void learn_kind();
  int fd_;
  std::string name_;
  std::string pending_;
  unsigned long long sent_ = 0;
  enum class Kind { unknown, file, other } kind_ = Kind::unknown;
  std::atomic<bool> allocate_{true};               // allocates a regular file's space ahead of writes
  long long placed_at_ = -1;                       // where placed writing began, while it lasts
  std::atomic<unsigned long long> placed_end_{0};  // the end of the furthest range placed
};

}  // namespace morvaxin

#endif
