// Filter pairs: owning wrappers, parsing, pair files, the catalogue and the
// perfect-reconstruction test.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

#include "morvaxin.h"
#include "morvaxin.hpp"
#include "redir.h"

namespace morvaxin {

// The old list is destroyed before the new one is taken, so assigning an object to itself must be
// skipped: it would destroy the list and then keep a pointer to it.
Poly &Poly::operator=(Poly &&other) noexcept {
  if (this != &other) {
    zpoly_destroy(list_);
    list_ = other.release();
  }
  return *this;
}

// Takes the terms by value because it sorts them in place. The stable sort keeps terms of equal
// power in the order given. No terms at all give a null list, which is the empty Poly.
Poly Poly::from_terms(std::vector<Term> terms) {
  std::stable_sort(terms.begin(), terms.end(), [](const Term &a, const Term &b) { return a.first < b.first; });
  zpoly *p = nullptr;
  for (const auto &[power, coeff] : terms) p = zpoly_add_element_to(p, power, coeff);
  return Poly(p);
}

std::vector<Term> Poly::terms() const {
  std::vector<Term> out;
  for (const zpoly *t = list_; t != nullptr; t = t->next) out.emplace_back(t->power, t->coeff);
  return out;
}

std::string Poly::text() const {
  // zpoly_write sends its text to the core's output stream, so that stream is captured in a local
  // buffer for the length of the call.
  redir_buffer buffer{};
  redir_capture(&buffer);
  zpoly_write(list_);
  redir_capture(nullptr);
  // The string copies the bytes, so it has to be built before the buffer is freed. The null test
  // covers a buffer that never received any text.
  std::string text(buffer.data == nullptr ? "" : buffer.data, buffer.size);
  redir_buffer_free(&buffer);
  return text;
}

Matrix &Matrix::operator=(Matrix &&other) noexcept {
  if (this != &other) {
    polyphase_matrix_destroy(m_);
    m_ = other.release();
  }
  return *this;
}

namespace {

std::string without_blanks(const std::string &text) {
  std::string out;
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c))) out += c;
  return out;
}

// There is one more part than there are separators, and empty parts are kept: "a,,b" gives "a", ""
// and "b". A stray comma in a list therefore reaches the term parsers as an empty item and is
// refused there. For the last part, end - start is huge and substr cuts it to what is left.
std::vector<std::string> split(const std::string &text, char separator) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  while (true) {
    const auto end = text.find(separator, start);
    parts.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// Reports a fault in one term of a list.
[[noreturn]] void bad_term(const std::string &what, std::size_t index, const std::string &term,
                           const std::string &why) {
  throw InputError(what + ": term " + std::to_string(index + 1) + " \"" + term + "\": " + why);
}

// A decimal number as strtod reads it, whole; false for anything else.
bool read_decimal(const std::string &text, double &value) {
  // strtod on an empty string stops at its terminator, which the test below would take for a
  // number read whole.
  if (text.empty()) return false;
  char *end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so an old value must be
  // wiped first.
  errno = 0;
  value = std::strtod(text.c_str(), &end);
  return *end == '\0' && errno != ERANGE;
}

// Why the coefficient text is not acceptable, or "" when it is.
std::string read_coefficient(const std::string &text, double &value) {
  // Only the first slash divides the text: "-1/8" gives -0.125, while "1/2/3" leaves "2/3" as the
  // denominator, which is not a decimal number and is refused.
  const auto slash = text.find('/');
  if (slash == std::string::npos) {
    if (!read_decimal(text, value)) return "\"" + text + "\" is not a number";
  } else {
    double p = 0, q = 0;
    if (!read_decimal(text.substr(0, slash), p) || !read_decimal(text.substr(slash + 1), q))
      return "\"" + text + "\" is not a number or a fraction p/q";
    if (q == 0) return "the fraction \"" + text + "\" divides by zero";
    value = p / q;
  }
  // strtod also accepts "inf" and "nan", and a quotient such as 1e300/1e-300 overflows without an
  // error, so the final value is checked for both forms.
  if (!std::isfinite(value)) return "the coefficient must be a finite number";
  return "";
}

// Why the power text is not acceptable, or "" when it is.
std::string read_power(const std::string &text, long &power) {
  if (text.empty()) return "the power is missing";
  char *end = nullptr;
  errno = 0;
  power = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0') return "\"" + text + "\" is not a whole number";
  if (errno == ERANGE || std::labs(power) > MAX_INPUT_POWER)
    return "the power " + text + " is outside -" + std::to_string(MAX_INPUT_POWER) + ".." +
           std::to_string(MAX_INPUT_POWER);
  return "";
}

}  // namespace

