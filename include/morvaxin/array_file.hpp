// Arrays of samples as files: raw little-endian samples of one element type
// (1-D, or 2-D with a shape given), and NumPy's .npy format (version 1.0
// written; 1.0, 2.0 and 3.0 read; 1-D and 2-D, C order, little- or big-endian),
// each read and written in one pass over one buffer.
//
// A .npy header may carry a note: the text after "# morvaxin " at the end of
// its dictionary, a Python comment NumPy's reader skips, so that np.load reads
// the file as any other. The transform program writes the coefficients'
// description there (coefficient_info.hpp).
#ifndef MORVAXIN_ARRAY_FILE_HPP
#define MORVAXIN_ARRAY_FILE_HPP

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "morvaxin/error.hpp"  // FormatError, InputError

namespace morvaxin {

enum class ElementType { float32, float64, uint8, int8, uint16, int16, int32, int64 };

// "float32", "float64", "uint8", "int8", "uint16", "int16", "int32",
// "int64" (NumPy's names); parse_element_type throws InputError (field
// "dtype") for any other.
const char *element_name(ElementType t);
ElementType parse_element_type(const std::string &name);
std::size_t element_size(ElementType t);
bool is_integer_element(ElementType t);

// Bytes in storage aligned for any element type.
struct Bytes {
  std::shared_ptr<std::max_align_t[]> storage;
  std::size_t size = 0;
  bool writable = true;  // false: a mapping of the file, which may only be read
  const char *data() const { return reinterpret_cast<const char *>(storage.get()); }
};
// Every byte of the stream, in one buffer (its size found first where the
// stream can seek). Throws FormatError naming the source when it cannot be read.
Bytes read_bytes(std::istream &in, const std::string &name);
// The bytes of a regular file of at least min_size bytes, read whole with
// one read into one buffer (2 MiB-aligned, offered huge pages, as
// read_bytes's); empty Bytes (no storage) when the file is smaller, is not
// a regular file or cannot be opened: read it as a stream instead. The bytes
// are the program's own: a file changed or truncated afterwards changes
// nothing; one that shrinks while it is read is refused (FormatError).
Bytes read_file(const std::string &path, std::size_t min_size = std::size_t{4} << 20);
// Bytes [at, at + count) of the file open at fd (path names it in messages),
// which held size bytes when it was opened, read with pread: any thread may
// read any piece at once. A piece the file no longer holds is refused
// (FormatError: the file shrank while it was read), as is a failed read.
void read_file_piece(int fd, const std::string &path, std::size_t size, char *to, std::size_t count, std::size_t at);

// Samples of one element type in native byte order, at offset bytes into
// storage aligned for any of them (a file read whole keeps its own buffer).
// 1-D: rows 1 and two_d false.
struct SampleArray {
  ElementType type = ElementType::float64;
  std::size_t rows = 1, cols = 0;
  bool two_d = false;
  std::string note;  // of a .npy header; empty when there is none
  std::size_t count() const { return rows * cols; }
  std::size_t bytes() const { return count() * element_size(type); }
  void *data() { return reinterpret_cast<char *>(storage.get()) + offset; }
  const void *data() const { return reinterpret_cast<const char *>(storage.get()) + offset; }
  template <class T>
  std::span<T> as() {
    return std::span<T>(static_cast<T *>(data()), count());
  }
  template <class T>
  std::span<const T> as() const {
    return std::span<const T>(static_cast<const T *>(data()), count());
  }
  // Storage for count() elements, uninitialised.
  void allocate();
  std::shared_ptr<std::max_align_t[]> storage;
  std::size_t offset = 0;
};

// Whether the bytes start with NumPy's magic string.
bool is_npy(const Bytes &data);

// name is how messages call the source (a file name). Throw FormatError.
// A raw file: rows x cols samples (rows 0: 1-D, as many as the bytes hold).
// The samples stay in data's buffer (no copy).
SampleArray read_raw_array(const Bytes &data, ElementType type, std::size_t rows, std::size_t cols,
                           const std::string &name);
SampleArray read_npy(const Bytes &data, const std::string &name);
// The header of a .npy file of the array (with the note when not empty; a
// note holds no line end): the file is this header, then the array's bytes.
std::string npy_header(const SampleArray &a);

}  // namespace morvaxin

#endif
