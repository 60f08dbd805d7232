/*
 * Checks 2x2 matrix factorisations over polynomials in z, negative powers included, in exact
 * rational arithmetic. Each XPoly is a FLINT rational polynomial plus low_, the power of z that
 * its coefficient 0 stands for. Numbers arrive as JSON or plain text, become exact fractions
 * through exact_of and exact_of_text, and are gathered into XPoly entries of a flat, row-major
 * XMatrix. Products are then formed and compared without rounding; doubles appear only when a
 * largest coefficient or a ratio is reported. StepChain keeps partial products between calls, so
 * lines that end in the same steps share work.
 */
#include "exact_check.h"

#include <flint/fmpz.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

// Going through operator+ lets a power repeat, in which case the values sum, and lets it lie below
// the current low_, in which case align makes room.
void XPoly::add_term(int power, const fmpq_t value) {
  XPoly t;
  t.low_ = power;
  fmpq_poly_set_coeff_fmpq(t.p_, 0, value);
  *this = *this + t;
}

// Rewrites both operands in place to the smaller low_, so callers pass copies. With lows -2 and 1,
// the second polynomial is shifted up 3 places and its low_ becomes -2.
void XPoly::align(XPoly &a, XPoly &b) {
  const int low = std::min(a.low_, b.low_);
  for (XPoly *x : {&a, &b}) {
    // The shift must come before low_ is overwritten, since the distance is taken from the old
    // value.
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
  // Lowest powers add under multiplication, so no alignment is needed here.
  r.low_ = low_ + o.low_;
  return r;
}

double XPoly::largest() const {
  // The largest |numerator| over the common denominator, as m 2^e: no
  // coefficient is brought to lowest terms on the way.
  const slong length = fmpq_poly_length(p_);
  // The zero polynomial has no stored coefficients, so there is no numerator to point at.
  if (length == 0) return 0;
  const fmpz *numerators = fmpq_poly_numref(p_);
  slong top = 0;
  for (slong k = 1; k < length; ++k)
    if (fmpz_cmpabs(numerators + k, numerators + top) > 0) top = k;
  // Mantissas and exponents are divided separately because the numerator and denominator may each
  // be too large for a double while their quotient is not.
  slong e_num = 0, e_den = 0;
  const double m_num = fmpz_get_d_2exp(&e_num, numerators + top), m_den = fmpz_get_d_2exp(&e_den, fmpq_poly_denref(p_));
  return std::fabs(std::ldexp(m_num / m_den, static_cast<int>(e_num - e_den)));
}

// Writes "power:coefficient" pairs, skipping zeros. The power 2k - phase undoes the split in
// polyphase_of: phase 0 for an even part, phase 1 for an odd one. A term in z^-1 with phase 1
// comes out as power -3.
std::string XPoly::to_terms(int phase) const {
  std::string out;
  fmpq_t c;
  fmpq_init(c);
  for (slong k = 0; k < fmpq_poly_length(p_); ++k) {
    fmpq_poly_get_coeff_fmpq(c, p_, k);
    if (fmpq_is_zero(c)) continue;
    // Given a null buffer, FLINT allocates the string itself, so it has to go back through
    // flint_free.
    char *text = fmpq_get_str(nullptr, 10, c);
    if (!out.empty()) out += ',';
    out += std::to_string(2 * (low_ + static_cast<int>(k)) - phase) + ":" + text;
    flint_free(text);
  }
  fmpq_clear(c);
  return out;
}

// Reads a decimal or a quotient of two such texts without passing through a double. For "1.25e-1"
// the digits are 125, the two decimals bring the exponent to -2 and the suffix to -3, giving
// 125/1000, stored as 1/8.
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
  // With no digits collected the numerator is taken as 0.
  fmpz_set_str(n, digits.empty() ? "0" : digits.c_str(), 10);
  if (negative) fmpz_neg(n, n);
  fmpz_set_ui(ten, 10);
  fmpz_pow_ui(ten, ten, static_cast<ulong>(std::labs(exponent)));
  // One power of ten serves both cases: it multiplies the numerator for a non-negative exponent,
  // otherwise it stays as the denominator.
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
  // A double carries 53 significant bits, so scaling the frexp mantissa by 2^53 gives a whole
  // number and the cast loses nothing. For 0.75, m is 0.75 and e is 0, so the fraction is 0.75 *
  // 2^53 over 2^53, which reduces to 3/4.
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

// The largest coefficient difference anywhere in the matrix is divided by the largest coefficient
// of b, not entry by entry. So b is the reference, the argument order matters, and b needs a
// nonzero coefficient.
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

// Multiplies in list order, so the last step is the rightmost factor. It uses each step's
// written-out matrix, whereas StepChain::deviation works from kind and taps.
XMatrix multiplied_out(const nlohmann::json &f) {
  XMatrix q = xmatrix_of(f["remaining"]);
  for (const auto &step : f["steps"]) q = product(q, xmatrix_of(step["matrix"]));
  return q;
}

namespace {

// Builds the document with floating-point numbers as their texts.
class DigitKeeper {
 public:
  nlohmann::json root;

  bool null() { return put(nullptr); }
  bool boolean(bool b) { return put(b); }
  bool number_integer(nlohmann::json::number_integer_t v) { return put(v); }
  bool number_unsigned(nlohmann::json::number_unsigned_t v) { return put(v); }
  // Storing the source text sends the number through exact_of_text later, so 0.1 becomes 1/10 and
  // not the nearest binary fraction.
  bool number_float(nlohmann::json::number_float_t, const std::string &text) { return put(text); }
  bool string(std::string &v) { return put(v); }
  bool binary(nlohmann::json::binary_t &) { return false; }
  bool start_object(std::size_t) { return open(nlohmann::json::object()); }
  bool key(std::string &k) {
    key_ = k;
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(nlohmann::json::array()); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t at, const std::string &, const nlohmann::json::exception &e) {
    throw std::invalid_argument("JSON at byte " + std::to_string(at) + ": " + e.what());
  }

 private:
  // Adds a value where the innermost open container wants it.
  template <class V>
  bool put(V &&v) {
    if (open_.empty()) {
      root = std::forward<V>(v);
    } else if (open_.back()->is_array()) {
      open_.back()->push_back(std::forward<V>(v));
    } else {
      (*open_.back())[key_] = std::forward<V>(v);
    }
    return true;
  }
  bool open(nlohmann::json container) {
    nlohmann::json *at = nullptr;
    if (open_.empty()) {
      root = std::move(container);
      at = &root;
    } else if (open_.back()->is_array()) {
      open_.back()->push_back(std::move(container));
      at = &open_.back()->back();
    } else {
      at = &((*open_.back())[key_] = std::move(container));
    }
    open_.push_back(at);
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }
  // Path of containers still being filled, innermost last. Only the innermost one grows, so the
  // pointers to its ancestors and to itself stay valid until it is closed.
  std::vector<nlohmann::json *> open_;
  // One key is enough despite nesting, because it is used as soon as its value starts, before an
  // inner object can replace it.
  std::string key_;
};

// sum_k taps[k] z^(first + k).
XPoly taps_poly(const nlohmann::json &step) {
  XPoly p;
  fmpq_t c;
  fmpq_init(c);
  const int first = step["first"].get<int>();
  int k = 0;
  for (const auto &tap : step["taps"]) {
    exact_of(tap, c);
    // Zero taps are skipped but k still advances, so later taps keep their powers: first -1 with
    // taps 2, 0, 5 gives 2z^-1 + 5z.
    if (!fmpq_is_zero(c)) p.add_term(first + k, c);
    ++k;
  }
  fmpq_clear(c);
  return p;
}

}  // namespace

nlohmann::json parse_keeping_digits(const std::string &text) {
  DigitKeeper keeper;
  nlohmann::json::sax_parse(text, &keeper);
  // The explicit move is needed because a member of a local object is not moved from implicitly.
  return std::move(keeper.root);
}

// below_[k] is the product of the k steps nearest the root, and shared_[k] is the text of the step
// that leads from below_[k] to below_[k + 1]. Only steps past the common run are multiplied again,
// and the remaining matrix goes on the left at the end.
double StepChain::deviation(const nlohmann::json &line) {
  const nlohmann::json &steps = line["steps"];
  const std::size_t n = steps.size();
  // Steps from the root down: the list's last first.
  std::size_t same = 0;
  while (same < n && same < shared_.size() && shared_[same] == steps[n - 1 - same].dump()) ++same;
  shared_.resize(same);
  if (below_.empty()) {
    XMatrix identity;
    fmpq_t one;
    fmpq_init(one);
    fmpq_one(one);
    identity[0].add_term(0, one);
    identity[3].add_term(0, one);
    fmpq_clear(one);
    below_.push_back(identity);
  }
  // Keeps the identity and one product per matching step; anything beyond belongs to a different
  // chain.
  below_.resize(same + 1);
  for (std::size_t k = same; k < n; ++k) {
    const nlohmann::json &step = steps[n - 1 - k];
    shared_.push_back(step.dump());
    // [[1, p], [0, 1]] x B adds p times B's second row to its first;
    // [[1, 0], [p, 1]] x B adds p times its first row to its second.
    const XPoly p = taps_poly(step);
    XMatrix b = below_[k];
    if (step["kind"] == "upper") {
      b[0] = b[0] + p * below_[k][2];
      b[1] = b[1] + p * below_[k][3];
    } else {
      b[2] = b[2] + p * below_[k][0];
      b[3] = b[3] + p * below_[k][1];
    }
    below_.push_back(std::move(b));
  }
  return relative_deviation(product(xmatrix_of(line["remaining"]), below_[n]), m_);
}

// Reads space-separated terms. In "-3/4 z^(-2) + z" the first word gives a sign and 3/4, the next
// word its power -2; then "+" sets the sign and a bare z means coefficient 1, power 1. A number
// with no power after it is a constant.
XPoly xpoly_of_text(const std::string &text) {
  XPoly p;
  fmpq_t c;
  fmpq_init(c);
  std::vector<std::string> words;
  for (std::size_t k = 0; k < text.size();) {
    const std::size_t end = std::min(text.find(' ', k), text.size());
    if (end > k) words.push_back(text.substr(k, end - k));
    k = end + 1;
  }
  bool negative = false;
  for (std::size_t k = 0; k < words.size();) {
    if (words[k] == "+" || words[k] == "-") {
      negative = words[k] == "-";
      ++k;
      continue;
    }
    std::string number = "1", power = "";
    std::string w = words[k];
    if (w[0] == '-') {  // the first term's sign
      negative = !negative;
      w = w.substr(1);
    }
    if (w[0] == 'z') {
      power = w;
      ++k;
    } else {
      number = w;
      ++k;
      if (k < words.size() && words[k][0] == 'z') power = words[k++];
    }
    int exponent = 0;
    // The bracketed form is tested before the plain one, since "z^" is a prefix of both. For
    // "z^(-3)", six characters long, substr(3, 2) leaves "-3".
    if (power == "z") exponent = 1;
    else if (power.rfind("z^(", 0) == 0) exponent = std::stoi(power.substr(3, power.size() - 4));
    else if (power.rfind("z^", 0) == 0) exponent = std::stoi(power.substr(2));
    else if (!power.empty()) throw std::invalid_argument("not a power of z: " + power);
    exact_of_text(number, c);
    if (negative) fmpq_neg(c, c);
    if (!fmpq_is_zero(c)) p.add_term(exponent, c);
    // A sign applies to one term only.
    negative = false;
  }
  fmpq_clear(c);
  return p;
}

XMatrix xmatrix_of_text(const std::string &line) {
  XMatrix m;
  static const char *const names[] = {"(0,0)=[", "(0,1)=[", "(1,0)=[", "(1,1)=["};
  for (int e = 0; e < 4; ++e) {
    const std::size_t start = line.find(names[e]);
    if (start == std::string::npos) throw std::invalid_argument("not a matrix line: " + line);
    // Each label is 7 characters long, so this lands just after the opening bracket; a changed
    // label must keep that length.
    const std::size_t from = start + 7, to = line.find(']', from);
    m[e] = xpoly_of_text(line.substr(from, to - from));
  }
  return m;
}
