/*
 * Checks the factoring reports of two wavelet filter pairs in two ways: by calling the library in
 * this process, and by running the built program and looking at its exit status, its output
 * streams and the file it writes. Both ways meet in the golden files, which expect_golden compares
 * or rewrites and golden reads back as the expected text. The report of dd22.txt is the reference
 * for the program tests, whether it lands on standard output, in a named file or in the file of a
 * forked child with a failing allocation.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "factor.h"
#include "morvaxin.h"
#include "redir.h"
#include "test_util.h"

namespace {

const std::string BANNER =
    "   MORVAXIN, version 1.0 (2026)\n   Factor a wavelet FIR filter pair into lifting steps.\n\n";

std::string golden(const std::string &name) { return read_file(std::string(MORVAXIN_GOLDEN_DIR) + "/" + name); }

// Compares a report with its golden file; MORVAXIN_UPDATE_GOLDEN=1 rewrites
// the file instead (review the difference with git diff before committing).
void expect_golden(const std::string &name, const std::string &report) {
  const std::string path = std::string(MORVAXIN_GOLDEN_DIR) + "/" + name;
  const char *update = std::getenv("MORVAXIN_UPDATE_GOLDEN");
  // The stream is a temporary that closes at the end of this statement, so the new text is on disk
  // before read_file opens the same path below.
  if (update != nullptr && std::string(update) == "1") std::ofstream(path, std::ios::binary) << report;
  EXPECT_EQ(report, read_file(path)) << "golden file " << path;
}

// Splits a report into its numbered entries: the lines after each "*** N:".
std::vector<std::vector<std::string>> entries_of(const std::string &report) {
  std::vector<std::vector<std::string>> entries;
  std::istringstream in(report);
  std::string line;
  // Lines ahead of the first numbered header, such as those with h(z) and g(z), are dropped, and a
  // blank line closes an entry, which keeps the closing "*** Done." out of the last one.
  bool inside = false;
  while (std::getline(in, line)) {
    if (matches(line, R"(\*\*\* \d+:)")) {
      // Checked before the new entry is added, so the first header must read "*** 1:" and a gap or
      // repeat in the numbering fails.
      EXPECT_EQ(line, "*** " + std::to_string(entries.size() + 1) + ":");
      entries.emplace_back();
      inside = true;
    } else if (line.empty()) {
      inside = false;
    } else if (inside) {
      entries.back().push_back(line);
    }
  }
  return entries;
}

TEST(MorvaxinReport, BuiltInPairMatchesItsKnownFacts) {
  const std::string report = golden("dd22.txt");
  // rfind with position 0 can match only at the very start, which makes this a prefix test.
  EXPECT_EQ(report.rfind("*** MORVAXIN, version 1.0 (2026)\n\n"
                         "*** h(z) = [-0.125000 z^(-2) + 0.250000 z^(-1) + 0.750000 + 0.250000 z - 0.125000 z^2]\n"
                         "*** g(z) = [0.250000 z^(-2) - 0.500000 z^(-1) + 0.250000]\n\n"
                         "*** determinant = [-0.500000]\n\n",
                         0),
            0u);
  const auto entries = entries_of(report);
  // An assertion rather than an expectation, because the lines below index entries up to 19.
  ASSERT_EQ(entries.size(), 20u);
  const int steps[] = {0, 2, 1, 2, 2, 1, 2, 1, 3, 2, 3, 3, 2, 1, 3, 3, 2, 3, 2, 1};
  // An entry is one matrix followed by its steps: entry 1 has 0 steps and one line, entry 2 has 2
  // steps and three lines.
  for (int k = 0; k < 20; ++k) EXPECT_EQ(entries[k].size(), 1u + steps[k]) << "entry " << k + 1;
  // The input split by even and odd powers: h has -0.125, 0.75 and -0.125 at -2, 0 and 2, which
  // become z^(-1), 1 and z in (0,0), while its 0.25 at -1 and 1 become 0.25 + 0.25 z in (0,1). The
  // second row does the same for g.
  EXPECT_EQ(entries[0][0],
            "(0,0)=[-0.125000 z^(-1) + 0.750000 - 0.125000 z], (0,1)=[0.250000 + 0.250000 z], "
            "(1,0)=[0.250000 z^(-1) + 0.250000], (1,1)=[-0.500000]");
  const std::string last_step = "(0,0)=[1.000000], (0,1)=[0], (1,0)=[-0.500000 z^(-1) + 3.500000], (1,1)=[1.000000]";
  // The matrices of an entry multiply, in the order listed, to entry 1. Here the first two give
  // (0,1) = -z * -0.25 + 0.25 = 0.25 + 0.25 z, the matrix that opens entry 3; last_step then
  // brings (1,0) to 2 - 0.5 * (-0.5 z^(-1) + 3.5) = 0.25 z^(-1) + 0.25.
  EXPECT_EQ(entries[1], (std::vector<std::string>{
                            "(0,0)=[-z], (0,1)=[0.250000], (1,0)=[2.000000], (1,1)=[0]",
                            "(0,0)=[1.000000], (0,1)=[-0.250000], (1,0)=[0], (1,1)=[1.000000]", last_step}));
  EXPECT_EQ(entries[2], (std::vector<std::string>{
                            "(0,0)=[-z], (0,1)=[0.250000 + 0.250000 z], (1,0)=[2.000000], (1,1)=[-0.500000]",
                            last_step}));
  EXPECT_EQ(entries[19], (std::vector<std::string>{
                             "(0,0)=[-0.125000 z^(-1) + 0.875000], (0,1)=[0.250000 + 0.250000 z], "
                             "(1,0)=[0.250000 z^(-1)], (1,1)=[-0.500000]",
                             "(0,0)=[1.000000], (0,1)=[0], (1,0)=[-0.500000], (1,1)=[1.000000]"}));
  const std::string tail = "(1,1)=[1.000000]\n\n\n*** Done.\n";
  EXPECT_EQ(report.substr(report.size() - tail.size()), tail);
}

TEST(MorvaxinReport, GoldenReportsOfBothPairs) {
  const struct {
    const char *file;
    zpoly_pair (*pair)();
  } cases[] = {{"dd22.txt", DD22}, {"cdf42.txt", CDF42}};
  for (const auto &c : cases) {
    factor_reset();
    zpoly_pair fir = c.pair();
    expect_golden(c.file, capture([fir] { morvaxin_write_report(fir); }));
    // Read before the factor_reset() that ends the round.
    EXPECT_GE(factorizations, 1);
    zpoly_destroy(fir.p1);
    zpoly_destroy(fir.p2);
    factor_reset();
  }
}

const std::string PROGRAM = MORVAXIN_BINARY;

TEST(MorvaxinProgram, NoArgumentWritesBannerAndReportToStandardOutput) {
  // No argument, three arguments, "-" and "con" must all end up on standard output.
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{}, {"one", "two", "three"}, {"-"}, {"con", "w"}}) {
    RunResult r = run_program(PROGRAM, args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, BANNER + golden("dd22.txt"));
    EXPECT_EQ(r.err, "");
  }
}

TEST(MorvaxinProgram, NamedFileGetsTheReportOnly) {
  const std::string path = temp_path("named.txt");
  RunResult r = run_program(PROGRAM, {path});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, BANNER);
  EXPECT_EQ(read_file(path), golden("dd22.txt"));
  // Mode "a" appends, hence two reports in a row; the run after it gives no mode and must replace
  // both with one.
  RunResult again = run_program(PROGRAM, {path, "a"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(read_file(path), golden("dd22.txt") + golden("dd22.txt"));
  run_program(PROGRAM, {path});
  EXPECT_EQ(read_file(path), golden("dd22.txt"));
}

TEST(MorvaxinProgram, FailuresAreNeverSuccess) {
  RunResult unopenable = run_program(PROGRAM, {"/nonexistent-directory/out.txt"});
  EXPECT_NE(unopenable.status, 0);
  EXPECT_EQ(unopenable.out, BANNER);
  EXPECT_EQ(unopenable.err, "ERROR (redir_open) : could not open output stream.\n");

  RunResult read_mode = run_program(PROGRAM, {temp_path("r-mode.txt"), "r"});
  EXPECT_NE(read_mode.status, 0);

  // /dev/full opens normally and refuses the data with ENOSPC. Buffered output may hit that only
  // when flushed or closed, so the program has to notice errors that late.
  RunResult full = run_program(PROGRAM, {"/dev/full"});
  EXPECT_NE(full.status, 0);
  EXPECT_NE(full.err.find("could not write output stream: No space left on device"), std::string::npos) << full.err;

  RunResult full_stdout = run_program(PROGRAM, {}, "/dev/full");
  EXPECT_NE(full_stdout.status, 0);
  EXPECT_NE(full_stdout.err, "");
}

// Runs morvaxin_main in a child process whose n-th allocation fails; returns
// the exit status and leaves the report in path.
int run_with_failing_allocation(long n, const std::string &path) {
  const pid_t pid = fork();
  if (pid == 0) {
    // Keeps the child's banner out of the test's own output.
    std::freopen("/dev/null", "w", stdout);
    zpoly_fail_allocation(n);
    std::string name = path;
    char program[] = "morvaxin";
    char *argv[] = {program, name.data(), nullptr};
    // The child must not return, or it would go on running the remaining tests as a second copy;
    // exit also flushes the report to its file.
    std::exit(morvaxin_main(2, argv));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A crash becomes 128 plus the signal, for example 139 for signal 11, and so can't pass for the
  // fatal exit status 1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string last_line(const std::string &text) {
  // One final newline is left out of the search: for "a\nb\n" end is 3, the newline found is at 1,
  // and the result is "b".
  const std::size_t end = text.size() - (text.empty() || text.back() != '\n' ? 0 : 1);
  const std::size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
  return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
}

TEST(MorvaxinProgram, ExhaustedMemoryEndsWithTheFatalMessage) {
  const std::string path = temp_path("alloc.txt");
  EXPECT_EQ(run_with_failing_allocation(1, path), 1);
  EXPECT_EQ(last_line(read_file(path)), "zpoly_create() : Exiting due to error 1.");

  // Every injected failure ends either in the complete report or in one of
  // the four fatal messages, each seen at least once.
  std::map<std::string, int> endings;
  long n = 1;
  // Tries 1 to 8 one by one, then 10, 12, 14, 16, 19 and on in steps of about an eighth, so early
  // allocations are covered closely and late ones are still reached quickly.
  for (; n < 2000000; n += 1 + n / 8) {
    const int status = run_with_failing_allocation(n, path);
    const std::string report = read_file(path);
    if (status == 0) {
      EXPECT_EQ(report, golden("dd22.txt"));
      break;
    }
    ASSERT_EQ(status, 1) << "allocation " << n;
    const std::string line = last_line(report);
    ASSERT_TRUE(matches(line, R"(.*(zpoly_create|factor_list_create|gcd_create_tree|gcd_create_list)\(\) : Exiting due to error 1\.)"))
        << "allocation " << n << ": " << line;
    // Counts by function name only: "zpoly_create() : Exiting due to error 1." becomes
    // "zpoly_create".
    ++endings[replace_matches(line, R"(.*?(\w+)\(\) : .*)", "$1")];
  }
  EXPECT_LT(n, 2000000) << "the run never completed";
  // A name that never turned up is inserted here with count 0, which fails the check.
  for (const char *name : {"zpoly_create", "factor_list_create", "gcd_create_tree", "gcd_create_list"})
    EXPECT_GT(endings[name], 0) << name;
}

}  // namespace
