/*
 * Turns bytes from files and streams into typed one- or two-dimensional sample arrays, and writes
 * the .npy header for such an array. Bytes are first gathered whole into shared storage, then
 * interpreted either as raw samples of a given type or through a .npy header that states type and
 * shape. The resulting array normally shares that storage and merely records an offset, copying
 * only when alignment or byte order demands it. A single table of element types drives names,
 * sizes, dtype matching and header output, so the reading and writing sides agree.
 */
#include "morvaxin/array_file.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <istream>

#if defined(__linux__)
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <unistd.h>
#endif
#include <string_view>

#include "common/text.hpp"

namespace morvaxin {

namespace {

struct Element {
  ElementType type;
  const char *name;
  std::size_t size;
  char kind;  // NumPy's: f, u, i
};

// Name lookup, size lookup, .npy dtype matching and header writing all go through this table, so a
// new sample type needs a row here before any of them knows it.
constexpr Element ELEMENTS[] = {
    {ElementType::float32, "float32", 4, 'f'}, {ElementType::float64, "float64", 8, 'f'},
    {ElementType::uint8, "uint8", 1, 'u'},     {ElementType::int8, "int8", 1, 'i'},
    {ElementType::uint16, "uint16", 2, 'u'},   {ElementType::int16, "int16", 2, 'i'},
    {ElementType::int32, "int32", 4, 'i'},     {ElementType::int64, "int64", 8, 'i'},
};

const Element &element(ElementType t) {
  for (const Element &e : ELEMENTS)
    if (e.type == t) return e;
  // A value missing from the table is treated as float64, the second row, so this function can
  // return a reference in every case.
  return ELEMENTS[1];
}

// Samples are used as they lie in memory, '=' in a dtype is read like '<', and npy_header writes
// '<' without a test; all three rest on this assertion.
static_assert(std::endian::native == std::endian::little, "the raw and .npy readers take this machine to be little-endian");

// Reverses each element in place, so 01 02 03 04 with size 4 becomes 04 03 02 01. Applying it
// twice restores the data.
void swap_bytes(void *data, std::size_t count, std::size_t size) {
  auto *p = static_cast<unsigned char *>(data);
  for (std::size_t i = 0; i < count; ++i, p += size) std::reverse(p, p + size);
}

// The value of key in NumPy's header dictionary, as its text up to the next
// top-level comma or closing brace.
std::string header_value(std::string_view dict, const char *key, const std::string &name) {
  // Searching with the quotes included keeps a key from matching inside a longer word; the
  // single-quoted form is tried first.
  const std::string quoted[] = {std::string("'") + key + "'", std::string("\"") + key + "\""};
  std::size_t at = std::string_view::npos;
  for (const std::string &q : quoted)
    if ((at = dict.find(q)) != std::string_view::npos) {
      at += q.size();
      break;
    }
  if (at == std::string_view::npos) throw FormatError(name + ": the .npy header has no '" + key + "'");
  at = dict.find(':', at);
  if (at == std::string_view::npos) throw FormatError(name + ": the .npy header's '" + key + "' has no value");
  ++at;
  // Depth keeps the commas inside a tuple from ending the value: from "'shape': (3, 4), }" the
  // result is "(3, 4)", cut at the comma that follows the closing parenthesis.
  int depth = 0;
  std::size_t end = at;
  for (; end < dict.size(); ++end) {
    const char c = dict[end];
    if (c == '(' || c == '[') ++depth;
    else if (c == ')' || c == ']') --depth;
    else if ((c == ',' || c == '}') && depth == 0) break;
  }
  std::string v(dict.substr(at, end - at));
  // A value of blanks alone becomes empty: the first erase removes everything, and in the second
  // npos + 1 wraps to 0.
  v.erase(0, v.find_first_not_of(" \t"));
  v.erase(v.find_last_not_of(" \t") + 1);
  return v;
}

// Uninitialised storage for size bytes. Large buffers are aligned to 2 MiB
// and offered huge pages, so that filling them faults in a page per 2 MiB
// instead of one per 4 KiB (a 10^7-sample file: 40,000 faults fewer).
std::shared_ptr<std::max_align_t[]> storage_for(std::size_t size) {
  constexpr std::size_t huge = std::size_t{1} << 21;
  if (size >= 2 * huge) {
    // aligned_alloc wants a size that is a multiple of the alignment, so 5 MiB is rounded up to 6
    // MiB. Requests below 4 MiB take the plain path at the end.
    const std::size_t rounded = (size + huge - 1) / huge * huge;
    if (void *p = std::aligned_alloc(huge, rounded)) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
      // This is only advice to the kernel, so its result is ignored; the buffer is usable either
      // way.
      madvise(p, rounded, MADV_HUGEPAGE);
#endif
      // Memory from aligned_alloc must go back through free, whereas the default deleter of an
      // array shared_ptr would call delete[].
      return std::shared_ptr<std::max_align_t[]>(static_cast<std::max_align_t *>(p), [](std::max_align_t *q) { std::free(q); });
    }
  }
  // Also the fallback when aligned_alloc fails. The size is rounded up to whole max_align_t units
  // plus one, so a request for 0 bytes still yields a valid pointer; new without parentheses
  // leaves the elements uninitialised.
  return std::shared_ptr<std::max_align_t[]>(new std::max_align_t[(size + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t) + 1]);
}

}  // namespace

