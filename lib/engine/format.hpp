// Writing numbers, polynomials and matrices of each arithmetic as text and as
// JSON, into a string.
//
// The text form of a polynomial is the legacy core's: terms in ascending
// power, "- " or "+ " between them, a unit coefficient left out before a
// power of z, "z^(-2)", "z", "z^2". Legacy writes coefficients with six
// decimals; exact arithmetic as fractions p/q; certified arithmetic as the
// shortest decimal that reads back to the nearest double, or with `digits`
// significant digits where the check asked for more.
#ifndef MORVAXIN_ENGINE_FORMAT_HPP
#define MORVAXIN_ENGINE_FORMAT_HPP

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "input.hpp"
#include "laurent.hpp"
#include "search.hpp"
#include "redir.h"

namespace morvaxin::engine {

inline void put(std::string &out, std::string_view text) { out.append(text); }

inline void put_int(std::string &out, std::int64_t value) {
  char text[24];
  const auto r = std::to_chars(text, text + sizeof text, value);
  out.append(text, r.ptr);
}

// The shortest decimal that reads back to the same double. A report writes
// the same coefficients again and again (a factorization's remaining matrix
// shares entries with its siblings'), so each thread keeps the texts of the
// doubles it wrote last, by their bits.
inline void put_shortest(std::string &out, double value) {
  struct Kept {
    std::uint64_t bits = 0;
    std::uint8_t length = 0;  // 0: nothing kept
    char text[31] = {};       // at most 24 ("-2.2250738585072014e-308")
  };
  static constexpr int KEPT_BITS = 10;
  thread_local Kept kept[1 << KEPT_BITS];
  const auto bits = std::bit_cast<std::uint64_t>(value);
  Kept &k = kept[(bits * 0x9E3779B97F4A7C15u) >> (64 - KEPT_BITS)];
  if (k.length == 0 || k.bits != bits) {
    const auto r = std::to_chars(k.text, k.text + sizeof k.text, value);
    k.bits = bits;
    k.length = static_cast<std::uint8_t>(r.ptr - k.text);
  }
  out.append(k.text, k.length);
}

// How one arithmetic writes its numbers.
template <class A>
struct NumberFormat;

// The written forms of the coefficients of a factorization, in the order
// they are written, where certified arithmetic checked them with more digits
// than a double's; null otherwise.
using Decimals = const Decimal *;

template <>
struct NumberFormat<LegacyArith> {
  static bool negative(double x, Decimals) { return x < 0; }
  // Magnitudes this close to 1 print as an implicit unit coefficient.
  static bool unit(double x, Decimals) {
    const double m = std::fabs(x);
    return 0.9999999 < m && m < 1.0000001;
  }
  static void magnitude(std::string &out, double x, Decimals) {
    char text[REDIR_FIXED_SIZE];
    out.append(text, redir_format_fixed(std::fabs(x), text));
  }
  static void json(std::string &out, double x, Decimals) { put_shortest(out, x); }
};

// Plain doubles at full precision: the shortest decimal that reads back.
template <>
struct NumberFormat<FloatArith> {
  static bool negative(double x, Decimals) { return x < 0; }
  static bool unit(double x, Decimals) { return std::fabs(x) == 1.0; }
  static void magnitude(std::string &out, double x, Decimals) { put_shortest(out, std::fabs(x)); }
  static void json(std::string &out, double x, Decimals) { put_shortest(out, x); }
};

template <>
struct NumberFormat<ExactArith> {
  static bool negative(const Rational &x, Decimals) { return fmpq_sgn(x.get()) < 0; }
  static bool unit(const Rational &x, Decimals) {
    return fmpz_is_one(fmpq_denref(x.get())) && fmpz_is_pm1(fmpq_numref(x.get()));
  }
  static void magnitude(std::string &out, const Rational &x, Decimals) {
    const std::string t = x.text();
    out.append(t[0] == '-' ? t.substr(1) : t);
  }
  // A string a script reads back exactly, e.g. with Python's Fraction.
  static void json(std::string &out, const Rational &x, Decimals) {
    out += '"';
    out += x.text();
    out += '"';
  }
};

template <>
struct NumberFormat<CertifiedArith> {
  static bool negative(const Ball &x, Decimals) { return x.mid < 0; }
  static bool unit(const Ball &x, Decimals d) { return d != nullptr ? d->is_unit() : std::fabs(x.mid) == 1.0; }
  static void magnitude(std::string &out, const Ball &x, Decimals d) {
    if (d == nullptr)
      put_shortest(out, std::fabs(x.mid));
    else
      put_decimal(out, *d, false);
  }
  // A number where the nearest double is what was checked (an exact zero
  // among digits too), a string of decimal digits where more were needed.
  static void json(std::string &out, const Ball &x, Decimals d) {
    if (d == nullptr || d->is_zero()) {
      put_shortest(out, x.mid);
    } else {
      out += '"';
      put_decimal(out, *d);
      out += '"';
    }
  }
};

// The text form of p (nothing for the zero polynomial). With written forms,
// *cursor moves past p's coefficients.
template <class A>
void put_text(std::string &out, const Laurent<A> &p, Decimals *cursor = nullptr) {
  using F = NumberFormat<A>;
  const Decimals forms = cursor != nullptr ? *cursor : nullptr;
  if (cursor != nullptr && *cursor != nullptr) *cursor += p.c.size();
  std::size_t last = p.c.size();
  while (last > 0 && A::is_exact_zero(p.c[last - 1])) --last;
  // What lies between two magnitudes (a power of z, the sign of the next
  // term) gathers here and goes out in one piece.
  char glue[64];
  std::size_t held = 0;
  bool first = true;
  for (std::size_t k = 0; k < last; ++k) {
    const auto &x = p.c[k];
    if (A::is_exact_zero(x)) continue;
    const Decimals form = forms != nullptr ? forms + k : nullptr;
    const int power = p.low + static_cast<int>(k);
    const bool negative = F::negative(x, form);
    if (first) {
      if (negative) glue[held++] = '-';
      first = false;
    } else {
      glue[held++] = negative ? '-' : '+';
      glue[held++] = ' ';
    }
    if (!(F::unit(x, form) && power != 0)) {
      out.append(glue, held);
      held = 0;
      F::magnitude(out, x, form);
      if (power != 0) glue[held++] = ' ';
    }
    if (power != 0) {
      glue[held++] = 'z';
      if (power < 0 || power > 1) {
        glue[held++] = '^';
        if (power < 0) glue[held++] = '(';
        held = static_cast<std::size_t>(std::to_chars(glue + held, glue + sizeof glue, power).ptr - glue);
        if (power < 0) glue[held++] = ')';
      }
    }
    if (k + 1 < last) glue[held++] = ' ';
  }
  out.append(glue, held);
}

// "(0,0)=[..], (0,1)=[..], (1,0)=[..], (1,1)=[..]" and a line end; a zero
// entry is written "0".
template <class A>
void put_text(std::string &out, const Matrix<A> &m, Decimals *cursor = nullptr) {
  static constexpr const char *names[] = {"(0,0)=[", "], (0,1)=[", "], (1,0)=[", "], (1,1)=["};
  for (std::size_t e = 0; e < 4; ++e) {
    put(out, names[e]);
    if (m[e].is_zero())
      out += '0';
    else
      put_text(out, m[e], cursor);
  }
  put(out, "]\n");
}

// The lifting step of this kind and polynomial as a matrix line.
template <class A>
void put_step_text(std::string &out, StepKind kind, const Laurent<A> &step, Decimals *cursor = nullptr) {
  static const std::string one = [] {
    std::string t;
    Laurent<A> p;
    p.c.push_back(A::one());
    put_text(t, p);
    return t;
  }();
  put(out, "(0,0)=[");
  put(out, one);
  put(out, "], (0,1)=[");
  if (kind == StepKind::update && !step.is_zero())
    put_text(out, step, cursor);
  else
    out += '0';
  put(out, "], (1,0)=[");
  if (kind == StepKind::predict && !step.is_zero())
    put_text(out, step, cursor);
  else
    out += '0';
  put(out, "], (1,1)=[");
  put(out, one);
  put(out, "]\n");
}

// For each step of a path, from its last up to its first: the separator
// (none before the first) and the text write(text, node, cursor) makes of
// the node. With written forms (*cursor not null) the writer takes the
// node's from the cursor it is given, as put_text does, and *cursor moves
// past every step's; otherwise the cursor it is given is null. The text must
// depend on the node and `digits` (the number of digits of the forms) alone.
// The paths written one after another share their upper nodes, so each
// thread keeps the text of every node of its last path, one store per writer
// and for each of the nearest doubles and written forms (a report
// alternates between them), told apart by the nodes' serial numbers and the
// digits.
template <class A, class Write>
void put_steps_kept(std::string &out, const Path<A> &path, std::string_view separator, const Write &write,
                    Decimals *cursor = nullptr, int digits = 0) {
  struct Kept {
    std::uint64_t serial = 0;  // no node's
    int digits = 0;
    std::string text;
  };
  thread_local std::array<std::vector<Kept>, 2> stores;
  const bool forms = cursor != nullptr && *cursor != nullptr;
  std::vector<Kept> &kept = stores[forms ? 1 : 0];
  if (kept.size() < path.size()) kept.resize(path.size());
  Decimals at = forms ? *cursor : nullptr;
  for (std::size_t k = path.size() - 1; k >= 1; --k) {
    Kept &slot = kept[k];
    if (slot.serial != path[k]->serial || slot.digits != digits) {
      slot.serial = 0;  // no node's, until the text is whole
      slot.text.clear();
      Decimals from = at;
      write(slot.text, *path[k], forms ? &from : nullptr);
      if (forms && from != at + path[k]->step.c.size())
        throw std::logic_error("a step's text took other forms than its coefficients'");
      slot.serial = path[k]->serial;
      slot.digits = digits;
    }
    if (forms) at += path[k]->step.c.size();
    if (k + 1 < path.size()) out += separator;
    out += slot.text;
  }
  if (forms) *cursor = at;
}

// [[power, coefficient], ...] in ascending power; the cursor as for put_text.
template <class A>
void put_json(std::string &out, const Laurent<A> &p, Decimals *cursor = nullptr) {
  const Decimals forms = cursor != nullptr ? *cursor : nullptr;
  if (cursor != nullptr && *cursor != nullptr) *cursor += p.c.size();
  // What lies between two coefficients gathers here, as in put_text.
  char glue[48];
  std::size_t held = 0;
  glue[held++] = '[';
  bool first = true;
  for (std::size_t k = 0; k < p.c.size(); ++k) {
    if (A::is_exact_zero(p.c[k])) continue;
    if (!first) {
      glue[held++] = ',';
      glue[held++] = ' ';
    }
    first = false;
    glue[held++] = '[';
    held = static_cast<std::size_t>(std::to_chars(glue + held, glue + sizeof glue, p.low + static_cast<int>(k)).ptr - glue);
    glue[held++] = ',';
    glue[held++] = ' ';
    out.append(glue, held);
    held = 0;
    NumberFormat<A>::json(out, p.c[k], forms != nullptr ? forms + k : nullptr);
    glue[held++] = ']';
  }
  glue[held++] = ']';
  out.append(glue, held);
}

// "first": the lowest power, "taps": every coefficient from it to the
// highest; the cursor as for put_text.
template <class A>
void put_taps_json(std::string &out, const Laurent<A> &p, Decimals *cursor = nullptr) {
  const Decimals forms = cursor != nullptr ? *cursor : nullptr;
  if (cursor != nullptr && *cursor != nullptr) *cursor += p.c.size();
  static constexpr std::string_view first = "\"first\": ", taps = ", \"taps\": [";
  char head[48];
  std::memcpy(head, first.data(), first.size());
  char *end = std::to_chars(head + first.size(), head + 32, p.low).ptr;
  std::memcpy(end, taps.data(), taps.size());
  out.append(head, static_cast<std::size_t>(end + taps.size() - head));
  for (std::size_t k = 0; k < p.c.size(); ++k) {
    if (k > 0) put(out, ", ");
    NumberFormat<A>::json(out, p.c[k], forms != nullptr ? forms + k : nullptr);
  }
  out += ']';
}

// The written forms of p's coefficients with `digits` significant digits (in
// certified arithmetic, digits > 0), for the forms above that take a cursor;
// empty otherwise.
template <class A>
std::vector<Decimal> written_forms(const Laurent<A> &p, int digits) {
  std::vector<Decimal> forms;
  if constexpr (std::is_same_v<A, CertifiedArith>) {
    if (digits > 0)
      for (const Ball &x : p.c) forms.push_back(A::is_exact_zero(x) ? Decimal{} : decimal_of(x, digits));
  }
  return forms;
}

// The forms of p with its coefficients written with `digits` significant digits.
template <class A>
void put_text(std::string &out, const Laurent<A> &p, int digits) {
  const std::vector<Decimal> forms = written_forms(p, digits);
  Decimals cursor = forms.empty() ? nullptr : forms.data();
  put_text(out, p, &cursor);
}

template <class A>
void put_text(std::string &out, const Matrix<A> &m, int digits) {
  static constexpr const char *names[] = {"(0,0)=[", "], (0,1)=[", "], (1,0)=[", "], (1,1)=["};
  for (std::size_t e = 0; e < 4; ++e) {
    put(out, names[e]);
    if (m[e].is_zero())
      out += '0';
    else
      put_text(out, m[e], digits);
  }
  put(out, "]\n");
}

// [[e00, e01], [e10, e11]].
template <class A>
void put_json(std::string &out, const Matrix<A> &m, Decimals *cursor = nullptr) {
  put(out, "[[");
  put_json(out, m[0], cursor);
  put(out, ", ");
  put_json(out, m[1], cursor);
  put(out, "], [");
  put_json(out, m[2], cursor);
  put(out, ", ");
  put_json(out, m[3], cursor);
  put(out, "]]");
}

}  // namespace morvaxin::engine

#endif
