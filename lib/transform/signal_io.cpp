/*
 * Reads and writes signals and images as text numbers, raw little-endian samples or binary PGM,
 * with doubles as the form in memory. A reader first takes the whole stream into a string and then
 * parses it, so that its errors can name a line or a byte offset. Text signals and text matrices
 * share one path, for_lines into parse_line. Writers for integer formats pass their values through
 * as_integer before the first byte goes out. When integers are asked for, magnitudes stop at 2^53,
 * up to which a double holds every integer exactly.
 */
#include "morvaxin/signal_io.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <istream>
#include <iterator>
#include <ostream>

#include "common/text.hpp"
#include "morvaxin/lifting.hpp"

namespace morvaxin {

namespace {

// Buffer iterators skip no whitespace, which raw samples and PGM rasters depend on: there a byte
// such as 0x20 is data.
std::string slurp(std::istream &in, const std::string &name) {
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw FormatError(name + ": cannot be read");
  return data;
}

// A fixed list keeps the answer independent of the locale, and bytes from 0x80 up can be passed
// even where char is signed.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Why a decimal token that reads as a number does not name an integer of
// magnitude at most 2^53 exactly, or "" when it does. Decided on the digits,
// not on the double, which rounds 2^53 + 1 to 2^53 and 0.5 + 2^52 to 2^52.
std::string not_exact_integer(std::string_view t) {
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  // The token is taken apart as digits times 10^exponent, the digits after the point each lowering
  // the exponent by one: 1.50e1 gives 150 and -2 + 1 = -1, which reduces to 15 and 0.
  std::string digits;
  long exponent = 0;
  auto digit = [&](std::size_t k) { return k < t.size() && t[k] >= '0' && t[k] <= '9'; };
  for (; digit(i); ++i) digits += t[i];
  if (i < t.size() && t[i] == '.')
    for (++i; digit(i); ++i) {
      digits += t[i];
      --exponent;
    }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    const bool negative = i < t.size() && t[i] == '-';
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    long e = 0;
    // The cap keeps a long exponent from overflowing. With tokens of at most 64 bytes, an exponent
    // that large settles the verdict whatever its further digits are.
    for (; digit(i); ++i) e = std::min(e * 10 + (t[i] - '0'), 1000000L);
    exponent += negative ? -e : e;
  }
  const std::size_t lead = digits.find_first_not_of('0');
  // Zero is an integer under any exponent, as in 0e5. Returning here also guarantees a nonzero
  // digit, at which the loop that strips trailing zeros stops.
  if (lead == std::string::npos) return "";  // zero
  digits.erase(0, lead);
  // Once the last digit is nonzero, a negative exponent proves a fractional part. 10.0 starts as
  // 100 with -1 and ends as 1 with +1, so it passes as an integer.
  while (digits.back() == '0') {
    digits.pop_back();
    ++exponent;
  }
  if (exponent < 0) return "is not an integer";
  // The sum is the number of digits of the written-out integer. 2^53 has 16 digits, so 17 are too
  // many, and with 16 at most the multiplications below stay within 64 bits.
  if (static_cast<long>(digits.size()) + exponent > 16) return "is beyond 2^53";
  std::int64_t v = 0;
  for (char c : digits) v = v * 10 + (c - '0');
  for (long k = 0; k < exponent; ++k) v *= 10;
  return v > (std::int64_t{1} << 53) ? "is beyond 2^53" : "";
}

// The numbers of one text line, separated by whitespace or commas, up to a
// "#"; with ReadAs::integers each must be an integer of magnitude at most
// 2^53, exactly as written.
std::vector<double> parse_line(std::string_view line, const std::string &where, ReadAs as) {
  std::vector<double> values;
  if (const std::size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
  std::size_t i = 0;
  while (i < line.size()) {
    // Separators run together, so 1,,2 gives two numbers and a line of commas none.
    if (is_space(line[i]) || line[i] == ',') {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < line.size() && !is_space(line[j]) && line[j] != ',') ++j;
    // The token has at least one character, since line[i] is no separator; reading *begin below
    // relies on that.
    const std::string_view token = line.substr(i, j - i);
    // Binary data read as text: name the byte, never put it in the message.
    for (std::size_t k = 0; k < token.size(); ++k)
      if (text::is_control(token[k]) || static_cast<unsigned char>(token[k]) >= 0x80)
        throw FormatError(where + ": " + (text::is_control(token[k]) ? "a control character" : "a byte that is not ASCII") +
                          " (byte " + text::hex_byte(token[k]) + ") at column " + std::to_string(i + k + 1) +
                          "; text holds numbers, so is this binary data (float64, int32 or int16)?");
    // This comes after the check for control and non-ASCII bytes, so the part quoted is printable.
    // The limit also bounds the digits that not_exact_integer has to handle.
    if (token.size() > 64)
      throw FormatError(where + ": '" + std::string(token.substr(0, 40)) + "...' (" + std::to_string(token.size()) +
                        " bytes) is not a number");
    const char *begin = token.data(), *end = token.data() + token.size();
    // from_chars takes no leading plus; one plus, before a digit or a point, is a sign.
    if (*begin == '+' && end - begin > 1 && begin[1] != '+' && begin[1] != '-') ++begin;
    double v = 0;
    // from_chars ignores the locale and stops at the first character that does not fit, so 12abc
    // reads as 12 with r.ptr short of end; the comparison with end is what refuses it.
    const auto r = std::from_chars(begin, end, v);
    if (r.ec == std::errc::result_out_of_range)
      throw FormatError(where + ": '" + std::string(token) + "' is out of the range of doubles");
    if (r.ec != std::errc() || r.ptr != end) throw FormatError(where + ": '" + std::string(token) + "' is not a number");
    // from_chars accepts inf and nan as numbers, so they have to be refused separately.
    if (!std::isfinite(v)) throw FormatError(where + ": '" + std::string(token) + "' is not a finite number");
    if (as == ReadAs::integers)
      if (const std::string why = not_exact_integer(token); !why.empty())
        throw FormatError(where + ": '" + std::string(token) + "' " + why +
                          "; the integer transform takes integers of at most 2^53, exactly");
    values.push_back(v);
    i = j;
  }
  return values;
}

// Calls each(line, line_number) for every line of the text: lines end in
// LF, CRLF or CR alone; a UTF-8 byte-order mark before the first is skipped.
template <class F>
void for_lines(const std::string &data, F each) {
  std::size_t start = data.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0, number = 1;
  while (start < data.size()) {
    std::size_t end = data.find_first_of("\r\n", start);
    if (end == std::string::npos) end = data.size();
    each(std::string_view(data).substr(start, end - start), number);
    // Without a line end on the last line, start passes data.size() and the loop stops. A line end
    // that closes the text starts no extra empty line.
    start = end + (data.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    ++number;
  }
}

std::string line_name(const std::string &name, std::size_t line) { return name + ":" + std::to_string(line); }

template <class T>
T read_le(const unsigned char *p) {
  using U = std::conditional_t<sizeof(T) == 8, std::uint64_t, std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint16_t>>;
  U u = 0;
  // Building the value by shifts gives the same result on hosts of either byte order: the bytes FE
  // FF become 0xFFFE, which as an int16 is -2.
  for (std::size_t b = 0; b < sizeof(T); ++b) u = static_cast<U>(u | static_cast<U>(static_cast<U>(p[b]) << (8 * b)));
  T v;
  // Copying the bits turns the unsigned pattern into a double or a signed integer without
  // converting its value.
  std::memcpy(&v, &u, sizeof v);
  return v;
}

template <class T>
void write_le(std::ostream &out, T v) {
  using U = std::conditional_t<sizeof(T) == 8, std::uint64_t, std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint16_t>>;
  U u;
  std::memcpy(&u, &v, sizeof v);
  char bytes[sizeof(T)];
  // The lowest byte goes first, the inverse of read_le: an int16 of -2 is written as FE FF.
  for (std::size_t b = 0; b < sizeof(T); ++b) bytes[b] = static_cast<char>((u >> (8 * b)) & 0xff);
  out.write(bytes, sizeof bytes);
}

// The integer a floating value stands for, or throws naming the format.
std::int64_t as_integer(double v, double lo, double hi, const char *format, std::size_t index) {
  const double r = std::nearbyint(v);
  // The comparison is negated so that NaN fails it, and infinity too, as its difference from
  // itself is NaN. The slack absorbs rounding left by floating arithmetic: 2.9999999 passes as 3.
  if (!(std::fabs(v - r) <= 1e-6 * std::max(1.0, std::fabs(v))))
    throw UnrepresentableError("sample " + std::to_string(index + 1) + " is " + shortest_decimal(v) +
                               ", not an integer, which " + format + " cannot hold");
  // The rounded value is tested, so -0.0000001 passes a lower limit of 0. With limits inside the
  // 64-bit range, the cast below is well defined.
  if (r < lo || r > hi)
    throw UnrepresentableError("sample " + std::to_string(index + 1) + " is " + shortest_decimal(v) + ", outside " +
                               format + "'s range " + shortest_decimal(lo) + ".." + shortest_decimal(hi));
  return static_cast<std::int64_t>(r);
}

std::string text_number(double v) {
  // Whole numbers are written in plain digits, where shortest_decimal may choose an exponent, such
  // as 1e+15. At 2^53 and above, and for infinities, it is left to shortest_decimal.
  if (v == std::nearbyint(v) && std::fabs(v) < 0x1p53) return std::to_string(static_cast<std::int64_t>(v));
  return shortest_decimal(v);
}

}  // namespace

SampleFormat sample_format(const std::string &name) {
  if (name == "text") return SampleFormat::text;
  if (name == "float64") return SampleFormat::float64;
  if (name == "int32") return SampleFormat::int32;
  if (name == "int16") return SampleFormat::int16;
  throw InputError("format", "'" + name + "' is not a sample format: use text, or a raw type: float32, float64, uint8, int8, uint16, int16, int32, int64");
}

ImageFormat image_format(const std::string &name) {
  if (name == "pgm") return ImageFormat::pgm;
  if (name == "text") return ImageFormat::text;
  throw InputError("format", "'" + name + "' is not an image format: use pgm or text");
}

const char *format_name(SampleFormat f) {
  switch (f) {
    case SampleFormat::text: return "text";
    case SampleFormat::float64: return "float64";
    case SampleFormat::int32: return "int32";
    case SampleFormat::int16: return "int16";
  }
  // Reached when f is none of the values above.
  return "?";
}

const char *format_name(ImageFormat f) { return f == ImageFormat::pgm ? "pgm" : "text"; }

bool is_integer_format(SampleFormat f) { return f == SampleFormat::int32 || f == SampleFormat::int16; }

std::vector<double> read_samples(std::istream &in, SampleFormat format, const std::string &name, ReadAs as) {
  const std::string data = slurp(in, name);
  std::vector<double> values;
  if (format == SampleFormat::text) {
    for_lines(data, [&](std::string_view line, std::size_t number) {
      // Line breaks carry no meaning in a signal: the numbers of the lines are joined in order,
      // and blank or comment lines add nothing.
      const std::vector<double> v = parse_line(line, line_name(name, number), as);
      values.insert(values.end(), v.begin(), v.end());
    });
  } else {
    const std::size_t size = format == SampleFormat::float64 ? 8 : format == SampleFormat::int32 ? 4 : 2;
    // The loop below reads size bytes at a time and relies on a whole number of samples. Ten bytes
    // of int32 are refused, with byte 8 named as the start of the partial sample.
    if (data.size() % size != 0)
      throw FormatError(name + ": " + std::to_string(data.size()) + " bytes is not a whole number of " +
                        std::to_string(size) + "-byte " + format_name(format) + " samples (byte " +
                        std::to_string(data.size() / size * size) + " starts a partial one)");
    const auto *p = reinterpret_cast<const unsigned char *>(data.data());
    for (std::size_t at = 0; at < data.size(); at += size) {
      double v;
      if (format == SampleFormat::float64) v = read_le<double>(p + at);
      else if (format == SampleFormat::int32) v = read_le<std::int32_t>(p + at);
      else v = read_le<std::int16_t>(p + at);
      // Only float64 can fail here, because the integer types convert to double exactly. Messages
      // count bytes from 0 and samples from 1.
      if (!std::isfinite(v))
        throw FormatError(name + ": byte " + std::to_string(at) + ": sample " + std::to_string(at / size + 1) +
                          " is not a finite number");
      // Testing the double is enough here, unlike in text: a raw value was not rounded on the way
      // in.
      if (as == ReadAs::integers && (v != std::nearbyint(v) || std::fabs(v) > 0x1p53))
        throw FormatError(name + ": byte " + std::to_string(at) + ": sample " + std::to_string(at / size + 1) + " is " +
                          shortest_decimal(v) + "; the integer transform takes integers of at most 2^53");
      values.push_back(v);
    }
  }
  // Empty raw data passes the test for whole samples, and text may consist of comments, so
  // emptiness is checked once for both.
  if (values.empty()) throw FormatError(name + ": holds no samples");
  return values;
}

void write_samples(std::ostream &out, std::span<const double> values, SampleFormat format) {
  // Every value checked before the first is written, so that a refusal writes nothing.
  for (std::size_t i = 0; i < values.size(); ++i)
    if (format == SampleFormat::int32) as_integer(values[i], -2147483648.0, 2147483647.0, "int32", i);
    else if (format == SampleFormat::int16) as_integer(values[i], -32768, 32767, "int16", i);
  switch (format) {
    case SampleFormat::text:
      for (double v : values) out << text_number(v) << '\n';
      break;
    case SampleFormat::float64:
      for (double v : values) write_le<double>(out, v);
      break;
    case SampleFormat::int32:
      for (std::size_t i = 0; i < values.size(); ++i)
        write_le<std::int32_t>(out, static_cast<std::int32_t>(as_integer(values[i], -2147483648.0, 2147483647.0, "int32", i)));
      break;
    case SampleFormat::int16:
      for (std::size_t i = 0; i < values.size(); ++i)
        write_le<std::int16_t>(out, static_cast<std::int16_t>(as_integer(values[i], -32768, 32767, "int16", i)));
      break;
  }
}

namespace {

// The header fields of a PGM: the number at pos after whitespace and comments.
int pgm_number(const std::string &data, std::size_t &pos, const std::string &name, const char *what,
               std::size_t *at = nullptr) {
  // A comment runs up to its newline, which the next turn skips as whitespace. pos is advanced in
  // the caller, so successive calls read successive fields.
  while (pos < data.size() && (is_space(data[pos]) || data[pos] == '#')) {
    if (data[pos] == '#')
      while (pos < data.size() && data[pos] != '\n') ++pos;
    else
      ++pos;
  }
  const std::size_t start = pos;
  // Hands back where the number starts, so that a caller with a limit of its own can name that
  // byte.
  if (at != nullptr) *at = start;
  long value = 0;
  while (pos < data.size() && data[pos] >= '0' && data[pos] <= '9' && value <= 1000000000)
    value = value * 10 + (data[pos++] - '0');
  // A number must end at whitespace or at the end of the data, so 12a is refused. Ending with the
  // data is accepted here; read_pgm then finds the raster missing.
  if (pos == start || (pos < data.size() && !is_space(data[pos])))
    throw FormatError(name + ": byte " + std::to_string(start) + ": expected the " + what + ", a positive integer");
  // Zero is made of digits and gets this far, but no header field may be zero. The upper limit
  // lets the value fit an int.
  if (value < 1 || value > 1000000000)
    throw FormatError(name + ": byte " + std::to_string(start) + ": the " + what + " " + std::to_string(value) +
                      " is out of range");
  return static_cast<int>(value);
}

Image read_pgm(const std::string &data, const std::string &name) {
  // read_image has already matched the two bytes of the magic number. If nothing follows them, the
  // first pgm_number call reports the missing width.
  std::size_t pos = 2;
  if (pos < data.size() && !is_space(data[pos]) && data[pos] != '#')
    throw FormatError(name + ": byte 2: \"P5\" must be followed by whitespace, not " +
                      (text::is_control(data[2]) || static_cast<unsigned char>(data[2]) >= 0x80
                           ? "byte " + text::hex_byte(data[2])
                           : "'" + data.substr(2, 1) + "'"));
  Image img;
  img.format = ImageFormat::pgm;
  // The calls must stay in the order of the header: width, height, maxval.
  const int width = pgm_number(data, pos, name, "width");
  const int height = pgm_number(data, pos, name, "height");
  std::size_t maxval_at = 0;
  img.maxval = pgm_number(data, pos, name, "maxval", &maxval_at);
  if (img.maxval > 65535)
    throw FormatError(name + ": byte " + std::to_string(maxval_at) + ": the maxval " + std::to_string(img.maxval) +
                      " is above 65535");
  ++pos;  // the one whitespace character before the raster
  // The maxval decides the sample size for the whole raster: one byte up to 255, two above.
  const std::size_t bytes = img.maxval < 256 ? 1 : 2;
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  if (count > (std::size_t{1} << 32)) throw FormatError(name + ": an image of " + std::to_string(count) + " pixels is too large");
  // pos may be one past the end when the data stops right after the maxval, and the unsigned
  // subtraction would then wrap; hence the comparison before it. Checking here, ahead of the
  // resize, also means that a header announcing a huge image with little data behind it allocates
  // no grid.
  if (data.size() < pos || data.size() - pos < count * bytes)
    throw FormatError(name + ": byte " + std::to_string(data.size()) + ": the raster ends after " +
                      std::to_string(data.size() > pos ? data.size() - pos : 0) + " bytes; " + std::to_string(width) +
                      " x " + std::to_string(height) + " x " + std::to_string(bytes) + " = " +
                      std::to_string(count * bytes) + " expected");
  if (const std::size_t after = pos + count * bytes; data.size() > after)
    throw FormatError(name + ": byte " + std::to_string(after) + ": " + std::to_string(data.size() - after) +
                      (data.size() - after == 1 ? " byte follows" : " bytes follow") + " the raster of " + std::to_string(width) + " x " + std::to_string(height) +
                      "; a file holds one image");
  img.grid.rows = static_cast<std::size_t>(height);
  img.grid.cols = static_cast<std::size_t>(width);
  img.grid.values.resize(count);
  const auto *p = reinterpret_cast<const unsigned char *>(data.data()) + pos;
  for (std::size_t i = 0; i < count; ++i) {
    // Two-byte samples have the high byte first, unlike the raw formats: 01 02 is 258.
    const int v = bytes == 1 ? p[i] : (p[2 * i] << 8 | p[2 * i + 1]);
    // The bytes can hold more than the maxval allows, for instance 200 under a maxval of 100.
    if (v > img.maxval)
      throw FormatError(name + ": byte " + std::to_string(pos + i * bytes) + ": the sample " + std::to_string(v) +
                        " exceeds the maxval " + std::to_string(img.maxval));
    img.grid.values[i] = v;
  }
  return img;
}

}  // namespace

Image read_image(std::istream &in, const std::string &name, ReadAs as) {
  const std::string data = slurp(in, name);
  // The first bytes choose the format, as no number starts with P. The setting as is not passed on
  // because PGM samples are integers of at most 65535 anyway.
  if (data.size() >= 2 && data[0] == 'P' && data[1] == '5') return read_pgm(data, name);
  // Refused by name here; as text, the same data would merely be reported as not a number.
  if (data.size() >= 2 && data[0] == 'P' && data[1] >= '1' && data[1] <= '7')
    throw FormatError(name + ": byte 0: a P" + std::string(1, data[1]) +
                      " image; only binary graymaps (P5) and text matrices are read");
  Image img;
  for_lines(data, [&](std::string_view line, std::size_t number) {
    const std::vector<double> v = parse_line(line, line_name(name, number), as);
    // Blank and comment lines are no rows, so they may stand anywhere in a matrix.
    if (v.empty()) return;
    // The first line with numbers fixes the width. A row count of zero marks that line, so the
    // count goes up after this test.
    if (img.grid.rows == 0) img.grid.cols = v.size();
    else if (v.size() != img.grid.cols)
      throw FormatError(line_name(name, number) + ": " + std::to_string(v.size()) + " numbers, but the first row has " +
                        std::to_string(img.grid.cols));
    // Rows are appended one after another, which puts the value of row r and column c at r * cols
    // + c, where write_matrix looks for it.
    img.grid.values.insert(img.grid.values.end(), v.begin(), v.end());
    ++img.grid.rows;
  });
  if (img.grid.rows == 0) throw FormatError(name + ": holds no samples");
  return img;
}

void write_pgm(std::ostream &out, const Grid<double> &image, int maxval) {
  std::vector<std::int64_t> v(image.values.size());
  // A positive maxval is a limit the samples must keep to; otherwise they may go up to 65535 and
  // the maxval is chosen from them further down.
  const double top = maxval > 0 ? maxval : 65535;
  const std::string what = maxval > 0 ? "a PGM of maxval " + std::to_string(maxval) : std::string("a PGM");
  std::int64_t largest = 0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    // Converting every sample before the header is written means that a refused image leaves no
    // output behind.
    v[i] = as_integer(image.values[i], 0, top, what.c_str(), i);
    largest = std::max(largest, v[i]);
  }
  // A largest sample of 200 gives 255 and one byte per sample; 300 gives 65535 and two.
  if (maxval <= 0) maxval = largest < 256 ? 255 : 65535;
  // The size in the header comes from rows and cols but the raster from values, so the grid must
  // hold exactly rows * cols values for the file to be readable.
  out << "P5\n" << image.cols << ' ' << image.rows << '\n' << maxval << '\n';
  std::string raster;
  raster.reserve(v.size() * 2);
  for (std::int64_t s : v) {
    // The same threshold and byte order as in read_pgm: 258 goes out as 01 02.
    if (maxval >= 256) raster.push_back(static_cast<char>(s >> 8));
    raster.push_back(static_cast<char>(s & 0xff));
  }
  out.write(raster.data(), static_cast<std::streamsize>(raster.size()));
}

void write_matrix(std::ostream &out, const Grid<double> &image) {
  for (std::size_t r = 0; r < image.rows; ++r) {
    for (std::size_t c = 0; c < image.cols; ++c) {
      // Spaces go between values and not after the last. Each row ends in a newline, which is how
      // read_image tells rows apart.
      if (c != 0) out << ' ';
      out << text_number(image.values[r * image.cols + c]);
    }
    out << '\n';
  }
}

void require_integers(std::span<const double> values, const std::string &name) {
  // There is no slack here, unlike in as_integer: 2.9999999 is refused. NaN fails the first
  // comparison, as it differs from itself, and infinity fails the second.
  for (std::size_t i = 0; i < values.size(); ++i)
    if (values[i] != std::nearbyint(values[i]) || std::fabs(values[i]) > 0x1p53)
      throw FormatError(name + ": sample " + std::to_string(i + 1) + " is " + shortest_decimal(values[i]) +
                        "; the integer transform needs integers of at most 2^53");
}

}  // namespace morvaxin
