// The lifting factorizations of a filter pair as values, handed to the
// caller one at a time in report order.
#ifndef MORVAXIN_FACTORIZE_HPP
#define MORVAXIN_FACTORIZE_HPP

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "morvaxin/lifting.hpp"  // StepKind
#include "morvaxin/options.hpp"
#include "morvaxin/pair.hpp"
#include "morvaxin/report.hpp"  // ReportResult

namespace morvaxin {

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

// A step of a factorization: update is the matrix [[1, p], [0, 1]], predict
// [[1, 0], [p, 1]] (lifting.hpp).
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
// check, in report order, keeping only the current path in memory. The
// factorization is visit's to keep: it may move it away. visit returns false
// to stop. Returns what was done.
ReportResult factorize(const Pair &pair, const Options &options, const std::function<bool(Factorization &)> &visit);

}  // namespace morvaxin

#endif
