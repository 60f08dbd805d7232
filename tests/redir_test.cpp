/*
 * Checks output that goes either to a stream, between redir_open and redir_close, or into a memory
 * buffer, between redir_capture with a buffer and redir_capture with nullptr. The stream tests
 * read the file back or look at standard error. The number writers are compared byte for byte with
 * snprintf on the same values, so rounding, signs and extreme magnitudes have to agree as well.
 */
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "redir.h"
#include "test_util.h"

namespace {

TEST(RedirOpen, CreatesTruncatesAndAppends) {
  const std::string path = temp_path("redir-modes.txt");
  ASSERT_EQ(redir_open(path.c_str(), nullptr), 0);
  // "first 1" and its newline make the 8 characters returned. The next open has no mode either and
  // empties the file.
  EXPECT_EQ(redir_printf("%s %d\n", "first", 1), 8);
  redir_close();
  ASSERT_EQ(redir_open(path.c_str(), nullptr), 0);
  redir_printf("second\n");
  redir_close();
  EXPECT_EQ(read_file(path), "second\n");
  ASSERT_EQ(redir_open(path.c_str(), "a"), 0);
  redir_printf("third\n");
  redir_close();
  EXPECT_EQ(read_file(path), "second\nthird\n");
}

TEST(RedirOpen, FailuresReportOnStandardError) {
  struct Case {
    std::string name;
    const char *mode;
  } cases[] = {
      {"/nonexistent-directory/report.txt", nullptr},
      {temp_path("read-only-mode.txt"), "r"},
      {temp_path("bad-mode.txt"), "q"},
  };
  for (const Case &c : cases) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(redir_open(c.name.c_str(), c.mode), -1) << c.name;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "ERROR (redir_open) : could not open output stream.\n");
    // Writes with no stream open are discarded, not a crash.
    EXPECT_EQ(redir_printf("lost\n"), 0);
    EXPECT_EQ(redir_close(), 0);
  }
}

TEST(RedirOpen, LongNamesAndModesAreTakenWhole) {
  std::string dir = temp_path("");
  for (int k = 0; k < 6; ++k) {
    // Six names of 41 characters with their slashes add 246 to the path, enough for the check
    // above 200 whatever the temporary directory is.
    dir += std::string(40, static_cast<char>('a' + k)) + "/";
    mkdir(dir.c_str(), 0755);
  }
  const std::string path = dir + "report-with-a-long-name.txt";
  ASSERT_GT(path.size(), 200u);
  ASSERT_EQ(redir_open(path.c_str(), "w+eeeeeeeeeeeeeeee"), 0);
  redir_printf("long\n");
  redir_close();
  EXPECT_EQ(read_file(path), "long\n");
}

TEST(RedirPrintfDeathTest, FailedWriteEndsTheProgram) {
  // The block runs in a child process, so its exit does not end the tests. /dev/full opens
  // normally and refuses the data; as redir_close is never called, the error has to come out of
  // redir_printf itself.
  EXPECT_EXIT(
      {
        redir_open("/dev/full", "w");
        redir_printf("%s\n", "no room");
      },
      ::testing::ExitedWithCode(1), "ERROR \\(redir_printf\\) : could not write output stream: No space left on device");
}

}  // namespace

namespace {

std::string printf_fixed(double value) {
  // The largest double has 309 digits before the point; with sign, point, six decimals and the
  // terminator that is 318 bytes.
  char text[400];
  std::snprintf(text, sizeof text, "%f", value);
  return text;
}

std::string captured(const std::function<void()> &body) {
  redir_buffer buffer{};
  redir_capture(&buffer);
  body();
  redir_capture(nullptr);
  std::string text(buffer.data == nullptr ? "" : buffer.data, buffer.size);
  redir_buffer_free(&buffer);
  return text;
}

TEST(RedirWriteFixed, SameBytesAsPrintfOnBoundaries) {
  // 0.0078125 is 1/128, an exact tie at six decimals, which printf rounds to the even digit:
  // 0.007812.
  const double values[] = {0.0, -0.0, 1e-7, 5e-7, 4.9999999999999998e-7, 5.0000000000000004e-7, 0.0000015,
                           0.0078125, 0.9999995, 0.99999949999999994, 1.0000005, 2.5e-6, 0.125, 0.5, 1.5,
                           2.0000005, 123456.7890125, 1e15 + 0.3, 9007199254740993.0, 1e22, 1.7976931348623157e308,
                           4.9406564584124654e-324, 2.2250738585072014e-308, -3.0000005, 0.285714285714285714};
  for (double v : values) EXPECT_EQ(captured([v] { redir_write_fixed(v); }), printf_fixed(v)) << v;
  // The exact six-decimal ties are the odd multiples of 1/128; both signs, and
  // the fast range's edge.
  for (int i = 0; i < 200000; i += 7)
    for (double v : {(2.0 * i + 1) / 128, -(2.0 * i + 1) / 128}) ASSERT_EQ(captured([v] { redir_write_fixed(v); }), printf_fixed(v)) << v;
  // Doubles just below 9e9 are about 1.9e-6 apart, so 8999999999.9999995 is read as 9e9 itself;
  // the value just inside the edge comes from nextafter.
  for (double v : {9.0e9, std::nextafter(9.0e9, 0.0), 8999999999.9999995, -8999999999.9999995})
    EXPECT_EQ(captured([v] { redir_write_fixed(v); }), printf_fixed(v)) << v;
}

TEST(RedirWriteFixed, SameBytesAsPrintfOnRandomDoubles) {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-30, 30);
  std::uniform_int_distribution<std::uint64_t> bits;
  redir_buffer buffer{};
  std::string expected;
  for (int k = 0; k < 1000000; ++k) {
    double v;
    if (k % 3 == 0) {
      const std::uint64_t b = bits(rng);
      std::memcpy(&v, &b, sizeof v);
      // Skipping happens before either side is written, so the captured and the expected text stay
      // in step.
      if (!std::isfinite(v) || std::fabs(v) > 1e30) continue;
    } else if (k % 3 == 1) {
      v = mantissa(rng) * std::pow(10.0, exponent(rng));
    } else {
      // Six-decimal ties and their neighbours.
      v = std::nextafter((static_cast<double>(bits(rng) % 2000000) + 0.5) / 1e6, k % 2 ? 0.0 : 1.0);
    }
    // The same buffer is handed over again for each value and must be added to, not emptied, since
    // the whole text is compared after the loop.
    redir_capture(&buffer);
    redir_write_fixed(v);
    redir_capture(nullptr);
    expected += printf_fixed(v);
  }
  EXPECT_EQ(std::string(buffer.data, buffer.size), expected);
  redir_buffer_free(&buffer);
}

TEST(RedirWriteInt, SameBytesAsPrintf) {
  // The smallest int is written as a difference because 2147483648 does not fit in an int; its
  // magnitude has no positive int either.
  for (int v : {0, 1, -1, 42, -12345, 2147483647, -2147483647 - 1}) {
    char text[32];
    std::snprintf(text, sizeof text, "%d", v);
    EXPECT_EQ(captured([v] { redir_write_int(v); }), text);
  }
}

TEST(RedirCapture, TakesEveryKindOfWrite) {
  EXPECT_EQ(captured([] {
              redir_printf("%s=%d ", "n", 7);
              redir_write_text("text ");
              redir_write_fixed(0.25);
              redir_printf("%s", std::string(1000, 'x').c_str());
            }),
            "n=7 text 0.250000" + std::string(1000, 'x'));
}

}  // namespace
