// Filter pairs as they are given: parsed terms, pair files and the catalogue
// of named pairs. Coefficients are kept as the text they were given in, so
// that every arithmetic reads them its own way (exactly, as a ball around
// the value, or as the nearest double).
#ifndef MORVAXIN_PAIR_HPP
#define MORVAXIN_PAIR_HPP

#include <istream>
#include <stdexcept>
#include <string>
#include <vector>

namespace morvaxin {

// A fault in what the user gave (terms, a pair file, a name, options).
struct InputError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Largest |power| accepted in input.
inline constexpr int MAX_INPUT_POWER = 10000;

// One term of a filter: coeff z^power, the coefficient a decimal number or a
// fraction p/q of decimals, exactly as written.
struct Term {
  int power;
  std::string text;
};

// Where a pair's coefficients come from, which sets how uncertain they are:
// a typed decimal is known to half an ulp of its nearest double, the
// catalogue holds its filters to 60 significant digits.
enum class Origin { typed, catalogue };

// An analysis low-pass h and high-pass g, each in ascending order of power
// with every power at most once.
struct Pair {
  std::vector<Term> h, g;
  Origin origin = Origin::typed;
  // The texts are roundings of irrational values (the catalogue's 60 digits of
  // an irrational filter), so exact arithmetic on them means nothing.
  bool rounded = false;
};

// Parses TERMS: "power:coefficient,..." in any order, or taps
// "c0,c1,...@first" (first power 0 without '@'). `what` names the list in
// messages ("--h").
std::vector<Term> parse_terms(const std::string &text, const std::string &what);
// Reads a pair file: lines "h: TERMS" and "g: TERMS", '#' comments and blank
// lines allowed. `name` names the source in messages.
Pair read_pair(std::istream &in, const std::string &name);

struct CatalogueEntry {
  const char *name;
  const char *family;  // "orthogonal", "biorthogonal" or "built-in"
  const char *source;
  bool exact;          // every tap is exactly the rational number written
  int h_first;
  std::vector<const char *> h;
  int g_first;
  std::vector<const char *> g;
};
// Every named pair, in the order --list shows them.
const std::vector<CatalogueEntry> &catalogue();
// The named pair (names are case-insensitive); throws InputError for an
// unknown name.
Pair named_pair(const std::string &name);

// The pair with g multiplied by z^shift.
Pair shifted_g(const Pair &pair, int shift);

// The value of a coefficient text as the legacy arithmetic reads it: the
// nearest double of a decimal, p / q in doubles for a fraction.
double legacy_value(const std::string &text);

}  // namespace morvaxin

#endif
