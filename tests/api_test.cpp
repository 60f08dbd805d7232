/*
 * Checks the C++ interface from text input to finished report, mostly by reaching one result along
 * two routes and demanding agreement. Parsed term lists and pair files are compared with known
 * terms or catalogue pairs, and their refusals must arrive as InputError with a given wording.
 * Catalogue pairs then feed the search, whose streamed results serve as the reference for the
 * counting function, and the reports, whose captured text must not depend on the thread count. Raw
 * zpoly lists appear beside the owning wrappers, so the tests also fix who frees what.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <set>
#include <sstream>

#include "morvaxin.h"
#include "factor.h"
#include "morvaxin.hpp"
#include "render.hpp"
#include "test_util.h"

namespace {

using morvaxin::InputError;
using morvaxin::Term;

// A list is either power:coefficient items in any order or bare coefficients whose powers count up
// from 0, or from the number after '@'. The result is ascending and drops what counts as zero: "0,
// 1, 0@-1" covers powers -1 to 1 but keeps only the 1 at power 0, and in "1e-9, 2" the first
// coefficient lies below the 1e-7 tolerance. Hexadecimal floats work too: 0x1p-3 is 0.125.
TEST(ParseTerms, AcceptedForms) {
  const struct {
    const char *text;
    std::vector<Term> terms;
  } cases[] = {
      {"-2:-0.125,-1:0.25,0:0.75,1:0.25,2:-0.125", {{-2, -0.125}, {-1, 0.25}, {0, 0.75}, {1, 0.25}, {2, -0.125}}},
      {"2:-1/8, 0:3/4, -2:-1/8", {{-2, -0.125}, {0, 0.75}, {2, -0.125}}},
      {"-0.125,0.25,0.75,0.25,-0.125@-2", {{-2, -0.125}, {-1, 0.25}, {0, 0.75}, {1, 0.25}, {2, -0.125}}},
      {"1, -1", {{0, 1}, {1, -1}}},
      {"0, 1, 0@-1", {{0, 1}}},
      {"1e-9, 2", {{1, 2}}},
      {"0x1p-3@4", {{4, 0.125}}},
  };
  // The coefficients are compared exactly, which works because the fractions used, such as -1/8,
  // have exact binary values.
  for (const auto &c : cases) EXPECT_EQ(morvaxin::parse_terms(c.text, "--h").terms(), c.terms) << c.text;
}

// Terms are numbered from 1 in the messages, and a power implied by '@' is range-checked like a
// written one: in "1,2@10000" the second coefficient lands on 10000 + 1 = 10001. "inf" and "nan"
// are read as numbers and then refused as not finite, while "1e999", too large for a double, is
// refused as no number at all.
TEST(ParseTerms, RefusalsPointAtTheTerm) {
  const struct {
    const char *text, *message;
  } cases[] = {
      {"", "--h: the list of terms is empty"},
      {"  ", "--h: the list of terms is empty"},
      {"0:1,1:2,0:3", "--h: term 3 \"0:3\": the power 0 is given twice"},
      {"0:1,1:nan", "--h: term 2 \"1:nan\": the coefficient must be a finite number"},
      {"1,inf", "--h: term 2 \"inf\": the coefficient must be a finite number"},
      {"1,2x", "--h: term 2 \"2x\": \"2x\" is not a number"},
      {"1,,2", "--h: term 2 \"\": \"\" is not a number"},
      {"0:1,a:2", "--h: term 2 \"a:2\": \"a\" is not a whole number"},
      {"10001:1", "--h: term 1 \"10001:1\": the power 10001 is outside -10000..10000"},
      {"1,2@10000", "--h: term 2 \"2\": its power 10001 is outside"},
      {"1@x", "--h: after '@': \"x\" is not a whole number"},
      {"1/0", "--h: term 1 \"1/0\": the fraction \"1/0\" divides by zero"},
      {"0:1,2", "--h: term 2 \"2\": expected power:coefficient"},
      {"1e999", "--h: term 1 \"1e999\": \"1e999\" is not a number"},
  };
  for (const auto &c : cases) {
    try {
      morvaxin::parse_terms(c.text, "--h");
      // Reached only when the call returns normally, since a refusal jumps to the handler; without
      // this line an accepted bad input would pass unnoticed.
      ADD_FAILURE() << "accepted " << c.text;
    } catch (const InputError &e) {
      // Only the start of the message is compared, up to the length of the expected text, so a
      // table entry may stop early, as the one ending in "is outside" does. A mismatch prints the
      // whole message.
      EXPECT_EQ(std::string(e.what()).substr(0, std::strlen(c.message)), c.message) << e.what();
    }
  }
}

TEST(ReadPair, FileWithCommentsAndErrors) {
  // One file mixes both list forms with a comment line, a blank line and a trailing comment; h
  // starts at power -2 through '@', g names its powers.
  std::istringstream good("# DD22\n\nh: -1/8, 1/4, 3/4, 1/4, -1/8 @ -2   # low-pass\ng: -2:0.25, -1:-0.5, 0:0.25\n");
  morvaxin::FilterPair pair = morvaxin::read_pair(good, "pair.txt");
  morvaxin::FilterPair dd22 = morvaxin::named_pair("DD22");
  EXPECT_TRUE(identical(pair.h.get(), dd22.h.get()));
  EXPECT_TRUE(identical(pair.g.get(), dd22.g.get()));

  // Blank lines count towards the reported line number, so the bad g after an empty line is at
  // f:3. A missing g belongs to no line and is reported with the file name alone.
  const struct {
    const char *text, *message;
  } cases[] = {
      {"h: 1,1\n", "f: no \"g: TERMS\" line"},
      {"h: 1,1\nx: 1\n", "f:2: expected \"h: TERMS\" or \"g: TERMS\""},
      {"h: 1,1\nh: 1\ng: 1\n", "f:2: h is given twice"},
      {"h: 1,1\n\ng: 1,zz\n", "f:3: g: term 2 \"zz\""},
  };
  for (const auto &c : cases) {
    std::istringstream in(c.text);
    try {
      morvaxin::read_pair(in, "f");
      ADD_FAILURE() << "accepted " << c.text;
    } catch (const InputError &e) {
      EXPECT_EQ(std::string(e.what()).substr(0, std::strlen(c.message)), c.message) << e.what();
    }
  }
}

TEST(Catalogue, EveryPairIsPerfectReconstructionAndNamesAreUnique) {
  std::set<std::string> names;
  for (const morvaxin::CatalogueEntry &e : morvaxin::catalogue()) {
    SCOPED_TRACE(e.name);
    // insert reports false in second when the name is already in the set, which is how a duplicate
    // shows up.
    EXPECT_TRUE(names.insert(e.name).second);
    morvaxin::FilterPair pair = morvaxin::named_pair(e.name);
    EXPECT_TRUE(morvaxin::is_perfect_reconstruction(pair)) << morvaxin::determinant(pair).text();
    // An orthogonal low-pass filter in this normalization has coefficients that sum to the square
    // root of 2 and squares that sum to 1; 1e-14 leaves room for rounding in the stored digits and
    // the additions.
    if (std::string(e.family) == "orthogonal") {
      double sum = 0, energy = 0;
      for (double c : e.h) {
        sum += c;
        energy += c * c;
      }
      EXPECT_NEAR(sum, std::sqrt(2.0), 1e-14);
      EXPECT_NEAR(energy, 1.0, 1e-14);
    }
  }
  for (const char *name : {"haar", "db2", "db10", "sym8", "coif3", "bior1.1", "bior3.9", "bior4.4", "rbio2.8",
                           "cdf53", "cdf97", "DD22", "CDF42"})
    EXPECT_EQ(names.count(name), 1u) << name;
  EXPECT_THROW(morvaxin::named_pair("db99"), InputError);
  EXPECT_NO_THROW(morvaxin::named_pair("CDF97"));
}

TEST(Catalogue, Bior22IsDD22TimesRootTwo) {
  morvaxin::FilterPair bior = morvaxin::named_pair("bior2.2"), dd22 = morvaxin::named_pair("DD22");
  for (const auto &[a, b] : {std::pair{bior.h.terms(), dd22.h.terms()}, std::pair{bior.g.terms(), dd22.g.terms()}}) {
    // Stops the test on unequal lengths, because the loop below indexes both lists with the same
    // k.
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t k = 0; k < a.size(); ++k) {
      EXPECT_EQ(a[k].first, b[k].first);
      // The bound is just over 2^-52, about 2.22e-16, the spacing of doubles between 1 and 2. The
      // largest value here, 0.75 times root two or about 1.06, may therefore be off by one unit in
      // the last place.
      EXPECT_NEAR(a[k].second, b[k].second * std::sqrt(2.0), 2.3e-16);
    }
  }
}

TEST(Catalogue, BuiltInPairsAreTheCoreOnes) {
  morvaxin::FilterPair cdf = morvaxin::named_pair("cdf42");
  zpoly_pair core = CDF42();
  EXPECT_TRUE(identical(cdf.h.get(), core.p1));
  EXPECT_TRUE(identical(cdf.g.get(), core.p2));
  // The core function hands back bare lists with no wrapper around them, so they are freed by
  // hand; cdf frees its own.
  zpoly_destroy(core.p1);
  zpoly_destroy(core.p2);
}

TEST(PerfectReconstruction, ShiftOfGThatMendsIt) {
  const morvaxin::FilterPair dd22 = morvaxin::named_pair("DD22");
  // The shift by 0 gives a separate h with the same powers, leaving dd22 intact, while g moves by
  // one power.
  const morvaxin::FilterPair moved{morvaxin::shifted(dd22.h, 0), morvaxin::shifted(dd22.g, 1)};
  EXPECT_FALSE(morvaxin::is_perfect_reconstruction(moved));
  int shift = 0;
  // An assertion, because shift is only worth examining once the search has succeeded.
  ASSERT_TRUE(morvaxin::find_g_shift(moved, 8, shift));
  EXPECT_EQ(std::abs(shift), 1);
  EXPECT_TRUE(morvaxin::is_perfect_reconstruction({morvaxin::shifted(moved.h, 0), morvaxin::shifted(moved.g, shift)}));
  // With h and g both 1 + z, an even shift of g makes the determinant of the even and odd parts
  // vanish and an odd shift leaves it with two terms, so no shift can mend the pair.
  morvaxin::FilterPair hopeless{morvaxin::parse_terms("1,1", "h"), morvaxin::parse_terms("1,1", "g")};
  EXPECT_FALSE(morvaxin::find_g_shift(hopeless, 8, shift));
}

// Counts and histogram of a streamed search.
morvaxin::Counts streamed_counts(const morvaxin::FilterPair &pair, int max_steps) {
  morvaxin::Counts c;
  morvaxin::Options options;
  options.max_steps = max_steps;
  morvaxin::factorize(pair, options, [&c](const morvaxin::Factorization &f) {
    // A call with number 0 is left out of the counts; returning true lets the search go on.
    if (f.number() == 0) return true;
    // Numbers must run 1, 2, 3 without gaps: the total still excludes the current factorization,
    // so the first one must carry 0 + 1.
    EXPECT_EQ(f.number(), static_cast<std::int64_t>(c.total) + 1);
    const std::size_t steps = f.steps().size();
    // The index is the step count, so the histogram grows to steps + 1 entries: a first result
    // with 3 steps gives size 4, with zeros in the skipped places.
    if (c.by_steps.size() <= steps) c.by_steps.resize(steps + 1, 0);
    ++c.by_steps[steps];
    ++c.total;
    return true;
  });
  return c;
}

TEST(CountFactorizations, CountsEqualTheStreamedSearch) {
  for (const char *name : {"DD22", "CDF42", "db4", "sym5", "coif1", "bior4.4", "rbio3.9", "db6"})
    for (int max_steps : {-1, 0, 1, 3}) {
      SCOPED_TRACE(std::string(name) + " max " + std::to_string(max_steps));
      morvaxin::FilterPair pair = morvaxin::named_pair(name);
      const morvaxin::Counts slow = streamed_counts(pair, max_steps);
      for (unsigned threads : {1u, 4u}) {
        const morvaxin::Counts fast = morvaxin::count_factorizations(pair, max_steps, threads);
        EXPECT_EQ(fast.total, slow.total) << threads;
        // The two histograms may end in different numbers of zero entries, as {1, 5, 0} and {1, 5}
        // would, so trailing zeros are cut before comparing.
        std::vector<std::uint64_t> a = fast.by_steps, b = slow.by_steps;
        while (!a.empty() && a.back() == 0) a.pop_back();
        while (!b.empty() && b.back() == 0) b.pop_back();
        EXPECT_EQ(a, b) << threads;
      }
    }
  const morvaxin::Counts dd22 = morvaxin::count_factorizations(morvaxin::named_pair("DD22"));
  EXPECT_EQ(dd22.total, 20u);
  // Entry k counts the factorizations with k steps, and 1 + 5 + 8 + 6 gives the total of 20.
  EXPECT_EQ(dd22.by_steps, (std::vector<std::uint64_t>{1, 5, 8, 6}));
}

TEST(Factorize, LimitStopsAndFactorizationsMultiplyBack) {
  morvaxin::FilterPair pair = morvaxin::named_pair("db4");
  morvaxin::Matrix m = pair.polyphase();
  morvaxin::Options options;
  options.limit = 10;
  std::int64_t seen = 0;
  double worst = 0;
  // The callback never asks to stop, so the false result comes from the limit of 10 alone.
  EXPECT_FALSE(morvaxin::factorize(pair, options, [&](const morvaxin::Factorization &f) {
    ++seen;
    worst = std::max(worst, morvaxin::relative_deviation(f, m.get()));
    for (const polyphase_matrix *step : f.steps()) {
      const bool upper = morvaxin::Factorization::kind(*step) == morvaxin::StepKind::upper;
      // Each step matrix is triangular: an upper one has the null zero polynomial below the
      // diagonal, any other has it above.
      EXPECT_EQ(upper ? step->row2.p1 : step->row1.p2, nullptr);
    }
    return true;
  }));
  EXPECT_EQ(seen, 10);
  EXPECT_LT(worst, 1e-9);
  options.limit = 297;  // exactly all: the search completes
  EXPECT_TRUE(morvaxin::factorize(pair, options, [](const morvaxin::Factorization &) { return true; }));
}

TEST(PolyAndMatrix, MovesTransferOwnership) {
  morvaxin::Poly a = morvaxin::Poly::from_terms({{1, 2.0}, {0, 1.0}});
  EXPECT_EQ(a.text(), "1.000000 + 2.000000 z");
  morvaxin::Poly b = std::move(a);
  // The source must be left null, or both destructors would free the same list.
  EXPECT_EQ(a.get(), nullptr);
  const morvaxin::Poly one = morvaxin::Poly::from_terms({{0, 1.0}});
  // zpoly_add_to frees its first argument, so b has to give up ownership through release; passing
  // b.get() would free the list a second time when b is destroyed. The second argument is only
  // read, so one keeps its list.
  morvaxin::Poly sum(zpoly_add_to(b.release(), one.get()));
  EXPECT_EQ(b.get(), nullptr);
  EXPECT_EQ(sum.terms(), (std::vector<Term>{{0, 2.0}, {1, 2.0}}));
  morvaxin::Matrix m = morvaxin::named_pair("DD22").polyphase();
  morvaxin::Matrix n = std::move(m);
  EXPECT_EQ(m.get().row1.p1, nullptr);
  EXPECT_NE(n.get().row1.p1, nullptr);
}

}  // namespace

namespace {

// Check: the streaming report, on one thread and on several, writes the bytes
// of the literal path (the whole factorization list, every write flushed) on
// every catalogue pair small enough to run both; so does JSON across threads.
TEST(Reports, FastPathsWriteTheLiteralBytes) {
  int compared = 0;
  for (const morvaxin::CatalogueEntry &e : morvaxin::catalogue()) {
    morvaxin::FilterPair pair = morvaxin::named_pair(e.name);
    // Keeps the running time bounded, as the literal path builds the whole factorization list.
    if (morvaxin::count_factorizations(pair).total > 2000) continue;
    SCOPED_TRACE(e.name);
    factor_reset();
    const std::string literal = capture([&] { morvaxin_write_report(pair.get()); });
    factor_reset();
    for (unsigned threads : {1u, 4u}) {
      morvaxin::Options options;
      options.threads = threads;
      EXPECT_EQ(capture([&] { EXPECT_TRUE(morvaxin::write_text_report(pair, options)); }), literal) << threads;
    }
    morvaxin::Options one, four;
    four.threads = 4;
    // JSON is not compared with the literal text; four threads are held against the default
    // options instead.
    EXPECT_EQ(capture([&] { morvaxin::write_json_report(pair, four); }),
              capture([&] { morvaxin::write_json_report(pair, one); }));
    ++compared;
  }
  // Guards against the size filter skipping so many pairs that the test would prove little.
  EXPECT_GE(compared, 40);
}

// A team runs every round's body once on each helper and on the caller, and
// returns from run only when all are done.
TEST(ThreadTeam, RunsEachRoundOnEveryThread) {
  for (unsigned helpers : {0u, 1u, 5u}) {
    morvaxin::detail::ThreadTeam team(helpers);
    // Atomic because the bodies of one round may increment it at the same time.
    std::atomic<unsigned> calls{0};
    for (unsigned round = 1; round <= 50; ++round) {
      team.run([&] { ++calls; });
      // Read straight after run returns, so an early return could show up as a low count. With 5
      // helpers, round 3 must end at 3 * 6 = 18; with none, the caller alone adds one per round.
      ASSERT_EQ(calls.load(), round * (helpers + 1)) << helpers;
    }
  }
}

TEST(Reports, ThreadsKeepOrderWithMaxSteps) {
  morvaxin::FilterPair pair = morvaxin::named_pair("db6");
  morvaxin::Options one, many;
  one.max_steps = many.max_steps = 4;
  many.threads = 8;
  const std::string a = capture([&] { morvaxin::write_text_report(pair, one); });
  EXPECT_EQ(capture([&] { morvaxin::write_text_report(pair, many); }), a);
  // Two empty or equally truncated reports would also compare equal, so the closing line is looked
  // for as well.
  EXPECT_NE(a.find("*** Done."), std::string::npos);
}

}  // namespace
