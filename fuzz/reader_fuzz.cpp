// Arbitrary bytes into the readers of samples and images: text samples, raw
// float64, int32 and int16 samples, images (PGM or a text matrix), .npy
// arrays (with the description of coefficients a note may hold) and raw
// arrays of any element type. Each must end with what it read or a
// FormatError naming the file without showing a control character; what it
// read must hold its promises, and written back in its own format (and as
// text) read back the same.
//
// Input: byte 0 chooses the reader and byte 1 its details, then the file.
//   byte 0 % 8: 0-3 read_samples as text, float64, int32, int16; 4
//               read_image; 5 read_npy; 6 read_raw_array; 7 read_bytes then
//               read_npy when it is one, else read_image
//   byte 0 bit 3: ReadAs::integers instead of reals
//   byte 1: for raw arrays, the element type (% 8) and the rows (/ 8 % 4,
//           0 for a 1-D array)
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "morvaxin/array_file.hpp"
#include "morvaxin/coefficient_info.hpp"
#include "morvaxin/lifting.hpp"
#include "morvaxin/signal_io.hpp"

namespace {

const std::string NAME = "in.dat";

[[noreturn]] void fail(const std::string &what, const std::string &detail) {
  std::fprintf(stderr, "reader_fuzz: %s: %s\n", what.c_str(), detail.c_str());
  std::abort();
}

bool same_bits(const std::vector<double> &a, const std::vector<double> &b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// Every message starts with the file's name and shows no control character.
void check_message(const std::string &message, const std::string &name = NAME) {
  if (message.rfind(name, 0) != 0) fail("a message that does not start with the file's name", message);
  for (char c : message)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) fail("a control character in a message", message);
}

// What read_samples and read_image promise of the values.
void check_values(const std::vector<double> &v, morvaxin::ReadAs as) {
  if (v.empty()) fail("no samples accepted", "");
  for (double x : v) {
    if (!std::isfinite(x)) fail("a sample that is not finite", morvaxin::shortest_decimal(x));
    if (as == morvaxin::ReadAs::integers && (x != std::nearbyint(x) || std::fabs(x) > 0x1p53))
      fail("a sample that is not an integer of at most 2^53", morvaxin::shortest_decimal(x));
  }
}

std::vector<double> reread_samples(const std::string &bytes, morvaxin::SampleFormat f, morvaxin::ReadAs as) {
  std::istringstream in(bytes);
  try {
    return morvaxin::read_samples(in, f, "again", as);
  } catch (const morvaxin::FormatError &e) {
    fail(std::string("samples written as ") + morvaxin::format_name(f) + " are refused", e.what());
  }
}

// Written in the format they came in, and as text, the samples read back:
// raw ones to the bit (their bytes too), text ones by value (a text -0 is
// written 0).
void check_samples(const std::string &file, const std::vector<double> &v, morvaxin::SampleFormat f,
                   morvaxin::ReadAs as) {
  check_values(v, as);
  std::ostringstream own;
  morvaxin::write_samples(own, v, f);  // every value fits the format it was read from
  const std::vector<double> again = reread_samples(own.str(), f, as);
  if (f == morvaxin::SampleFormat::text ? again != v : !same_bits(again, v))
    fail(std::string("samples read back otherwise from ") + morvaxin::format_name(f), "");
  if (f != morvaxin::SampleFormat::text && own.str() != file) fail("raw samples written back otherwise", "");
  std::ostringstream text;
  morvaxin::write_samples(text, v, morvaxin::SampleFormat::text);
  if (reread_samples(text.str(), morvaxin::SampleFormat::text, as) != v) fail("samples read back otherwise as text", "");
}

morvaxin::Image reread_image(const std::string &bytes, morvaxin::ReadAs as) {
  std::istringstream in(bytes);
  try {
    return morvaxin::read_image(in, "again", as);
  } catch (const morvaxin::FormatError &e) {
    fail("an image written back is refused", e.what());
  }
}

// An image's shape and values, written as a PGM (when it is one, in its own
// maxval) and as a text matrix, read back the same.
void check_image(const morvaxin::Image &img, morvaxin::ReadAs as) {
  if (img.grid.rows == 0 || img.grid.cols == 0 || img.grid.values.size() != img.grid.rows * img.grid.cols)
    fail("an image of no samples or of the wrong count", std::to_string(img.grid.rows) + " x " + std::to_string(img.grid.cols));
  check_values(img.grid.values, as);
  if (img.format == morvaxin::ImageFormat::pgm) {
    if (img.maxval < 1 || img.maxval > 65535) fail("a maxval out of range", std::to_string(img.maxval));
    for (double v : img.grid.values)
      if (v < 0 || v > img.maxval || v != std::nearbyint(v)) fail("a pixel beyond the maxval", morvaxin::shortest_decimal(v));
    std::ostringstream pgm;
    morvaxin::write_pgm(pgm, img.grid, img.maxval);
    const morvaxin::Image back = reread_image(pgm.str(), as);
    if (back.format != morvaxin::ImageFormat::pgm || back.maxval != img.maxval || back.grid.rows != img.grid.rows ||
        back.grid.cols != img.grid.cols || !same_bits(back.grid.values, img.grid.values))
      fail("a PGM reads back otherwise", "");
  } else if (img.maxval != 0) {
    fail("a text matrix with a maxval", std::to_string(img.maxval));
  }
  std::ostringstream matrix;
  morvaxin::write_matrix(matrix, img.grid);
  const morvaxin::Image back = reread_image(matrix.str(), as);
  if (back.format != morvaxin::ImageFormat::text || back.grid.rows != img.grid.rows || back.grid.cols != img.grid.cols ||
      back.grid.values != img.grid.values)
    fail("an image reads back otherwise as a text matrix", "");
}

morvaxin::Bytes bytes_of(const std::string &s) {
  std::istringstream in(s);
  return morvaxin::read_bytes(in, NAME);
}

// The integer member of a JSON object as written, for the check below.
bool integer_member(const nlohmann::json &j, const char *key, long long &out) {
  if (!j.contains(key) || !j.at(key).is_number_integer()) return false;
  out = j.at(key).get<long long>();
  return !(j.at(key).is_number_unsigned() && j.at(key).get<unsigned long long>() > 0x7fffffffffffffffULL);
}

// A description of coefficients the reader accepts says what its text says,
// and written back reads back the same.
void check_info(const std::string &note) {
  morvaxin::CoefficientInfo info;
  try {
    info = morvaxin::parse_coefficient_info(note, "note");
  } catch (const morvaxin::FormatError &e) {
    check_message(e.what(), "note");
    return;
  }
  const nlohmann::json j = nlohmann::json::parse(note);
  long long levels = 0;
  if (!integer_member(j, "levels", levels) || levels != info.options.levels)
    fail("levels read otherwise than written", j.at("levels").dump());
  const nlohmann::json &shape = j.at("shape");
  if (!shape.is_array() || shape.size() != info.shape.size()) fail("a shape read otherwise than written", shape.dump());
  for (std::size_t k = 0; k < info.shape.size(); ++k)
    if (!shape[k].is_number_unsigned() || shape[k].get<unsigned long long>() != info.shape[k])
      fail("a shape read otherwise than written", shape.dump());
  const std::string text = morvaxin::coefficient_info_json(info);
  morvaxin::CoefficientInfo back;
  try {
    back = morvaxin::parse_coefficient_info(text, "again");
  } catch (const morvaxin::FormatError &e) {
    fail("a description written back is refused", std::string(e.what()) + " in " + text);
  }
  if (!morvaxin::same_lifting(info.scheme, back.scheme) || back.options.levels != info.options.levels ||
      back.options.boundary != info.options.boundary || back.integer != info.integer ||
      back.options.integer_scaling != info.options.integer_scaling || back.shape != info.shape ||
      back.sample_type != info.sample_type || back.coefficient_type != info.coefficient_type)
    fail("a description reads back otherwise", text);
}

void check_array(const morvaxin::SampleArray &a) {
  if (a.count() == 0 || (!a.two_d && a.rows != 1)) fail("an array of no samples or of a bad shape", "");
  if (a.note.find_first_of("\r\n") != std::string::npos) return;  // a note written holds no line end
  const std::string header = morvaxin::npy_header(a);
  if (header.size() % 64 != 0) fail("a .npy header not padded to 64 bytes", std::to_string(header.size()));
  const std::string file = header + std::string(static_cast<const char *>(a.data()), a.bytes());
  morvaxin::SampleArray back;
  try {
    back = morvaxin::read_npy(bytes_of(file), NAME);
  } catch (const morvaxin::FormatError &e) {
    fail("a .npy written back is refused", e.what());
  }
  if (back.type != a.type || back.rows != a.rows || back.cols != a.cols || back.two_d != a.two_d || back.note != a.note ||
      std::memcmp(back.data(), a.data(), a.bytes()) != 0)
    fail("a .npy reads back otherwise", header);
  if (!a.note.empty()) check_info(a.note);
}

const morvaxin::ElementType TYPES[] = {morvaxin::ElementType::float32, morvaxin::ElementType::float64,
                                       morvaxin::ElementType::uint8,   morvaxin::ElementType::int8,
                                       morvaxin::ElementType::uint16,  morvaxin::ElementType::int16,
                                       morvaxin::ElementType::int32,   morvaxin::ElementType::int64};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 2) return 0;
  const unsigned reader = data[0] % 8, detail = data[1];
  const morvaxin::ReadAs as = data[0] & 8 ? morvaxin::ReadAs::integers : morvaxin::ReadAs::reals;
  const std::string file(reinterpret_cast<const char *>(data) + 2, size - 2);
  std::istringstream in(file);
  try {
    if (reader < 4) {
      const morvaxin::SampleFormat formats[] = {morvaxin::SampleFormat::text, morvaxin::SampleFormat::float64,
                                                morvaxin::SampleFormat::int32, morvaxin::SampleFormat::int16};
      check_samples(file, morvaxin::read_samples(in, formats[reader], NAME, as), formats[reader], as);
    } else if (reader == 4) {
      check_image(morvaxin::read_image(in, NAME, as), as);
    } else if (reader == 5) {
      check_array(morvaxin::read_npy(bytes_of(file), NAME));
    } else if (reader == 6) {
      const morvaxin::ElementType type = TYPES[detail % 8];
      const std::size_t rows = detail / 8 % 4;
      const morvaxin::SampleArray a = morvaxin::read_raw_array(bytes_of(file), type, rows, rows == 0 ? 0 : 3, NAME);
      if (a.bytes() != file.size() || std::memcmp(a.data(), file.data(), file.size()) != 0 ||
          a.two_d != (rows != 0) || (rows != 0 && a.rows != rows))
        fail("a raw array that is not the file's bytes", "");
      check_array(a);
    } else {
      const morvaxin::Bytes b = bytes_of(file);
      if (b.size != file.size() || std::memcmp(b.data(), file.data(), b.size) != 0)
        fail("read_bytes gives other bytes", std::to_string(b.size));
      if (morvaxin::is_npy(b)) check_array(morvaxin::read_npy(b, NAME));
      else check_image(morvaxin::read_image(in, NAME, as), as);
    }
  } catch (const morvaxin::FormatError &e) {
    check_message(e.what());
  }
  return 0;
}
