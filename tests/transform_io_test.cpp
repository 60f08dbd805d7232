// Reading and writing signals, images and schemes: round trips, and every
// malformed input refused with the file and the line or byte named.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "morvaxin/array_file.hpp"
#include "morvaxin/coefficient_info.hpp"
#include "morvaxin/scheme_file.hpp"
#include "morvaxin/schemes.hpp"
#include "morvaxin/signal_io.hpp"

namespace {

using namespace morvaxin;

// Taking ints lets callers write 0xff without a narrowing error in the braces. Pushing byte by
// byte also keeps zeros, at which a string built from a plain literal would end.
std::string bytes_of(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

// The message of the FormatError that f throws, or "" when it throws none.
std::string format_error(const std::function<void()> &f) {
  // Other exception types pass through and fail the test. Comparing the result with "" therefore
  // asserts that the input was accepted.
  try {
    f();
  } catch (const FormatError &e) {
    return e.what();
  }
  return "";
}

TEST(SampleText, ReadsNumbersSeparatedAnyWay) {
  // The input mixes newlines, spaces and commas as separators. A "#" hides the rest of its line
  // whether it opens the line or follows a number, and a blank line adds no sample.
  std::istringstream in("1\n2.5, -3e2 +4\n\n# a comment\n5 # another\n6,7\n");
  EXPECT_EQ(read_samples(in, SampleFormat::text, "s.txt"), (std::vector<double>{1, 2.5, -300, 4, 5, 6, 7}));
}

TEST(SampleText, MalformedInputNamesTheLine) {
  struct Case {
    std::string text, message;
  };
  // Lines count from 1. A "nan" token and an overflowing "1e999" get messages of their own, apart
  // from text that is no number. Input without samples has no line to blame, so just the file is
  // named.
  const std::vector<Case> cases = {
      {"1\n2\nabc\n", "s.txt:3: 'abc' is not a number"},
      {"1 2x\n", "s.txt:1: '2x' is not a number"},
      {"1\nnan\n", "s.txt:2: 'nan' is not a finite number"},
      {"1e999\n", "s.txt:1: '1e999' is out of the range of doubles"},
      {"# nothing\n\n", "s.txt: holds no samples"},
  };
  for (const Case &c : cases) {
    std::istringstream in(c.text);
    EXPECT_EQ(format_error([&] { read_samples(in, SampleFormat::text, "s.txt"); }), c.message) << c.text;
  }
}

// Signs, line ends, a byte-order mark, bytes that are not text, and long
// tokens: read as a user means them, or refused with what a terminal shows.
TEST(SampleText, SignsLineEndsAndBytesThatAreNotText) {
  // An empty message marks a case that must be accepted, and values is compared then; otherwise
  // values stays unused.
  struct Case {
    std::string text;
    std::vector<double> values;  // when accepted
    std::string message;         // when refused
  };
  const std::vector<Case> cases = {
      {"+5 +.5 -5\n", {5, 0.5, -5}, ""},
      {"1 +-5\n", {}, "s.txt:1: '+-5' is not a number"},
      {"++5\n", {}, "s.txt:1: '++5' is not a number"},
      {"1\r2\rx\r", {}, "s.txt:3: 'x' is not a number"},
      {"1\r\n2\r\n\r\n3", {1, 2, 3}, ""},
      {"\xEF\xBB\xBF" "1 2\n", {1, 2}, ""},
      {"1 \xEF\xBB\xBF" "2\n", {}, "s.txt:1: a byte that is not ASCII (byte 0xef) at column 3; text holds numbers"},
      {std::string("1\n2\0" "3\n", 6), {}, "s.txt:2: a control character (byte 0x00) at column 2; text holds numbers"},
      {"1\x1b[31m\n", {}, "s.txt:1: a control character (byte 0x1b) at column 2"},
      {std::string(100, '7') + "x\n", {}, "s.txt:1: '7777777777777777777777777777777777777777...' (101 bytes) is not a number"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    std::istringstream in(c.text);
    if (c.message.empty()) {
      EXPECT_EQ(read_samples(in, SampleFormat::text, "s.txt"), c.values);
    } else {
      const std::string message = format_error([&] { read_samples(in, SampleFormat::text, "s.txt"); });
      // Some cases give just the start of the message, so only that many characters are compared.
      // If the input is wrongly accepted, the message is empty and the comparison fails.
      EXPECT_EQ(message.substr(0, c.message.size()), c.message) << message;
    }
  }
}

// Integers for the integer transform are read exactly as written: the
// double of 2^53 + 1 is 2^53, and that of 2^52 + 1/2 is an integer too.
TEST(SampleText, IntegersAreReadExactlyAsWritten) {
  // A null why marks a value that must be read; otherwise value is unused and why follows the
  // quoted token in the message.
  struct Case {
    std::string text;
    double value;          // when accepted
    const char *why;       // when refused
  };
  // The decimal text decides, not the double made from it: 9007199254740993 would round to 2^53
  // and pass, and 4503599627370496.5 would round to an integer. Exponents are weighed with the
  // digits, so "2.50e1" is 25 and "1e-1" is refused. A zero stays zero under a huge exponent, and
  // a long run of decimals can be undone by e50.
  const std::vector<Case> cases = {
      {"9007199254740992", 0x1p53, nullptr},
      {"-9007199254740992", -0x1p53, nullptr},
      {"9007199254740993", 0, "is beyond 2^53"},
      {"1e16", 0, "is beyond 2^53"},
      {"4503599627370496.5", 0, "is not an integer"},
      {"2.5", 0, "is not an integer"},
      {"1e-1", 0, "is not an integer"},
      {"1e3", 1000, nullptr},
      {"2.50e1", 25, nullptr},
      {"+7.000", 7, nullptr},
      {"-0", 0, nullptr},
      {"0e999999999999", 0, nullptr},
      {"0.00000000000000000000000000000000000000000000000001e50", 1, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    // The leading 0 makes the token the second number on its line, so the image form is a matrix
    // of one row and two columns. Two streams are needed because each reader consumes its own.
    std::istringstream in("0 " + c.text + "\n"), image("0 " + c.text + "\n");
    if (c.why == nullptr) {
      EXPECT_EQ(read_samples(in, SampleFormat::text, "s.txt", ReadAs::integers), (std::vector<double>{0, c.value}));
      EXPECT_EQ(read_image(image, "m.txt", ReadAs::integers).grid.values, (std::vector<double>{0, c.value}));
    } else {
      const std::string expected = "s.txt:1: '" + c.text + "' " + c.why;
      EXPECT_EQ(format_error([&] { read_samples(in, SampleFormat::text, "s.txt", ReadAs::integers); }).substr(0, expected.size()),
                expected);
      // For the image reader it is enough that the token is refused; the wording is checked
      // through the sample reader above.
      EXPECT_NE(format_error([&] { read_image(image, "m.txt", ReadAs::integers); }), "");
    }
  }
  // Raw doubles: integers of at most 2^53.
  for (const double v : {2.5, 0x1p53 + 2, -1e300}) {
    // The eight bytes form a single sample, which the message calls sample 1 at byte 0. 2^53 + 2
    // is an exact integer as a double, so it is refused for its size and not for a fraction.
    std::string data(8, '\0');
    std::memcpy(data.data(), &v, 8);
    std::istringstream in(data);
    EXPECT_NE(format_error([&] { read_samples(in, SampleFormat::float64, "d.f64", ReadAs::integers); }).find("byte 0: sample 1"),
              std::string::npos);
  }
}

// A refused write writes nothing.
TEST(SampleBinary, ARefusedWriteWritesNothing) {
  for (const SampleFormat f : {SampleFormat::int16, SampleFormat::int32}) {
    std::ostringstream out;
    // The bad value stands last, after three that fit. The output can stay empty only if the whole
    // list is checked before the first byte goes out.
    EXPECT_THROW(write_samples(out, std::vector<double>{1, 2, 3, 0.5}, f), UnrepresentableError);
    EXPECT_EQ(out.str(), "");
  }
}

TEST(SampleBinary, EveryFormatRoundTrips) {
  // The values fit int16, the narrowest of the four formats, and include both of its ends, so one
  // list serves them all.
  const std::vector<double> values = {0, 1, -1, 32767, -32768, 1000};
  for (SampleFormat f : {SampleFormat::text, SampleFormat::float64, SampleFormat::int32, SampleFormat::int16}) {
    std::ostringstream out;
    write_samples(out, values, f);
    std::istringstream in(out.str());
    EXPECT_EQ(read_samples(in, f, "x"), values) << format_name(f);
  }
  std::ostringstream out;
  // The comparison is exact, so the text writer has to give enough digits for each double to come
  // back unchanged, also for 0.1, which has no finite binary form.
  const std::vector<double> fractions = {0.1, -1e-300, 123456789.125};
  write_samples(out, fractions, SampleFormat::text);
  std::istringstream in(out.str());
  EXPECT_EQ(read_samples(in, SampleFormat::text, "x"), fractions);
}

TEST(SampleBinary, LittleEndianLayout) {
  // The low byte comes first: 01 02 is 0x0201 = 513, and ff ff is -1 in two's complement. In the
  // four-byte case below, 00 00 00 80 is 0x80000000, the lowest int32.
  std::istringstream in(bytes_of({0x01, 0x02, 0xff, 0xff}));
  EXPECT_EQ(read_samples(in, SampleFormat::int16, "x"), (std::vector<double>{513, -1}));
  std::istringstream in32(bytes_of({0x00, 0x00, 0x00, 0x80}));
  EXPECT_EQ(read_samples(in32, SampleFormat::int32, "x"), (std::vector<double>{-2147483648.0}));
}

TEST(SampleBinary, MalformedInputNamesTheByte) {
  // Thirteen bytes hold one sample of 8 and 5 bytes left over, so the partial one starts at byte
  // 8.
  std::istringstream partial(std::string(13, '\0'));
  EXPECT_EQ(format_error([&] { read_samples(partial, SampleFormat::float64, "d.f64"); }),
            "d.f64: 13 bytes is not a whole number of 8-byte float64 samples (byte 8 starts a partial one)");
  double nan = std::nan("");
  // Two samples of zero bytes, the second overwritten by the NaN. The message counts bytes from 0
  // and samples from 1, giving byte 8 and sample 2.
  std::string data(16, '\0');
  std::memcpy(data.data() + 8, &nan, 8);
  std::istringstream with_nan(data);
  EXPECT_EQ(format_error([&] { read_samples(with_nan, SampleFormat::float64, "d.f64"); }),
            "d.f64: byte 8: sample 2 is not a finite number");
}

TEST(SampleBinary, ValuesTheFormatCannotHoldAreRefused) {
  std::ostringstream out;
  // The three values fail for different reasons: 1.5 is no integer, 40000 is above int16's 32767,
  // and 3e9 is above int32's 2147483647.
  EXPECT_THROW(write_samples(out, std::vector<double>{1.5}, SampleFormat::int32), UnrepresentableError);
  EXPECT_THROW(write_samples(out, std::vector<double>{40000}, SampleFormat::int16), UnrepresentableError);
  EXPECT_THROW(write_samples(out, std::vector<double>{3e9}, SampleFormat::int32), UnrepresentableError);
  // A reconstruction off by rounding is written as its integer.
  std::ostringstream near;
  // Both values lie 4e-13 from an integer, close enough to be rounded, unlike the 1.5 above.
  // Rounding goes to the nearest, so -6.9999999999996 becomes -7 and not the -6 that truncation
  // would give.
  write_samples(near, std::vector<double>{2.0000000000004, -6.9999999999996}, SampleFormat::int16);
  std::istringstream in(near.str());
  EXPECT_EQ(read_samples(in, SampleFormat::int16, "x"), (std::vector<double>{2, -7}));
}

// A large file is read into the program's own memory: truncated (or
// rewritten) once read, its bytes are still those it had. A mapping of it
// faulted (SIGBUS) at the first byte past the new end.
TEST(SampleBinary, AFileTruncatedOnceReadKeepsItsBytes) {
  const std::string path = ::testing::TempDir() + "/read_file_truncated.raw";
  // 5 << 20 is 5242880 bytes, which has to stay above the least size that read_file takes into its
  // own storage, or the assertion on storage below fails.
  std::vector<char> content(std::size_t{5} << 20);
  std::mt19937 random(4);
  for (char &c : content) c = static_cast<char>(random());
  {
    std::ofstream f(path, std::ios::binary);
    f.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  const Bytes bytes = read_file(path);
  // An empty storage means that read_file declined the file, so the test stops here before it
  // looks at the bytes.
  ASSERT_TRUE(bytes.storage);
  ASSERT_EQ(bytes.size, content.size());
  // The file is emptied while bytes is still held. The comparison that follows can succeed only if
  // the content no longer depends on the file.
  std::filesystem::resize_file(path, 0);
  EXPECT_EQ(std::memcmp(bytes.data(), content.data(), content.size()), 0);
  // Smaller than the least size to read so: left to the stream reader.
  EXPECT_FALSE(read_file(path).storage);
  std::filesystem::remove(path);
}

// Pieces of a file read at any place: a piece the file no longer holds (it
// shrank since it was opened) is refused, naming the sizes, never a fault.
TEST(SampleBinary, APieceOfAFileThatShrankIsRefused) {
  const std::string path = ::testing::TempDir() + "/read_file_piece.raw";
  std::vector<char> content(std::size_t{1} << 20);
  std::mt19937 random(5);
  for (char &c : content) c = static_cast<char>(random());
  {
    std::ofstream f(path, std::ios::binary);
    f.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  // The descriptor stays open while the file is resized through its path. Both refer to the same
  // file, so later reads through fd meet the new end.
  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  std::vector<char> piece(4096);
  // content.size() is passed as the size the file had when opened, and 300000 is the offset. The
  // piece ends at 304096, well within the 1048576 bytes, so this read must succeed.
  read_file_piece(fd, path, content.size(), piece.data(), piece.size(), 300000);
  EXPECT_EQ(std::memcmp(piece.data(), content.data() + 300000, piece.size()), 0);
  // The new size puts offset 300000 wholly past the end. The call below still passes the old size,
  // which is how the message can name both.
  std::filesystem::resize_file(path, 200000);
  try {
    read_file_piece(fd, path, content.size(), piece.data(), piece.size(), 300000);
    ADD_FAILURE() << "a piece past the end was read";
  } catch (const FormatError &e) {
    EXPECT_NE(std::string(e.what()).find("shrank from 1048576 to 200000 bytes"), std::string::npos) << e.what();
  }
  // Across the new end too.
  EXPECT_THROW(read_file_piece(fd, path, content.size(), piece.data(), piece.size(), 198000), FormatError);
  // What counts is whether the piece is still there, not whether the size changed: 100000 + 4096 =
  // 104096 lies below 200000 and is read, while 198000 + 4096 = 202096 crosses the end and was
  // refused above.
  read_file_piece(fd, path, content.size(), piece.data(), piece.size(), 100000);
  EXPECT_EQ(std::memcmp(piece.data(), content.data() + 100000, piece.size()), 0);
  ::close(fd);
  std::filesystem::remove(path);
}

TEST(Images, PgmOfBothDepthsRoundTrips) {
  // A maxval of 255 stores one byte a sample; 65535 and 1000 store two. The grid's last value
  // equals maxval, so the top of the range is tested as well.
  for (int maxval : {255, 65535, 1000}) {
    Grid<double> g{2, 3, {0, 1, 2, 3, 4, static_cast<double>(maxval)}};
    std::ostringstream out;
    write_pgm(out, g, maxval);
    std::istringstream in(out.str());
    const Image img = read_image(in, "i.pgm");
    EXPECT_EQ(img.format, ImageFormat::pgm);
    EXPECT_EQ(img.maxval, maxval);
    EXPECT_EQ(img.grid.rows, 2u);
    EXPECT_EQ(img.grid.cols, 3u);
    EXPECT_EQ(img.grid.values, g.values);
  }
  // 16-bit samples are big-endian; header comments are skipped.
  std::istringstream in("P5\n# made by hand\n2 1\n65535\n" + bytes_of({0x01, 0x02, 0xff, 0x00}));
  // 01 02 reads as 0x0102 = 258 here, where the raw int16 format reads the same bytes as 513. The
  // second sample, ff 00, is 65280.
  EXPECT_EQ(read_image(in, "i.pgm").grid.values, (std::vector<double>{258, 65280}));
}

TEST(Images, PgmMaxvalFollowsTheData) {
  std::ostringstream small, large;
  // Without a maxval argument the writer picks one from the data. 255 still fits one byte, and 256
  // is the first value to need the two-byte form with 65535.
  write_pgm(small, Grid<double>{1, 2, {0, 255}});
  write_pgm(large, Grid<double>{1, 2, {0, 256}});
  EXPECT_EQ(small.str().substr(0, 11), "P5\n2 1\n255\n");
  EXPECT_EQ(large.str().substr(0, 13), "P5\n2 1\n65535\n");
  std::ostringstream out;
  // A graymap holds whole numbers from 0 to its maxval, so a negative value, a fraction and a
  // value above the requested 255 are refused.
  EXPECT_THROW(write_pgm(out, Grid<double>{1, 1, {-1}}), UnrepresentableError);
  EXPECT_THROW(write_pgm(out, Grid<double>{1, 1, {0.5}}), UnrepresentableError);
  EXPECT_THROW(write_pgm(out, Grid<double>{1, 1, {300}}, 255), UnrepresentableError);
}

TEST(Images, MalformedPgmNamesTheByte) {
  struct Case {
    std::string data, message;
  };
  // Offsets count from 0 and point at the offending field. In "P5\n2 2\n255\nab" the header takes
  // 11 bytes and the raster 2, so it ends at byte 13. The octal \310 is 200, above that image's
  // maxval. "P54 4 255" would otherwise pass as a 4 x 4 image, and a second image after the first
  // counts as 13 stray bytes.
  const std::vector<Case> cases = {
      {"P5\nx 2\n255\n", "i.pgm: byte 3: expected the width, a positive integer"},
      {"P5\n2 2\n255\nab", "i.pgm: byte 13: the raster ends after 2 bytes; 2 x 2 x 1 = 4 expected"},
      {"P5\n1 1\n70000\n\1\1", "i.pgm: byte 7: the maxval 70000 is above 65535"},
      {"P5\n1 1\n0\n\1", "i.pgm: byte 7: the maxval 0 is out of range"},
      {"P5\n1 1\n100\n\310", "i.pgm: byte 11: the sample 200 exceeds the maxval 100"},
      {"P2\n1 1\n255\n0\n", "i.pgm: byte 0: a P2 image; only binary graymaps (P5) and text matrices are read"},
      {"P54 4 255\n" + std::string(16, '\1'), "i.pgm: byte 2: \"P5\" must be followed by whitespace, not '4'"},
      {"P5\n1 1\n255\n\1\2", "i.pgm: byte 12: 1 byte follows the raster of 1 x 1; a file holds one image"},
      {"P5\n2 1\n255\n\1\2P5\n2 1\n255\n\1\2", "i.pgm: byte 13: 13 bytes follow the raster of 2 x 1; a file holds one image"},
  };
  for (const Case &c : cases) {
    std::istringstream in(c.data);
    EXPECT_EQ(format_error([&] { read_image(in, "i.pgm"); }), c.message);
  }
}

TEST(Images, TextMatrices) {
  // Each line of numbers is a row, with spaces or commas between them. The blank line at the end
  // adds no row.
  std::istringstream in("1 2 3\n4,5,6\n\n");
  const Image img = read_image(in, "m.txt");
  EXPECT_EQ(img.format, ImageFormat::text);
  EXPECT_EQ(img.grid.rows, 2u);
  EXPECT_EQ(img.grid.values, (std::vector<double>{1, 2, 3, 4, 5, 6}));
  std::ostringstream out;
  write_matrix(out, Grid<double>{2, 2, {1, -2.5, 3, 4}});
  EXPECT_EQ(out.str(), "1 -2.5\n3 4\n");
  // Lines that end in CR alone are rows too.
  std::istringstream cr("1 2 3\r4 5 6\r");
  const Image from_cr = read_image(cr, "m.txt");
  EXPECT_EQ(from_cr.grid.rows, 2u);
  EXPECT_EQ(from_cr.grid.cols, 3u);
  // The first row fixes the width, so the shorter second row is refused and its line is named.
  std::istringstream ragged("1 2\n3\n");
  EXPECT_EQ(format_error([&] { read_image(ragged, "m.txt"); }), "m.txt:2: 1 numbers, but the first row has 2");
}

TEST(Integers, NonIntegersAreRefusedForTheIntegerTransform) {
  // Samples count from 1, so the third value is named. Below, 1e15 is accepted because it is a
  // whole number under 2^53, about 9.007e15.
  EXPECT_EQ(format_error([] { require_integers(std::vector<double>{1, 2, 2.5}, "s.txt"); }),
            "s.txt: sample 3 is 2.5; the integer transform needs integers of at most 2^53");
  EXPECT_EQ(format_error([] { require_integers(std::vector<double>{1, -7, 1e15}, "s.txt"); }), "");
}

// ---------------------------------------------------------------- schemes

TEST(SchemeJson, ReadsNumbersFractionsAndDecimalStrings) {
  // Bare numbers, decimal strings and fractions with or without a sign are mixed on purpose, and
  // "h" and "factorization" are members the reader has to pass over.
  std::istringstream in(R"({"steps": [{"kind": "predict", "first": -1, "taps": ["-1/2", -0.5]},
    {"kind": "update", "first": 0, "taps": ["0.25", "+1/4"]}], "k1": 1, "k2": "-1/2", "delay": [0, 1],
    "h": "ignored", "factorization": 3})");
  const LiftingScheme s = read_scheme_json(in, "s.json");
  ASSERT_EQ(s.steps.size(), 2u);
  EXPECT_EQ(s.steps[0].kind, StepKind::predict);
  EXPECT_EQ(s.steps[0].poly.first, -1);
  EXPECT_EQ(s.steps[0].poly.taps, (std::vector<double>{-0.5, -0.5}));
  // A tap given as a string keeps its text as a label, while a bare number gets an empty one. Both
  // taps of the first step have the value -0.5, so only the labels tell them apart.
  EXPECT_EQ(s.steps[0].labels, (std::vector<std::string>{"-1/2", ""}));
  EXPECT_EQ(s.steps[1].kind, StepKind::update);
  EXPECT_EQ(s.steps[1].poly.taps, (std::vector<double>{0.25, 0.25}));
  EXPECT_EQ(s.k1, 1);
  EXPECT_EQ(s.k2, -0.5);
  EXPECT_EQ(s.k2_label, "-1/2");
  // The delay list is [low, high], so [0, 1] delays the high channel alone.
  EXPECT_EQ(s.low_delay, 0);
  EXPECT_EQ(s.high_delay, 1);
}

// base^exponent in decimal.
std::string power_text(unsigned base, unsigned exponent) {
  // Schoolbook multiplication on decimal digits, repeated exponent times. For 2^4 the last round
  // turns the digit 8 into 16: it keeps 6 and carries 1, which is appended, and the reversed
  // digits read "16". The carry loop appends as many digits as the carry has.
  std::vector<unsigned> digits{1};  // least significant first
  for (unsigned e = 0; e < exponent; ++e) {
    unsigned carry = 0;
    for (unsigned &d : digits) {
      const unsigned v = d * base + carry;
      d = v % 10;
      carry = v / 10;
    }
    for (; carry > 0; carry /= 10) digits.push_back(carry % 10);
  }
  std::string r;
  for (auto d = digits.rbegin(); d != digits.rend(); ++d) r += static_cast<char>('0' + *d);
  return r;
}

// The text is pasted between JSON quotes as it is, so it must not contain a quote or a backslash.
// A refused tap throws out of here, which lets format_error collect its message.
double tap_of(const std::string &tap) {
  std::istringstream in(R"({"steps": [{"kind": "predict", "first": 0, "taps": [")" + tap + R"("]}]})");
  return read_scheme_json(in, "s.json").steps[0].poly.taps[0];
}

// Fractions are read exactly, whatever the size of their integers, and
// rounded once to the nearest double (the expected values from Python's
// fractions.Fraction, an independent rounding; and, for integers below
// 2^53, the division of doubles, which IEEE rounds correctly).
TEST(SchemeJson, FractionsAreReadExactlyAndRoundedOnce) {
  // 2^-1074 is the smallest positive double, written 5e-324. 3 / 2^1076 is three quarters of it
  // and must round up to it rather than down to 0.
  const std::string two_1073 = power_text(2, 1073), two_1074 = power_text(2, 1074), two_1076 = power_text(2, 1076);
  // The largest double, 2^1024 - 2^971.
  const std::string largest_double = "179769313486231570814527423731704356798070567525844996598917476803157260780028538760589558632766878171540458953514382464234321326889464182768467546703537516986049910576551282076245490090389328944075868508455133942304583236903222948165808559332123348274797826204144723168738177180919299881250404026184124858368";
  // Several fractions have parts that no double can hold. The one with the long runs of zeros is
  // -(10^400 + 1) / 10^399, just past -10, though both integers are beyond the range.
  // 9007199254740993 lies halfway between two doubles and goes to the even one, 2^53. Two minus
  // signs cancel, and one may stand in the denominator.
  const struct {
    std::string tap;
    double value;
  } cases[] = {
      {"12157665459056928801/2", 6.078832729528464e+18},
      {"-12157665459056928801/-2", 6.078832729528464e+18},
      {"1/-3", -0.3333333333333333},
      {"36893488147419103233/1", 3.6893488147419103e+19},
      {"9007199254740993/1", 9007199254740992.0},
      {"-1" + std::string(399, '0') + "1/1" + std::string(399, '0'), -10.0},
      {"1/" + two_1074, 5e-324},
      {"3/" + two_1076, 5e-324},
      {power_text(3, 200) + "/" + power_text(7, 150), 4.566094987608383e-32},
      {largest_double + "/1", 1.7976931348623157e+308},
  };
  for (const auto &c : cases) {
    // The trace is cut to 60 characters because some of these fractions run to hundreds of digits.
    SCOPED_TRACE(c.tap.substr(0, 60));
    EXPECT_EQ(tap_of(c.tap), c.value);
  }
  // 1 / (3 * 2^1073) = (2/3) 2^-1074 rounds up to the smallest subnormal.
  std::string three_two_1073;
  {
    // Triples the decimal number digit by digit from the right. A digit gives at most 3 * 9 + 2 =
    // 29, so the carry is at most 2 and a single leading digit is enough at the end.
    std::vector<int> d;
    for (char ch : two_1073) d.push_back(ch - '0');
    int carry = 0;
    for (auto it = d.rbegin(); it != d.rend(); ++it) {
      const int v = *it * 3 + carry;
      *it = v % 10;
      carry = v / 10;
    }
    if (carry) three_two_1073 += static_cast<char>('0' + carry);
    for (int v : d) three_two_1073 += static_cast<char>('0' + v);
  }
  EXPECT_EQ(tap_of("1/" + three_two_1073), 5e-324);
  std::mt19937_64 random(19);
  for (int k = 0; k < 2000; ++k) {
    // Shifting 64 bits right by 11 leaves 53, so both integers convert to double exactly and the
    // division of doubles is the correctly rounded quotient. Setting the lowest bit of q keeps it
    // from being 0.
    const std::uint64_t p = random() >> 11, q = (random() >> 11) | 1;
    EXPECT_EQ(tap_of(std::to_string(p) + "/" + std::to_string(q)), static_cast<double>(p) / static_cast<double>(q))
        << p << "/" << q;
  }
  // Past the largest double, and a fraction that would read as 0 (1 / 2^1075
  // is halfway to 0 and rounds to even), are refused.
  EXPECT_NE(format_error([] { tap_of("1/" + power_text(2, 1075)); }).find("below the range of doubles"),
            std::string::npos);
  // 2^1024 is the first power of two past the doubles, only 2^971 above the largest one, which the
  // table above accepts.
  EXPECT_NE(format_error([] { tap_of(power_text(2, 1024) + "/1"); }).find("beyond the range of doubles"),
            std::string::npos);
}

// Numbers beyond the doubles' range name the member and the line; doubled
// signs are refused; integers past int64 are out of range, not wrapped.
TEST(SchemeJson, RangesAndSigns) {
  // The index is the number of the wanted scheme, from 1.
  struct Case {
    std::string text;
    int index;
    std::string message;  // "" when it must read
  };
  const std::string ok = R"({"steps": [{"kind": "predict", "first": 0, "taps": [1]}]})";
  // An oversized bare number is reported with its line, while the same value in a string is
  // reported by member alone. With one scheme per line, a bad line matters only when it is the one
  // asked for. Each part of a fraction may carry one sign, so "+1/+2" reads and "1/+-2" does not.
  // 18446744073709551615 is 2^64 - 1, which would wrap to -1 in a signed 64-bit integer. Offsets
  // of exactly 65536 and -65536 are still accepted.
  const std::vector<Case> cases = {
      {R"({"steps":[],"k1":1e400})", 1, "s.json:1: k1: the number 1e400 is beyond the range of doubles"},
      {R"({"steps":[{"kind":"predict","first":0,"taps":[1,-1e400]}]})", 1,
       "s.json:1: steps[0].taps[1]: the number -1e400 is beyond the range of doubles"},
      {"{\n  \"steps\": [],\n  \"k2\": 2e999\n}\n", 1, "s.json:3: k2: the number 2e999 is beyond the range of doubles"},
      {R"([{"steps":[]},{"steps":[],"k1":1e400}])", 1, "s.json:1: [1].k1: the number 1e400 is beyond the range of doubles"},
      {R"({"steps":[],"k1":1e400})" "\n" + ok + "\n", 2, ""},
      {ok + "\n" + R"({"steps":[],"k1":1e400})" "\n", 2, "s.json:2: k1: the number 1e400 is beyond the range of doubles"},
      {R"({"steps":[],"k1":"1e400"})", 1, "s.json: k1: \"1e400\" is beyond the range of doubles"},
      {R"({"steps":[],"k1":"1e-400"})", 1, "s.json: k1: \"1e-400\" is below the range of doubles (it would read as 0)"},
      {R"({"steps":[],"k1":"+-0.5"})", 1, "s.json: k1: \"+-0.5\" is neither a decimal nor a fraction p/q"},
      {R"({"steps":[],"k1":"++0.5"})", 1, "s.json: k1: \"++0.5\" is neither a decimal nor a fraction p/q"},
      {R"({"steps":[],"k1":"1/+-2"})", 1, "s.json: k1: \"1/+-2\" is neither a decimal nor a fraction p/q"},
      {R"({"steps":[],"k1":"1/2/3"})", 1, "s.json: k1: \"1/2/3\" is neither a decimal nor a fraction p/q"},
      {R"({"steps":[],"k1":"1.5/2"})", 1, "s.json: k1: \"1.5/2\" is neither a decimal nor a fraction p/q"},
      {R"({"steps":[],"k1":" 1/2"})", 1, "s.json: k1: \" 1/2\" is neither a decimal nor a fraction p/q"},
      {R"({"steps":[],"k1":"+1/+2"})", 1, ""},
      {R"({"steps":[{"kind":"predict","first":18446744073709551615,"taps":[1]}]})", 1,
       "s.json: steps[0].first must be an integer within +-65536, not 18446744073709551615"},
      {R"({"steps":[{"kind":"predict","first":-9223372036854775808,"taps":[1]}]})", 1,
       "s.json: steps[0].first must be an integer within +-65536, not -9223372036854775808"},
      {R"({"steps":[],"delay":[0,18446744073709551615]})", 1,
       "s.json: delay[1] must be an integer within +-65536, not 18446744073709551615"},
      {R"({"steps":[],"delay":[65536,-65536]})", 1, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    std::istringstream in(c.text);
    // Comparing the whole message also covers the accepted cases, where format_error returns "".
    EXPECT_EQ(format_error([&] { read_scheme_json(in, "s.json", c.index); }), c.message);
  }
}

TEST(SchemeJson, OneSchemePerLineOrAList) {
  const std::string a = R"({"steps": [{"kind": "predict", "first": 0, "taps": [1]}]})";
  const std::string b = R"({"steps": [{"kind": "update", "first": 0, "taps": [2]}], "k1": 3})";
  // The two schemes differ in kind, tap and k1, so each check shows which of them the index
  // picked.
  std::istringstream lines(a + "\n" + b + "\n");
  EXPECT_EQ(read_scheme_json(lines, "s.jsonl", 2).k1, 3);
  std::istringstream first(a + "\n" + b + "\n");
  EXPECT_EQ(read_scheme_json(first, "s.jsonl", 1).steps[0].kind, StepKind::predict);
  // The list breaks across lines between its items, so the index must count items and not lines.
  std::istringstream list("[" + a + ",\n" + b + "]");
  EXPECT_EQ(read_scheme_json(list, "s.json", 2).steps[0].poly.taps, (std::vector<double>{2}));
  // An object spread over several lines is one scheme; it must not be taken for a file with a
  // scheme on each line.
  std::istringstream pretty("{\n  \"steps\": [\n    {\"kind\": \"predict\", \"first\": 0, \"taps\": [1]}\n  ]\n}\n");
  EXPECT_EQ(read_scheme_json(pretty, "s.json").steps.size(), 1u);
}

TEST(SchemeJson, MalformedSchemesNameTheFileLineAndMember) {
  struct Case {
    std::string text;
    int index;
    std::string message;
  };
  const std::string ok = R"({"steps": [{"kind": "predict", "first": 0, "taps": [1]}]})";
  // The line is named when the text holds one scheme per line and left out when it is a single
  // object. Positions count lines, blank ones included, so scheme 2 of the last case is the empty
  // line and is refused, not skipped. The newline that ends the text does not open another line,
  // hence "has 2 lines".
  const std::vector<Case> cases = {
      {ok + "\n" + R"({"steps": [{"kind": "lower", "first": 0, "taps": [1]}]})", 2,
       "s.json:2: steps[0].kind is \"lower\"; it must be \"predict\" or \"update\""},
      {ok + "\n" + R"({"steps": [{"kind": "predict", "first": 0, "taps": ["1/0"]}]})", 2,
       "s.json:2: steps[0].taps[0]: \"1/0\" divides by zero"},
      {R"({"steps": [{"kind": "predict", "first": 0.5, "taps": [1]}]})", 1,
       "s.json: steps[0].first must be an integer within +-65536, not 0.5"},
      {R"({"steps": [{"kind": "predict", "first": 0, "taps": ["abc"]}]})", 1,
       "s.json: steps[0].taps[0]: \"abc\" is neither a decimal nor a fraction p/q"},
      {R"({"steps": [{"kind": "predict", "first": 0, "taps": []}]})", 1,
       "s.json: steps[0] needs \"taps\", a non-empty list"},
      {R"({"steps": [], "k1": 0})", 1, "s.json: the scaling k1 = 0 must be a finite nonzero number"},
      {R"({"stepz": []})", 1, "s.json: the scheme needs \"steps\", a list of steps"},
      {R"({"steps": [], "delay": [1]})", 1, "s.json: delay must be [low, high], two integers"},
      {ok, 2, "s.json: holds one scheme, so there is no scheme 2"},
      {ok + "\n" + ok + "\n", 5, "s.json: has 2 lines, so there is no scheme 5"},
      {ok + "\n\n" + ok + "\n", 2, "s.json:2: the line is blank, not a scheme"},
  };
  for (const Case &c : cases) {
    std::istringstream in(c.text);
    EXPECT_EQ(format_error([&] { read_scheme_json(in, "s.json", c.index); }), c.message) << c.text;
  }
  // The text breaks off inside the list. The rest of the message after "not JSON" is not pinned
  // down, so only its beginning is searched for.
  std::istringstream broken("{\"steps\": [\n");
  EXPECT_NE(format_error([&] { read_scheme_json(broken, "s.json"); }).find("s.json:1: not JSON"), std::string::npos);
}

// Messages quote what they read: the parser's last bytes, a key, a string.
// Control characters in it are shown as \x1b, never raw (a line end or an
// escape sequence in a terminal).
TEST(SchemeJson, ControlCharactersInMessagesAreShownAsEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {std::string("{\"steps\": [\x01]}", 14), "not JSON"},
      {"{\"steps\": [{\"kind\": \"pre\\u001b[0mdict\", \"first\": 0, \"taps\": [1]}]}", "\"pre\\x1b[0mdict\""},
      {"{\"steps\": [{\"kind\": \"predict\", \"first\": 0, \"taps\": [\"1\\u0000\"]}]}", "\"1\\x00\" is neither"},
      {std::string("[\x7f]", 3), "\\x7f"},
  };
  for (const auto &[text, part] : cases) {
    SCOPED_TRACE(text);
    std::istringstream in(text);
    const std::string message = format_error([&] { read_scheme_json(in, "s.json"); });
    EXPECT_NE(message.find(part), std::string::npos) << message;
    // The cast matters where char is signed: a byte above 0x7f would be negative there and wrongly
    // count as below 0x20.
    for (char c : message) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f) << message;
  }
}

// A record's sources are numbers from 1 or paths ("u" or "l", then ".N"
// for each node): a string the writer would have to escape (a quote) made it
// write JSON that does not parse, so anything else is refused.
TEST(SchemeRecord, SourcesAreNumbersFromOneOrPaths) {
  // The other members stay valid and fixed, so a refusal can come only from the text given for
  // "from". That text is raw JSON, so it can hold numbers as well as strings.
  auto record = [](const std::string &from) {
    return R"({"scheme": 1, "from": )" + from +
           R"(, "complete": true, "numerics": "exact", "steps": [{"kind": "predict", "first": -1, "taps": ["-1/2", "-1/2"]}], )"
           R"("k1": "1", "k2": "1", "delay": [0, 0]})";
  };
  // A number and a path may stand in one list; a number fills the source's number field and a
  // string its path. The nodes after the letter may have more than one digit, as the 10 in
  // "l.2.10" does.
  const Scheme s = parse_scheme_record(record(R"([3, "u", "l.2.10"])"), "r");
  ASSERT_EQ(s.from.size(), 3u);
  EXPECT_EQ(s.from[0].number, 3);
  EXPECT_EQ(s.from[1].path, "u");
  EXPECT_EQ(s.from[2].path, "l.2.10");
  // The paths fail for a quote, for being empty, for an unknown letter, for a dot without a
  // number, for an empty node and for a missing dot. The numbers fail for being below 1, a
  // fraction, or too large.
  for (const char *bad : {R"(["3\".1"])", R"([""])", R"(["x"])", R"(["u."])", R"(["u..1"])", R"(["u1"])", "[0]", "[-1]",
                          "[1.5]", "[18446744073709551615]"}) {
    SCOPED_TRACE(bad);
    const std::string message = format_error([&] { parse_scheme_record(record(bad), "r"); });
    // rfind with position 0 tries a match at the start alone, so this checks the beginning of the
    // message.
    EXPECT_EQ(message.rfind("r: from holds numbers from 1 and paths", 0), 0u) << message;
  }
}

}  // namespace

