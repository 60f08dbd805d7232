// The sinks reports are written to.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "morvaxin/sink.hpp"
#include "output_file.hpp"
#include "test_util.h"

namespace {

int open_for_writing(const std::string &path) { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644); }

TEST(FdSink, HoldsTextUntilFlushAndKeepsOrder) {
  const std::string path = temp_path("fd-held.txt");
  const int fd = open_for_writing(path);
  {
    morvaxin::FdSink out(fd, path);
    out.write(std::string("held "));
    EXPECT_EQ(read_file(path), "");
    const std::string big(3000000, 'b');  // more than it holds: goes out at once, after what it held
    out.write(big);
    out.write(std::string(" end"));
    out.flush();
    EXPECT_EQ(read_file(path), "held " + big + " end");
  }
  ::close(fd);
}

// Pieces go out straight from the caller's memory, after what is held and
// before what follows, in calls of at most 1024 vectors; empty ones are skipped.
TEST(FdSink, PiecesKeepOrderAroundHeldText) {
  std::vector<std::string> texts;
  for (int k = 0; k < 2500; ++k) texts.push_back(k % 7 == 0 ? "" : std::to_string(k) + ";");
  texts.push_back(std::string(300000, 'p'));
  std::vector<morvaxin::Piece> pieces;
  std::string expected = "before ";
  for (const std::string &t : texts) {
    pieces.push_back({t.data(), t.size()});
    expected += t;
  }
  expected += " after";
  const std::string path = temp_path("fd-pieces.txt");
  const int fd = open_for_writing(path);
  {
    morvaxin::FdSink out(fd, path);
    out.write(std::string("before "));
    out.write_pieces(pieces.data(), pieces.size());
    out.write(std::string(" after"));
  }  // the destructor sends what is held
  ::close(fd);
  EXPECT_EQ(read_file(path), expected);
  morvaxin::StringSink memory;
  memory.write(std::string("before "));
  memory.write_pieces(pieces.data(), pieces.size());
  memory.write(std::string(" after"));
  EXPECT_EQ(memory.text, expected);
}

TEST(FdSink, FailedWritesAreErrorsThatNameTheDestination) {
  const int full = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  morvaxin::FdSink out(full, "the disk");
  out.write(std::string("x"));
  try {
    out.flush();
    ADD_FAILURE() << "a write to /dev/full passed";
  } catch (const morvaxin::OutputError &e) {
    EXPECT_EQ(e.name, "the disk");
    EXPECT_EQ(e.error, ENOSPC);
    EXPECT_NE(std::string(e.what()).find("the disk: No space left on device"), std::string::npos);
  }
  ::close(full);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ::close(fds[0]);
  signal(SIGPIPE, SIG_IGN);
  morvaxin::FdSink gone(fds[1], "the pipe");
  gone.write(std::string("x"));
  try {
    gone.flush();
    ADD_FAILURE() << "a write into a closed pipe passed";
  } catch (const morvaxin::OutputError &e) {
    EXPECT_EQ(e.error, EPIPE);
  }
  ::close(fds[1]);
  signal(SIGPIPE, SIG_DFL);
}

// A regular file written at its end takes placed writes from several
// threads at once, in any order; afterwards the descriptor stands after
// them, so that what follows, and anyone sharing the descriptor, goes on
// there. A descriptor that cannot take them says so and is written in order.
TEST(FdSink, PlacedWritesFromManyThreadsLandAtTheirPlaces) {
  const std::string path = temp_path("fd-placed.txt");
  const int fd = open_for_writing(path);
  std::vector<std::string> ranges;
  std::string expected = "before ";
  for (int k = 0; k < 64; ++k) {
    ranges.push_back(std::string(static_cast<std::size_t>(1000 + 997 * k), static_cast<char>('a' + k % 26)));
    expected += ranges.back();
  }
  {
    morvaxin::FdSink out(fd, path);
    out.write(std::string("before "));
    ASSERT_TRUE(out.begin_placed());
    EXPECT_EQ(read_file(path), "before ");  // what was held went first
    std::vector<unsigned long long> offsets{0};
    for (const std::string &r : ranges) offsets.push_back(offsets.back() + r.size());
    std::atomic<int> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&] {
        // From the last range to the first, two pieces each.
        for (int k; (k = next.fetch_add(1)) < static_cast<int>(ranges.size());) {
          const std::string &r = ranges[ranges.size() - 1 - static_cast<std::size_t>(k)];
          const morvaxin::Piece pieces[] = {{r.data(), 10}, {r.data() + 10, r.size() - 10}};
          out.write_placed(offsets[ranges.size() - 1 - static_cast<std::size_t>(k)], pieces, 2);
        }
      });
    for (std::thread &t : threads) t.join();
    out.end_placed(offsets.back());
    EXPECT_EQ(out.sent(), expected.size());
    out.write(std::string(" after"));
  }
  EXPECT_EQ(::write(fd, "!", 1), 1);
  ::close(fd);
  EXPECT_TRUE(read_file(path) == expected + " after!");

  // Not at the end of the file, in append mode, not a regular file: in order.
  const int middle = open_for_writing(path);
  ASSERT_EQ(::write(middle, "0123456789", 10), 10);
  ASSERT_EQ(::lseek(middle, 4, SEEK_SET), 4);
  const int append = ::open(path.c_str(), O_WRONLY | O_APPEND);
  const int null = ::open("/dev/null", O_WRONLY);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  for (const int refused : {middle, append, null, fds[1]}) {
    morvaxin::FdSink out(refused, "refused");
    EXPECT_FALSE(out.begin_placed()) << refused;
  }
  for (const int f : {middle, append, null, fds[0], fds[1]}) ::close(f);
}

