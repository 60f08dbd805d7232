#include "exact_check.h"

#include <flint/fmpz.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

void XPoly::add_term(int power, const fmpq_t value) {
  XPoly t;
  t.low_ = power;
  fmpq_poly_set_coeff_fmpq(t.p_, 0, value);
  *this = *this + t;
}

void XPoly::align(XPoly &a, XPoly &b) {
  const int low = std::min(a.low_, b.low_);
  for (XPoly *x : {&a, &b}) {
    if (x->low_ > low) fmpq_poly_shift_left(x->p_, x->p_, x->low_ - low);
    x->low_ = low;
  }
}

XPoly XPoly::operator+(const XPoly &o) const {
  XPoly a = *this, b = o;
  align(a, b);
  fmpq_poly_add(a.p_, a.p_, b.p_);
  return a;
}

XPoly XPoly::operator-(const XPoly &o) const {
  XPoly a = *this, b = o;
  align(a, b);
  fmpq_poly_sub(a.p_, a.p_, b.p_);
  return a;
}

XPoly XPoly::operator*(const XPoly &o) const {
  XPoly r;
  fmpq_poly_mul(r.p_, p_, o.p_);
  r.low_ = low_ + o.low_;
  return r;
}

double XPoly::largest() const {
  double worst = 0;
  fmpq_t c;
  fmpq_init(c);
  for (slong k = 0; k < fmpq_poly_length(p_); ++k) {
    fmpq_poly_get_coeff_fmpq(c, p_, k);
    worst = std::max(worst, std::fabs(fmpq_get_d(c)));
  }
  fmpq_clear(c);
  return worst;
}

std::string XPoly::to_terms(int phase) const {
  std::string out;
  fmpq_t c;
  fmpq_init(c);
  for (slong k = 0; k < fmpq_poly_length(p_); ++k) {
    fmpq_poly_get_coeff_fmpq(c, p_, k);
    if (fmpq_is_zero(c)) continue;
    char *text = fmpq_get_str(nullptr, 10, c);
    if (!out.empty()) out += ',';
    out += std::to_string(2 * (low_ + static_cast<int>(k)) - phase) + ":" + text;
    flint_free(text);
  }
  fmpq_clear(c);
  return out;
}

void exact_of_text(const std::string &text, fmpq_t out) {
  const auto slash = text.find('/');
  if (slash != std::string::npos) {
    fmpq_t p, q;
    fmpq_init(p);
    fmpq_init(q);
    exact_of_text(text.substr(0, slash), p);
    exact_of_text(text.substr(slash + 1), q);
    fmpq_div(out, p, q);
    fmpq_clear(p);
    fmpq_clear(q);
    return;
  }
  // [sign] digits [. digits] [e exponent]
  std::string digits;
  long exponent = 0;
  std::size_t k = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) ++k;
  for (; k < text.size() && std::isdigit(static_cast<unsigned char>(text[k])); ++k) digits += text[k];
  if (k < text.size() && text[k] == '.')
    for (++k; k < text.size() && std::isdigit(static_cast<unsigned char>(text[k])); ++k, --exponent) digits += text[k];
  if (k < text.size() && (text[k] == 'e' || text[k] == 'E')) exponent += std::strtol(text.c_str() + k + 1, nullptr, 10);
  else if (k != text.size()) throw std::invalid_argument("not a decimal: " + text);
  fmpz_t n, ten;
  fmpz_init(n);
  fmpz_init(ten);
  fmpz_set_str(n, digits.empty() ? "0" : digits.c_str(), 10);
  if (negative) fmpz_neg(n, n);
  fmpz_set_ui(ten, 10);
  fmpz_pow_ui(ten, ten, static_cast<ulong>(std::labs(exponent)));
  if (exponent >= 0) {
    fmpz_mul(n, n, ten);
    fmpz_one(ten);
  }
  fmpq_set_fmpz_frac(out, n, ten);
  fmpz_clear(n);
  fmpz_clear(ten);
}

void exact_of(const nlohmann::json &value, fmpq_t out) {
  if (value.is_string()) {
    exact_of_text(value.get<std::string>(), out);
    return;
  }
  // A double is the binary fraction m 2^e.
  int e = 0;
  const double m = std::frexp(value.get<double>(), &e);
  const auto scaled = static_cast<long long>(std::ldexp(m, 53));
  fmpz_t n, d;
  fmpz_init(n);
  fmpz_init(d);
  fmpz_set_si(n, scaled);
  fmpz_one(d);
  if (e - 53 >= 0)
    fmpz_mul_2exp(n, n, static_cast<ulong>(e - 53));
  else
    fmpz_mul_2exp(d, d, static_cast<ulong>(53 - e));
  fmpq_set_fmpz_frac(out, n, d);
  fmpz_clear(n);
  fmpz_clear(d);
}

XPoly xpoly_of(const nlohmann::json &poly) {
  XPoly p;
  fmpq_t c;
  fmpq_init(c);
  for (const auto &term : poly) {
    exact_of(term[1], c);
    p.add_term(term[0].get<int>(), c);
  }
  fmpq_clear(c);
  return p;
}

XMatrix xmatrix_of(const nlohmann::json &m) {
  return {xpoly_of(m[0][0]), xpoly_of(m[0][1]), xpoly_of(m[1][0]), xpoly_of(m[1][1])};
}

XMatrix product(const XMatrix &a, const XMatrix &b) {
  XMatrix r;
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) r[2 * i + j] = a[2 * i] * b[j] + a[2 * i + 1] * b[2 + j];
  return r;
}

double relative_deviation(const XMatrix &a, const XMatrix &b) {
  double worst = 0, scale = 0;
  for (int e = 0; e < 4; ++e) {
    worst = std::max(worst, (a[e] - b[e]).largest());
    scale = std::max(scale, b[e].largest());
  }
  return worst / scale;
}

XMatrix polyphase_of(const nlohmann::json &h, const nlohmann::json &g) {
  XMatrix m;
  fmpq_t c;
  fmpq_init(c);
  for (int row = 0; row < 2; ++row)
    for (const auto &term : row == 0 ? h : g) {
      const int power = term[0].get<int>();
      exact_of(term[1], c);
      // power 2k goes to the even part's z^k, power 2k - 1 to the odd part's z^k
      const bool odd = (power % 2 + 2) % 2 == 1;
      m[2 * row + (odd ? 1 : 0)].add_term(odd ? (power + 1) / 2 : power / 2, c);
    }
  fmpq_clear(c);
  return m;
}

XMatrix multiplied_out(const nlohmann::json &f) {
  XMatrix q = xmatrix_of(f["remaining"]);
  for (const auto &step : f["steps"]) q = product(q, xmatrix_of(step["matrix"]));
  return q;
}
