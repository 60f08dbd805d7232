// The lifting factorizations of a filter pair: the search in a chosen
// arithmetic, its reports, its counts, and each factorization as a value.
#ifndef MORVAXIN_FACTORIZE_HPP
#define MORVAXIN_FACTORIZE_HPP

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "morvaxin/pair.hpp"
#include "morvaxin/sink.hpp"

namespace morvaxin {

// The arithmetic of a search. `automatic` is exact when the pair is exactly
// perfect-reconstruction in rationals (and not a rounding of irrational
// values), certified otherwise.
enum class Numerics { automatic, exact, certified, legacy };

const char *numerics_name(Numerics n);
// The arithmetic of a name numerics_name gives; throws InputError for any other.
Numerics parse_numerics(const std::string &name);

struct Options {
  Numerics numerics = Numerics::automatic;
  int max_steps = -1;       // stop every path after this many lifting steps; < 0: no limit
  std::int64_t limit = -1;  // stop after this many written factorizations; < 0: no limit
  unsigned threads = 1;     // threads that search and write
  // Certified arithmetic: the working precision in bits to start at (0: from
  // the input's uncertainty), the most it may rise to, and the absolute
  // uncertainty of every input coefficient (< 0: by where it comes from).
  long precision = 0;
  long max_precision = 4096;
  double input_tol = -1;
  // Adds to the report how many factorizations were checked and the largest
  // bound (legacy: multiplies each out in doubles and compares within verify_tol).
  bool verify = false;
  double verify_tol = 1e-9;
};

// The library catches exhausted memory in FLINT and GMP (which would end the
// process) by giving them its own allocators, installed at the first search;
// a program may install them first thing instead. Either way a search that
// runs out of memory throws std::bad_alloc.
void guard_memory();

// FLINT keeps caches per thread that only the thread itself can free. A
// thread of the caller's that ran searches calls this before it ends (the
// library's own helper threads do); the thread may search again afterwards.
void release_thread_caches();

// The arithmetic `automatic` stands for with this pair.
Numerics resolve_numerics(const Pair &pair, const Options &options);

// The perfect-reconstruction test in the pair's arithmetic: the determinant
// of the polyphase matrix must be a single term.
struct PrCheck {
  bool perfect = false;
  bool decided = true;      // certified: false when the precision cap could not tell
  std::string determinant;  // the determinant in the text form of the arithmetic
  int power = 0;            // the power of its single term when perfect
};
PrCheck check_perfect_reconstruction(const Pair &pair, const Options &options);
// A shift k for which h with z^k g is perfect-reconstruction in the pair's
// arithmetic, when there is one: only its parity matters, so this is 1 (and
// every odd k) or none.
std::optional<int> find_g_shift(const Pair &pair, const Options &options);

// jsonl: one JSON object per line and factorization.
enum class ReportFormat { text, json, summary, jsonl };

// What a report run did.
struct ReportResult {
  Numerics numerics = Numerics::legacy;
  long precision = 0;            // certified: the working precision started at
  bool complete = true;          // false when options.limit cut it short
  std::int64_t written = 0;      // numbered factorizations written (or counted)
  std::int64_t not_written = 0;  // found but not written: their check failed
  std::int64_t undecided = 0;    // nodes whose children could not be decided at the precision cap
  double largest_bound = 0;      // the largest deviation bound of a written factorization (relative)
  std::int64_t verify_failed = 0;  // legacy --verify: factorizations beyond verify_tol
  double verify_worst = 0;
};

// Writes the report of the pair to out. progress, when given, gets the count
// written so far now and then.
ReportResult write_report(const Pair &pair, const Options &options, ReportFormat format, Sink &out,
                          const std::function<void(std::int64_t)> &progress = {});

// How many factorizations the report would write, in all and by number of
// lifting steps, without writing them. A stop requested through `stop` ends
// the count early (result.complete false).
struct Counts {
  std::uint64_t total = 0;
  std::vector<std::uint64_t> by_steps;
  ReportResult result;
};
Counts count_factorizations(const Pair &pair, const Options &options, std::stop_token stop = {});

// ---- factorizations as values

// A coefficient as written: its nearest double, and the exact text where the
// double is not all of it ("p/q" in exact arithmetic, decimal digits where
// certified arithmetic needed more than a double).
struct Coefficient {
  double value = 0;
  std::string text;
};

// sum_k coefficients[k] z^(first + k).
struct Polynomial {
  int first = 0;
  std::vector<Coefficient> coefficients;
};

enum class StepKind { upper, lower };  // [[1, p], [0, 1]] or [[1, 0], [p, 1]]

struct Step {
  StepKind kind;
  Polynomial poly;
};

// remaining x steps[0] x steps[1] x ... is the polyphase matrix.
struct Factorization {
  std::int64_t number = 0;  // 1, 2, ... in report order
  std::array<Polynomial, 4> remaining;  // (0,0), (0,1), (1,0), (1,1)
  std::vector<Step> steps;
  double bound = 0;  // the product's deviation bound, relative to the matrix's largest coefficient
};

// Runs the search and calls visit with every factorization that passes its
// check, in report order, keeping only the current path in memory. visit
// returns false to stop. Returns what was done.
ReportResult factorize(const Pair &pair, const Options &options,
                       const std::function<bool(const Factorization &)> &visit);

}  // namespace morvaxin

#endif
