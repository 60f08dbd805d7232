// Reading and writing signals and images for the transform.
//
// 1-D: text (numbers separated by whitespace, commas or line ends; "#" starts
// a comment), or raw little-endian float64, int32 or int16. 2-D: binary PGM
// (P5, 8-bit for maxval < 256, else 16-bit big-endian) or a text matrix (one
// row a line, the same count on every line). Integer formats (int32, int16,
// PGM) take a floating value only when it lies within 1e-6 (relative to its
// magnitude, at least absolute) of an integer, which is written; anything
// else, or a value out of the format's range, is refused with an
// UnrepresentableError, so nothing is silently changed.
#ifndef MORVAXIN_SIGNAL_IO_HPP
#define MORVAXIN_SIGNAL_IO_HPP

#include <cstddef>
#include <iosfwd>
#include <span>
#include <string>
#include <vector>

#include "morvaxin/error.hpp"  // FormatError, UnrepresentableError
#include "morvaxin/transform.hpp"  // Grid

namespace morvaxin {

enum class SampleFormat { text, float64, int32, int16 };
enum class ImageFormat { pgm, text };

// "text", "float64", "int32", "int16" ("pgm", "text" for images); throws
// InputError (field "format") for any other name.
SampleFormat sample_format(const std::string &name);
ImageFormat image_format(const std::string &name);
const char *format_name(SampleFormat f);
const char *format_name(ImageFormat f);
bool is_integer_format(SampleFormat f);

// What the samples must be: any finite numbers, or (for the integer
// transform) integers of magnitude at most 2^53, in text exactly as written
// (9007199254740993 is refused, not rounded to 2^53 first).
enum class ReadAs { reals, integers };

// name is how messages call the source (a file name). Text lines end in LF,
// CRLF or CR; a UTF-8 byte-order mark at the start is skipped.
std::vector<double> read_samples(std::istream &in, SampleFormat format, const std::string &name,
                                 ReadAs as = ReadAs::reals);
void write_samples(std::ostream &out, std::span<const double> values, SampleFormat format);

struct Image {
  Grid<double> grid;
  ImageFormat format = ImageFormat::text;
  int maxval = 0;  // a PGM's maxval; 0 for a text matrix
};
// A PGM when the data starts with "P5" (one image: bytes after its raster are
// refused), otherwise a text matrix.
Image read_image(std::istream &in, const std::string &name, ReadAs as = ReadAs::reals);
// maxval 0 picks 255 when every value fits, else 65535.
void write_pgm(std::ostream &out, const Grid<double> &image, int maxval = 0);
void write_matrix(std::ostream &out, const Grid<double> &image);

// Throws FormatError naming the first sample (by its 1-based position and
// the file) that is not an integer of at most 2^53 in magnitude.
void require_integers(std::span<const double> values, const std::string &name);

}  // namespace morvaxin

#endif