const char *element_name(ElementType t) { return element(t).name; }
std::size_t element_size(ElementType t) { return element(t).size; }
bool is_integer_element(ElementType t) { return element(t).kind != 'f'; }

ElementType parse_element_type(const std::string &name) {
  for (const Element &e : ELEMENTS)
    if (name == e.name) return e.type;
  throw InputError("dtype", "'" + name + "' is not a sample type: use float32, float64, uint8, int8, uint16, int16, int32 or int64");
}

// Type and shape must be set beforehand, because bytes() depends on them. The previous storage is
// let go and its contents are not carried over.
void SampleArray::allocate() {
  storage = storage_for(bytes());
  offset = 0;
}

// Returns empty Bytes, without a reason, when the file cannot be opened, is not a regular file, is
// empty or is smaller than min_size; off Linux that is the only outcome. Failures once reading has
// begun are thrown instead.
Bytes read_file(const std::string &path, std::size_t min_size) {
  Bytes b;
#if defined(__linux__)
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return b;
  struct stat st {};
  // The descriptor is a plain int with no owner, so both a failed allocation and a failed read
  // have to pass through the handler that closes it.
  try {
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
        static_cast<std::size_t>(st.st_size) >= min_size) {
      // Read, not mapped: a mapping of a file that another process truncates
      // faults (SIGBUS) where the pages were; a read sees the file shrink.
      const auto size = static_cast<std::size_t>(st.st_size);
      std::shared_ptr<std::max_align_t[]> storage = storage_for(size);
      read_file_piece(fd, path, size, reinterpret_cast<char *>(storage.get()), size, 0);
      b.storage = std::move(storage);
      b.size = size;
    }
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
#else
  (void)path;
  (void)min_size;
#endif
  return b;
}

// Fills to with count bytes from file offset at, and either delivers them all or throws. pread
// leaves the descriptor's own position alone. The size argument serves only the message about a
// shrunken file.
void read_file_piece(int fd, const std::string &path, std::size_t size, char *to, std::size_t count, std::size_t at) {
#if defined(__linux__)
  for (std::size_t got = 0; got < count;) {
    // A call may return fewer bytes than asked, so the loop goes on from got. Each request is
    // capped at 1 GiB, which means 3 GiB takes at least three calls.
    const ssize_t n = ::pread(fd, to + got, std::min<std::size_t>(count - got, std::size_t{1} << 30), static_cast<off_t>(at + got));
    // A signal that interrupts the call before any data arrives is no error; the same piece is
    // asked for again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw FormatError(path + ": cannot be read (" + std::strerror(errno) + ")");
    // End of file before count bytes means the file is now shorter than expected. The current size
    // is fetched for the message, with the position reached standing in if fstat fails.
    if (n == 0) {
      struct stat st {};
      const std::size_t now = ::fstat(fd, &st) == 0 ? static_cast<std::size_t>(st.st_size) : at + got;
      throw FormatError(path + ": the file shrank from " + std::to_string(size) + " to " + std::to_string(now) +
                        " bytes while it was read; read it again once nothing writes it");
    }
    got += static_cast<std::size_t>(n);
  }
#else
  (void)fd, (void)size, (void)to, (void)count, (void)at;
  throw FormatError(path + ": pieces of files are read on Linux only");
#endif
}

