// Where a program's output goes. A regular file (or a name not yet taken) is
// written under a temporary name beside it and renamed into place once the
// output is complete, so that neither a failure nor a second writer leaves a
// file that looks complete; a device, a pipe or standard output ("-") is
// written directly. Output that fails or is interrupted leaves no temporary
// file behind.
#ifndef MORVAXIN_APP_OUTPUT_FILE_HPP
#define MORVAXIN_APP_OUTPUT_FILE_HPP

#include <atomic>
#include <ostream>
#include <streambuf>
#include <string>

#include "morvaxin/sink.hpp"

namespace app {

class OutputFile {
 public:
  explicit OutputFile(const std::string &name);  // throws morvaxin::OutputError when it cannot be opened
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;
  ~OutputFile();  // closes and, unless kept, removes the temporary file
  int fd() const { return fd_; }
  // The name messages use: the file's, or "standard output".
  const std::string &shown() const { return shown_; }
  // The output as a mapping of size bytes, to be filled in place of writes
  // before keep(). The file's blocks are reserved first, so that a full disk
  // is an OutputError here and not a fault while filling. nullptr where the
  // output is not a new regular file or cannot be mapped: write it instead.
  char *map(std::size_t size);
  // Puts the complete output in place; throws morvaxin::OutputError when the
  // file cannot be closed or renamed.
  void keep();
  // True when the output goes straight to its destination (standard output,
  // a pipe, a device), so that what was written stays written whatever
  // happens next; false for a file written under a temporary name.
  bool direct() const { return pending_[0] == '\0'; }

 private:
  void discard();
  void unmap();
  std::string name_, shown_;
  int fd_ = -1;
  char pending_[4096] = {};
  void *mapping_ = nullptr;
  std::size_t mapped_ = 0;
};

// On SIGINT, SIGTERM and SIGHUP removes the temporary file of the output being
// written, then dies of the signal.
void remove_output_on_signals();

// Says on standard error that memory ran out, and what became of the output:
// when `sent` bytes of it went straight to its destination (direct()), that
// it is incomplete, otherwise that nothing was written; `bound` names the
// options that bound the work ("" for none). Allocates nothing.
void report_out_of_memory(const char *program, const char *output, bool direct, unsigned long long sent,
                          const char *bound);

// Standard output must have taken everything written to it (--help,
// --version, a report there): returns status, or 1 when a flush fails (a full
// disk) after saying so; a reader that went away (EPIPE) is not a failure.
int finish_standard_output(const char *program, int status);

// Passes everything to another sink, counting the bytes, and calls
// on_passing() once when their count first passes `threshold`.
class CountingSink : public morvaxin::Sink {
 public:
  CountingSink(morvaxin::Sink &inner, unsigned long long threshold, void (*on_passing)(unsigned long long))
      : inner_(inner), threshold_(threshold), on_passing_(on_passing) {}
  using morvaxin::Sink::write;
  void write(const char *data, std::size_t size) override {
    inner_.write(data, size);
    count(size);
  }
  void write_pieces(const morvaxin::Piece *pieces, std::size_t count_of) override {
    inner_.write_pieces(pieces, count_of);
    for (std::size_t k = 0; k < count_of; ++k) count(pieces[k].size);
  }
  void flush() override { inner_.flush(); }
  bool begin_placed() override { return inner_.begin_placed(); }
  // Counts from any thread; the one whose bytes pass the threshold calls on_passing().
  void write_placed(unsigned long long offset, const morvaxin::Piece *pieces, std::size_t count_of) override {
    inner_.write_placed(offset, pieces, count_of);
    std::size_t size = 0;
    for (std::size_t k = 0; k < count_of; ++k) size += pieces[k].size;
    count(size);
  }
  void end_placed(unsigned long long size) override { inner_.end_placed(size); }
  unsigned long long bytes() const { return bytes_.load(); }

 private:
  void count(std::size_t size) {
    const unsigned long long before = bytes_.fetch_add(size);
    if (before <= threshold_ && before + size > threshold_ && on_passing_ != nullptr) on_passing_(threshold_);
  }
  morvaxin::Sink &inner_;
  unsigned long long threshold_;
  std::atomic<unsigned long long> bytes_{0};
  void (*on_passing_)(unsigned long long);
};

// A std::ostream that writes into a Sink through a buffer of its own; a
// failed write rethrows the sink's OutputError (the stream's exceptions
// include badbit).
class SinkStream : public std::ostream {
 public:
  explicit SinkStream(morvaxin::Sink &sink);
  SinkStream(const SinkStream &) = delete;
  SinkStream &operator=(const SinkStream &) = delete;
  ~SinkStream() override;

 private:
  class Buffer : public std::streambuf {
   public:
    explicit Buffer(morvaxin::Sink &sink);
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char *data, std::streamsize size) override;
    int sync() override;

   private:
    void drain();
    morvaxin::Sink &sink_;
    char space_[1 << 16];
  };
  Buffer buffer_;
};

}  // namespace app

#endif