// One colon anywhere selects the power:coefficient form for the whole list, so every item then
// needs its own. Otherwise the text is read as taps: "1,2,1@-1" gives the powers -1, 0 and 1. Both
// forms keep powers within MAX_INPUT_POWER, so the casts to int lose nothing.
Poly parse_terms(const std::string &text, const std::string &what) {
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
      double coeff = 0;
      std::string why = read_power(items[k].substr(0, colon), power);
      if (why.empty()) why = read_coefficient(items[k].substr(colon + 1), coeff);
      // Each check runs only if the earlier ones passed, so the first fault is the one reported
      // and a power is recorded only once its term has parsed.
      if (why.empty() && !seen.insert(power).second) why = "the power " + std::to_string(power) + " is given twice";
      if (!why.empty()) bad_term(what, k, items[k], why);
      terms.emplace_back(static_cast<int>(power), coeff);
    }
  } else {
    const auto at = compact.find('@');
    long first = 0;
    if (at != std::string::npos) {
      const std::string why = read_power(compact.substr(at + 1), first);
      if (!why.empty()) throw InputError(what + ": after '@': " + why);
    }
    // Without '@', at is npos and substr returns the whole text. Powers count up by one here, so
    // no duplicate check is needed.
    const auto taps = split(compact.substr(0, at), ',');
    for (std::size_t k = 0; k < taps.size(); ++k) {
      double coeff = 0;
      std::string why = read_coefficient(taps[k], coeff);
      const long power = first + static_cast<long>(k);
      if (why.empty() && std::labs(power) > MAX_INPUT_POWER)
        why = "its power " + std::to_string(power) + " is outside -" + std::to_string(MAX_INPUT_POWER) + ".." +
              std::to_string(MAX_INPUT_POWER);
      if (!why.empty()) bad_term(what, k, taps[k], why);
      terms.emplace_back(static_cast<int>(power), coeff);
    }
  }
  return Poly::from_terms(std::move(terms));
}

// Lines are numbered from 1, with blank and comment lines counted, so messages match the source.
// The two filters may come in either order.
FilterPair read_pair(std::istream &in, const std::string &name) {
  std::map<std::string, Poly> filters;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    const std::string where = name + ":" + std::to_string(number);
    if (const auto comment = line.find('#'); comment != std::string::npos) line.resize(comment);
    if (without_blanks(line).empty()) continue;
    // The first colon ends the key, and later ones belong to the terms, as in "h: 0:1,1:0.5". A
    // line without a colon gets an empty key and is refused below, so colon is a real position
    // when the terms are cut out.
    const auto colon = line.find(':');
    const std::string key = colon == std::string::npos ? "" : without_blanks(line.substr(0, colon));
    if (key != "h" && key != "g") throw InputError(where + ": expected \"h: TERMS\" or \"g: TERMS\"");
    if (filters.count(key) != 0) throw InputError(where + ": " + key + " is given twice");
    filters[key] = parse_terms(line.substr(colon + 1), where + ": " + key);
  }
  // getline ends the loop both at the end of input and on a read error; bad() tells the error
  // apart, so a partly read source is not reported as a missing filter.
  if (in.bad()) throw InputError(name + ": could not be read");
  for (const char *key : {"h", "g"})
    if (filters.count(key) == 0) throw InputError(name + ": no \"" + key + ": TERMS\" line");
  return FilterPair{std::move(filters["h"]), std::move(filters["g"])};
}