// ---------------------------------------------------------------- .npy

namespace {

// Goes through the library's stream reader, so the tests can build a file as a string and need
// nothing on disk.
morvaxin::Bytes bytes_from(const std::string &s) {
  std::istringstream in(s);
  return morvaxin::read_bytes(in, "t.npy");
}

// Builds a version 1.0 file. The 10 in the loop is the 8 bytes of magic and version plus the 2 of
// the length, and the 1 is the closing newline. A dictionary of 60 characters gives 71, so 57
// spaces are added to reach 128, and the header length stored is 118.
std::string npy_with(const std::string &dict, const std::string &data) {
  std::string header = dict;
  while ((10 + header.size() + 1) % 64 != 0) header += ' ';
  header += '\n';
  // The explicit length 8 keeps the zero byte of the version, at which a plain literal would end.
  // The header length follows in two bytes, low byte first.
  return std::string("\x93NUMPY\x01\x00", 8) + static_cast<char>(header.size() & 0xff) + static_cast<char>(header.size() >> 8) +
         header + data;
}

}  // namespace

TEST(Npy, ReadsWhatNumPyWritesInEitherByteOrder) {
  const double le[2] = {1.5, -2.25};
  std::string data(reinterpret_cast<const char *>(le), sizeof le);
  morvaxin::SampleArray a =
      morvaxin::read_npy(bytes_from(npy_with("{'descr': '<f8', 'fortran_order': False, 'shape': (2,), }", data)), "t.npy");
  EXPECT_EQ(a.type, morvaxin::ElementType::float64);
  EXPECT_FALSE(a.two_d);
  EXPECT_EQ(std::vector<double>(a.as<double>().begin(), a.as<double>().end()), (std::vector<double>{1.5, -2.25}));
  std::string be = data;
  // The two elements are reversed one at a time. Reversing all 16 bytes at once would also swap
  // the samples.
  std::reverse(be.begin(), be.begin() + 8);
  std::reverse(be.begin() + 8, be.end());
  a = morvaxin::read_npy(bytes_from(npy_with("{'descr': '>f8', 'fortran_order': False, 'shape': (1, 2), }", be)), "t.npy");
  // The shape (1, 2) makes this two-dimensional although it has a single row; the number of
  // dimensions decides, not their sizes.
  EXPECT_TRUE(a.two_d);
  EXPECT_EQ(a.as<double>()[1], -2.25);
  // The writer's header reads back with its note, and is padded as NumPy pads it.
  a.note = "{\"x\": 1}";
  // npy_header returns the header alone, so the samples are appended before it can be read back as
  // a file.
  const std::string header = morvaxin::npy_header(a);
  EXPECT_EQ(header.size() % 64, 0u);
  const morvaxin::SampleArray b = morvaxin::read_npy(bytes_from(header + data), "t.npy");
  EXPECT_EQ(b.note, "{\"x\": 1}");
  EXPECT_EQ(b.rows, 1u);
  EXPECT_EQ(b.cols, 2u);
}