// A placed write that fails is an error naming the destination; ending with
// fewer bytes than were placed cuts the file there, so that a start of the
// text stays, and the descriptor stands at its end.
TEST(FdSink, EndingPlacedWritesShortCutsTheFile) {
  const std::string path = temp_path("fd-cut.txt");
  const int fd = open_for_writing(path);
  {
    morvaxin::FdSink out(fd, path);
    out.write(std::string("head:"));
    ASSERT_TRUE(out.begin_placed());
    const std::string first(4096, 'f'), later(8192, 'l');
    const morvaxin::Piece a{first.data(), first.size()}, b{later.data(), later.size()};
    out.write_placed(10000, &b, 1);  // past a range that is never written
    out.write_placed(0, &a, 1);
    out.end_placed(first.size());
    EXPECT_EQ(out.sent(), 5 + first.size());
    out.write(std::string(":tail"));
    out.flush();
    EXPECT_TRUE(read_file(path) == "head:" + first + ":tail");
  }
  ::close(fd);

  // Read-only: every placed write fails.
  const int read_only = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(read_only, 0);
  ASSERT_EQ(::lseek(read_only, 0, SEEK_END), static_cast<off_t>(read_file(path).size()));
  morvaxin::FdSink out(read_only, "the file");
  ASSERT_TRUE(out.begin_placed());
  const morvaxin::Piece piece{"x", 1};
  try {
    out.write_placed(0, &piece, 1);
    ADD_FAILURE() << "a placed write to a read-only descriptor passed";
  } catch (const morvaxin::OutputError &e) {
    EXPECT_EQ(e.name, "the file");
    EXPECT_EQ(e.error, EBADF);
  }
  out.end_placed(0);
  ::close(read_only);
}

TEST(OstreamSink, ABadStreamIsAnError) {
  std::ostringstream good;
  morvaxin::OstreamSink out(good, "memory");
  out.write(std::string("text"));
  out.flush();
  EXPECT_EQ(good.str(), "text");
  std::ostringstream bad;
  bad.setstate(std::ios::badbit);
  morvaxin::OstreamSink broken(bad, "broken");
  EXPECT_THROW(broken.write(std::string("x")), morvaxin::OutputError);
}

// The note of a large report comes once, as the count passes the size, by
// single writes and by pieces alike, and whatever passes through is kept.
int passings = 0;
unsigned long long passed_at = 0;
void note_passing(unsigned long long threshold) {
  ++passings;
  passed_at = threshold;
}

TEST(CountingSink, TellsOnceAsTheCountPassesTheSize) {
  struct Case {
    const char *name;
    std::vector<std::string> writes;
    bool as_pieces;
    int passings;
  };
  const Case cases[] = {
      {"below", {"abcd", "ef"}, false, 0},
      {"at the size", {"abcd", "efgh"}, false, 0},
      {"one past", {"abcd", "efgh", "i"}, false, 1},
      {"past in one write", {"abcdefghijklmnop"}, false, 1},
      {"far past", {"abcdefghi", "jklmnop", "qrstuvwxyz"}, false, 1},
      {"pieces past", {"abcd", "efgh", "ij", "kl"}, true, 1},
      {"pieces below", {"ab", "cd"}, true, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    passings = 0;
    passed_at = 0;
    morvaxin::StringSink inner;
    app::CountingSink counted(inner, 8, note_passing);
    std::string whole;
    if (c.as_pieces) {
      std::vector<morvaxin::Piece> pieces;
      for (const std::string &w : c.writes) pieces.push_back({w.data(), w.size()});
      counted.write_pieces(pieces.data(), pieces.size());
    } else {
      for (const std::string &w : c.writes) counted.write(w.data(), w.size());
    }
    for (const std::string &w : c.writes) whole += w;
    counted.flush();
    EXPECT_EQ(inner.text, whole);
    EXPECT_EQ(counted.bytes(), whole.size());
    EXPECT_EQ(passings, c.passings);
    EXPECT_EQ(passed_at, c.passings > 0 ? 8u : 0u);
  }
  morvaxin::StringSink quiet;
  app::CountingSink silent(quiet, 2, nullptr);
  silent.write(std::string("abcdef"));
  EXPECT_EQ(quiet.text, "abcdef");

  // Placed writes from several threads at once pass it on to the file and
  // are counted; the one that passes the size tells, once.
  passings = 0;
  const std::string path = temp_path("counted-placed.txt");
  const int fd = open_for_writing(path);
  {
    morvaxin::FdSink file(fd, path);
    app::CountingSink counted(file, 250, note_passing);
    ASSERT_TRUE(counted.begin_placed());
    const std::string range(100, 'r');
    std::vector<std::thread> threads;
    for (int k = 0; k < 8; ++k)
      threads.emplace_back([&, k] {
        const morvaxin::Piece piece{range.data(), range.size()};
        counted.write_placed(static_cast<unsigned long long>(k) * range.size(), &piece, 1);
      });
    for (std::thread &t : threads) t.join();
    counted.end_placed(8 * range.size());
    EXPECT_EQ(counted.bytes(), 800u);
    EXPECT_EQ(passings, 1);
  }
  ::close(fd);
  EXPECT_EQ(read_file(path), std::string(800, 'r'));
}

}  // namespace
