// The options of a search: its arithmetic, its bounds, its threads and the
// certified arithmetic's precision.
#ifndef MORVAXIN_OPTIONS_HPP
#define MORVAXIN_OPTIONS_HPP

#include <cstdint>
#include <string>

#include "morvaxin/pair.hpp"

namespace morvaxin {

// The arithmetic of a search. `automatic` is exact when the pair is exactly
// perfect-reconstruction in rationals (and not a rounding of irrational
// values), certified otherwise.
enum class Numerics { automatic, exact, certified, legacy };

const char *numerics_name(Numerics n);
// The arithmetic of a name numerics_name gives; throws InputError for any other.
Numerics parse_numerics(const std::string &name);

// The bounds of the options, as validate_options checks them.
inline constexpr unsigned MAX_THREADS = 1024;
inline constexpr long MIN_PRECISION = 64;             // bits
inline constexpr long MAX_PRECISION = long{1} << 20;  // bits
inline constexpr long DEFAULT_MAX_PRECISION = 4096;
inline constexpr double DEFAULT_VERIFY_TOL = 1e-9;
// The relative distance of the determinant from a single term up to which a
// typed pair is repaired by default (morvaxin/repair.hpp): enough for taps
// designed in single precision.
inline constexpr double DEFAULT_REPAIR_TOL = 1e-6;

struct Options {
  Numerics numerics = Numerics::automatic;
  int max_steps = -1;       // stop every path after this many lifting steps; < 0: no limit
  std::int64_t limit = -1;  // stop after this many written factorizations; < 0: no limit
  // Threads that search and write: 0 (the default) is one per core; more
  // than the cores are not used (effective_threads).
  unsigned threads = 0;
  // Certified arithmetic: the working precision in bits to start at (0: from
  // the input's uncertainty), the most it may rise to, and the absolute
  // uncertainty of every input coefficient (< 0: by where it comes from).
  long precision = 0;
  long max_precision = DEFAULT_MAX_PRECISION;
  double input_tol = -1;
  // Adds to the report how many factorizations were checked and the largest
  // bound (legacy: multiplies each out in doubles and compares within verify_tol).
  bool verify = false;
  double verify_tol = DEFAULT_VERIFY_TOL;
  // A typed pair that is perfect-reconstruction only within repair_tol is
  // repaired before it is factored (repaired_if_needed, morvaxin/repair.hpp);
  // repair false refuses it instead.
  bool repair = true;
  double repair_tol = DEFAULT_REPAIR_TOL;
};

// Throws InputError, its field naming the option, for an option out of its
// range (max_steps or limit below -1; threads above MAX_THREADS; precision other than 0 or within
// MIN_PRECISION..MAX_PRECISION; max_precision outside that range; input_tol
// not a finite number (a negative one: by where the coefficients come
// from); verify_tol not finite and positive) or for options that do not go
// together (the certified arithmetic's precision, max_precision or input_tol
// with exact or legacy arithmetic; a verify_tol other than the default but
// for legacy arithmetic with verify; repair_tol not finite and positive, or
// other than the default with repair off, with input_tol or with exact or
// legacy arithmetic, where no repair is made). Every entry point of the
// search calls it.
void validate_options(const Options &options);

// The cores of this machine (at least 1).
unsigned core_count();
// The threads a search runs on for options.threads: one per core for 0,
// else at most one per core.
unsigned effective_threads(unsigned threads);

// The arithmetic `automatic` stands for with this pair.
Numerics resolve_numerics(const Pair &pair, const Options &options);

}  // namespace morvaxin

#endif
