// Where reports go: a sink the caller gives. Every write error is thrown as
// OutputError; nothing here ends the process or writes anywhere else.
#ifndef MORVAXIN_SINK_HPP
#define MORVAXIN_SINK_HPP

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
// buffer, and waits for a non-blocking descriptor to take more.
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
  const std::string &name() const { return name_; }
  // The bytes the descriptor has taken so far (not those still held).
  unsigned long long sent() const { return sent_; }

 private:
  void send(const Piece *pieces, std::size_t count);
  int fd_;
  std::string name_;
  std::string pending_;
  unsigned long long sent_ = 0;
  enum class Kind { unknown, file, other } kind_ = Kind::unknown;
};

}  // namespace morvaxin

#endif