Bytes read_bytes(std::istream &in, const std::string &name) {
  Bytes b;
  std::size_t capacity = 0;
  // Moves the b.size bytes already read into a new buffer; want must be larger than b.size.
  // Capacity is kept apart from b.size, which counts only bytes actually read.
  const auto grow = [&](std::size_t want) {
    std::shared_ptr<std::max_align_t[]> more = storage_for(want);
    if (b.size > 0) std::memcpy(more.get(), b.storage.get(), b.size);
    b.storage = std::move(more);
    capacity = want;
  };
  std::streambuf *buf = in.rdbuf();
  // Finding the end moves the read position there, so it has to be set back to here before
  // reading. A stream that cannot seek reports -1 and takes the growing path.
  const auto here = buf->pubseekoff(0, std::ios::cur, std::ios::in);
  const auto end = buf->pubseekoff(0, std::ios::end, std::ios::in);
  if (here != std::streampos(-1) && end != std::streampos(-1) && end >= here) {
    buf->pubseekpos(here, std::ios::in);
    // The extra byte saves a needless doubling: 1000 remaining bytes get a capacity of 1001, so
    // the read that discovers the end still has room and returns 0.
    grow(static_cast<std::size_t>(end - here) + 1);
  } else {
    // With the length unknown, the buffer starts at 64 KiB and doubles whenever it is full, which
    // keeps the total copying proportional to the input.
    grow(std::size_t{1} << 16);
  }
  for (;;) {
    if (b.size == capacity) grow(capacity * 2);
    const std::streamsize got = buf->sgetn(reinterpret_cast<char *>(b.storage.get()) + b.size,
                                           static_cast<std::streamsize>(capacity - b.size));
    if (got <= 0) break;
    b.size += static_cast<std::size_t>(got);
  }
  if (in.bad()) throw FormatError(name + ": cannot be read");
  return b;
}

bool is_npy(const Bytes &data) { return data.size >= 6 && std::memcmp(data.data(), "\x93NUMPY", 6) == 0; }

// With rows equal to 0 the data is one signal whose length comes from the byte count, and cols is
// ignored; otherwise the shape must account for every sample. The result shares the storage of
// data.
SampleArray read_raw_array(const Bytes &data, ElementType type, std::size_t rows, std::size_t cols,
                           const std::string &name) {
  const std::size_t size = element_size(type), total = data.size;
  if (total % size != 0)
    throw FormatError(name + ": " + std::to_string(total) + " bytes is not a whole number of " + std::to_string(size) +
                      "-byte " + element_name(type) + " samples (byte " + std::to_string(total / size * size) +
                      " starts a partial one)");
  SampleArray a;
  a.type = type;
  if (rows == 0) {
    a.cols = total / size;
  } else {
    // Dividing avoids the overflow that rows * cols could have. Both tests are needed: 13 samples
    // as 3 x 4 give 13 / 4 = 3, which matches rows, and only the remainder 1 reveals the mismatch.
    if (cols == 0 || total / size / cols != rows || total / size % cols != 0)
      throw FormatError(name + ": " + std::to_string(total / size) + " " + element_name(type) + " samples are not " +
                        std::to_string(rows) + " x " + std::to_string(cols) + " (--shape ROWS,COLS)");
    a.rows = rows;
    a.cols = cols;
    a.two_d = true;
  }
  if (a.count() == 0) throw FormatError(name + ": holds no samples");
  a.storage = data.storage;
  return a;
}

