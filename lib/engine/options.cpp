// The names of the arithmetics and the rules of the options (the arithmetic
// `automatic` stands for is resolved in reconstruction.cpp, by the test it
// takes).
#include "morvaxin/options.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>


namespace morvaxin {

// These strings are both what parse_numerics accepts and what the messages of validate_options
// print, so changing one changes both.
const char *numerics_name(Numerics n) {
  switch (n) {
    case Numerics::automatic: return "auto";
    case Numerics::exact: return "exact";
    case Numerics::certified: return "certified";
    case Numerics::legacy: return "legacy";
  }
  // Reached only by a value outside the four enumerators; parse_numerics does not accept "?" back.
  return "?";
}

Numerics parse_numerics(const std::string &name) {
  // The match is exact and case-sensitive, so "Exact" throws. A new arithmetic has to be added to
  // this list as well as to the switch above.
  for (const Numerics n : {Numerics::automatic, Numerics::exact, Numerics::certified, Numerics::legacy})
    if (name == numerics_name(n)) return n;
  throw InputError("numerics", "numerics is 'auto', 'exact', 'certified' or 'legacy', not '" + name + "'");
}

namespace {

// With %g a small tolerance stays readable: 1e-12 prints as "1e-12", where std::to_string would
// give "0.000000".
std::string number_text(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

}  // namespace

// The first broken rule throws, so the order decides which option is reported. resolve_numerics
// calls this before it resolves `automatic`, so the rules for exact and legacy below do not apply
// to a pair that only later turns out to be exact.
void validate_options(const Options &o) {
  if (o.max_steps < -1)
    throw InputError("max_steps", "max_steps is a whole number from 0 (-1: no limit), not " + std::to_string(o.max_steps));
  if (o.limit < -1)
    throw InputError("limit", "limit is a whole number from 0 (-1: no limit), not " + std::to_string(o.limit));
  if (o.threads > MAX_THREADS)
    throw InputError("threads", "threads is from 1 to " + std::to_string(MAX_THREADS) + " (0: one per core), not " +
                                    std::to_string(o.threads));
  const std::string bits = " is from " + std::to_string(MIN_PRECISION) + " to 2^20 bits, not ";
  // 0 passes as "not set", although it lies outside the range; max_precision has no such
  // exception.
  if (o.precision != 0 && (o.precision < MIN_PRECISION || o.precision > MAX_PRECISION))
    throw InputError("precision", "precision" + bits + std::to_string(o.precision));
  if (o.max_precision < MIN_PRECISION || o.max_precision > MAX_PRECISION)
    throw InputError("max_precision", "max_precision" + bits + std::to_string(o.max_precision));
  // Negative values pass: the checks below take input_tol >= 0 as a declared uncertainty, so 0
  // already counts as one.
  if (!std::isfinite(o.input_tol))
    throw InputError("input_tol", "input_tol is a finite number from 0, not " + number_text(o.input_tol));
  if (!(std::isfinite(o.verify_tol) && o.verify_tol > 0))
    throw InputError("verify_tol", "verify_tol is a finite number above 0, not " + number_text(o.verify_tol));
  if (o.numerics == Numerics::exact || o.numerics == Numerics::legacy) {
    const std::string not_here = std::string(" applies to certified arithmetic, not to ") + numerics_name(o.numerics);
    if (o.precision != 0) throw InputError("precision", "precision" + not_here);
    // Being set is judged by differing from the default, so the default value given explicitly is
    // accepted here.
    if (o.max_precision != DEFAULT_MAX_PRECISION) throw InputError("max_precision", "max_precision" + not_here);
    if (o.input_tol >= 0) throw InputError("input_tol", "input_tol" + not_here);
  }
  if (!(std::isfinite(o.repair_tol) && o.repair_tol > 0))
    throw InputError("repair_tol", "repair_tol is a finite number above 0, not " + number_text(o.repair_tol));
  if (o.repair_tol != DEFAULT_REPAIR_TOL) {
    const std::string as_it_is = " the typed pair is factored as it is: repair_tol does not apply";
    if (!o.repair) throw InputError("repair_tol", "with repair off" + as_it_is);
    if (o.input_tol >= 0) throw InputError("repair_tol", "with a declared uncertainty (input_tol)" + as_it_is);
    if (o.numerics == Numerics::exact || o.numerics == Numerics::legacy)
      throw InputError("repair_tol", std::string("repair_tol applies to certified arithmetic, not to ") +
                                         numerics_name(o.numerics));
  }
  // `automatic` is refused too, since resolve_numerics never turns it into legacy.
  if (o.verify_tol != DEFAULT_VERIFY_TOL && !(o.numerics == Numerics::legacy && o.verify))
    throw InputError("verify_tol",
                     "verify_tol applies to legacy arithmetic with verify only; the other arithmetics check every "
                     "factorization to 1e-12 of the matrix's largest coefficient");
}

// hardware_concurrency may return 0 when the count is unknown; the result is at least 1.
unsigned core_count() { return std::max(1u, std::thread::hardware_concurrency()); }

// With 8 cores, 0 gives 8, 4 gives 4 and 64 gives 8.
unsigned effective_threads(unsigned threads) { return threads == 0 ? core_count() : std::min(threads, core_count()); }

}  // namespace morvaxin
