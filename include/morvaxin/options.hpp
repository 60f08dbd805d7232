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

// The arithmetic `automatic` stands for with this pair.
Numerics resolve_numerics(const Pair &pair, const Options &options);

}  // namespace morvaxin

#endif
