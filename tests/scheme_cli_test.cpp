// morvaxin-factor's scheme view and JSON lines, run as a user runs them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "morvaxin/catalogue.hpp"
#include "morvaxin/scheme_file.hpp"
#include "morvaxin/schemes.hpp"
#include "test_util.h"

namespace {

const std::string PROGRAM = MORVAXIN_FACTOR_BINARY;

RunResult factor(const std::vector<std::string> &args) { return run_program(PROGRAM, args); }

std::vector<nlohmann::json> lines_of(const std::string &text) {
  std::vector<nlohmann::json> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
  return out;
}

TEST(SchemeCli, TableOfTheFiveThreePair) {
  const RunResult r = factor({"cdf53", "--format", "scheme", "--all", "-q"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("*** 20 factorizations, 20 schemes formed, 11 distinct; 11 written, 11 of them complete\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("*** scheme 1 (complete), from factorizations 1, 3, 4, 5, 6, 8, 14, 20:\n"
                       "  step  kind     polynomial\n"
                       "     1  predict  -1/2 z^(-1) - 1/2\n"
                       "     2  update   1/4 + 1/4 z\n"
                       "  K1 = 1, low delay 0\n"
                       "  K2 = -1/2, high delay 0\n"
                       "  steps 2, taps 5, max-coeff 0.5, symmetric yes, condition 8.58918, noise 1.375, growth (bits) 1\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - 11), "\n*** Done.\n");
  EXPECT_EQ(r.err, "");
}

TEST(SchemeCli, JsonLinesPerFactorizationAreTheJsonReportsEntries) {
  const RunResult lines = factor({"cdf53", "--format", "jsonl"});
  const RunResult whole = factor({"cdf53", "--format", "json"});
  ASSERT_EQ(lines.status, 0) << lines.err;
  const std::vector<nlohmann::json> entries = lines_of(lines.out);
  const nlohmann::json report = nlohmann::json::parse(whole.out);
  ASSERT_EQ(entries.size(), report["factorizations"].size());
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const nlohmann::json &line = entries[k], &entry = report["factorizations"][k];
    EXPECT_EQ(line["number"], k + 1);
    EXPECT_EQ(line["remaining"], entry["remaining"]);
    ASSERT_EQ(line["steps"].size(), entry["steps"].size());
    for (std::size_t j = 0; j < line["steps"].size(); ++j) {
      const nlohmann::json &step = line["steps"][j];
      EXPECT_EQ(step["kind"], entry["steps"][j]["kind"]);
      // The step's matrix holds the polynomial in (0,1) or (1,0).
      const nlohmann::json &poly = entry["steps"][j]["matrix"][step["kind"] == "upper" ? 0 : 1][step["kind"] == "upper" ? 1 : 0];
      ASSERT_EQ(step["taps"].size(), poly.size());  // no inner zeros in these steps
      EXPECT_EQ(step["first"], poly[0][0]);
      for (std::size_t t = 0; t < poly.size(); ++t) EXPECT_EQ(step["taps"][t], poly[t][1]);
    }
  }
  // Exact fractions are strings.
  EXPECT_TRUE(entries[0]["remaining"][0][0][0][1].is_string());
}

TEST(SchemeCli, JsonLinesPerScheme) {
  const RunResult r = factor({"cdf53", "--format", "jsonl", "--schemes", "--all", "-q"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<nlohmann::json> schemes = lines_of(r.out);
  ASSERT_EQ(schemes.size(), 11u);
  const nlohmann::json expected = nlohmann::json::parse(R"({"scheme": 1, "from": [1, 3, 4, 5, 6, 8, 14, 20],
    "complete": true, "numerics": "exact",
    "steps": [{"kind": "predict", "first": -1, "taps": ["-1/2", "-1/2"]},
              {"kind": "update", "first": 0, "taps": ["1/4", "1/4"]}],
    "k1": "1", "k2": "-1/2", "delay": [0, 0], "bound": 0})");
  nlohmann::json first = schemes[0];
  const nlohmann::json measures = first["measures"];
  first.erase("measures");
  EXPECT_EQ(first, expected);
  EXPECT_EQ(measures["steps"], 2);
  EXPECT_EQ(measures["taps"], 5);
  EXPECT_EQ(measures["symmetric"], true);
  EXPECT_EQ(measures["noise"], 1.375);
  EXPECT_EQ(measures["growth"], 1.0);
  for (std::size_t k = 0; k < schemes.size(); ++k) EXPECT_EQ(schemes[k]["scheme"], k + 1);
  // The certified numerics write the nearest doubles as numbers.
  const RunResult nine = factor({"cdf97", "--format", "jsonl", "--best", "2", "-q"});
  ASSERT_EQ(nine.status, 0) << nine.err;
  const std::vector<nlohmann::json> best = lines_of(nine.out);
  ASSERT_EQ(best.size(), 2u);
  EXPECT_EQ(best[0]["numerics"], "certified");
  EXPECT_TRUE(best[0]["steps"][0]["taps"][0].is_number());
  // A pruning run names its factorizations by their paths.
  EXPECT_TRUE(best[0]["from"][0].is_string());
}

TEST(SchemeCli, BestAndSortChooseAndPruningChangesNothingButNames) {
  const RunResult pruned = factor({"db6", "--format", "jsonl", "--best", "4", "--sort", "condition,steps", "-q"});
  const RunResult full = factor({"db6", "--format", "jsonl", "--best", "4", "--sort", "condition,steps", "--no-prune", "-q"});
  ASSERT_EQ(pruned.status, 0) << pruned.err;
  ASSERT_EQ(full.status, 0) << full.err;
  std::vector<nlohmann::json> a = lines_of(pruned.out), b = lines_of(full.out);
  ASSERT_EQ(a.size(), 4u);
  ASSERT_EQ(b.size(), 4u);
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(a[k]["from"].size(), b[k]["from"].size());
    EXPECT_TRUE(b[k]["from"][0].is_number());
    a[k].erase("from");
    b[k].erase("from");
    EXPECT_EQ(a[k], b[k]);
    if (k > 0) {
      EXPECT_LE(a[k - 1]["measures"]["condition"], a[k]["measures"]["condition"]);
    }
  }
}

// PyWavelets' 9/7 taps, perfect-reconstruction within a declared 1e-12:
// with and without pruning the best two are the same schemes and the run
// ends with the same status, 6, saying which schemes it left out; the
// message of a report says only what happened.
TEST(SchemeCli, WhatIsLeftOutIsSaidAlikeWithPruningAndWithout) {
  const std::vector<std::string> pair = {
      "--h", "0.03782845550726404,-0.023849465019556843,-0.11062440441843718,0.37740285561283066,0.8526986790088938,"
             "0.37740285561283066,-0.11062440441843718,-0.023849465019556843,0.03782845550726404@-4",
      "--g", "-0.06453888262869706,0.04068941760916406,0.41809227322161724,-0.7884856164055829,0.41809227322161724,"
             "0.04068941760916406,-0.06453888262869706@-4",
      "--input-tol", "1e-12"};
  std::vector<std::string> best = pair;
  best.insert(best.end(), {"--format", "jsonl", "--best", "2", "--quiet"});
  std::vector<std::string> unpruned = best;
  unpruned.push_back("--no-prune");
  const RunResult a = factor(best), b = factor(unpruned);
  EXPECT_EQ(a.status, 6) << a.err;
  EXPECT_EQ(b.status, 6) << b.err;
  EXPECT_EQ(a.out, b.out);  // sources named by path both ways: the factorizations fail their own checks
  EXPECT_EQ(a.err, b.err);
  EXPECT_TRUE(contains_match(a.err, "[0-9]+ schemes that could rank among the best 2 were left out because their "
                                    "written coefficients could not be shown to multiply back within 1e-12"))
      << a.err;
  EXPECT_EQ(a.err.find("matrices"), std::string::npos) << a.err;
  std::vector<std::string> summary = pair;
  summary.insert(summary.end(), {"--format", "summary", "--quiet"});
  const RunResult s = factor(summary);
  EXPECT_EQ(s.status, 6);
  EXPECT_TRUE(contains_match(s.err, "[0-9]+ factorizations were left out because their written coefficients")) << s.err;
  EXPECT_EQ(s.err.find("matrices"), std::string::npos) << s.err;
}

// db5 at 64 bits: some schemes fail their check. The table's head counts
// them as it counts the work done, and a pruned search's work depends on what
// it skipped (on threads, on timing too), so the pruned table says so; the
// full search's count is the catalogue's own and needs no such word.
TEST(SchemeCli, FailedSchemesInAPrunedTableAreCountedAsWorkDone) {
  const std::vector<std::string> args = {"db5", "--numerics", "certified", "--precision", "64", "--format",
                                         "scheme", "--best", "10", "--threads", "1", "-q"};
  std::vector<std::string> unpruned = args;
  unpruned.push_back("--no-prune");
  const RunResult pruned = factor(args), full = factor(unpruned);
  ASSERT_EQ(pruned.status, 0) << pruned.err;
  ASSERT_EQ(full.status, 0) << full.err;
  EXPECT_TRUE(contains_match(pruned.out, "\\*\\*\\* not written: [0-9]+ schemes whose written coefficients could "
                                         "not be shown to multiply back to the polyphase matrix; like the counts "
                                         "above, a count of the work done, which depends on what the pruning skipped"))
      << pruned.out;
  EXPECT_NE(full.out.find("*** not written: 25 schemes whose written coefficients could not be shown to multiply back "
                          "to the polyphase matrix\n"),
            std::string::npos)
      << full.out;
}

TEST(SchemeCli, ThreadsWriteTheSameSchemes) {
  const RunResult one = factor({"db5", "--format", "scheme", "--all", "--threads", "1", "-q"});
  const RunResult many = factor({"db5", "--format", "scheme", "--all", "--threads", "5", "-q"});
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out, many.out);
}

TEST(SchemeCli, SchemeOptionsNeedTheSchemeView) {
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const std::vector<Case> cases = {
      {{"cdf53", "--best", "3"}, "add --format scheme"},
      {{"cdf53", "--format", "json", "--sort", "steps"}, "add --format scheme"},
      {{"cdf53", "--format", "scheme", "--sort", "speed"}, "no key is named \"speed\"; the keys are steps, taps"},
      {{"cdf53", "--format", "scheme", "--sort", "steps,steps"}, "\"steps\" is given twice"},
      {{"cdf53", "--format", "scheme", "--best", "0"}, "--best is a whole number from 1"},
      {{"cdf53", "--format", "scheme", "--best", "-3"}, "\"-3\" is not a whole number"},
  };
  for (const Case &c : cases) {
    const RunResult r = factor(c.args);
    EXPECT_EQ(r.status, 2) << c.args.back();
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_LT(r.err.size(), 300u) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

TEST(SchemeCli, SummaryOnStandardErrorSaysWhatWasPruned) {
  const RunResult r = factor({"db10", "--format", "scheme", "--best", "3", "-o", "/dev/null"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("3 written (3 complete); pruning left out the subtrees below"), std::string::npos) << r.err;
  // A tree too small to prune says so rather than counting zero nodes.
  const RunResult small = factor({"cdf53", "--format", "scheme", "--best", "3", "-o", "/dev/null"});
  ASSERT_EQ(small.status, 0) << small.err;
  EXPECT_NE(small.err.find("3 written (3 complete); pruning could skip no subtree"), std::string::npos) << small.err;
}

}  // namespace

namespace {

// The JSON lines of the scheme view are morvaxin::scheme_json of the schemes
// the library hands out, and a certified coefficient is a number unless it
// needs more digits than a double holds: bior5.5 has schemes whose steps mix
// extra-digit coefficients with exact zeros, which are the number 0.
TEST(SchemeCli, JsonLinesAreTheLibrarysSchemeJson) {
  const RunResult r = factor({"bior5.5", "--format", "jsonl", "--schemes", "--all", "-q"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> want;
  morvaxin::find_schemes(morvaxin::named_pair("bior5.5"), {}, {}, [&](const morvaxin::Scheme &s) {
    want.push_back(morvaxin::scheme_json(s, morvaxin::Numerics::certified) + "\n");
  });
  std::string joined;
  for (const std::string &line : want) joined += line;
  EXPECT_EQ(r.out, joined);
  EXPECT_EQ(r.out.find("\"0\""), std::string::npos);
  bool mixed = false;
  for (const nlohmann::json &line : lines_of(r.out))
    for (const nlohmann::json &step : line["steps"]) {
      bool digits = false, zero = false;
      for (const nlohmann::json &tap : step["taps"]) {
        digits = digits || tap.is_string();
        zero = zero || (tap.is_number() && tap.get<double>() == 0);
      }
      mixed = mixed || (digits && zero);
    }
  EXPECT_TRUE(mixed) << "no step of bior5.5 mixes extra digits and zeros any more: choose another pair";
}

}  // namespace
