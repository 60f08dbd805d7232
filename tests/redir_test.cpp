#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

#include "redir.h"
#include "test_util.h"

namespace {

TEST(RedirOpen, CreatesTruncatesAndAppends) {
  const std::string path = temp_path("redir-modes.txt");
  ASSERT_EQ(redir_open(path.c_str(), nullptr), 0);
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
  EXPECT_EXIT(
      {
        redir_open("/dev/full", "w");
        redir_printf("%s\n", "no room");
      },
      ::testing::ExitedWithCode(1), "ERROR \\(redir_printf\\) : could not write output stream: No space left on device");
}

}  // namespace
