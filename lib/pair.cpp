// Filter pairs: parsing, pair files, the catalogue.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>

#include "morvaxin.h"
#include "morvaxin/pair.hpp"

namespace morvaxin {

namespace {

// Removes whitespace inside terms too, so "0 : 1 / 2" becomes "0:1/2" and the parsing after it
// need not skip blanks.
std::string without_blanks(const std::string &text) {
  std::string out;
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c))) out += c;
  return out;
}

// Keeps empty pieces: "1,,2" gives three parts, the middle one empty, and the term checks then
// refuse it by its position.
std::vector<std::string> split(const std::string &text, char separator) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  while (true) {
    const auto end = text.find(separator, start);
    // For the last piece end is npos, and substr cuts the oversized length at the end of the text.
    parts.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// Reports a fault in one term of a list.
[[noreturn]] void bad_term(const std::string &what, std::size_t index, const std::string &term,
                           const std::string &why) {
  // index counts from 0, the message from 1.
  throw InputError(what + ": term " + std::to_string(index + 1) + " \"" + term + "\": " + why);
}

// A decimal number as strtod reads it, whole; false for anything else.
bool read_decimal(const std::string &text, double &value) {
  if (text.empty()) return false;
  char *end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
  // make a good number look bad.
  errno = 0;
  value = std::strtod(text.c_str(), &end);
  return *end == '\0' && errno != ERANGE;
}

// Why the coefficient text is not acceptable, or "" when it is.
std::string check_coefficient(const std::string &text) {
  const auto slash = text.find('/');
  double value = 0;
  if (slash == std::string::npos) {
    if (!read_decimal(text, value)) return "\"" + text + "\" is not a number";
  } else {
    // The split is at the first slash; "1/2/3" leaves "2/3" as the denominator, where strtod stops
    // at the slash and the text is refused.
    double p = 0, q = 0;
    if (!read_decimal(text.substr(0, slash), p) || !read_decimal(text.substr(slash + 1), q))
      return "\"" + text + "\" is not a number or a fraction p/q";
    if (q == 0) return "the fraction \"" + text + "\" divides by zero";
    value = p / q;
  }
  // Catches "inf" and "nan", which strtod accepts as numbers, and a quotient that overflows, such
  // as 1e200/1e-200.
  if (!std::isfinite(value)) return "the coefficient must be a finite number";
  return "";
}

// Why the power text is not acceptable, or "" when it is.
std::string read_power(const std::string &text, long &power) {
  if (text.empty()) return "the power is missing";
  char *end = nullptr;
  errno = 0;
  // Base 10 is fixed, so "010" is ten and not an octal eight.
  power = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0') return "\"" + text + "\" is not a whole number";
  if (errno == ERANGE || std::labs(power) > MAX_INPUT_POWER)
    return "the power " + text + " is outside -" + std::to_string(MAX_INPUT_POWER) + ".." +
           std::to_string(MAX_INPUT_POWER);
  return "";
}

std::vector<Term> sorted(std::vector<Term> terms) {
  std::stable_sort(terms.begin(), terms.end(), [](const Term &a, const Term &b) { return a.power < b.power; });
  return terms;
}

}  // namespace

// A fraction is the quotient of two rounded doubles. Nothing is checked here: strtod gives 0 for
// text that is no number, so the text should already have passed check_coefficient.
double legacy_value(const std::string &text) {
  const auto slash = text.find('/');
  if (slash == std::string::npos) return std::strtod(text.c_str(), nullptr);
  return std::strtod(text.substr(0, slash).c_str(), nullptr) / std::strtod(text.substr(slash + 1).c_str(), nullptr);
}

// A colon anywhere selects the power:coefficient form; otherwise the terms are taps at consecutive
// powers, starting at 0 or at the number after '@'. So "1,2,1@-1" gives the powers -1, 0 and 1.
// The coefficients stay text, and the result is in increasing order of power with no power twice.
std::vector<Term> parse_terms(const std::string &text, const std::string &what) {
  const std::string compact = without_blanks(text);
  if (compact.empty()) throw InputError(what + ": the list of terms is empty");
  std::vector<Term> terms;
  std::set<long> seen;
  if (compact.find(':') != std::string::npos) {
    const auto items = split(compact, ',');
    for (std::size_t k = 0; k < items.size(); ++k) {
      const auto colon = items[k].find(':');
      if (colon == std::string::npos) bad_term(what, k, items[k], "expected power:coefficient");
      long power = 0;
      const std::string coefficient = items[k].substr(colon + 1);
      std::string why = read_power(items[k].substr(0, colon), power);
      if (why.empty()) why = check_coefficient(coefficient);
      // insert reports false for a power that is already there; the term that repeats it is the
      // one named in the error.
      if (why.empty() && !seen.insert(power).second) why = "the power " + std::to_string(power) + " is given twice";
      if (!why.empty()) bad_term(what, k, items[k], why);
      terms.push_back({static_cast<int>(power), coefficient});
    }
  } else {
    const auto at = compact.find('@');
    long first = 0;
    if (at != std::string::npos) {
      const std::string why = read_power(compact.substr(at + 1), first);
      if (!why.empty()) throw InputError(what + ": after '@': " + why);
    }
    // Without an '@', at is npos and substr takes the whole text.
    const auto taps = split(compact.substr(0, at), ',');
    for (std::size_t k = 0; k < taps.size(); ++k) {
      std::string why = check_coefficient(taps[k]);
      // Only the first power was checked against the limit, and a long list can run past it, so
      // the power of each tap is checked again.
      const long power = first + static_cast<long>(k);
      if (why.empty() && std::labs(power) > MAX_INPUT_POWER)
        why = "its power " + std::to_string(power) + " is outside -" + std::to_string(MAX_INPUT_POWER) + ".." +
              std::to_string(MAX_INPUT_POWER);
      if (!why.empty()) bad_term(what, k, taps[k], why);
      terms.push_back({static_cast<int>(power), taps[k]});
    }
  }
  return sorted(std::move(terms));
}

