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

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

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

// The shortest decimal that reads back to the same double.
inline void put_shortest(std::string &out, double value) {
  char text[32];
  const auto r = std::to_chars(text, text + sizeof text, value);
  out.append(text, r.ptr);
}

// How one arithmetic writes its numbers.
template <class A>
struct NumberFormat;

template <>
struct NumberFormat<LegacyArith> {
  static bool negative(double x, int) { return x < 0; }
  // Magnitudes this close to 1 print as an implicit unit coefficient.
  static bool unit(double x, int) {
    const double m = std::fabs(x);
    return 0.9999999 < m && m < 1.0000001;
  }
  static void magnitude(std::string &out, double x, int) {
    char text[REDIR_FIXED_SIZE];
    out.append(text, redir_format_fixed(std::fabs(x), text));
  }
  static void json(std::string &out, double x, int) { put_shortest(out, x); }
};

// Plain doubles at full precision: the shortest decimal that reads back.
template <>
struct NumberFormat<FloatArith> {
  static bool negative(double x, int) { return x < 0; }
  static bool unit(double x, int) { return std::fabs(x) == 1.0; }
  static void magnitude(std::string &out, double x, int) { put_shortest(out, std::fabs(x)); }
  static void json(std::string &out, double x, int) { put_shortest(out, x); }
};

template <>
struct NumberFormat<ExactArith> {
  static bool negative(const Rational &x, int) { return fmpq_sgn(x.get()) < 0; }
  static bool unit(const Rational &x, int) {
    return fmpz_is_one(fmpq_denref(x.get())) && fmpz_is_pm1(fmpq_numref(x.get()));
  }
  static void magnitude(std::string &out, const Rational &x, int) {
    const std::string t = x.text();
    out.append(t[0] == '-' ? t.substr(1) : t);
  }
  // A string a script reads back exactly, e.g. with Python's Fraction.
  static void json(std::string &out, const Rational &x, int) {
    out += '"';
    out += x.text();
    out += '"';
  }
};

template <>
struct NumberFormat<CertifiedArith> {
  static bool negative(const Ball &x, int) { return x.mid < 0; }
  static bool unit(const Ball &x, int digits) {
    if (digits == 0) return std::fabs(x.mid) == 1.0;
    return decimal_of(x, digits).is_unit();
  }
  static void magnitude(std::string &out, const Ball &x, int digits) {
    if (digits == 0) {
      put_shortest(out, std::fabs(x.mid));
    } else {
      Decimal d = decimal_of(x, digits);
      d.negative = false;
      out += d.text();
    }
  }
  // A number where the nearest double is what was checked, a string of
  // decimal digits where more were needed.
  static void json(std::string &out, const Ball &x, int digits) {
    if (digits == 0) {
      put_shortest(out, x.mid);
    } else {
      out += '"';
      out += decimal_digits(x, digits);
      out += '"';
    }
  }
};

// The text form of p (nothing for the zero polynomial).
template <class A>
void put_text(std::string &out, const Laurent<A> &p, int digits = 0) {
  using F = NumberFormat<A>;
  bool first = true;
  std::size_t last = p.c.size();
  while (last > 0 && A::is_exact_zero(p.c[last - 1])) --last;
  for (std::size_t k = 0; k < last; ++k) {
    const auto &x = p.c[k];
    if (A::is_exact_zero(x)) continue;
    const int power = p.low + static_cast<int>(k);
    const bool negative = F::negative(x, digits);
    if (first) {
      if (negative) out += '-';
      first = false;
    } else {
      put(out, negative ? "- " : "+ ");
    }
    if (!(F::unit(x, digits) && power != 0)) {
      F::magnitude(out, x, digits);
      if (power != 0) out += ' ';
    }
    if (power < 0) {
      put(out, "z^(");
      put_int(out, power);
      out += ')';
    } else if (power == 1) {
      out += 'z';
    } else if (power > 1) {
      put(out, "z^");
      put_int(out, power);
    }
    if (k + 1 < last) out += ' ';
  }
}

// "(0,0)=[..], (0,1)=[..], (1,0)=[..], (1,1)=[..]" and a line end; a zero
// entry is written "0".
template <class A>
void put_text(std::string &out, const Matrix<A> &m, int digits = 0) {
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

// The lifting step of this kind and polynomial as a matrix line.
template <class A>
void put_step_text(std::string &out, StepKind kind, const Laurent<A> &step, int digits = 0) {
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
  if (kind == StepKind::upper && !step.is_zero())
    put_text(out, step, digits);
  else
    out += '0';
  put(out, "], (1,0)=[");
  if (kind == StepKind::lower && !step.is_zero())
    put_text(out, step, digits);
  else
    out += '0';
  put(out, "], (1,1)=[");
  put(out, one);
  put(out, "]\n");
}

// [[power, coefficient], ...] in ascending power.
template <class A>
void put_json(std::string &out, const Laurent<A> &p, int digits = 0) {
  out += '[';
  bool first = true;
  for (std::size_t k = 0; k < p.c.size(); ++k) {
    if (A::is_exact_zero(p.c[k])) continue;
    put(out, first ? "[" : ", [");
    first = false;
    put_int(out, p.low + static_cast<int>(k));
    put(out, ", ");
    NumberFormat<A>::json(out, p.c[k], digits);
    out += ']';
  }
  out += ']';
}

// "first": the lowest power, "taps": every coefficient from it to the highest.
template <class A>
void put_taps_json(std::string &out, const Laurent<A> &p, int digits = 0) {
  put(out, "\"first\": ");
  put_int(out, p.low);
  put(out, ", \"taps\": [");
  for (std::size_t k = 0; k < p.c.size(); ++k) {
    if (k > 0) put(out, ", ");
    NumberFormat<A>::json(out, p.c[k], digits);
  }
  out += ']';
}

// [[e00, e01], [e10, e11]].
template <class A>
void put_json(std::string &out, const Matrix<A> &m, int digits = 0) {
  put(out, "[[");
  put_json(out, m[0], digits);
  put(out, ", ");
  put_json(out, m[1], digits);
  put(out, "], [");
  put_json(out, m[2], digits);
  put(out, ", ");
  put_json(out, m[3], digits);
  put(out, "]]");
}

}  // namespace morvaxin::engine

#endif