namespace {

SampleArray npy_array(const Bytes &bytes, const std::string &name) {
  const std::string_view data(bytes.data(), bytes.size);
  // Ten bytes cover the magic, two version bytes and the two-byte length of version 1, so the
  // fixed indexes below stay in bounds.
  if (!is_npy(bytes) || data.size() < 10) throw FormatError(name + ": not a .npy file (no \\x93NUMPY at byte 0)");
  const int major = static_cast<unsigned char>(data[6]);
  std::size_t header_len = 0, start = 0;
  if (major == 1) {
    // The length is stored low byte first: bytes 118 and 1 mean 118 + 256 = 374.
    header_len = static_cast<unsigned char>(data[8]) | static_cast<std::size_t>(static_cast<unsigned char>(data[9])) << 8;
    start = 10;
  } else if (major == 2 || major == 3) {
    if (data.size() < 12) throw FormatError(name + ": the .npy header is cut short");
    for (int b = 3; b >= 0; --b) header_len = header_len << 8 | static_cast<unsigned char>(data[8 + static_cast<std::size_t>(b)]);
    start = 12;
  } else {
    throw FormatError(name + ": .npy version " + std::to_string(major) + " is not read (1, 2 and 3 are)");
  }
  // start is already known to fit, so the subtraction cannot wrap, whereas start + header_len
  // might.
  if (data.size() - start < header_len) throw FormatError(name + ": the .npy header is cut short");
  const std::string_view header(data.data() + start, header_len);
  // The dictionary, then perhaps a comment: "# morvaxin NOTE".
  const std::size_t mark = header.find("# morvaxin ");
  const std::string_view before = header.substr(0, mark);
  // The last brace is looked for only ahead of the note, so a '}' within the note's text is not
  // taken for the end of the dictionary.
  const std::size_t close = before.rfind('}');
  if (header.empty() || header.front() != '{' || close == std::string_view::npos)
    throw FormatError(name + ": the .npy header is not a dictionary");
  const std::string_view dict = header.substr(0, close + 1);
  SampleArray a;
  if (mark != std::string_view::npos) {
    // 11 is the length of "# morvaxin ". The padding and line end that npy_header adds are
    // stripped, and with them any spaces the note itself ended in.
    std::string_view note = header.substr(mark + 11);
    while (!note.empty() && (note.back() == ' ' || note.back() == '\n')) note.remove_suffix(1);
    a.note = std::string(note);
  }
  std::string descr = header_value(dict, "descr", name);
  // Four characters including the quotes leave at least two after unquoting, enough for the order
  // and kind read below. A structured dtype, which starts with '[', is refused here.
  if (descr.size() < 4 || (descr.front() != '\'' && descr.front() != '"'))
    throw FormatError(name + ": the .npy dtype " + descr + " is not a plain number type");
  descr = descr.substr(1, descr.size() - 2);
  const char order = descr[0];
  const char kind = descr[1];
  const std::string width = descr.substr(2);
  bool found = false;
  // Single-byte types have no byte order, so '|', '<' and '>' all do; wider ones must state '<',
  // '>' or '='. Thus "<f4" matches float32 and "|u1" uint8.
  for (const Element &e : ELEMENTS)
    if (e.kind == kind && width == std::to_string(e.size) && (e.size == 1 ? order == '|' || order == '<' || order == '>' : order == '<' || order == '>' || order == '=')) {
      a.type = e.type;
      found = true;
    }
  if (!found)
    throw FormatError(name + ": the .npy dtype '" + descr +
                      "' is not one the transform takes (float32, float64, uint8, int8, uint16, int16, int32, int64)");
  if (header_value(dict, "fortran_order", name) != "False")
    throw FormatError(name + ": a Fortran-ordered .npy array; save it in C order (np.save(f, np.ascontiguousarray(a)))");
  const std::string shape = header_value(dict, "shape", name);
  std::vector<std::size_t> dims;
  // Each run of digits becomes a dimension and everything else is skipped: "(3, 4)" gives 3 and 4,
  // "(5,)" gives 5, and "()" gives none, which the count check below refuses.
  for (std::size_t i = 0; i < shape.size();) {
    if (shape[i] >= '0' && shape[i] <= '9') {
      std::size_t v = 0;
      while (i < shape.size() && shape[i] >= '0' && shape[i] <= '9') {
        // Tested before the multiplication, so v is at most 2^40 when multiplied by ten and cannot
        // overflow 64 bits.
        if (v > (std::size_t{1} << 40)) throw FormatError(name + ": the .npy shape " + shape + " is too large");
        v = v * 10 + static_cast<std::size_t>(shape[i++] - '0');
      }
      dims.push_back(v);
    } else {
      ++i;
    }
  }
  if (dims.size() != 1 && dims.size() != 2)
    throw FormatError(name + ": a .npy array of shape " + shape + "; the transform takes 1-D signals and 2-D images");
  a.two_d = dims.size() == 2;
  a.rows = a.two_d ? dims[0] : 1;
  a.cols = dims.back();
  // Bounds rows * cols by 2^40 without forming the product, so that bytes() cannot overflow
  // either. Zero rows skip the division and are refused later as holding no samples.
  if (a.rows != 0 && a.cols > (std::size_t{1} << 40) / a.rows) throw FormatError(name + ": the .npy shape " + shape + " is too large");
  const std::size_t offset = start + header_len;
  // Surplus bytes are refused as well as missing ones.
  if (data.size() - offset != a.bytes())
    throw FormatError(name + ": the .npy data holds " + std::to_string(data.size() - offset) + " bytes; shape " + shape +
                      " of " + element_name(a.type) + " needs " + std::to_string(a.bytes()));
  if (a.count() == 0) throw FormatError(name + ": holds no samples");
  a.storage = bytes.storage;
  a.offset = offset;
  // A header not padded as NumPy pads it, or samples to swap in a mapping
  // that may only be read: the samples go to storage of their own.
  if (offset % element_size(a.type) != 0 || (order == '>' && element_size(a.type) > 1 && !bytes.writable)) {
    // allocate replaces the shared storage, so the copy reads from data, which still views the
    // buffer owned by the caller's bytes.
    a.allocate();
    a.offset = 0;
    std::memcpy(a.data(), data.data() + offset, a.bytes());
  }
  // Works on the private copy if one was made, otherwise directly in the shared storage, in which
  // case the caller's bytes hold the swapped samples afterwards.
  if (order == '>' && element_size(a.type) > 1) swap_bytes(a.data(), a.count(), element_size(a.type));
  return a;
}

}  // namespace

