// An exact check of written factorizations for the tests, independent of
// the engine's own arithmetic: Laurent polynomials with rational
// coefficients on FLINT's fmpq_poly, read from the JSON the program writes.
#ifndef MORVAXIN_TESTS_EXACT_CHECK_H
#define MORVAXIN_TESTS_EXACT_CHECK_H

#include <flint/fmpq.h>
#include <flint/fmpq_poly.h>

#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

// sum_k c_k z^(low + k), owning.
class XPoly {
 public:
  XPoly() { fmpq_poly_init(p_); }
  XPoly(const XPoly &o) : low_(o.low_) {
    fmpq_poly_init(p_);
    fmpq_poly_set(p_, o.p_);
  }
  XPoly &operator=(const XPoly &o) {
    low_ = o.low_;
    fmpq_poly_set(p_, o.p_);
    return *this;
  }
  ~XPoly() { fmpq_poly_clear(p_); }
  // Adds value z^power.
  void add_term(int power, const fmpq_t value);
  XPoly operator+(const XPoly &o) const;
  XPoly operator-(const XPoly &o) const;
  XPoly operator*(const XPoly &o) const;
  // The largest |coefficient|, as a double.
  double largest() const;
  bool is_zero() const { return fmpq_poly_is_zero(p_) != 0; }
  // As the terms "power:p/q,..." of a filter whose even (phase 0) or odd
  // (phase 1) polyphase component this is: z^k stands for z^(2k - phase).
  std::string to_terms(int phase) const;

 private:
  // Brings both to the same lowest power.
  static void align(XPoly &a, XPoly &b);
  int low_ = 0;
  fmpq_poly_t p_;
};

using XMatrix = std::array<XPoly, 4>;

// The exact value of a decimal ("-1.25e-3"), a fraction "p/q" or a JSON number
// (the double it reads as).
void exact_of(const nlohmann::json &value, fmpq_t out);
void exact_of_text(const std::string &text, fmpq_t out);
// [[power, coefficient], ...].
XPoly xpoly_of(const nlohmann::json &poly);
XMatrix xmatrix_of(const nlohmann::json &matrix);
XMatrix product(const XMatrix &a, const XMatrix &b);
// max |a - b| over every coefficient divided by the largest |coefficient| of b.
double relative_deviation(const XMatrix &a, const XMatrix &b);
// The polyphase matrix of a pair given as JSON polynomials h and g.
XMatrix polyphase_of(const nlohmann::json &h, const nlohmann::json &g);
// A factorization of the JSON report multiplied out: remaining x steps...
XMatrix multiplied_out(const nlohmann::json &factorization);

#endif