TEST(Npy, MalformedFilesNameWhatIsWrong) {
  // Sixteen bytes are right for two float64 values or one c16 value, so in the cases that use them
  // the size is wrong only where the shape asks for 3 samples, which need 24 bytes. The last case
  // announces a header of 255 bytes and supplies one.
  const std::string two(16, '\0');
  const std::vector<std::pair<std::string, std::string>> cases = {
      {npy_with("{'descr': '<f8', 'fortran_order': True, 'shape': (2,), }", two), "Fortran-ordered"},
      {npy_with("{'descr': '<f8', 'fortran_order': False, 'shape': (1, 1, 2), }", two), "1-D signals and 2-D images"},
      {npy_with("{'descr': '<c16', 'fortran_order': False, 'shape': (1,), }", two), "not one the transform takes"},
      {npy_with("{'descr': '<f8', 'fortran_order': False, 'shape': (3,), }", two), "needs 24"},
      {npy_with("{'fortran_order': False, 'shape': (2,), }", two), "no 'descr'"},
      {std::string("\x93NUMPY\x01\x00\xff\x00{", 11), "cut short"},
  };
  for (const auto &[file, part] : cases) {
    // An explicit try is used in place of format_error so that a file accepted by mistake is
    // reported as such, with the expected complaint.
    try {
      morvaxin::read_npy(bytes_from(file), "t.npy");
      ADD_FAILURE() << "accepted: " << part;
    } catch (const morvaxin::FormatError &e) {
      EXPECT_NE(std::string(e.what()).find(part), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).rfind("t.npy: ", 0), 0u) << e.what();
    }
  }
}

