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

// A polynomial in the text form of the reports: "-0.125 z^(-2) + 1/4 z^(-1)
// + 0.75 + z - 6.5e-1 z^2", each coefficient the decimal or fraction written
// (none before a power of z: 1), "0" for zero.
XPoly xpoly_of_text(const std::string &text);
// A line of the text report, "(0,0)=[...], (0,1)=[...], (1,0)=[...], (1,1)=[...]".
XMatrix xmatrix_of_text(const std::string &line);

// Parses JSON text with every number that has a fraction or an exponent kept
// as the string of its digits as written ("1.5e-3"), so that exact_of takes
// the decimal, not the double it reads as; integers stay numbers.
nlohmann::json parse_keeping_digits(const std::string &text);

// The factorizations of a stream of JSON lines (--format jsonl) multiplied
// out one after another against m: the product of the steps a line shares
// with the line before (the steps nearest the root, last in its list) is
// kept, so that each line costs about its own new steps.
class StepChain {
 public:
  explicit StepChain(XMatrix m) : m_(std::move(m)) {}
  // max |remaining x steps... - m| over m's largest |coefficient|.
  double deviation(const nlohmann::json &line);

 private:
  XMatrix m_;
  std::vector<std::string> shared_;  // the steps from the root down, as text
  std::vector<XMatrix> below_;       // below_[k]: steps k-1 .. 0 from the root multiplied, below_[0] the identity
};

#endif