// Needs one h line and one g line, in either order; messages carry the name and the line number,
// from 1.
Pair read_pair(std::istream &in, const std::string &name) {
  std::map<std::string, std::vector<Term>> filters;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    const std::string where = name + ":" + std::to_string(number);
    // The comment goes before the test for a blank line, so that a line holding only a comment is
    // skipped as well.
    if (const auto comment = line.find('#'); comment != std::string::npos) line.resize(comment);
    if (without_blanks(line).empty()) continue;
    const auto colon = line.find(':');
    // A line without a colon gets an empty key and is refused just below, so colon is a real
    // position where the terms are cut out.
    const std::string key = colon == std::string::npos ? "" : without_blanks(line.substr(0, colon));
    if (key != "h" && key != "g") throw InputError(where + ": expected \"h: TERMS\" or \"g: TERMS\"");
    if (filters.count(key) != 0) throw InputError(where + ": " + key + " is given twice");
    // Only the first colon ends the key: "h: 0:1, 1:2" hands on " 0:1, 1:2" with its own colons.
    filters[key] = parse_terms(line.substr(colon + 1), where + ": " + key);
  }
  // getline ends the loop alike at the end of the input and on a read error; bad() tells the two
  // apart.
  if (in.bad()) throw InputError(name + ": could not be read");
  for (const char *key : {"h", "g"})
    if (filters.count(key) == 0) throw InputError(name + ": no \"" + key + ": TERMS\" line");
  return Pair{std::move(filters["h"]), std::move(filters["g"]), Origin::typed};
}

namespace {

// The shortest decimal that reads back to the double; exact for the short
// binary fractions of the built-in pairs.
std::string decimal(double value) {
  // The shortest form of a double takes at most 24 characters, as in -2.2250738585072014e-308, so
  // 32 are enough.
  char text[32];
  const auto r = std::to_chars(text, text + sizeof text, value);
  return std::string(text, r.ptr);
}

// A built-in pair of the core as a catalogue entry. The texts live as long as
// the process, like the table's literals.
CatalogueEntry built_in(const char *name, zpoly_pair (*make)()) {
  static std::vector<std::string> texts;
  // The entries keep c_str() pointers into these strings. A reallocation could move short strings
  // and leave the pointers dangling, so the texts of all built-in pairs together must stay within
  // the 64 reserved.
  texts.reserve(64);
  const zpoly_pair both = make();
  CatalogueEntry e{name, "built-in", "built into morvaxin", true, both.p1->power, {}, both.p2->power, {}};
  for (auto [filter, taps] : {std::pair{both.p1, &e.h}, std::pair{both.p2, &e.g}}) {
    int power = filter->power;
    for (const zpoly *t = filter; t != nullptr; t = t->next, ++power) {
      // Fills skipped powers with "0", since an entry stores only its first power: terms at -1 and
      // 1 become three taps. The list must run in increasing order of power.
      for (; power < t->power; ++power) taps->push_back("0");
      texts.push_back(decimal(t->coeff));
      taps->push_back(texts.back().c_str());
    }
  }
  zpoly_destroy(both.p1);
  zpoly_destroy(both.p2);
  return e;
}

// The sizes are compared first because std::equal reads as many characters of the second text as
// the first one has. The casts matter: tolower is undefined for a negative char.
bool same_name(const std::string &a, const char *b) {
  const std::string lower_b = b;
  return a.size() == lower_b.size() &&
         std::equal(a.begin(), a.end(), lower_b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::vector<Term> from_taps(int first, const std::vector<const char *> &taps) {
  std::vector<Term> terms;
  for (std::size_t k = 0; k < taps.size(); ++k) terms.push_back({first + static_cast<int>(k), taps[k]});
  return terms;
}

}  // namespace

const std::vector<CatalogueEntry> &catalogue() {
  // Built once, on the first call, and kept for the life of the process, so references to the
  // entries stay valid.
  static const std::vector<CatalogueEntry> entries = [] {
    std::vector<CatalogueEntry> all{built_in("DD22", DD22), built_in("CDF42", CDF42)};
    const CatalogueEntry table[] = {
#include "catalogue_table.inc"
    };
    all.insert(all.end(), std::begin(table), std::end(table));
    return all;
  }();
  return entries;
}

Pair named_pair(const std::string &name) {
  // The first match wins, so the built-in pairs, which come first, take precedence over table
  // entries of the same name.
  for (const CatalogueEntry &e : catalogue())
    if (same_name(name, e.name))
      return Pair{from_taps(e.h_first, e.h), from_taps(e.g_first, e.g), Origin::catalogue, !e.exact};
  throw InputError("no pair is named \"" + name + "\" (morvaxin-factor --list shows the names)");
}

Pair shifted_g(const Pair &pair, int shift) {
  Pair moved = pair;
  for (Term &t : moved.g) {
    // Added as long, so that the range is tested before the sum is narrowed to int. The change is
    // made on a copy, and a throw leaves the caller's pair as it was.
    const long power = static_cast<long>(t.power) + shift;
    if (std::labs(power) > 4 * MAX_INPUT_POWER)
      throw InputError("shifting g by " + std::to_string(shift) + " moves its powers out of range");
    t.power = static_cast<int>(power);
  }
  return moved;
}

}  // namespace morvaxin
