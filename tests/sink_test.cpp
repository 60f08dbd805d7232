// The sinks reports are written to.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <sstream>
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
}

}  // namespace
