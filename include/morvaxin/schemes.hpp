// Lifting schemes: every factorization finished to alternating predict and
// update steps and a scaling, measured, ranked and kept once.
//
// A scheme acts on a signal as include/morvaxin/lifting.hpp says: the steps
// in order (steps[0] first), then low = k1 z^low_delay e and
// high = k2 z^high_delay o.
#ifndef MORVAXIN_SCHEMES_HPP
#define MORVAXIN_SCHEMES_HPP

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "morvaxin/factorize.hpp"  // Coefficient, Polynomial
#include "morvaxin/lifting.hpp"
#include "morvaxin/measures.hpp"
#include "morvaxin/options.hpp"
#include "morvaxin/pair.hpp"
#include "morvaxin/report.hpp"  // ReportResult
#include "morvaxin/sink.hpp"

namespace morvaxin {

// How many schemes the scheme views of the programs and the Python module
// keep when not told (their --best and best=): a bound on the memory a
// default run takes. Every distinct scheme (-1 here) takes memory that grows
// with the pair: db10 has 448,453 of them and they fill gigabytes.
constexpr std::int64_t DEFAULT_BEST_SCHEMES = 20;
// More measures of a complete scheme (a quantization's: the keys moments,
// deviation, adders, widths), and what the scheme view writes for it after
// its own. Called from the search's threads.
class SchemeExtension {
 public:
  virtual ~SchemeExtension() = default;
  virtual void measure(const LiftingScheme &scheme, SchemeMeasures &measures) const = 0;
  // Lines of the scheme table.
  virtual std::string table_lines(const LiftingScheme &scheme) const = 0;
  // A JSON value (an object) for the scheme's line of --format jsonl.
  virtual std::string json_value(const LiftingScheme &scheme) const = 0;
};

struct SchemeOptions {
  std::vector<SchemeKey> order = default_scheme_order();
  std::int64_t best = -1;      // keep only the best N distinct schemes (N >= 1); -1 keeps all
  bool complete_only = false;  // leave out schemes whose remaining matrix could not be finished
  // Leave out schemes that delay a band (low_delay or high_delay not 0):
  // those a transform with symmetric boundaries can use.
  bool delay_free = false;
  bool prune = true;           // with best: skip subtrees that cannot beat the N-th best found so far
  // Once a stop is requested the search ends at its next factorization on
  // every thread, hands out no scheme and says so in SchemeResult::stopped.
  // The default token can never be stopped.
  std::stop_token stop;
  // When set, measures every complete scheme further and adds to what the
  // scheme view writes of it.
  std::shared_ptr<const SchemeExtension> extension;
};

// A factorization a scheme came from. number is its number in the report, or
// 0 when the search skipped a subtree before it and so cannot know it, or
// when the report leaves the factorization out (its own written coefficients
// could not be shown true; the scheme is checked on its own); path
// names it either way: "u" or "l" for the tree whose first step is an update
// (upper) or a predict (lower), then each node's place among its parent's children, from 1 (the
// first factorization of the report is "u").
struct SchemeSource {
  std::int64_t number = 0;
  std::string path;
};

struct SchemeStep {
  StepKind kind;
  Polynomial poly;
};

struct Scheme {
  std::int64_t rank = 0;  // 1 for the best in the order
  std::vector<SchemeSource> from;
  bool complete = false;
  std::vector<SchemeStep> steps;  // in the order they act on a signal
  // Complete: the scaling and the delays.
  Coefficient k1, k2;
  int low_delay = 0, high_delay = 0;
  // Incomplete: what is left, so that M = remaining x S_m ... S_1.
  std::array<Polynomial, 4> remaining;
  SchemeMeasures measures;
  double bound = 0;  // the written scheme's deviation bound, relative to the matrix's largest coefficient
};

// The scheme in doubles with its coefficients' texts as labels; throws
// InputError for an incomplete scheme.
LiftingScheme to_lifting_scheme(const Scheme &s);

// What a scheme run did.
struct SchemeResult {
  // Of the factorizations visited, written counts those numbered: those that
  // passed their check, or, in a pruning run, which checks only the schemes,
  // every one visited.
  ReportResult report;
  std::int64_t visited = 0;        // factorizations visited, numbered or not (by the last search of a pruning run)
  std::int64_t formed = 0;         // schemes checked and measured (a pruning run leaves out those its bounds rule out)
  std::int64_t not_written = 0;    // schemes whose written coefficients failed their check
  std::int64_t distinct = 0;       // distinct schemes (known when best < 0)
  std::int64_t kept = 0;           // schemes handed on
  std::int64_t complete = 0;       // of them complete
  std::int64_t nodes_skipped = 0;  // nodes whose subtrees the pruning left out
  std::int64_t searches = 1;       // searches run: a pruning run may try stricter thresholds first
  bool pruning = false;            // the search pruned (with best, unless prune is off or a limit is set)
  bool stopped = false;            // scheme_options.stop ended the search: nothing was handed out
  // What was left out that could have ranked among the schemes handed on
  // (any, without best): schemes whose written coefficients could not be
  // shown true, and nodes whose zero tests stayed undecided at the precision
  // cap above subtrees that could hold such schemes. The same with pruning
  // and without: what pruning skips could not rank there.
  std::int64_t schemes_left_out = 0;
  std::int64_t subtrees_left_out = 0;
};

// Throws InputError (field "best") for a best other than -1 or at least 1;
// find_schemes, chosen_scheme and write_scheme_report call it.
void validate_scheme_options(const SchemeOptions &scheme_options);

// Runs the search, finishes and measures every factorization, keeps
// each distinct scheme once (the best N with options.best, in memory bounded
// by N) and then calls visit with the kept schemes in rank order (none when
// scheme_options.stop ended the search).
SchemeResult find_schemes(const Pair &pair, const Options &options, const SchemeOptions &scheme_options,
                          const std::function<void(const Scheme &)> &visit);

// The k-th best complete scheme of the pair (k from 1) in the order of
// scheme_options (its best and complete_only are set here): the scheme a
// transform uses. Throws InputError when the pair has fewer than k, and
// SearchStopped when scheme_options.stop ended the search.
Scheme chosen_scheme(const Pair &pair, const Options &options, SchemeOptions scheme_options, std::int64_t k = 1);

enum class SchemeFormat { table, jsonl };

// Writes the kept schemes to out: a lifting table per scheme, or one JSON
// object per line. progress, when given, gets the factorizations visited.
SchemeResult write_scheme_report(const Pair &pair, const Options &options, const SchemeOptions &scheme_options,
                                 SchemeFormat format, Sink &out,
                                 const ProgressCallback &progress = {});

}  // namespace morvaxin

#endif