namespace {

std::vector<double> coefficients(const zpoly *p) {
  std::vector<double> out;
  for (; p != nullptr; p = p->next) out.push_back(p->coeff);
  return out;
}

// The local pair owns the lists from make() and frees them on return, so the entry keeps only
// copied numbers. Both lists must be non-empty, as their first nodes are read. Only the first
// power is stored, so the coefficients must belong to consecutive powers.
CatalogueEntry built_in(const char *name, zpoly_pair (*make)()) {
  const zpoly_pair both = make();
  const FilterPair pair{Poly(both.p1), Poly(both.p2)};
  return {name, "built-in", "built into morvaxin", pair.h.get()->power, coefficients(pair.h.get()),
          pair.g.get()->power, coefficients(pair.g.get())};
}

// Despite its name, lower_b is an unchanged copy; case is folded one character at a time. The
// sizes are compared first because std::equal takes its length from a alone.
bool same_name(const std::string &a, const char *b) {
  const std::string lower_b = b;
  return a.size() == lower_b.size() &&
         std::equal(a.begin(), a.end(), lower_b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

Poly from_taps(int first, const std::vector<double> &taps) {
  std::vector<Term> terms;
  for (std::size_t k = 0; k < taps.size(); ++k) terms.emplace_back(first + static_cast<int>(k), taps[k]);
  return Poly::from_terms(std::move(terms));
}

}  // namespace

const std::vector<CatalogueEntry> &catalogue() {
  // Built on the first call and kept until the program ends, so returned references stay valid.
  // Initialization of a local static is also guarded against concurrent first calls.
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

// The two built-in pairs come straight from their makers, not through the numbers stored in the
// catalogue. The loop therefore only ever matches entries from the table.
FilterPair named_pair(const std::string &name) {
  if (same_name(name, "DD22")) {
    zpoly_pair p = DD22();
    return FilterPair{Poly(p.p1), Poly(p.p2)};
  }
  if (same_name(name, "CDF42")) {
    zpoly_pair p = CDF42();
    return FilterPair{Poly(p.p1), Poly(p.p2)};
  }
  for (const CatalogueEntry &e : catalogue())
    if (same_name(name, e.name)) return FilterPair{from_taps(e.h_first, e.h), from_taps(e.g_first, e.g)};
  throw InputError("no pair is named \"" + name + "\" (morvaxin-factor --list shows the names)");
}

Poly determinant(const FilterPair &pair) {
  Matrix m = pair.polyphase();
  return Poly(polyphase_matrix_determinant(m.get()));
}

// The temporary determinant lives until the end of the full expression, so its list is still there
// while zpoly_degree reads it.
bool is_perfect_reconstruction(const FilterPair &pair) { return zpoly_degree(determinant(pair).get()) == 0; }

Poly shifted(const Poly &p, int shift) {
  zpoly *copy = zpoly_copy(p.get());
  // Adding the same amount to every power keeps them in ascending order, so the copy needs no
  // sorting.
  for (zpoly *t = copy; t != nullptr; t = t->next) t->power += shift;
  return Poly(copy);
}

// Candidates run 1, -1, 2, -2 and so on, so the first hit has the smallest size and a positive
// shift wins a tie. Zero is not tried, and shift is left untouched when nothing fits.
bool find_g_shift(const FilterPair &pair, int reach, int &shift) {
  for (int k = 1; k <= reach; ++k)
    for (int candidate : {k, -k}) {
      // Poly cannot be copied, so a shift by 0 serves to duplicate h.
      FilterPair moved{shifted(pair.h, 0), shifted(pair.g, candidate)};
      if (is_perfect_reconstruction(moved)) {
        shift = candidate;
        return true;
      }
    }
  return false;
}

}  // namespace morvaxin
