/*
 * Opens an output by one of two routes and finishes it, with pending_ as the state that tells them
 * apart: empty means direct, otherwise it holds the temporary path. The constructor picks the
 * route, map() may then offer memory to fill, and keep() closes and renames; without a successful
 * keep() the destructor discards the temporary file. pending_file repeats that path for the signal
 * handler. SinkStream separately gathers stream output in a buffer and hands it to a Sink.
 */
#include "output_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "morvaxin/sink.hpp"

namespace app {
namespace {

// The temporary file being written, for the signal handler.
const char *volatile pending_file = nullptr;

extern "C" void remove_pending_and_die(int signal) {
  if (const char *pending = pending_file) ::unlink(pending);
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

}  // namespace

OutputFile::OutputFile(const std::string &name) : name_(name) {
  if (name == "-") {
    fd_ = STDOUT_FILENO;
    shown_ = "standard output";
    return;
  }
  shown_ = name;
  struct stat st {};
  const bool exists = ::stat(name.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) {
    fd_ = ::open(name.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd_ < 0) throw morvaxin::OutputError(name_ + ": cannot be opened for writing", errno);
    return;
  }
  // sizeof counts the suffix's 11 characters and its terminator, so a name of 4084 bytes just fits
  // in the 4096. A truncated path would lose the XXXXXX ending that mkstemp requires.
  if (name.size() + sizeof ".tmp-XXXXXX" > sizeof pending_)
    throw morvaxin::OutputError(name_ + ": cannot be opened for writing", ENAMETOOLONG);
  std::snprintf(pending_, sizeof pending_, "%s.tmp-XXXXXX", name.c_str());
  fd_ = ::mkstemp(pending_);
  if (fd_ < 0) {
    pending_[0] = '\0';
    throw morvaxin::OutputError(name_ + ": cannot be opened for writing", errno);
  }
  // The permissions a new file would get (mkstemp makes it private), or the
  // old file's.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  (void)::fchmod(fd_, exists ? (st.st_mode & 07777) : (0666 & ~mask));
  pending_file = pending_;
}

OutputFile::~OutputFile() {
  unmap();
  if (fd_ >= 0 && fd_ != STDOUT_FILENO) ::close(fd_);
  discard();
}

char *OutputFile::map(std::size_t size) {
  if (pending_[0] == '\0' || mapping_ != nullptr || size == 0) return nullptr;
  const int err = ::posix_fallocate(fd_, 0, static_cast<off_t>(size));
  if (err == EOPNOTSUPP || err == EINVAL || err == ENOSYS) return nullptr;
  if (err != 0) throw morvaxin::OutputError(shown_, err);
  void *p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  if (p == MAP_FAILED) {
    // The reservation has already extended the file, so it is cut back to empty; otherwise shorter
    // writes would leave zeros at the end.
    if (::ftruncate(fd_, 0) != 0) throw morvaxin::OutputError(shown_, errno);
    return nullptr;
  }
  mapping_ = p;
  mapped_ = size;
  return static_cast<char *>(p);
}

void OutputFile::unmap() {
  if (mapping_ != nullptr) ::munmap(mapping_, mapped_);
  mapping_ = nullptr;
}

void OutputFile::keep() {
  unmap();
  if (fd_ != STDOUT_FILENO) {
    const int fd = fd_;
    // Cleared before close() so that the destructor does not close the descriptor again if this
    // throws. pending_ stays set on failure, so the destructor still removes the temporary file.
    fd_ = -1;
    if (::close(fd) != 0) throw morvaxin::OutputError(shown_, errno);
  }
  if (pending_[0] != '\0') {
    if (::rename(pending_, name_.c_str()) != 0)
      throw morvaxin::OutputError(shown_ + ": cannot be put in place", errno);
    pending_[0] = '\0';
    pending_file = nullptr;
  }
}

void OutputFile::discard() {
  if (pending_[0] == '\0') return;
  pending_file = nullptr;
  ::unlink(pending_);
  pending_[0] = '\0';
}

void remove_output_on_signals() {
  for (const int s : {SIGINT, SIGTERM, SIGHUP}) ::signal(s, remove_pending_and_die);
}

void report_out_of_memory(const char *program, const char *output, bool direct, unsigned long long sent,
                          const char *bound) {
  const bool bounded = bound != nullptr && *bound != '\0';
  if (direct && sent > 0)
    std::fprintf(stderr, "%s: out of memory after %llu bytes were written to %s, which is incomplete%s%s%s\n", program,
                 sent, output, bounded ? " (" : "", bounded ? bound : "", bounded ? " bound the work)" : "");
  else
    std::fprintf(stderr, "%s: out of memory; nothing was written%s%s%s\n", program, bounded ? " (" : "",
                 bounded ? bound : "", bounded ? " bound the work)" : "");
}

int finish_standard_output(const char *program, int status) {
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    if (errno == EPIPE) return status;
    std::fprintf(stderr, "%s: could not write standard output: %s\n", program, std::strerror(errno));
    // A nonzero status is kept: 0 becomes 1, but 2 stays 2.
    return status == 0 ? 1 : status;
  }
  return status;
}

SinkStream::Buffer::Buffer(morvaxin::Sink &sink) : sink_(sink) { setp(space_, space_ + sizeof space_); }

void SinkStream::Buffer::drain() {
  if (pptr() != pbase()) sink_.write(pbase(), static_cast<std::size_t>(pptr() - pbase()));
  setp(space_, space_ + sizeof space_);
}

SinkStream::Buffer::int_type SinkStream::Buffer::overflow(int_type c) {
  drain();
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

std::streamsize SinkStream::Buffer::xsputn(const char *data, std::streamsize size) {
  // With 536 bytes free, a write of 600 drains the buffer and is then copied in; one of 65536 or
  // more skips the buffer after the drain, which keeps the bytes in order. What reaches the copy
  // is therefore below 65536 and fits pbump's int.
  if (size >= epptr() - pptr()) {
    drain();
    if (size >= static_cast<std::streamsize>(sizeof space_)) {
      sink_.write(data, static_cast<std::size_t>(size));
      return size;
    }
  }
  std::memcpy(pptr(), data, static_cast<std::size_t>(size));
  pbump(static_cast<int>(size));
  return size;
}

int SinkStream::Buffer::sync() {
  drain();
  return 0;
}

SinkStream::SinkStream(morvaxin::Sink &sink) : std::ostream(nullptr), buffer_(sink) {
  // buffer_ is constructed after the base, hence the null buffer until here. A null buffer sets
  // badbit and rdbuf() clears it, so exceptions() must come second or it would throw at once.
  rdbuf(&buffer_);
  exceptions(std::ios::badbit);
}

// Bytes still in the buffer are not sent on destruction; flush the stream first.
SinkStream::~SinkStream() = default;

}  // namespace app
