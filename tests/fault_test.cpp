// Exhausted memory on every path, SQLite-style: a whole run is repeated with
// its 1st, 2nd, 3rd, ... allocation failing, until every allocation has
// failed once. Each run must end either with the complete output, or with
// status 1, one message, and an output that cannot pass for complete.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "engine/memory.hpp"
#include "morvaxin/catalogue.hpp"
#include "morvaxin/factorize.hpp"
#include "morvaxin/scheme_file.hpp"
#include "morvaxin/schemes.hpp"
#include "morvaxin/report.hpp"
#include "test_util.h"

namespace {

struct Variant {
  const char *name;
  std::vector<std::string> args;
  const char *complete;  // what a complete report ends with
};

// Names a case by its command line in test listings.
void PrintTo(const Variant &v, std::ostream *os) {
  *os << "morvaxin-factor";
  for (const std::string &arg : v.args) *os << ' ' << arg;
}

// Allocations of the run, as the fault build counts them (with threads, the
// count varies a little from run to run).
long allocations(const std::string &program, const std::vector<std::string> &args) {
  const RunResult r = run_program(program, args, "", {{"MORVAXIN_COUNT_ALLOCATIONS", "1"}});
  const std::optional<std::string> n = first_group(r.err, "allocations: ([0-9]+)");
  return n ? std::stol(*n) : -1;
}

bool ends_with(const std::string &text, const std::string &end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

class FactorAllocationFailure : public ::testing::TestWithParam<Variant> {};

TEST_P(FactorAllocationFailure, EveryRunEndsCompleteOrWithOneMessage) {
#ifdef MORVAXIN_SANITIZED
  GTEST_SKIP() << "the loop runs in the plain build";
#endif
  const Variant &v = GetParam();
  const std::string program = MORVAXIN_FACTOR_FAULT_BINARY, report = temp_path(std::string("fault-") + v.name);
  std::vector<std::string> args = v.args;
  args.insert(args.end(), {"-q", "-o", report});
  const long total = allocations(program, args);
  // Each run forked from one process started once (cheaper than a fresh start).
  FaultRuns runs(program, args);
  ASSERT_GT(total, 100) << "the fault build counts no allocations";
  long failed = 0;
  for (long n = 1; n <= total + 1; ++n) {
    ::unlink(report.c_str());
    const RunResult r = runs.run(n);
    struct stat st {};
    const bool written = ::stat(report.c_str(), &st) == 0;
    if (r.status == 0) {
      ASSERT_TRUE(written && ends_with(read_file(report), v.complete)) << "allocation " << n;
      continue;
    }
    ++failed;
    ASSERT_EQ(r.status, 1) << "allocation " << n << ": " << r.err;
    ASSERT_TRUE(matches(r.err, "morvaxin-factor: [^\n]*\n")) << "allocation " << n << ": " << r.err;
    // No report is put in place, and no temporary file is left beside it.
    ASSERT_FALSE(written) << "allocation " << n;
  }
  EXPECT_GT(failed, total / 2) << "most injected failures end the run";
  const std::string dir = report.substr(0, report.rfind('/'));
  EXPECT_EQ(run_program("/bin/sh", {"-c", "ls " + dir + " | grep -c tmp- || true"}).out, "0\n");
}

INSTANTIATE_TEST_SUITE_P(
    Paths, FactorAllocationFailure,
    ::testing::Values(Variant{"text", {"DD22", "--threads", "1"}, "*** Done.\n"},
                      Variant{"text-threads", {"DD22", "--threads", "4"}, "*** Done.\n"},
                      Variant{"json", {"DD22", "--format", "json", "--threads", "1"}, "\"undecided\": 0}\n"},
                      Variant{"json-threads", {"DD22", "--format", "json", "--threads", "4"}, "\"undecided\": 0}\n"},
                      Variant{"summary", {"DD22", "--format", "summary", "--threads", "1"}, "3: 6\n"},
                      Variant{"summary-threads", {"DD22", "--format", "summary", "--threads", "4"}, "3: 6\n"},
                      Variant{"certified", {"haar", "--threads", "2"}, "*** Done.\n"},
                      Variant{"legacy", {"DD22", "--numerics", "legacy", "--threads", "3"}, "*** Done.\n"}),
    [](const auto &variant) {
      std::string name = variant.param.name;
      name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
      return name;
    });

// A report to standard output (here a file the test reads) that runs out of
// memory part-way says that what was written is incomplete; one that runs
// out before writing says that nothing was. Allocations sampled across the
// run: every one would repeat the loops above.
TEST(FactorAllocationFailure, StandardOutputCutShortSaysSo) {
#ifdef MORVAXIN_SANITIZED
  GTEST_SKIP() << "the loop runs in the plain build";
#endif
  const std::string program = MORVAXIN_FACTOR_FAULT_BINARY, out = temp_path("fault-stdout.txt");
  const std::vector<std::string> args = {"db4", "--format", "json", "--threads", "2", "-q"};
  const long total = allocations(program, args);
  // Each run forked from one process started once (cheaper than a fresh start).
  FaultRuns runs(program, args);
  ASSERT_GT(total, 1000);
  int cut = 0, nothing = 0;
  for (long n = 1; n <= total; n += std::max(1L, total / 80)) {
    std::fclose(std::fopen(out.c_str(), "w"));
    const RunResult r = runs.run(n, out);
    if (r.status == 0) continue;
    ASSERT_EQ(r.status, 1) << "allocation " << n << ": " << r.err;
    const std::string written = read_file(out);
    if (written.empty()) {
      ++nothing;
      EXPECT_TRUE(matches(r.err, "morvaxin-factor: out of memory; nothing was written[^\n]*\n")) << n << ": " << r.err;
    } else {
      ++cut;
      EXPECT_TRUE(matches(r.err, "morvaxin-factor: out of memory after " + std::to_string(written.size()) +
                                     " bytes were written to standard output, which is incomplete[^\n]*\n"))
          << n << ": " << r.err;
    }
  }
  EXPECT_GT(cut, 0);
  EXPECT_GT(nothing, 0);
}

// morvaxin-transform, every allocation of a run failing in turn from the
// first of main (the option parser's among them): the scheme from a name,
// from a file, generated C, an image. Each run ends with the complete output,
// or with status 1, one message and no output.
struct TransformVariant {
  const char *name;
  std::vector<std::string> args;  // SCHEME, SIGNAL and IMAGE stand for the fixtures
};

void PrintTo(const TransformVariant &v, std::ostream *os) {
  *os << "morvaxin-transform";
  for (const std::string &arg : v.args) *os << ' ' << arg;
}

class TransformAllocationFailure : public ::testing::TestWithParam<TransformVariant> {};

TEST_P(TransformAllocationFailure, EveryRunEndsCompleteOrWithOneMessage) {
#ifdef MORVAXIN_SANITIZED
  GTEST_SKIP() << "the loop runs in the plain build";
#endif
  const std::string program = MORVAXIN_TRANSFORM_FAULT_BINARY, name = GetParam().name;
  const std::string scheme = temp_path("fault-scheme.json"), signal = temp_path("fault-signal.txt"),
                    image = temp_path("fault-image.pgm"), raw = temp_path("fault-samples.int16"),
                    out = temp_path("fault-transform-" + name);
  {
    std::FILE *f = std::fopen(scheme.c_str(), "w");
    std::fputs(R"({"steps": [{"kind": "predict", "first": -1, "taps": ["-1/2", "-1/2"]}, )"
               R"({"kind": "update", "first": 0, "taps": ["1/4", "1/4"]}], "k1": 1, "k2": "-1/2"})" "\n", f);
    std::fclose(f);
    f = std::fopen(signal.c_str(), "w");
    for (int k = 0; k < 64; ++k) std::fprintf(f, "%d\n", (k * 37) % 101 - 50);
    std::fclose(f);
    f = std::fopen(image.c_str(), "wb");
    std::fputs("P5\n16 12\n255\n", f);
    for (int k = 0; k < 16 * 12; ++k) std::fputc((k * 53) % 256, f);
    std::fclose(f);
    // int16 samples, little-endian.
    f = std::fopen(raw.c_str(), "wb");
    for (int k = 0; k < 64; ++k) {
      const int v = (k * 37) % 101 - 50;
      std::fputc(v & 0xff, f);
      std::fputc((v >> 8) & 0xff, f);
    }
    std::fclose(f);
  }
  std::vector<std::string> args;
  for (const std::string &arg : GetParam().args)
    args.push_back(arg == "SCHEME" ? scheme : arg == "SIGNAL" ? signal : arg == "IMAGE" ? image : arg == "RAW" ? raw : arg);
  args.insert(args.end(), {"-o", out});
  ::unlink(out.c_str());
  const RunResult whole = run_program(program, args);
  ASSERT_EQ(whole.status, 0) << whole.err;
  const std::string complete = read_file(out);
  ASSERT_FALSE(complete.empty());
  const long total = allocations(program, args);
  // Each run forked from one process started once (cheaper than a fresh start).
  FaultRuns runs(program, args);
  ASSERT_GT(total, 100) << "the fault build counts no allocations";
  long failed = 0;
  for (long n = 1; n <= total + 1; ++n) {
    ::unlink(out.c_str());
    const RunResult r = runs.run(n);
    struct stat st {};
    const bool written = ::stat(out.c_str(), &st) == 0;
    if (r.status == 0) {
      ASSERT_TRUE(written && read_file(out) == complete) << "allocation " << n;
      continue;
    }
    ++failed;
    ASSERT_EQ(r.status, 1) << "allocation " << n << ": " << r.err;
    ASSERT_TRUE(matches(r.err, "morvaxin-transform: [^\n]*\n")) << "allocation " << n << ": " << r.err;
    ASSERT_FALSE(written) << "allocation " << n;
  }
  EXPECT_GT(failed, total / 2) << "most injected failures end the run";
  const std::string dir = out.substr(0, out.rfind('/'));
  EXPECT_EQ(run_program("/bin/sh", {"-c", "ls " + dir + " | grep -c tmp- || true"}).out, "0\n");
}

INSTANTIATE_TEST_SUITE_P(
    Paths, TransformAllocationFailure,
    ::testing::Values(TransformVariant{"named", {"cdf53", "--forward", "--levels", "2", "-i", "SIGNAL"}},
                      TransformVariant{"file", {"--scheme-file", "SCHEME", "--inverse", "--integer", "-i", "SIGNAL"}},
                      TransformVariant{"emit", {"--scheme-file", "SCHEME", "--emit", "c"}},
                      TransformVariant{"image", {"--scheme-file", "SCHEME", "--forward", "--integer", "--image",
                                                 "--levels", "2", "-i", "IMAGE", "--out-format", "text"}},
                      // Raw samples in, .npy coefficients out (written through a mapping of the file).
                      TransformVariant{"array", {"cdf53", "--forward", "--integer", "--dtype", "int16", "-i", "RAW",
                                                 "--out-format", "npy"}}),
    [](const auto &variant) { return std::string(variant.param.name); });

TEST(MorvaxinAllocationFailure, EveryRunEndsCompleteOrWithTheFatalLine) {
#ifdef MORVAXIN_SANITIZED
  GTEST_SKIP() << "the loop runs in the plain build";
#endif
  const std::string program = MORVAXIN_FAULT_BINARY, report = temp_path("fault-morvaxin.txt");
  for (long n = 1;; ++n) {
    const RunResult r = run_program(program, {report}, "", {{"MORVAXIN_FAIL_ALLOCATION", std::to_string(n)}});
    const std::string text = read_file(report);
    if (r.status == 0) {
      EXPECT_TRUE(ends_with(text, "*** Done.\n"));
      EXPECT_GT(n, 100);
      break;
    }
    ASSERT_EQ(r.status, 1) << n;
    ASSERT_TRUE(contains_match(text, "\\(\\) : Exiting due to error 1\\.\n$")) << n;
    ASSERT_EQ(text.find("*** Done."), std::string::npos) << n;
    ASSERT_LT(n, 100000);
  }
}

// The library in this process: every allocation of a report fails in turn;
// each call ends with the report or with std::bad_alloc, and (under the
// sanitizers) nothing leaks.
TEST(LibraryAllocationFailure, EveryCallEndsWithTheReportOrBadAlloc) {
#ifndef MORVAXIN_SANITIZED
  const char *const pairs[] = {"DD22", "haar"};
#else
  const char *const pairs[] = {"DD22"};
#endif
  for (const char *name : pairs)
    for (unsigned threads : {1u, 3u}) {
      SCOPED_TRACE(std::string(name) + " " + std::to_string(threads));
      const morvaxin::Pair pair = morvaxin::named_pair(name);
      morvaxin::Options options;
      options.threads = threads;
      morvaxin::StringSink whole;
      morvaxin::engine::fail_allocation(-1);
      morvaxin::write_report(pair, options, morvaxin::ReportFormat::text, whole);
      const long total = morvaxin::engine::allocations_counted();
      morvaxin::engine::fail_allocation(0);
      long thrown = 0;
      for (long n = 1; n <= total; ++n) {
        morvaxin::engine::fail_allocation(n);
        morvaxin::StringSink out;
        try {
          morvaxin::write_report(pair, options, morvaxin::ReportFormat::text, out);
          EXPECT_EQ(out.text, whole.text) << n;
        } catch (const std::bad_alloc &) {
          ++thrown;
        }
        morvaxin::engine::fail_allocation(0);
      }
      EXPECT_GT(thrown, 0);
    }
}

// The scheme view's entry points in this process, every allocation failing
// in turn: each call ends with its result or with std::bad_alloc, and none
// returns with a shortage its arithmetic libraries survived on the reserve
// still unreported (the next search would throw it instead).
TEST(LibraryAllocationFailure, SchemeCallsReportEveryShortage) {
  const morvaxin::Pair pair = morvaxin::named_pair("DD22");
  morvaxin::Options options;
  options.threads = 1;
  const auto calls = std::vector<std::pair<const char *, std::function<std::string()>>>{
      {"find_schemes",
       [&] {
         std::string got;
         morvaxin::find_schemes(pair, options, {}, [&](const morvaxin::Scheme &s) { got += morvaxin::scheme_json(s, morvaxin::Numerics::exact) + "\n"; });
         return got;
       }},
      {"write_scheme_report",
       [&] {
         morvaxin::StringSink out;
         morvaxin::write_scheme_report(pair, options, {}, morvaxin::SchemeFormat::table, out);
         return out.text;
       }},
      {"chosen_scheme", [&] { return morvaxin::scheme_json(morvaxin::chosen_scheme(pair, options, {}), morvaxin::Numerics::exact); }},
  };
  for (const auto &[name, call] : calls) {
    SCOPED_TRACE(name);
    morvaxin::engine::fail_allocation(-1);
    const std::string whole = call();
    const long total = morvaxin::engine::allocations_counted();
    morvaxin::engine::fail_allocation(0);
    long thrown = 0;
    for (long n = 1; n <= total; ++n) {
      morvaxin::engine::fail_allocation(n);
      try {
        EXPECT_EQ(call(), whole) << n;
        morvaxin::engine::fail_allocation(0);
        EXPECT_NO_THROW(morvaxin::engine::check_memory()) << "allocation " << n << " failed unreported";
      } catch (const std::bad_alloc &) {
        ++thrown;
      }
      morvaxin::engine::fail_allocation(0);
    }
    EXPECT_GT(thrown, 0);
  }
}

}  // namespace