// The header's own text in a message (its dtype, its shape) shows its
// control characters as \x01, never raw.
TEST(Npy, ControlCharactersOfTheHeaderAreShownAsEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {npy_with("{'descr': '<\x01\x02', 'fortran_order': False, 'shape': (2,), }", std::string(16, '\0')), "'<\\x01\\x02'"},
      {npy_with("{'descr': '<f8', 'fortran_order': False, 'shape': (2,\x1b[1m), }", std::string(8, '\0')), "(2,\\x1b[1m)"},
  };
  for (const auto &[file, part] : cases) {
    // The bytes are made outside the lambda, so it captures this variable and not the structured
    // binding, which not every compiler allows.
    const morvaxin::Bytes bytes = bytes_from(file);
    const std::string message = format_error([&] { morvaxin::read_npy(bytes, "t.npy"); });
    EXPECT_NE(message.find(part), std::string::npos) << message;
    for (char c : message) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f) << message;
  }
}

// A description of coefficients takes its levels and sizes as the whole
// numbers written: a fraction, a negative size or a number past the range
// is refused, not truncated or wrapped (4294967298 levels read as 2); a
// member missing or of the wrong type is named, a NUL in a name is shown, and
// the message names the source once.
TEST(CoefficientInfo, LevelsAndSizesAreWholeNumbersAsWritten) {
  const std::string scheme = R"({"steps": [{"kind": "predict", "first": -1, "taps": ["-1/2", "-1/2"]}]})";
  // Both arguments are pasted in as raw JSON, so a number reaches the parser in the form written
  // here and a list can be swapped for something else.
  auto info = [&](const std::string &levels, const std::string &shape) {
    return R"({"morvaxin_coefficients": 1, "scheme": )" + scheme + R"(, "levels": )" + levels +
           R"(, "boundary": "periodic", "integer": true, "integer_scaling": "omit", "shape": )" + shape +
           R"(, "dtype": "int16"})";
  };
  // Changes the first occurrence alone: replacing -1/2 alters the first tap and leaves the second.
  // The text sought must be there, since replace throws when find has returned npos.
  auto with = [](std::string text, const std::string &from, const std::string &to) {
    return text.replace(text.find(from), from.size(), to);
  };
  // Shows that the unchanged template is accepted, so the refusals below come from the one thing
  // each case alters.
  const CoefficientInfo good = parse_coefficient_info(info("3", "[4, 6]"), "c.json");
  EXPECT_EQ(good.options.levels, 3);
  EXPECT_EQ(good.shape, (std::vector<std::size_t>{4, 6}));
  // The limits are 2^30 for levels and 2^40 for a size, and a size may be 0 where levels may not.
  // 4294967298 is 2^32 + 2, so keeping 32 bits would leave 2. A fault inside the nested scheme is
  // reported under "scheme:" with the member's own path, and a missing member is told apart from
  // one of the wrong type.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {info("4294967298", "[8]"), "c.json: levels must be a whole number from 1 to 1073741824, not 4294967298"},
      {info("2.5", "[8]"), "c.json: levels must be a whole number from 1 to 1073741824, not 2.5"},
      {info("0", "[8]"), "c.json: levels must be a whole number from 1"},
      {info("-1", "[8]"), "c.json: levels must be a whole number from 1"},
      {info("1", "[-1]"), "c.json: a size of the shape must be a whole number from 0 to 1099511627776, not -1"},
      {info("1", "[8.5]"), "c.json: a size of the shape must be a whole number"},
      {info("1", "[18446744073709551615]"), "c.json: a size of the shape must be a whole number"},
      {info("1", "8"), "c.json: shape must be a list of sizes, not 8"},
      {with(info("1", "[8]"), "\"int16\"", "\"int\\u001b16\""), "c.json: 'int\\x1b16' is not a sample type"},
      {with(info("1", "[8]"), "-1/2", "1/0"), "c.json: scheme: steps[0].taps[0]"},
      {with(info("1", "[8]"), "\"int16\"", "\"int\\u000016\""), "c.json: 'int\\x0016' is not a sample type"},
      {with(info("1", "[8]"), "\"periodic\"", "5"), "c.json: boundary must be a string, not 5"},
      {with(info("1", "[8]"), "\"omit\"", "null"), "c.json: integer_scaling must be a string, not null"},
      {with(info("1", "[8]"), "true", "\"yes\""), "c.json: integer must be true or false, not \"yes\""},
      {with(info("1", "[8]"), ", \"dtype\": \"int16\"", ""), "c.json: no \"dtype\" (a description of coefficients has"},
      {with(info("1", "[8]"), "\"levels\": 1, ", ""), "c.json: no \"levels\""},
  };
  for (const auto &[text, part] : cases) {
    SCOPED_TRACE(text);
    const std::string &file = text;  // clang 14 lambdas cannot capture structured bindings
    const std::string message = format_error([&] { parse_coefficient_info(file, "c.json"); });
    // The cases give the start of the message, so its remainder is free to vary.
    EXPECT_EQ(message.rfind(part, 0), 0u) << message;
    // Searching from position 1 passes over the name at the front, so a hit would mean that the
    // nested reader had added the source a second time.
    EXPECT_EQ(message.find("c.json", 1), std::string::npos) << message;
  }
}
