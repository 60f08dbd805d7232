// morvaxin-factor run as a user runs it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>

#include "morvaxin.hpp"
#include "test_util.h"

namespace {

const std::string PROGRAM = MORVAXIN_FACTOR_BINARY;

std::string golden(const std::string &name) { return read_file(std::string(MORVAXIN_GOLDEN_DIR) + "/" + name); }

RunResult factor(const std::vector<std::string> &args) { return run_program(PROGRAM, args); }

TEST(FactorCli, TextReportIsMorvaxinsReport) {
  const std::string dd22 = golden("dd22.txt");
  const std::string file = temp_path("dd22-pair.txt");
  std::ofstream(file) << "# the built-in pair\nh: -1/8,1/4,3/4,1/4,-1/8@-2\n\ng: 0:0.25, -1:-0.5, -2:0.25 # any order\n";
  const std::vector<std::vector<std::string>> ways = {
      {"DD22"},
      {"dd22", "--format", "text", "--threads", "1"},
      {"--h", "-2:-0.125,-1:0.25,0:0.75,1:0.25,2:-0.125", "--g", "0.25,-0.5,0.25@-2"},
      {"--file", file},
  };
  for (const auto &args : ways) {
    RunResult r = factor(args);
    EXPECT_EQ(r.status, 0) << args[0] << r.err;
    EXPECT_EQ(r.out, dd22) << args[0];
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(factor({"CDF42"}).out, golden("cdf42.txt"));
}

TEST(FactorCli, LiteralPathAndThreadsWriteTheSameReport) {
  EXPECT_EQ(factor({"DD22", "--literal"}).out, golden("dd22.txt"));
  const std::string streamed = factor({"db4", "--threads", "1"}).out;
  EXPECT_EQ(factor({"db4", "--literal"}).out, streamed);
  EXPECT_EQ(factor({"db4", "--threads", "6"}).out, streamed);
  EXPECT_EQ(factor({"db5", "--format", "summary", "--threads", "1"}).out,
            factor({"db5", "--format", "summary", "--threads", "6"}).out);
}

// A pair whose subtrees fill several chunks each and whose numbers cross
// 10000: the parallel report, sent to a file, is the one-thread report.
TEST(FactorCli, ParallelReportToAFileIsTheOneThreadReport) {
  for (const char *format : {"text", "json"}) {
    SCOPED_TRACE(format);
    const std::string one = temp_path("db7-one"), many = temp_path("db7-many");
    ASSERT_EQ(factor({"db7", "--format", format, "--threads", "1", "-o", one}).status, 0);
    for (const char *threads : {"3", "15"}) {
      ASSERT_EQ(factor({"db7", "--format", format, "--threads", threads, "-o", many}).status, 0);
      EXPECT_TRUE(read_file(one) == read_file(many)) << threads << " threads";
    }
  }
}

TEST(FactorCli, PairFromStandardInput) {
  const std::string input = temp_path("stdin.txt");
  std::ofstream(input) << "h: -1/8,1/4,3/4,1/4,-1/8@-2\ng: 1/4,-1/2,1/4@-2\n";
  const std::string out = temp_path("stdin.out");
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open(input.c_str(), O_RDONLY);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(o, 1);
    execl(PROGRAM.c_str(), PROGRAM.c_str(), "--file", "-", static_cast<char *>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(out), golden("dd22.txt"));
}

TEST(FactorCli, OutputFileGetsTheReportAndNothingElse) {
  const std::string path = temp_path("report.txt");
  RunResult r = factor({"DD22", "-o", path});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_file(path), golden("dd22.txt"));
}

TEST(FactorCli, JsonDocumentRebuildsTheMatrix) {
  RunResult r = factor({"db3", "--format", "json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json doc = nlohmann::json::parse(r.out);
  morvaxin::FilterPair pair = morvaxin::named_pair("db3");
  std::vector<morvaxin::Term> h;
  for (const auto &t : doc["h"]) h.emplace_back(t[0].get<int>(), t[1].get<double>());
  EXPECT_EQ(h, pair.h.terms());  // coefficients read back to the same doubles
  EXPECT_TRUE(doc["complete"].get<bool>());
  const auto &all = doc["factorizations"];
  ASSERT_EQ(all.size(), 85u);
  // remaining x steps[0] x steps[1] x ... is M, in plain arithmetic.
  auto poly_of = [](const nlohmann::json &p) {
    std::vector<morvaxin::Term> terms;
    for (const auto &t : p) terms.emplace_back(t[0].get<int>(), t[1].get<double>());
    return make_poly(Terms(terms.begin(), terms.end()));
  };
  auto matrix_of = [&](const nlohmann::json &m) {
    return polyphase_matrix{{poly_of(m[0][0]), poly_of(m[0][1])}, {poly_of(m[1][0]), poly_of(m[1][1])}};
  };
  morvaxin::Matrix M = pair.polyphase();
  for (std::size_t k = 0; k < all.size(); ++k) {
    EXPECT_EQ(all[k]["number"].get<std::size_t>(), k + 1);
    // Rebuild the entry as a chain through lift: deepest node first, root last.
    std::vector<factor_list> nodes(all[k]["steps"].size() + 1);
    nodes[0].P = matrix_of(all[k]["remaining"]);
    for (std::size_t s = 0; s < all[k]["steps"].size(); ++s) {
      const auto &step = all[k]["steps"][s];
      nodes[s].F = matrix_of(step["matrix"]);
      nodes[s].lift = &nodes[s + 1];
      EXPECT_EQ(step["kind"], nodes[s].F.row1.p2 != nullptr ? "upper" : "lower");
    }
    EXPECT_LT(morvaxin::relative_deviation(morvaxin::Factorization(&nodes[0], 1), M.get()), 1e-12) << k + 1;
    for (factor_list &n : nodes) {
      polyphase_matrix_destroy(n.P);
      polyphase_matrix_destroy(n.F);
    }
  }
}

TEST(FactorCli, SummaryCountsAndHistogram) {
  RunResult r = factor({"DD22", "--format", "summary"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("*** determinant = [-0.500000]\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("*** factorizations: 20\n*** by number of lifting steps:\n0: 1\n1: 5\n2: 8\n3: 6\n"),
            std::string::npos)
      << r.out;
  RunResult capped = factor({"DD22", "--format", "summary", "--max-steps", "1"});
  EXPECT_NE(capped.out.find("*** factorizations: 6\n"), std::string::npos) << capped.out;
}

TEST(FactorCli, LimitAndMaxSteps) {
  RunResult r = factor({"DD22", "--limit", "5"});
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("incomplete"), std::string::npos);
  EXPECT_NE(r.out.find("*** 5:\n"), std::string::npos);
  EXPECT_EQ(r.out.find("*** 6:\n"), std::string::npos);
  EXPECT_EQ(r.out.find("*** Done."), std::string::npos);
  EXPECT_EQ(golden("dd22.txt").rfind(r.out, 0), 0u) << "a cut report is a prefix of the whole one";

  RunResult all = factor({"DD22", "--limit", "20"});
  EXPECT_EQ(all.status, 0);
  EXPECT_EQ(all.out, golden("dd22.txt"));

  RunResult json = factor({"DD22", "--format", "json", "--limit", "2"});
  EXPECT_EQ(json.status, 3);
  const nlohmann::json doc = nlohmann::json::parse(json.out);
  EXPECT_EQ(doc["factorizations"].size(), 2u);
  EXPECT_FALSE(doc["complete"].get<bool>());

  RunResult none = factor({"DD22", "--format", "json", "--limit", "0"});
  EXPECT_EQ(none.status, 3);
  const nlohmann::json empty = nlohmann::json::parse(none.out);
  EXPECT_EQ(empty["factorizations"].size(), 0u);
  EXPECT_EQ(empty["determinant"], nlohmann::json::parse("[[0, -0.5]]"));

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
  std::smatch suggestion;
  ASSERT_TRUE(std::regex_search(shifted.err, suggestion, std::regex("add --shift-g (-?[0-9]+)"))) << shifted.err;
  RunResult followed = factor({"--h", "-0.125,0.25,0.75,0.25,-0.125@-2", "--g", "0.25,-0.5,0.25@-1", "--shift-g",
                               suggestion[1].str()});
  EXPECT_EQ(followed.status, 0) << followed.err;
  RunResult mended = factor({"--h", "-0.125,0.25,0.75,0.25,-0.125@-2", "--g", "0.25,-0.5,0.25@-1", "--shift-g", "-1"});
  EXPECT_EQ(mended.status, 0);
  EXPECT_EQ(mended.out, golden("dd22.txt"));

  RunResult hopeless = factor({"--h", "1,1", "--g", "1,1"});
  EXPECT_EQ(hopeless.status, 4);
  EXPECT_NE(hopeless.err.find("no shift of g"), std::string::npos);
  RunResult anyway = factor({"--h", "1,1", "--g", "1,1", "--no-pr-check"});
  EXPECT_EQ(anyway.status, 0);
  EXPECT_NE(anyway.out.find("*** Done."), std::string::npos);
}

TEST(FactorCli, VerifySaysHowManyReproduce) {
  RunResult r = factor({"db4", "--verify"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(std::regex_search(r.err, std::regex("verify: 297 of 297 factorizations reproduce"))) << r.err;
  RunResult strict = factor({"db4", "--verify", "--verify-tol", "1e-300"});
  EXPECT_EQ(strict.status, 5) << strict.err;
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
    close(fds[0]);
    dup2(fds[1], 1);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(e, 2);
    execl(PROGRAM.c_str(), PROGRAM.c_str(), "db8", static_cast<char *>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  char head[100];
  ASSERT_GT(read(fds[0], head, sizeof head), 0);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  const bool quiet_end = (WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) ||
                         (WIFEXITED(status) && WEXITSTATUS(status) == 141);
  EXPECT_TRUE(quiet_end) << status;
  EXPECT_EQ(read_file(err), "");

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
    const int out = open("/dev/null", O_WRONLY);
    dup2(out, 1);
    std::vector<char *> argv{const_cast<char *>(PROGRAM.c_str())};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(PROGRAM.c_str(), argv.data());
    _exit(127);
  }
  std::string shown;
  char chunk[4096];
  for (ssize_t n; (n = read(terminal, chunk, sizeof chunk)) > 0;) shown.append(chunk, static_cast<std::size_t>(n));
  close(terminal);
  waitpid(pid, nullptr, 0);
  return shown;
}

TEST(FactorCli, ProgressLineOnATerminalOnly) {
  const std::string shown = terminal_output({"db9", "--threads", "1"});
  EXPECT_TRUE(std::regex_search(shown, std::regex("morvaxin-factor: [0-9]+ factorizations \\([0-9]+/s\\)"))) << shown;
  EXPECT_EQ(terminal_output({"db9", "--threads", "1", "--quiet"}), "");
  EXPECT_EQ(factor({"db9", "--threads", "1", "-o", "/dev/null"}).err, "");
}

}  // namespace
