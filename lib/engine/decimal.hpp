// Decimal numbers as the reports write them: sign, significant digits and a
// decimal exponent, held in place, and written straight into a text.
#ifndef MORVAXIN_ENGINE_DECIMAL_HPP
#define MORVAXIN_ENGINE_DECIMAL_HPP

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace morvaxin::engine {

class Ball;

// A double-double number hi + lo, |lo| at most an ulp of hi.
struct DoubleDouble {
  double hi = 0, lo = 0;
};

// A number rounded to some significant decimal digits: the sign, the digits
// without trailing zeros (none for zero) and the decimal exponent of the
// first. Up to INLINE_DIGITS digits live in the object itself, which is all a
// double-double's decimals and the check's 40-digit retry need; longer ones
// (the check's last resort, held taps) on the heap.
class Decimal {
 public:
  static constexpr std::size_t INLINE_DIGITS = 40;

  bool negative = false;
  long exponent = 0;

  Decimal() = default;
  Decimal(const Decimal &o) : negative(o.negative), exponent(o.exponent), length_(o.length_) {
    std::memcpy(inline_, o.inline_, INLINE_DIGITS);
    if (o.long_) copy_long(o);
  }
  Decimal(Decimal &&o) noexcept
      : negative(o.negative), exponent(o.exponent), length_(o.length_), long_(std::move(o.long_)) {
    std::memcpy(inline_, o.inline_, INLINE_DIGITS);
  }
  Decimal &operator=(const Decimal &o) {
    if (this != &o) {
      negative = o.negative;
      exponent = o.exponent;
      length_ = o.length_;
      std::memcpy(inline_, o.inline_, INLINE_DIGITS);
      long_.reset();
      if (o.long_) copy_long(o);
    }
    return *this;
  }
  Decimal &operator=(Decimal &&o) noexcept {
    negative = o.negative;
    exponent = o.exponent;
    length_ = o.length_;
    std::memcpy(inline_, o.inline_, INLINE_DIGITS);
    long_ = std::move(o.long_);
    return *this;
  }
  ~Decimal() = default;

  std::string_view digits() const {
    return std::string_view(length_ <= INLINE_DIGITS ? inline_ : long_.get(), length_);
  }
  bool is_zero() const { return length_ == 0; }
  bool is_unit() const { return length_ == 1 && inline_[0] == '1' && exponent == 0; }
  // Sets the digits: a first digit 1-9 and no trailing zeros (empty for zero).
  void set_digits(std::string_view digits);
  // "d.ddd...eN" ("0" for zero), which reads back to exactly this value.
  std::string text() const;
  // The value held in a ball at `precision` bits.
  void to_ball(Ball &out, long precision) const;

 private:
  friend Decimal decimal_of(const DoubleDouble &x, int digits);
  // decimal_of(x, digits) formed anew, x.hi not 0.
  static Decimal unkept_decimal_of(const DoubleDouble &x, int digits);
  void copy_long(const Decimal &o);
  std::uint32_t length_ = 0;
  char inline_[INLINE_DIGITS] = {};
  std::unique_ptr<char[]> long_;  // the digits when there are more than INLINE_DIGITS
};

// Appends d's text form (Decimal::text), without its sign unless `sign`.
void put_decimal(std::string &out, const Decimal &d, bool sign = true);

// floor(log10(m)) for m > 0 as std::floor(std::log10(m)) gives it, without
// the logarithm away from powers of ten.
long decimal_exponent(double m);

// The d-digit decimal (17 <= d <= 31; at most 31) of x, rounded from x 10^k formed in
// double-double arithmetic: within (10^(1-d) / 2 + 2^-102) |x| of x.
Decimal decimal_of(const DoubleDouble &x, int digits);

}  // namespace morvaxin::engine

#endif
