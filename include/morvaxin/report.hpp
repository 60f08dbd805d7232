// The reports of a pair's factorizations (text, JSON, JSON lines, a summary
// of counts) written to a sink, and the counts alone.
#ifndef MORVAXIN_REPORT_HPP
#define MORVAXIN_REPORT_HPP

#include <cstdint>
#include <functional>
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

// Writes the report of the pair to out. progress, when given, gets the count
// written so far now and then. A summary counts every factorization: with a
// limit it is refused (InputError, field "limit").
ReportResult write_report(const Pair &pair, const Options &options, ReportFormat format, Sink &out,
                          const std::function<void(std::int64_t)> &progress = {});

// How many factorizations the report would write, in all and by number of
// lifting steps, without writing them.
struct Counts {
  std::uint64_t total = 0;
  std::vector<std::uint64_t> by_steps;
  ReportResult result;
};
Counts count_factorizations(const Pair &pair, const Options &options);

}  // namespace morvaxin

#endif
