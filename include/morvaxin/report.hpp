// The reports of a pair's factorizations (text, JSON, JSON lines, a summary
// of counts) written to a sink, and the counts alone.
#ifndef MORVAXIN_REPORT_HPP
#define MORVAXIN_REPORT_HPP

#include <cstdint>
#include <functional>
#include <stop_token>
#include <vector>

#include "morvaxin/options.hpp"
#include "morvaxin/pair.hpp"
#include "morvaxin/sink.hpp"

namespace morvaxin {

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
  // Certified: some value was taken as zero only because it lies within the
  // inputs' declared uncertainty of zero (--input-tol, the catalogue's 60
  // digits): the list is complete for the pair within that uncertainty, not
  // for the values as given. Values without uncertainty are tested exactly.
  bool within_uncertainty = false;
  double largest_bound = 0;      // the largest deviation bound of a written factorization (relative)
  std::int64_t verify_failed = 0;  // legacy --verify: factorizations beyond verify_tol
  double verify_worst = 0;
};

// How far a run has come, for a progress line.
struct Progress {
  std::int64_t found = 0;  // factorizations written (or counted) so far
  // The share of the search done, 0 to 1, where the search was cut into
  // subtrees at its first levels: the subtrees done, each weighted as if the
  // children of every node above it were alike; -1 where it is not known.
  double done = -1;
};
using ProgressCallback = std::function<void(const Progress &)>;

// Writes the report of the pair to out. progress, when given, is told how far
// it has come now and then, from one thread at a time (not always the
// caller's); so is out written. A summary counts every factorization: with a
// limit it is refused (InputError, field "limit").
ReportResult write_report(const Pair &pair, const Options &options, ReportFormat format, Sink &out,
                          const ProgressCallback &progress = {});

// How many factorizations the report would write, in all and by number of
// lifting steps, without writing them. A stop requested through `stop` ends
// the count early (result.complete false).
struct Counts {
  std::uint64_t total = 0;
  std::vector<std::uint64_t> by_steps;
  ReportResult result;
};
Counts count_factorizations(const Pair &pair, const Options &options, std::stop_token stop = {});

}  // namespace morvaxin

#endif
