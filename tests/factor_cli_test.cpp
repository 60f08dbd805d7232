// morvaxin-factor run as a user runs it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "exact_check.h"
#include "morvaxin/catalogue.hpp"
#include "morvaxin/pair.hpp"
#include "test_util.h"

namespace {

// The build passes the path as a macro. The string outlives the tests, so forked children can hand
// its c_str() straight to execl and execv.
const std::string PROGRAM = MORVAXIN_FACTOR_BINARY;

std::string golden(const std::string &name) { return read_file(std::string(MORVAXIN_GOLDEN_DIR) + "/" + name); }

RunResult factor(const std::vector<std::string> &args) { return run_program(PROGRAM, args); }

// The options go at the end, so they also work for command lines that start with a shell: there
// they become the last words of "$@" and still reach the program.
std::vector<std::string> legacy(std::vector<std::string> args) {
  args.insert(args.end(), {"--numerics", "legacy"});
  return args;
}

// Four ways of naming one pair must give the same bytes: the name in either case, coefficients on
// the command line, and a file.
TEST(FactorCli, LegacyTextReportIsMorvaxinsReport) {
  const std::string dd22 = golden("dd22.txt");
  const std::string file = temp_path("dd22-pair.txt");
  // A list with @-2 gives its first coefficient to z^(-2) and the next to z^(-1), so the five of h
  // end at z^2. The g line writes power:coefficient terms out of order, and the blank line and #
  // comments must be skipped.
  std::ofstream(file) << "# the built-in pair\nh: -1/8,1/4,3/4,1/4,-1/8@-2\n\ng: 0:0.25, -1:-0.5, -2:0.25 # any order\n";
  const std::vector<std::vector<std::string>> ways = {
      {"DD22"},
      {"dd22", "--format", "text", "--threads", "1"},
      {"--h", "-2:-0.125,-1:0.25,0:0.75,1:0.25,2:-0.125", "--g", "0.25,-0.5,0.25@-2"},
      {"--file", file},
  };
  for (const auto &args : ways) {
    RunResult r = factor(legacy(args));
    EXPECT_EQ(r.status, 0) << args[0] << r.err;
    EXPECT_EQ(r.out, dd22) << args[0];
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(factor(legacy({"CDF42"})).out, golden("cdf42.txt"));
}

TEST(FactorCli, DefaultArithmeticIsExactForRationalPairs) {
  RunResult r = factor({"DD22"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("*** h(z) = [-1/8 z^(-2) + 1/4 z^(-1) + 3/4 + 1/4 z - 1/8 z^2]\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("*** determinant = [-1/2]\n"), std::string::npos);
  EXPECT_NE(r.out.find("(0,0)=[1], (0,1)=[0], (1,0)=[-1/2 z^(-1) + 7/2], (1,1)=[1]\n"), std::string::npos);
  // Finding number 20 but not 21 pins the count without comparing the whole report.
  EXPECT_NE(r.out.find("*** 20:\n"), std::string::npos);
  EXPECT_EQ(r.out.find("*** 21:\n"), std::string::npos);
  EXPECT_NE(r.out.find("\n*** Done.\n"), std::string::npos);
  // Certified arithmetic for the rest, numbers that read back to doubles.
  RunResult db2 = factor({"db2", "--verify"});
  EXPECT_EQ(db2.status, 0) << db2.err;
  EXPECT_NE(db2.out.find("*** h(z) = [-0.12940952255126037 z^(-2) + 0.2241438680420134 z^(-1)"), std::string::npos)
      << db2.out.substr(0, 300);
  EXPECT_TRUE(contains_match(db2.out, "\\*\\*\\* checked: 17 factorizations multiply back"));
}

TEST(FactorCli, LiteralPathAndThreadsWriteTheSameReport) {
  // The reference is the legacy golden file although no --numerics is given: the literal path
  // writes the legacy numbers by itself.
  EXPECT_EQ(factor({"DD22", "--literal"}).out, golden("dd22.txt"));
  const std::string streamed = factor(legacy({"db4", "--threads", "1"})).out;
  EXPECT_EQ(factor({"db4", "--literal"}).out, streamed);
  EXPECT_EQ(factor(legacy({"db4", "--threads", "6"})).out, streamed);
  // The certified report prints its numbers differently from the legacy one, so it is compared
  // only with itself on another thread count.
  const std::string certified = factor({"db4", "--threads", "1"}).out;
  EXPECT_EQ(factor({"db4", "--threads", "6"}).out, certified);
  EXPECT_EQ(factor({"db5", "--format", "summary", "--threads", "1"}).out,
            factor({"db5", "--format", "summary", "--threads", "6"}).out);
}

// A pair whose subtrees fill several chunks each and whose numbers cross
// 10000: the parallel report, sent to a file (written at places), to
// standard output on a file (the same), or into a pipe (in order), is the
// one-thread report, in every format.
TEST(FactorCli, ParallelReportToAFileIsTheOneThreadReport) {
  for (const char *format : {"text", "json", "jsonl"}) {
    SCOPED_TRACE(format);
    const std::string one = temp_path("db7-one"), many = temp_path("db7-many");
    ASSERT_EQ(factor(legacy({"db7", "--format", format, "--threads", "1", "-o", one})).status, 0);
    const std::string want = read_file(one);
    for (const char *threads : {"3", "15"}) {
      RunResult r = factor(legacy({"db7", "--format", format, "--threads", threads, "-o", many}));
      ASSERT_EQ(r.status, 0) << r.err;
      // A plain comparison inside EXPECT_TRUE keeps a mismatch from printing two whole reports,
      // which run to megabytes.
      EXPECT_TRUE(want == read_file(many)) << threads << " threads";
      r = run_program(PROGRAM, legacy({"db7", "--format", format, "--threads", threads}), many);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(want == read_file(many)) << threads << " threads, standard output";
      // The word "sh" fills $0, so "$@" begins at PROGRAM. The exit status of the pipeline is that
      // of cat, so it is the comparison of the output below that checks the program.
      r = run_program("/bin/sh", legacy({"-c", "\"$@\" | cat", "sh", PROGRAM, "db7", "--format", format, "--threads",
                                         threads}));
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(want == r.out) << threads << " threads, pipe";
    }
  }
}

// Where the file cannot grow (a file size limit, refused as a full disk
// would be), the report fails with the system's reason on every thread
// count; a file written under a temporary name is not left, and standard
// output on a file keeps a start of the report, with no hole.
TEST(FactorCli, AFileThatCannotGrowIsAnErrorAndKeepsAStartOfTheReport) {
  const std::string one = temp_path("db7-whole");
  ASSERT_EQ(factor(legacy({"db7", "--threads", "1", "-o", one})).status, 0);
  const std::string whole = read_file(one);
  // The limit comes to 512,000 or 1,024,000 bytes depending on the shell's block size. A report
  // above 2,097,152 bytes runs into it either way.
  ASSERT_GT(whole.size(), std::size_t{2} << 20);
  // 1000 blocks of 512 or 1024 bytes, as the shell counts them.
  const std::string limited = "trap '' XFSZ; ulimit -f 1000; exec \"$@\"";
  // Ignoring XFSZ survives the exec, so a write past the limit fails with an error code instead of
  // killing the process. The exec also makes the status seen here the program's own.
  for (const char *threads : {"1", "4", "15"}) {
    SCOPED_TRACE(threads);
    const std::string file = temp_path("db7-limited");
    // A file left by an earlier run or thread count would make the check that nothing remains fail
    // for the wrong reason.
    std::remove(file.c_str());
    RunResult r = run_program("/bin/sh", legacy({"-c", limited, "sh", PROGRAM, "db7", "--threads", threads, "-o", file}));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
    EXPECT_FALSE(std::ifstream(file).good());
    const std::string out = temp_path("db7-limited.out");
    r = run_program("/bin/sh", legacy({"-c", limited, "sh", PROGRAM, "db7", "--threads", threads}), out);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
    const std::string kept = read_file(out);
    // The floor of 204,800 bytes lies well under the smaller limit of 512,000, so it only asks
    // that a good part was kept. A hole would read back as zero bytes and break the prefix
    // comparison below.
    EXPECT_GT(kept.size(), std::size_t{200} << 10);
    EXPECT_LT(kept.size(), whole.size());
    EXPECT_TRUE(whole.compare(0, kept.size(), kept) == 0) << kept.size() << " bytes are not a start of the report";
  }
}

TEST(FactorCli, PairFromStandardInput) {
  const std::string input = temp_path("stdin.txt");
  std::ofstream(input) << "h: -1/8,1/4,3/4,1/4,-1/8@-2\ng: 1/4,-1/2,1/4@-2\n";
  const std::string out = temp_path("stdin.out");
  // The fork is done by hand to put a file on descriptor 0, which "--file -" then reads.
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open(input.c_str(), O_RDONLY);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(o, 1);
    // execl is variadic, so the end marker must be passed as a char pointer; a bare nullptr has
    // another type.
    execl(PROGRAM.c_str(), PROGRAM.c_str(), "--file", "-", "--numerics", "legacy", static_cast<char *>(nullptr));
    // Reached only when exec fails. _exit leaves without flushing the stdio buffers copied from
    // the test process, and 127 fails the status check in the parent.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(out), golden("dd22.txt"));
}

TEST(FactorCli, OutputFileGetsTheReportAndNothingElse) {
  const std::string path = temp_path("report.txt");
  RunResult r = factor(legacy({"DD22", "-o", path}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_file(path), golden("dd22.txt"));
}

TEST(FactorCli, JsonDocumentRebuildsTheMatrix) {
  RunResult r = factor({"db3", "--format", "json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["numerics"], "certified");
  EXPECT_TRUE(doc["complete"].get<bool>());
  EXPECT_EQ(doc["not_written"], 0);
  // The pair's exact polyphase matrix, from the catalogue's 60 digits.
  const morvaxin::Pair pair = morvaxin::named_pair("db3");
  // The coefficients go in as text, so exact_of takes their decimal digits and not the nearest
  // doubles; the reference matrix is then free of rounding.
  nlohmann::json h = nlohmann::json::array(), g = nlohmann::json::array();
  for (const auto &t : pair.h) h.push_back({t.power, t.text});
  for (const auto &t : pair.g) g.push_back({t.power, t.text});
  const XMatrix m = polyphase_of(h, g);
  const auto &all = doc["factorizations"];
  ASSERT_GT(all.size(), 50u);
  for (std::size_t k = 0; k < all.size(); ++k) {
    EXPECT_EQ(all[k]["number"].get<std::size_t>(), k + 1);
    for (const auto &step : all[k]["steps"]) {
      // An upper step has its zero at (1,0) and a lower step at (0,1). Zero is written as an empty
      // list of terms.
      const bool upper = step["kind"] == "upper";
      EXPECT_TRUE(step["matrix"][upper ? 1 : 0][upper ? 0 : 1].empty()) << k + 1;
    }
    // remaining x steps[0] x steps[1] x ... is M, multiplied out exactly.
    const double d = relative_deviation(multiplied_out(all[k]), m);
    EXPECT_LE(d, 1e-12) << k + 1;
    // The bound printed with each factorization must cover the deviation measured here. The factor
    // 1 + 1e-9 and the added 1e-300 leave a sliver of room for rounding in the two doubles.
    EXPECT_LE(d, all[k]["bound"].get<double>() * (1 + 1e-9) + 1e-300) << k + 1;
  }
}

TEST(FactorCli, SummaryCountsAndHistogram) {
  RunResult r = factor(legacy({"DD22", "--format", "summary"}));
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("*** determinant = [-0.500000]\n"), std::string::npos) << r.out;
  // The histogram must add up to the total: 1 + 5 + 8 + 6 = 20.
  EXPECT_NE(r.out.find("*** factorizations: 20\n*** by number of lifting steps:\n0: 1\n1: 5\n2: 8\n3: 6\n"),
            std::string::npos)
      << r.out;
  RunResult capped = factor({"DD22", "--format", "summary", "--max-steps", "1"});
  EXPECT_NE(capped.out.find("*** determinant = [-1/2]\n"), std::string::npos) << capped.out;
  // With at most one step only the first two rows of the histogram remain, 1 + 5 = 6.
  EXPECT_NE(capped.out.find("*** factorizations: 6\n"), std::string::npos) << capped.out;
}

TEST(FactorCli, LimitAndMaxSteps) {
  RunResult r = factor(legacy({"DD22", "--limit", "5"}));
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("incomplete"), std::string::npos);
  EXPECT_NE(r.out.find("*** 5:\n"), std::string::npos);
  EXPECT_EQ(r.out.find("*** 6:\n"), std::string::npos);
  EXPECT_EQ(r.out.find("*** Done."), std::string::npos);
  // rfind with start 0 can match only at the beginning, so a result of 0 means that r.out is a
  // prefix.
  EXPECT_EQ(golden("dd22.txt").rfind(r.out, 0), 0u) << "a cut report is a prefix of the whole one";

  // A limit equal to the number of factorizations cuts nothing off, so the run counts as complete:
  // status 0 and the final line.
  RunResult all = factor(legacy({"DD22", "--limit", "20"}));
  EXPECT_EQ(all.status, 0);
  EXPECT_EQ(all.out, golden("dd22.txt"));

  RunResult json = factor({"DD22", "--format", "json", "--limit", "2"});
  EXPECT_EQ(json.status, 3);
  const nlohmann::json doc = nlohmann::json::parse(json.out);
  EXPECT_EQ(doc["factorizations"].size(), 2u);
  EXPECT_FALSE(doc["complete"].get<bool>());

  // Even with no factorization allowed, the output is a whole JSON document that still gives the
  // determinant.
  RunResult none = factor(legacy({"DD22", "--format", "json", "--limit", "0"}));
  EXPECT_EQ(none.status, 3);
  const nlohmann::json empty = nlohmann::json::parse(none.out);
  EXPECT_EQ(empty["factorizations"].size(), 0u);
  EXPECT_EQ(empty["determinant"], nlohmann::json::parse("[[0, -0.5]]"));

  // Unlike --limit, --max-steps narrows what is searched for, so reaching it is a normal end with
  // status 0.
  RunResult one = factor({"DD22", "--max-steps", "1"});
  EXPECT_EQ(one.status, 0);
  EXPECT_NE(one.out.find("*** 6:\n"), std::string::npos);
  EXPECT_EQ(one.out.find("*** 7:\n"), std::string::npos);
}

TEST(FactorCli, PerfectReconstructionCheck) {
  RunResult shifted = factor({"--h", "-0.125,0.25,0.75,0.25,-0.125@-2", "--g", "0.25,-0.5,0.25@-1"});
  EXPECT_EQ(shifted.status, 4);
  EXPECT_EQ(shifted.out, "");
  EXPECT_NE(shifted.err.find("not a perfect-reconstruction pair"), std::string::npos) << shifted.err;
  // The shift is taken from the error message and fed back, so the advice itself is tested and not
  // just its wording.
  const std::optional<std::string> suggestion = first_group(shifted.err, "add --shift-g (-?[0-9]+)");
  ASSERT_TRUE(suggestion) << shifted.err;
  RunResult followed =
      factor({"--h", "-0.125,0.25,0.75,0.25,-0.125@-2", "--g", "0.25,-0.5,0.25@-1", "--shift-g", *suggestion});
  EXPECT_EQ(followed.status, 0) << followed.err;
  // The shift moves g from a start at -1 to a start at -2, which is the DD22 pair again.
  RunResult mended =
      factor(legacy({"--h", "-0.125,0.25,0.75,0.25,-0.125@-2", "--g", "0.25,-0.5,0.25@-1", "--shift-g", "-1"}));
  EXPECT_EQ(mended.status, 0);
  EXPECT_EQ(mended.out, golden("dd22.txt"));

  // Perfect reconstruction needs a determinant with a single term. With h = g = 1 + z an even
  // shift of g makes the rows proportional and the determinant zero, and an odd shift leaves two
  // terms, as in z - z^2.
  RunResult hopeless = factor({"--h", "1,1", "--g", "1,1"});
  EXPECT_EQ(hopeless.status, 4);
  EXPECT_NE(hopeless.err.find("no shift of g"), std::string::npos);
  RunResult anyway = factor({"--h", "1,1", "--g", "1,1", "--no-pr-check"});
  EXPECT_EQ(anyway.status, 0);
  EXPECT_NE(anyway.out.find("*** Done."), std::string::npos);
}

TEST(FactorCli, VerifyAnnotatesTheReport) {
  RunResult r = factor(legacy({"db4", "--verify"}));
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(contains_match(r.out, "\\*\\*\\* verify: 297 of 297 factorizations reproduce")) << r.err;
  EXPECT_NE(r.out.find("*** 297:\n"), std::string::npos);
  // Rounded products cannot meet a tolerance of 1e-300, so the check fails with status 5. The
  // report is still written to its end.
  RunResult strict = factor(legacy({"db4", "--verify", "--verify-tol", "1e-300"}));
  EXPECT_EQ(strict.status, 5) << strict.err;
  EXPECT_NE(strict.out.find("*** Done.\n"), std::string::npos);
  RunResult checked = factor({"db4", "--verify", "--format", "json"});
  const nlohmann::json doc = nlohmann::json::parse(checked.out);
  EXPECT_EQ(doc["checked"], doc["factorizations"].size());
  EXPECT_LE(doc["largest_bound"].get<double>(), 1e-12);
}

TEST(FactorCli, UsageAndInputErrors) {
  const struct {
    std::vector<std::string> args;
    const char *message;
  } cases[] = {
      {{}, "give exactly one of NAME"},
      {{"db2", "--h", "1"}, "give exactly one of NAME"},
      {{"--h", "1,1"}, "--h and --g go together"},
      {{"nosuch"}, "no pair is named \"nosuch\""},
      {{"--h", "1,2,x", "--g", "1"}, "--h: term 3 \"x\""},
      {{"--file", "/nonexistent/pair.txt"}, "cannot be opened"},
      {{"DD22", "--format", "xml"}, "xml"},
      {{"DD22", "--bogus"}, "bogus"},
  };
  // Usage errors must leave standard output empty, so that a script reading it never takes a
  // message for a report.
  for (const auto &c : cases) {
    RunResult r = factor(c.args);
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  RunResult help = factor({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--max-steps"), std::string::npos);
  RunResult list = factor({"--list"});
  EXPECT_EQ(list.status, 0);
  for (const char *name : {"cdf97", "db10", "sym8", "coif3", "rbio3.9", "DD22"})
    EXPECT_NE(list.out.find(name), std::string::npos) << name;
}

TEST(FactorCli, ClosedPipeIsQuietAndFullDiskIsAnError) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string err = temp_path("pipe.err");
  const pid_t pid = fork();
  if (pid == 0) {
    // If the child kept its own copy of the read end, the pipe would still have a reader after the
    // parent closes, and no SIGPIPE would come.
    close(fds[0]);
    dup2(fds[1], 1);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(e, 2);
    execl(PROGRAM.c_str(), PROGRAM.c_str(), "db8", "--numerics", "legacy", static_cast<char *>(nullptr));
    _exit(127);
  }
  // With the parent's write end closed, a child that dies early gives the read below an end of
  // file and not an endless wait.
  close(fds[1]);
  char head[100];
  ASSERT_GT(read(fds[0], head, sizeof head), 0);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // Either the signal ends the program, or it exits with 141, the shell's 128 + 13 for SIGPIPE.
  const bool quiet_end = (WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) ||
                         (WIFEXITED(status) && WEXITSTATUS(status) == 141);
  EXPECT_TRUE(quiet_end) << status;
  EXPECT_EQ(read_file(err), "");

  // Writes to /dev/full fail as on a disk with no space left.
  RunResult full = factor({"db4", "-o", "/dev/full"});
  EXPECT_EQ(full.status, 1);
  EXPECT_NE(full.err.find("No space left on device"), std::string::npos) << full.err;
}

}  // namespace

namespace {

// Runs morvaxin-factor with standard error on a terminal; returns what the
// terminal showed.
std::string terminal_output(const std::vector<std::string> &args) {
  int terminal = -1;
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid == 0) {
    // forkpty puts the terminal on all three standard descriptors. Sending standard output to
    // /dev/null leaves only standard error to be read.
    const int out = open("/dev/null", O_WRONLY);
    dup2(out, 1);
    std::vector<char *> argv{const_cast<char *>(PROGRAM.c_str())};
    // The pointers refer to strings owned by args, which live until execv replaces the process.
    // execv does not modify them; the casts only satisfy its signature.
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(PROGRAM.c_str(), argv.data());
    _exit(127);
  }
  std::string shown;
  char chunk[4096];
  // The output is drained before waitpid, because a child blocked on a full terminal buffer would
  // never exit. On Linux the read fails once the child's side is closed, which ends the loop just
  // as an end of file would.
  for (ssize_t n; (n = read(terminal, chunk, sizeof chunk)) > 0;) shown.append(chunk, static_cast<std::size_t>(n));
  close(terminal);
  waitpid(pid, nullptr, 0);
  return shown;
}

// Every format shows the count, the rate and the share done, on one thread
// and on several; the first count at once.
TEST(FactorCli, ProgressLineOnATerminalOnly) {
  for (const auto &[format, threads] : std::vector<std::pair<std::string, std::string>>{
           {"summary", "1"}, {"text", "1"}, {"jsonl", "2"}, {"json", "3"}, {"summary", "4"}}) {
    const std::string shown = terminal_output(legacy({"db6", "--format", format, "--threads", threads}));
    EXPECT_TRUE(contains_match(shown, "morvaxin-factor: [0-9]+ factorizations \\([0-9]+/s\\), [0-9]+% of the "
                                      "search's top subtrees done"))
        << format << ": " << shown;
  }
  EXPECT_EQ(terminal_output(legacy({"db6", "--format", "summary", "--threads", "1", "--quiet"})), "");
  // Here standard error is captured and is no terminal, so the line must stay away even without
  // --quiet.
  EXPECT_EQ(factor(legacy({"db6", "--format", "summary", "--threads", "1", "-o", "/dev/null"})).err, "");
}

}  // namespace
