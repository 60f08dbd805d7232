#include "morvaxin/sink.hpp"

#include <fcntl.h>  // fallocate, F_SETPIPE_SZ
#include <poll.h>
#include <sys/stat.h>
#include <sys/uio.h>  // writev
#include <unistd.h>
#ifdef __linux__
#include <linux/magic.h>  // TMPFS_MAGIC
#include <sys/vfs.h>      // fstatfs
#endif

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace morvaxin {

void Sink::write_pieces(const Piece *pieces, std::size_t count) {
  for (std::size_t k = 0; k < count; ++k) write(pieces[k].data, pieces[k].size);
}

void Sink::write_placed(unsigned long long, const Piece *, std::size_t) {
  throw std::logic_error("placed writes to a sink that writes in order only");
}

void Sink::end_placed(unsigned long long) {}

void OstreamSink::write(const char *data, std::size_t size) {
  out_.write(data, static_cast<std::streamsize>(size));
  if (!out_) throw OutputError(name_, EIO);
}

void OstreamSink::flush() {
  out_.flush();
  if (!out_) throw OutputError(name_, EIO);
}

namespace {

// Text collected before it goes out in one write.
constexpr std::size_t PENDING_SIZE = std::size_t{1} << 20;
// Asks for pipe buffers this large (the usual limit for unprivileged processes).
constexpr int PIPE_SIZE = 1 << 20;

}  // namespace

FdSink::FdSink(int fd, std::string name) : fd_(fd), name_(std::move(name)) { pending_.reserve(PENDING_SIZE); }

FdSink::~FdSink() {
  try {
    flush();
  } catch (const OutputError &) {
    // The owner that wanted to know called flush() first.
  }
}

void FdSink::write(const char *data, std::size_t size) {
  if (pending_.size() + size > PENDING_SIZE) {
    flush();
    if (size > PENDING_SIZE) {
      const Piece whole{data, size};
      send(&whole, 1);
      return;
    }
  }
  pending_.append(data, size);
}

void FdSink::write_pieces(const Piece *pieces, std::size_t count) {
  flush();
  send(pieces, count);
}

void FdSink::flush() {
  if (pending_.empty()) return;
  const Piece all{pending_.data(), pending_.size()};
  send(&all, 1);
  pending_.clear();
}

void FdSink::learn_kind() {
  if (kind_ != Kind::unknown) return;
  struct stat st {};
  kind_ = Kind::other;
  if (fstat(fd_, &st) != 0) return;
  if (S_ISREG(st.st_mode)) kind_ = Kind::file;
#ifdef __linux__
  // A file in memory gains nothing from its space allocated ahead (the write
  // allocates the same pages) and pays for the call: a GiB in 1 MiB writes
  // to tmpfs takes 10-25% longer with it.
  struct statfs fs {};
  if (kind_ == Kind::file && fstatfs(fd_, &fs) == 0 && fs.f_type == TMPFS_MAGIC)
    allocate_.store(false, std::memory_order_relaxed);
  // Fewer, larger handovers to the reader; refused or not, the pipe works.
  if (S_ISFIFO(st.st_mode) && fcntl(fd_, F_GETPIPE_SZ) < PIPE_SIZE) (void)fcntl(fd_, F_SETPIPE_SZ, PIPE_SIZE);
#endif
}

bool FdSink::begin_placed() {
  flush();
  learn_kind();
  if (kind_ != Kind::file) return false;
  // In append mode every write goes to the end whatever its offset; a file
  // that goes on past the offset would keep bytes of its own between the
  // ranges should a write fail.
  const int flags = fcntl(fd_, F_GETFL);
  const off_t at = lseek(fd_, 0, SEEK_CUR);
  struct stat st {};
  if (flags < 0 || (flags & O_APPEND) != 0 || at < 0 || fstat(fd_, &st) != 0 || st.st_size > at) return false;
  placed_at_ = at;
  placed_end_.store(0);
  return true;
}

void FdSink::write_placed(unsigned long long offset, const Piece *pieces, std::size_t count) {
  unsigned long long total = 0;
  for (std::size_t k = 0; k < count; ++k) total += pieces[k].size;
  long long at = placed_at_ + static_cast<long long>(offset);
  send(pieces, count, &at);
  for (unsigned long long end = placed_end_.load(); end < offset + total;)
    if (placed_end_.compare_exchange_weak(end, offset + total)) break;
}

void FdSink::end_placed(unsigned long long size) {
  const long long start = placed_at_;
  placed_at_ = -1;
  const off_t end = static_cast<off_t>(start + static_cast<long long>(size));
  if (placed_end_.exchange(0) > size && ftruncate(fd_, end) != 0) throw OutputError(name_, errno);
  if (lseek(fd_, end, SEEK_SET) < 0) throw OutputError(name_, errno);
  sent_ += size;
}

void FdSink::send(const Piece *pieces, std::size_t count, long long *at) {
  std::size_t total = 0;
  for (std::size_t k = 0; k < count; ++k) total += pieces[k].size;
  if (total == 0) return;
  learn_kind();
#ifdef __linux__
  // Allocating the next bytes of a regular file before they are written spares
  // the file system its per-page bookkeeping; the file's size changes only with
  // the writes themselves. Given up where it fails: the writes then say what
  // is wrong, if anything.
  if (kind_ == Kind::file && allocate_.load(std::memory_order_relaxed)) {
    const off_t from = at != nullptr ? static_cast<off_t>(*at) : lseek(fd_, 0, SEEK_CUR);
    if (from < 0 || fallocate(fd_, FALLOC_FL_KEEP_SIZE, from, static_cast<off_t>(total)) != 0)
      allocate_.store(false, std::memory_order_relaxed);
  }
#endif
  constexpr std::size_t MAX_VECTORS = 1024;
  iovec vectors[MAX_VECTORS];
  std::size_t k = 0, offset = 0;  // the first byte not yet sent: pieces[k].data[offset]
  while (k < count) {
    int used = 0;
    for (std::size_t j = k; j < count && used < static_cast<int>(MAX_VECTORS); ++j) {
      const std::size_t skip = j == k ? offset : 0;
      if (pieces[j].size == skip) continue;
      vectors[used].iov_base = const_cast<char *>(pieces[j].data + skip);
      vectors[used].iov_len = pieces[j].size - skip;
      ++used;
    }
    if (used == 0) break;
    const ssize_t sent = at != nullptr ? ::pwritev(fd_, vectors, used, static_cast<off_t>(*at)) : ::writev(fd_, vectors, used);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // A non-blocking descriptor is full: wait until it takes more.
        pollfd p{fd_, POLLOUT, 0};
        if (poll(&p, 1, -1) < 0 && errno != EINTR) throw OutputError(name_, errno);
        continue;
      }
      throw OutputError(name_, errno);
    }
    if (sent == 0) throw OutputError(name_, EIO);  // takes nothing, says nothing: it would never end
    if (at != nullptr)
      *at += sent;
    else
      sent_ += static_cast<unsigned long long>(sent);
    for (auto left = static_cast<std::size_t>(sent); k < count; ++k, offset = 0) {
      if (pieces[k].size - offset > left) {
        offset += left;
        break;
      }
      left -= pieces[k].size - offset;
    }
  }
}

}  // namespace morvaxin
