// Filter pairs as they are given: parsed terms and pair files (the named
// pairs are in catalogue.hpp). Coefficients are kept as the text they were given in, so
// that every arithmetic reads them its own way (exactly, as a ball around
// the value, or as the nearest double).
#ifndef MORVAXIN_PAIR_HPP
#define MORVAXIN_PAIR_HPP

#include <cstddef>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "morvaxin/error.hpp"  // InputError

namespace morvaxin {

// Largest |power| accepted in input.
inline constexpr int MAX_INPUT_POWER = 10000;

// The caps on what is read, so that a wrong file or argument is refused
// instead of being read until memory runs out:
// - the most terms in one list: one for each power in
//   -MAX_INPUT_POWER..MAX_INPUT_POWER, so no longer list could be valid;
inline constexpr std::size_t MAX_TERMS = 2 * MAX_INPUT_POWER + 1;
// - the longest list of terms and the longest line of a pair file, in bytes
//   (1 MiB: some 16,000 terms of 60 digits);
inline constexpr std::size_t MAX_LINE_BYTES = std::size_t{1} << 20;
// - the largest pair file, in bytes (16 MiB), comments and blank lines
//   included.
inline constexpr std::size_t MAX_PAIR_FILE_BYTES = std::size_t{16} << 20;

// One term of a filter: coeff z^power, the coefficient a decimal number or a
// fraction p/q of decimals, exactly as written.
struct Term {
  int power;
  std::string text;
};

// Where a pair's coefficients come from. A typed decimal or fraction is the
// rational number it spells; the catalogue holds its irrational filters as
// roundings to 60 significant digits (Pair::rounded), which certified
// arithmetic takes as their uncertainty; so does a repaired pair, within the
// certified bound of its repair besides (Pair::repair).
enum class Origin { typed, catalogue, repaired };

// The structure of a pair that its repair keeps.
struct Structure {
  // g is the alternating flip of h up to a shift and a sign:
  // g_n = sign (-1)^n h_(shift - n).
  bool orthogonal = false;
  // +1: the filter is symmetric about the middle of its taps, -1:
  // antisymmetric, 0: neither (or it has one tap, where symmetry says nothing).
  int h_symmetry = 0, g_symmetry = 0;
};

// What the repair of a typed pair changed (morvaxin/repair.hpp makes it). A
// repaired pair (Origin::repaired) holds its taps to 60 significant digits;
// an exactly perfect-reconstruction pair lies within half a unit of each
// tap's 60th digit plus `bound` of them.
struct RepairRecord {
  std::vector<Term> typed_h, typed_g;  // the pair as it was typed
  std::vector<Term> h, g;              // the repaired pair's taps
  int power = 0;                       // the power of the determinant's term, kept from the typed one
  double defect = 0;           // the typed determinant's largest other coefficient, relative to its largest
  double largest_change = 0;   // the largest |repaired - typed| of a tap
  double relative_change = 0;  // the same over the largest |typed tap|
  Structure structure;
  double bound = 0;      // absolute, certified (see above)
  double tolerance = 0;  // the repair tolerance it was made within
};

// An analysis low-pass h and high-pass g, each in ascending order of power
// with every power at most once.
struct Pair {
  std::vector<Term> h, g;
  Origin origin = Origin::typed;
  // The texts are roundings of irrational values (the catalogue's 60 digits of
  // an irrational filter, or a repaired pair's), so exact arithmetic on them
  // means nothing.
  bool rounded = false;
  // A repaired pair (Origin::repaired): the typed pair and what the repair did.
  std::shared_ptr<const RepairRecord> repair = nullptr;
};

// Parses TERMS: "power:coefficient,..." in any order, or taps
// "c0,c1,...@first" (first power 0 without '@'). `what` names the list in
// messages ("--h").
//
// Blanks may stand around terms, ',', ':', '@' and the '/' of a fraction,
// never inside a number ("1 2" is refused, not read as 12). A coefficient
// is a decimal as strtod reads it or a fraction p/q of two; it must be finite
// and a normal double (1e309 overflows, 1e-400 would read as 0), and so must
// p/q. Refused too, each with an InputError that names the term and what is
// wrong: control characters, a power outside -MAX_INPUT_POWER..
// MAX_INPUT_POWER or given twice, more than MAX_TERMS terms, a list longer
// than MAX_LINE_BYTES. A fraction's text is kept as "p/q" without blanks.
std::vector<Term> parse_terms(const std::string &text, const std::string &what);
// Reads a pair file: lines "h: TERMS" and "g: TERMS", '#' comments and blank
// lines allowed. `name` names the source in messages. Lines may end in LF,
// CRLF or CR alone; a UTF-8 byte-order mark at the start is skipped. A line
// longer than MAX_LINE_BYTES, a file larger than MAX_PAIR_FILE_BYTES, a
// control character anywhere (but blanks) and UTF-16 text are refused.
Pair read_pair(std::istream &in, const std::string &name);

// The pair with g multiplied by z^shift.
Pair shifted_g(const Pair &pair, int shift);

// The value of a coefficient text as the legacy arithmetic reads it: the
// nearest double of a decimal, p / q in doubles for a fraction.
double legacy_value(const std::string &text);

}  // namespace morvaxin

#endif
