// morvaxin-factor against careless and hostile use: nothing wrong passes for
// success, work stays bounded, output files are never left half written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <nlohmann/json.hpp>

#include "test_util.h"

namespace {

const std::string PROGRAM = MORVAXIN_FACTOR_BINARY;

RunResult factor(const std::vector<std::string> &args) { return run_program(PROGRAM, args); }

// A pair file of n random taps each, written once.
std::string random_pair_file(int n, unsigned seed) {
  const std::string path = temp_path("random-" + std::to_string(n) + "-" + std::to_string(seed) + ".txt");
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> tap(-1, 1);
  std::ofstream out(path);
  out.precision(17);
  for (const char *filter : {"h", "g"}) {
    out << filter << ": ";
    for (int k = 0; k < n; ++k) out << (k > 0 ? "," : "") << tap(random);
    out << "@" << -n / 2 << "\n";
  }
  return path;
}

TEST(Robustness, OverflowingCoefficientsAreNeverSuccessInLegacy) {
  RunResult r = factor({"--h", "1e200,1e200", "--g", "-1e200,1e200", "--numerics", "legacy"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("overflowed the range of doubles"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  // Exact arithmetic holds them.
  RunResult exact = factor({"--h", "1e200,1e200", "--g", "-1e200,1e200", "--format", "json"});
  EXPECT_EQ(exact.status, 0) << exact.err;
  nlohmann::json doc;
  EXPECT_NO_THROW(doc = nlohmann::json::parse(exact.out)) << "valid JSON: no NaN or infinity";
  EXPECT_EQ(doc["factorizations"].size(), 1u);
}

// Two pairs whose checks write coefficients with 17 to 31 digits where the
// digits below the first 16 round up to 10^16 in a double: the decimal
// writer once overran its buffer there (SIGSEGV). Each runs to the end in
// every format, with the uncertainty their digits were first tried with.
TEST(Robustness, DigitsWhoseLowHalfRoundsUpAreWritten) {
  const std::string rationals = temp_path("rationals-25-digits.txt"), doubles = temp_path("doubles-17-digits.txt");
  std::ofstream(rationals)
      << "h: -1:-1328125000000000000000000e-25,0:-2722656250000000000000000e-24,1:2740234375000000000000000e-24,"
         "2:9174804687500000000000000e-24,3:1288199869791666666666667e-24,4:7991430664062500000000000e-24,"
         "5:-7202180989583333333333333e-24,6:-2726762695312500000000000e-23,7:-3906575520833333333333333e-24,"
         "8:-1848896484375000000000000e-23,9:8150000000000000000000000e-24,10:3555000000000000000000000e-23,"
         "11:4750000000000000000000000e-25,12:2137500000000000000000000e-24,13:-1500000000000000000000000e-24,"
         "14:-6750000000000000000000000e-24\n"
         "g: -3:2812500000000000000000000e-25,-2:5765625000000000000000000e-24,-1:-5804687500000000000000000e-24,"
         "0:-2699609375000000000000000e-23,1:6951367187500000000000000e-24,2:2550302734375000000000000e-23,"
         "3:6533723958333333333333333e-24,4:1243300781250000000000000e-23,5:1422630208333333333333333e-23,"
         "6:6765585937500000000000000e-23,7:-2780000000000000000000000e-23,8:-1206000000000000000000000e-22,"
         "9:-1900000000000000000000000e-24,10:-8550000000000000000000000e-24,11:6000000000000000000000000e-24,"
         "12:2700000000000000000000000e-23\n";
  std::ofstream(doubles) << "h: -1:7.266105376983706e-06,0:1.0,1:-4.637792607180807,2:1.5532813926719506e-07,"
                            "3:-7.204901424104379e-07,4:-5.218833983306292,5:24.203940161368728,"
                            "6:2.3613845069781243e-12,8:-7.932767700841441e-05\n"
                            "g: -1:1.0,2:0.02137708321148442,3:-0.09915767870538737,4:-718245.7331353496,"
                            "5:3331074.751274283,6:3.2498627317711415e-07,8:-10.917496085274886\n";
  for (const std::string &file : {rationals, doubles})
    for (const char *format : {"summary", "text", "json", "jsonl"}) {
      SCOPED_TRACE(file + " " + format);
      const RunResult r = factor({"--file", file, "--numerics", "certified", "--input-tol", "1e-15", "--format", format,
                                  "--threads", "1", "--max-steps", "8", "--quiet"});
      EXPECT_TRUE(r.status == 0 || r.status == 6) << r.status << "\n" << r.err;
      const std::string f = format;
      if (f == "text") {
        EXPECT_NE(r.out.find("*** Done."), std::string::npos);
      } else if (f == "summary") {
        EXPECT_NE(r.out.find("*** factorizations: "), std::string::npos);
      } else if (f == "json") {
        nlohmann::json doc;
        EXPECT_NO_THROW(doc = nlohmann::json::parse(r.out));
      }
    }
}

TEST(Robustness, ShiftsStayInRange) {
  RunResult r = factor({"DD22", "--shift-g", "2147483647"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("out of range"), std::string::npos) << r.err;
}

TEST(Robustness, TheShiftSuggestionCountsTheShiftGiven) {
  // An odd shift breaks the 5/3 pair; the suggestion is the whole shift.
  RunResult r = factor({"--h", "-1/8,1/4,3/4,1/4,-1/8@-2", "--g", "1/4,-1/2,1/4@-2", "--shift-g", "3"});
  EXPECT_EQ(r.status, 4);
  EXPECT_NE(r.err.find("use --shift-g 4"), std::string::npos) << r.err;
  EXPECT_EQ(factor({"--h", "-1/8,1/4,3/4,1/4,-1/8@-2", "--g", "1/4,-1/2,1/4@-2", "--shift-g", "4"}).status, 0);
  RunResult zero = factor({"--h", "1,1", "--g", "1,1"});
  EXPECT_NE(zero.err.find("is [0], not a single term"), std::string::npos) << zero.err;
}

TEST(Robustness, OutputFilesAreWhollyWrittenOrNotAtAll) {
  const std::string path = temp_path("two-writers.txt");
  // Two runs writing different reports to one file at once: the file ends
  // as one of them, whole.
  const std::string a = factor({"db5", "--numerics", "legacy"}).out, b = factor({"db6", "--numerics", "legacy"}).out;
  const pid_t first = fork();
  if (first == 0) {
    execl(PROGRAM.c_str(), PROGRAM.c_str(), "db5", "--numerics", "legacy", "-q", "-o", path.c_str(),
          static_cast<char *>(nullptr));
    _exit(127);
  }
  const RunResult second = factor({"db6", "--numerics", "legacy", "-q", "-o", path});
  int status = 0;
  waitpid(first, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(second.status, 0);
  const std::string written = read_file(path);
  EXPECT_TRUE(written == a || written == b) << written.size();
  // A run that cannot write leaves the old file as it was, and no temporary file.
  std::ofstream(path) << "old\n";
  RunResult refused = factor({"nosuch", "-o", path});
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(read_file(path), "old\n");
  EXPECT_EQ(run_program("/bin/sh", {"-c", "ls " + temp_path("") + " | grep -c 'two-writers.txt.tmp' || true"}).out,
            "0\n");
  // An interrupted run leaves no temporary file either.
  const pid_t slow = fork();
  if (slow == 0) {
    execl(PROGRAM.c_str(), PROGRAM.c_str(), "db12", "-q", "--threads", "2", "-o", path.c_str(),
          static_cast<char *>(nullptr));
    _exit(127);
  }
  usleep(300 * 1000);
  kill(slow, SIGINT);
  waitpid(slow, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  EXPECT_EQ(read_file(path), "old\n");
  EXPECT_EQ(run_program("/bin/sh", {"-c", "ls " + temp_path("") + " | grep -c 'two-writers.txt.tmp' || true"}).out,
            "0\n");
}

TEST(Robustness, OutputThatCannotBeOpenedIsNamedWithItsReason) {
  RunResult r = factor({"DD22", "-o", "/nonexistent/dir/report.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("morvaxin-factor: /nonexistent/dir/report.txt: cannot be opened for writing: No such file"),
            std::string::npos)
      << r.err;
}

TEST(Robustness, ListAndHelpIntoAFullDiskFail) {
  for (const char *option : {"--list", "--help", "--version"}) {
    const RunResult r = run_program(PROGRAM, {option}, "/dev/full");
    EXPECT_EQ(r.status, 1) << option;
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << option << r.err;
  }
}

TEST(Robustness, OptionsThatCannotGoTogetherAreRefused) {
  const struct {
    std::vector<std::string> args;
    const char *message;
  } cases[] = {
      {{"DD22", "--literal", "--format", "json"}, "--format does not apply"},
      {{"DD22", "--literal", "--limit", "3"}, "--limit does not apply"},
      {{"DD22", "--literal", "--max-steps", "1"}, "--max-steps does not apply"},
      {{"DD22", "--format", "summary", "--limit", "3"}, "--limit does not apply to the summary"},
      {{"DD22", "--verify-tol", "1e-3"}, "--verify-tol applies to legacy arithmetic with verify only"},
      {{"DD22", "--numerics", "exact", "--precision", "256"}, "--precision applies to certified arithmetic"},
      {{"DD22", "--limit", "-1"}, "\"-1\" is not a whole number"},
      {{"DD22", "--limit", "1e400"}, "\"1e400\" is not a whole number"},
      {{"DD22", "--precision", "5"}, "--precision is from 64 to 2^20 bits, not 5"},
      {{"DD22", "--max-precision", "2000000"}, "--max-precision is from 64 to 2^20 bits, not 2000000"},
      {{"DD22", "--threads", "5000"}, "--threads is from 1 to 1024"},
      {{"DD22", "--input-tol", "nan"}, "--input-tol is a finite number"},
      {{"DD22", "--input-tol", "-1"}, "--input-tol is a finite number from 0, not -1"},
      {{"DD22", "--input-tol", "1e309"}, "--input-tol is a finite number from 0, not inf"},
      {{"DD22", "--numerics", "legacy", "--verify", "--verify-tol", "nan"}, "--verify-tol is a finite number above 0, not nan"},
      {{"DD22", "--format", "scheme", "--sort", ""}, "--sort: an empty key in \"\""},
      {{"DD22", "--numerics", "legacy", "--verify", "--verify-tol", "-1"}, "--verify-tol is a finite number above 0"},
      {{"cdf53", "--format", "svg", "--best", "2"}, "--best does not apply to --format svg"},
      {{"cdf53", "--format", "scheme", "--scheme", "2"}, "--scheme applies to --format svg"},
  };
  for (const auto &c : cases) {
    RunResult r = factor(c.args);
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_LT(r.err.size(), 400u) << r.err;
    EXPECT_EQ(r.err.rfind("morvaxin-factor: ", 0), 0u) << r.err;
  }
}

// A pair with coefficients from 1e-304 to 1e167, perfect reconstruction only
// to a double's precision: every way through it ends with a status that
// says what happened and a hint, never with status 1 (writes and memory).
TEST(Robustness, APairOfExtremeMagnitudesEndsWithAStatusThatSaysWhy) {
  const std::string h =
      "-3:-1.1329436114167001e+133,-2:-2.1439435655745427e+167,-1:1.7176076399359596e+81,0:1e+150,"
      "1:-1.8069955993360035e+77,2:-3.419496389033465e+111,3:-2.0466304265827285e+79,4:-3.872973102954595e+113,"
      "5:5.2252798852623755e-71,6:9.888140129344854e-37";
  const std::string g =
      "-1:1e-150,0:1.892365642888112e-116,2:-1.4864358402726916e-231,3:2.6859830220680686e-304,"
      "4:5.082861988342394e-270,5:3.042184817865155e-302,6:5.756926028643847e-268";
  struct Case {
    std::vector<std::string> options;
    int status;
    const char *part;  // on standard error; "" for none asked
  };
  const Case cases[] = {
      {{}, 4, "--no-pr-check runs the search anyway"},
      {{"--format", "scheme"}, 4, "not a perfect-reconstruction pair"},
      {{"--no-pr-check"}, 0, ""},
      {{"--no-pr-check", "--format", "scheme"}, 0, "20 written"},
      {{"--input-tol", "1e-300", "--format", "scheme"}, 4, "could not be decided at 4096 bits (--max-precision); give"},
      {{"--no-pr-check", "--numerics", "certified", "--max-precision", "64", "--input-tol", "1e-300"}, 6,
       "--max-precision (now 64 bits) raises the precision"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args{"--h", h, "--g", g};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult r = factor(args);
    SCOPED_TRACE(c.options.empty() ? std::string("no option") : c.options[0] + " ...");
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.part), std::string::npos) << r.err;
  }
}

TEST(Robustness, VerifySaysWhenTheSearchStoppedEarly) {
  RunResult r = factor({"db4", "--verify", "--limit", "5"});
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.out.find("*** checked: 5 factorizations"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("the search stopped early"), std::string::npos);
  RunResult legacy = factor({"db4", "--verify", "--limit", "5", "--numerics", "legacy"});
  EXPECT_NE(legacy.out.find("5 of 5 factorizations reproduce"), std::string::npos);
  EXPECT_NE(legacy.out.find("the search stopped early"), std::string::npos);
}

TEST(Robustness, ConventionsOfTheCommandLine) {
  RunResult version = factor({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(matches(version.out, "morvaxin-factor [0-9.]+\n")) << version.out;
  RunResult named = factor({"--lowpass", "-1/8,1/4,3/4,1/4,-1/8@-2", "--highpass", "1/4,-1/2,1/4@-2", "--format",
                            "summary"});
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_NE(named.out.find("*** factorizations: 20\n"), std::string::npos);
  EXPECT_NE(factor({"-h"}).out.find("--lowpass"), std::string::npos);
  RunResult typo = factor({"DD22", "--thread", "3", "--max-step=2"});
  EXPECT_EQ(typo.status, 2);
  EXPECT_NE(typo.err.find("--thread: did you mean --threads?"), std::string::npos) << typo.err;
  EXPECT_NE(typo.err.find("--max-step: did you mean --max-steps?"), std::string::npos) << typo.err;
}

// Work before the first factorization is bounded: a long pair's first entry
// with --limit 1 comes at once and in little memory, and refusing a long pair
// that is not perfect-reconstruction takes a moment.
TEST(Robustness, WorkBeforeTheFirstFactorizationIsBounded) {
  const std::string pair22 = random_pair_file(22, 1);
  // The determinant of random taps is no single term: search anyway.
  RunResult r = factor({"--file", pair22, "--no-pr-check", "--limit", "1", "--max-steps", "1", "--numerics",
                        "legacy"});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.out.find("*** 1:\n"), std::string::npos);
  const std::string pair10000 = random_pair_file(10000, 2);
  RunResult refused = factor({"--file", pair10000});
  EXPECT_EQ(refused.status, 4);
  EXPECT_LT(refused.err.size(), 2000u) << "the determinant is shortened in the message";
}

// A non-blocking standard output is waited on, not failed after a buffer.
TEST(Robustness, NonBlockingOutputIsWaitedOn) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], 1);
    execl(PROGRAM.c_str(), PROGRAM.c_str(), "db7", "--numerics", "legacy", "-q", static_cast<char *>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string got;
  char chunk[4096];
  usleep(200 * 1000);  // let the writer fill the pipe first
  for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) > 0;) got.append(chunk, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(got, factor({"db7", "--numerics", "legacy"}).out);
}

TEST(Robustness, ManyThreadsAreCappedAtTheCores) {
  RunResult r = factor({"db4", "--threads", "1024"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, factor({"db4", "--threads", "1"}).out);
}

// Under an address-space limit many threads would reserve all of it (a stack
// and an allocator arena each) before the search needs any; the thread count
// is cut to what the limit leaves room for, so the run ends normally, or with
// status 1 and one message when memory really runs out, never by a signal.
TEST(Robustness, AnAddressSpaceLimitNeverEndsARunBySignal) {
#ifdef MORVAXIN_SANITIZED
  GTEST_SKIP() << "the sanitizers' shadow memory does not fit under the limit";
#endif
  struct Case {
    const char *limit_kb;
    std::vector<std::string> args;
    int status;
    int runs;  // repeated where threads could race to the limit
  };
  const std::string report = temp_path("limited.txt");
  for (const Case &c : {Case{"600000", {"coif3", "--threads", "15"}, 0, 2},
                        Case{"250000", {"db8", "--threads", "15"}, 0, 2},
                        Case{"150000", {"db10", "--format", "scheme", "--all", "--threads", "15"}, 1, 1},
                        // The scheme view's default, the best 20, is bounded: db12 has 11 million factorizations.
                        Case{"250000", {"db12", "--format", "scheme", "--threads", "15"}, 0, 1}}) {
    std::string command = "ulimit -v " + std::string(c.limit_kb) + " && exec " + PROGRAM;
    for (const std::string &arg : c.args) command += " " + arg;
    command += " -q -o " + report;
    for (int run = 0; run < c.runs; ++run) {
      const RunResult r = run_program("/bin/sh", {"-c", command});
      SCOPED_TRACE(command);
      ASSERT_EQ(r.status, c.status) << r.err;
      if (c.status == 0)
        EXPECT_EQ(r.err, "");
      else
        EXPECT_TRUE(matches(r.err, "morvaxin-factor: out of memory[^\n]*\n")) << r.err;
    }
  }
}

}  // namespace