SampleArray read_npy(const Bytes &bytes, const std::string &name) {
  // Messages quote the header's dtype and shape, which may hold any byte.
  try {
    return npy_array(bytes, name);
  } catch (const FormatError &e) {
    throw FormatError(text::printable(e.what()));
  }
}

// Produces the header alone, and the samples must follow it directly. For float32 of 2 x 3 the
// dictionary reads {'descr': '<f4', 'fortran_order': False, 'shape': (2, 3), }, while a signal of
// 5 gets the one-element tuple (5,).
std::string npy_header(const SampleArray &a) {
  const Element &e = element(a.type);
  std::string dict = std::string("{'descr': '") + (e.size == 1 ? '|' : '<') + e.kind + std::to_string(e.size) +
                     "', 'fortran_order': False, 'shape': (" +
                     (a.two_d ? std::to_string(a.rows) + ", " + std::to_string(a.cols) : std::to_string(a.cols) + ",") + "), }";
  if (!a.note.empty()) dict += " # morvaxin " + a.note;
  // Magic, version, length, then the header padded with spaces to a multiple
  // of 64 bytes and ended by a line end. Version 2.0 holds a longer header.
  const bool long_header = dict.size() + 1 + 10 > 65535;
  const std::size_t prefix = long_header ? 12 : 10;
  // With a prefix of 10 and a dictionary of 60 characters, (10 + 60 + 1 + 63) / 64 * 64 is 128,
  // which leaves 57 spaces before the line end. The samples then start at a multiple of 64,
  // aligned for every element type.
  const std::size_t total = (prefix + dict.size() + 1 + 63) / 64 * 64;
  dict.append(total - prefix - dict.size() - 1, ' ');
  dict += '\n';
  // The '\0' is the minor version, added as a char because a NUL inside a literal would end it.
  std::string out = std::string("\x93NUMPY") + static_cast<char>(long_header ? 2 : 1) + '\0';
  // Taken after padding, since the stored length covers the spaces and the line end but not the
  // prefix: 118 in the example above.
  const std::size_t len = dict.size();
  out += static_cast<char>(len & 0xff);
  out += static_cast<char>((len >> 8) & 0xff);
  if (long_header) {
    out += static_cast<char>((len >> 16) & 0xff);
    out += static_cast<char>((len >> 24) & 0xff);
  }
  out += dict;
  return out;
}

}  // namespace morvaxin
