// Arb's balls of at most 256 bits of midpoint, held in place: the first
// layer of certified arithmetic, which allocates nothing.
//
// Each operation gives exactly the ball that Arb gives for it at the same
// precision: the midpoint is the exact result of the operation on the
// midpoints truncated toward zero to `precision` bits (ARB_RND), and the
// radius is formed with Arb's own magnitude functions in the order of Arb's
// additions and multiplications of balls of normal size (the tests hold both
// to Arb's, bit for bit). So every zero test, every digit and every double
// made from these balls is what Arb's balls give. Division, whose midpoint
// Arb rounds to fewer bits when an operand is inexact, is left to Arb.
//
// The midpoints are mpn limbs (GMP's low-level functions, which allocate
// nothing at these sizes). An operation refuses (returns false) where a
// value or a radius would leave the range of Arb's fast magnitudes; the
// caller then works with Arb's balls.
#ifndef MORVAXIN_ENGINE_FAST_BALL_HPP
#define MORVAXIN_ENGINE_FAST_BALL_HPP

#include <arb.h>
#include <gmp.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace morvaxin::engine {

inline constexpr int FAST_LIMBS = 4;
inline constexpr long FAST_MAX_PRECISION = 64 * FAST_LIMBS;
// Midpoint and radius exponents kept within this range: Arb's fast
// magnitude arithmetic applies, and every radius is a normal double.
inline constexpr long FAST_EXPONENT = 700;

// Trivial (it lives in a union beside Arb's ball): FastBall{} is zero.
struct FastBall {
  // The midpoint: 0.m[n-1] m[n-2] ... m[0] (binary) times 2^exp, the top
  // bit of m[n-1] set, n the limbs of the precision, m[n..] zero; zero when
  // n is 0.
  mp_limb_t m[FAST_LIMBS];
  int n;
  bool negative;
  long exp;
  mag_struct rad;  // Arb's radius, its exponent a small fmpz
};

inline int fast_limbs(long precision) { return static_cast<int>((precision + 63) / 64); }

// 2^e for a normal double's exponent (|e| < 1022), without a call into libm.
inline double power_of_two(long e) { return std::bit_cast<double>(static_cast<std::uint64_t>(e + 1023) << 52); }

namespace fast_detail {

// A buffer of up to 10 limbs: two operands of eight limbs at most, and guard limbs.
constexpr int WIDE = 2 * FAST_LIMBS + 2;

inline bool in_range(long exp) { return exp > -FAST_EXPONENT && exp < FAST_EXPONENT; }
inline bool rad_in_range(const mag_struct &r) { return MAG_MAN(&r) == 0 || in_range(MAG_EXP(&r)); }

// |x| as Arb bounds it (mag_fast_init_set_arf): from the top 30 bits, rounded up.
inline void magnitude(mag_struct &y, const FastBall &x) {
  if (x.n == 0) {
    mag_fast_zero(&y);
    return;
  }
  MAG_MAN(&y) = (x.m[x.n - 1] >> (FLINT_BITS - MAG_BITS)) + LIMB_ONE;
  MAG_EXP(&y) = x.exp;
  MAG_FAST_ADJUST_ONE_TOO_LARGE(&y);
}

// The radius of a product of x and y, without its last-place term, as arb_mul forms it.
inline void product_radius(mag_struct &zr, const FastBall &x, const FastBall &y) {
  const bool x_exact = MAG_MAN(&x.rad) == 0, y_exact = MAG_MAN(&y.rad) == 0;
  if (x_exact || y_exact) {
    // |exact midpoint| times the other's radius.
    mag_struct bm;
    magnitude(bm, x_exact ? x : y);
    mag_fast_mul(&zr, &bm, x_exact ? &y.rad : &x.rad);
    return;
  }
  mag_struct xm, ym;
  magnitude(xm, x);
  magnitude(ym, y);
  mag_fast_mul(&zr, &xm, &y.rad);
  mag_fast_addmul(&zr, &ym, &x.rad);
  mag_fast_addmul(&zr, &x.rad, &y.rad);
}

// The same added to zr, as arb_addmul forms it.
inline void add_product_radius(mag_struct &zr, const FastBall &x, const FastBall &y) {
  const bool x_exact = MAG_MAN(&x.rad) == 0, y_exact = MAG_MAN(&y.rad) == 0;
  if (x_exact || y_exact) {
    mag_struct bm;
    magnitude(bm, x_exact ? x : y);
    mag_fast_addmul(&zr, &bm, x_exact ? &y.rad : &x.rad);
    return;
  }
  mag_struct xm, ym;
  magnitude(xm, x);
  magnitude(ym, y);
  mag_fast_addmul(&zr, &xm, &y.rad);
  mag_fast_addmul(&zr, &ym, &x.rad);
  mag_fast_addmul(&zr, &x.rad, &y.rad);
}

// z = x + y as Arb's mag_add forms it, for radii whose exponents are
// small (rad_in_range): the larger plus the smaller shifted down, plus one
// unit for what the shift dropped, rounded up on a carry out.
inline void mag_sum(mag_struct &z, const mag_struct &x, const mag_struct &y) {
  if (MAG_MAN(&x) == 0) {
    z = y;
    return;
  }
  if (MAG_MAN(&y) == 0) {
    z = x;
    return;
  }
  const slong shift = MAG_EXP(&x) - MAG_EXP(&y);
  const mag_struct &big = shift >= 0 ? x : y, &small = shift >= 0 ? y : x;
  const slong d = shift >= 0 ? shift : -shift;
  MAG_EXP(&z) = MAG_EXP(&big);
  if (d == 0)
    MAG_MAN(&z) = MAG_MAN(&x) + MAG_MAN(&y);
  else if (d >= MAG_BITS)
    MAG_MAN(&z) = MAG_MAN(&big) + LIMB_ONE;
  else
    MAG_MAN(&z) = MAG_MAN(&big) + (MAG_MAN(&small) >> d) + LIMB_ONE;
  MAG_FAST_ADJUST_ONE_TOO_LARGE(&z);
}

// Adds the last-place term of an inexact midpoint: 2^(exp - precision).
inline void add_ulp(mag_struct &zr, long exp, long precision) { mag_fast_add_2exp_si(&zr, &zr, exp - precision); }

// Sets z's midpoint to the w-limb value 0.buf x 2^exp (top bit of buf[w-1]
// set; sticky: a non-zero part below buf) truncated to `precision` bits;
// true when that dropped anything.
inline bool round_into(FastBall &z, const mp_limb_t *buf, int w, long exp, bool negative, bool sticky,
                       long precision) {
  const int n = fast_limbs(precision);
  bool inexact = sticky;
  for (int k = 0; k < w - n; ++k) inexact = inexact || buf[k] != 0;
  std::memcpy(z.m, buf + (w - n), sizeof(mp_limb_t) * static_cast<std::size_t>(n));
  const int cut = static_cast<int>(64L * n - precision);  // bits of m[0] below the precision
  if (cut > 0) {
    const mp_limb_t below = z.m[0] & ((mp_limb_t{1} << cut) - 1);
    inexact = inexact || below != 0;
    z.m[0] -= below;
  }
  for (int k = n; k < FAST_LIMBS; ++k) z.m[k] = 0;
  z.n = n;
  z.exp = exp;
  z.negative = negative;
  return inexact;
}

// Shifts the w-limb buf left until its top bit is set; returns the shift. buf is not zero.
inline long normalise(mp_limb_t *buf, int w) {
  int top = w - 1;
  while (buf[top] == 0) --top;
  const int limbs = w - 1 - top;
  if (limbs > 0) {
    std::memmove(buf + limbs, buf, sizeof(mp_limb_t) * static_cast<std::size_t>(w - limbs));
    std::memset(buf, 0, sizeof(mp_limb_t) * static_cast<std::size_t>(limbs));
  }
  const int bits = std::countl_zero(buf[w - 1]);
  if (bits > 0) mpn_lshift(buf, buf, w, static_cast<unsigned>(bits));
  return 64L * limbs + bits;
}

// z = a + b (or a - b) with a and b given as normalised limbs, truncated:
// returns whether z is inexact. an, bn at most 2 FAST_LIMBS.
inline bool add_limbs(FastBall &z, const mp_limb_t *a, int an, long ea, bool na, const mp_limb_t *b, int bn, long eb,
                      bool nb, long precision) {
  const int w = std::max(an, bn) + 2;
  mp_limb_t A[WIDE] = {}, B[WIDE] = {};
  std::memcpy(A + (w - an), a, sizeof(mp_limb_t) * static_cast<std::size_t>(an));
  std::memcpy(B + (w - bn), b, sizeof(mp_limb_t) * static_cast<std::size_t>(bn));
  // |A| >= |B|
  if (eb > ea || (eb == ea && mpn_cmp(B, A, w) > 0)) {
    std::swap(ea, eb);
    std::swap(na, nb);
    for (int k = 0; k < w; ++k) std::swap(A[k], B[k]);
  }
  const long shift = ea - eb;
  bool sticky = false;
  if (shift >= 64L * w) {
    sticky = true;  // b is not zero
    std::memset(B, 0, sizeof B);
  } else if (shift > 0) {
    const int limbs = static_cast<int>(shift / 64), bits = static_cast<int>(shift % 64);
    for (int k = 0; k < limbs; ++k) sticky = sticky || B[k] != 0;
    if (limbs > 0) {
      std::memmove(B, B + limbs, sizeof(mp_limb_t) * static_cast<std::size_t>(w - limbs));
      std::memset(B + (w - limbs), 0, sizeof(mp_limb_t) * static_cast<std::size_t>(limbs));
    }
    if (bits > 0) sticky = mpn_rshift(B, B, w, static_cast<unsigned>(bits)) != 0 || sticky;
  }
  mp_limb_t S[WIDE];
  long exp = ea;
  if (na == nb) {
    if (mpn_add_n(S, A, B, w) != 0) {
      sticky = (mpn_rshift(S, S, w, 1) != 0) || sticky;
      S[w - 1] |= mp_limb_t{1} << 63;
      ++exp;
    }
  } else {
    mpn_sub_n(S, A, B, w);
    // What was shifted out below B counts against S: S - 1 and a rest.
    if (sticky) mpn_sub_1(S, S, w, 1);
    if (mpn_zero_p(S, w) && !sticky) {
      z.n = 0;
      z.negative = false;
      z.exp = 0;
      for (int k = 0; k < FAST_LIMBS; ++k) z.m[k] = 0;
      return false;
    }
    // With a rest the shift is at most one bit (b was 128 bits below a),
    // and the bit it brings in lies far below the precision.
    exp -= normalise(S, w);
  }
  return round_into(z, S, w, exp, na, sticky, precision);
}

}  // namespace fast_detail

// z = x + y, or x - y with `subtract`; false (z unchanged) where the fast
// layer does not hold the result.
inline bool fast_add(FastBall &z, const FastBall &x, const FastBall &y, bool subtract, long precision) {
  using namespace fast_detail;
  if ((x.n != 0 && !in_range(x.exp)) || (y.n != 0 && !in_range(y.exp)) || !rad_in_range(x.rad) ||
      !rad_in_range(y.rad))
    return false;
  const bool ny = y.negative != subtract;
  FastBall r;
  bool inexact = false;
  if (x.n == 0 || y.n == 0) {
    const FastBall &v = x.n == 0 ? y : x;
    r = v;
    r.negative = v.n != 0 && (x.n == 0 ? ny : x.negative);
  } else {
    inexact = add_limbs(r, x.m, x.n, x.exp, x.negative, y.m, y.n, y.exp, ny, precision);
  }
  mag_sum(r.rad, x.rad, y.rad);
  if (inexact) add_ulp(r.rad, r.exp, precision);
  if ((r.n != 0 && !in_range(r.exp)) || !rad_in_range(r.rad)) return false;
  z = r;
  return true;
}

// z = x y.
inline bool fast_mul(FastBall &z, const FastBall &x, const FastBall &y, long precision) {
  using namespace fast_detail;
  if ((x.n != 0 && !in_range(x.exp)) || (y.n != 0 && !in_range(y.exp)) || !rad_in_range(x.rad) ||
      !rad_in_range(y.rad))
    return false;
  FastBall r;
  bool inexact = false;
  if (x.n == 0 || y.n == 0) {
    r = FastBall{};
  } else {
    if (x.n != y.n) return false;
    const int n = x.n;
    mp_limb_t P[2 * FAST_LIMBS];
    mpn_mul_n(P, x.m, y.m, n);
    long exp = x.exp + y.exp;
    if ((P[2 * n - 1] >> 63) == 0) {
      mpn_lshift(P, P, 2 * n, 1);
      --exp;
    }
    inexact = round_into(r, P, 2 * n, exp, x.negative != y.negative, false, precision);
  }
  product_radius(r.rad, x, y);
  if (inexact) add_ulp(r.rad, r.exp, precision);
  if ((r.n != 0 && !in_range(r.exp)) || !rad_in_range(r.rad)) return false;
  z = r;
  return true;
}

// z = z + x y, rounded once.
inline bool fast_addmul(FastBall &z, const FastBall &x, const FastBall &y, long precision) {
  using namespace fast_detail;
  if ((x.n != 0 && !in_range(x.exp)) || (y.n != 0 && !in_range(y.exp)) || (z.n != 0 && !in_range(z.exp)) ||
      !rad_in_range(x.rad) || !rad_in_range(y.rad) || !rad_in_range(z.rad))
    return false;
  FastBall r;
  bool inexact = false;
  if (x.n == 0 || y.n == 0) {
    r = z;
  } else {
    if (x.n != y.n || (z.n != 0 && z.n != x.n)) return false;
    const int n = x.n;
    mp_limb_t P[2 * FAST_LIMBS];
    mpn_mul_n(P, x.m, y.m, n);
    long exp = x.exp + y.exp;
    if ((P[2 * n - 1] >> 63) == 0) {
      mpn_lshift(P, P, 2 * n, 1);
      --exp;
    }
    if (z.n == 0)
      inexact = round_into(r, P, 2 * n, exp, x.negative != y.negative, false, precision);
    else
      inexact = add_limbs(r, z.m, z.n, z.exp, z.negative, P, 2 * n, exp, x.negative != y.negative, precision);
  }
  r.rad = z.rad;
  add_product_radius(r.rad, x, y);
  if (inexact) add_ulp(r.rad, r.exp, precision);
  if ((r.n != 0 && !in_range(r.exp)) || !rad_in_range(r.rad)) return false;
  z = r;
  return true;
}

// The double nearest to the midpoint, ties to even (nearest_double of Arb's).
inline double fast_nearest_double(const FastBall &x) {
  if (x.n == 0) return 0;
  const std::uint64_t top = x.m[x.n - 1];
  bool below = false;
  for (int k = 0; k + 1 < x.n; ++k) below = below || x.m[k] != 0;
  std::uint64_t m = top >> 11;
  const std::uint64_t rest = top & 0x7ff, half = 0x400;
  if (rest > half || (rest == half && (below || (m & 1) != 0))) ++m;
  // m <= 2^53 and 2^(exp - 53) normal: the product is exact.
  const double v = static_cast<double>(m) * power_of_two(x.exp - 53);
  return x.negative ? -v : v;
}

// The double nearest to (midpoint - hi) rounded first to 64 bits (to
// nearest, ties to even), hi the double nearest to the midpoint: the low
// part of the midpoint's double-double as the check forms it from Arb's
// midpoint (arf_sub at 64 bits, then nearest_double). Word by word: the
// difference's top 64 bits, the bit below them and whether any further
// bit is set are taken with shifts and masks of its limbs.
inline double fast_rest(const FastBall &x, double hi) {
  if (x.n == 0 || hi == 0) return 0;
  const int n = x.n;
  int eh = 0;
  std::uint64_t H = 0;  // |hi| = H 2^(eh - 53), 2^52 <= H < 2^53
  const auto hi_bits = std::bit_cast<std::uint64_t>(hi);
  const auto biased = static_cast<int>((hi_bits >> 52) & 0x7ff);
  if (biased != 0 && biased != 0x7ff) {
    eh = biased - 1022;
    H = (hi_bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
  } else {
    const double fraction = std::frexp(std::fabs(hi), &eh);
    H = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
  }
  // On the grid of the midpoint's last bit, 2^(exp - 64 n): |hi| = H 2^s.
  const long s = (eh - 53) - (x.exp - 64L * n);
  if (s < 0 || s > 64L * n + 10) return std::nan("");  // hi is not beside the midpoint
  mp_limb_t M[FAST_LIMBS + 1] = {}, Hs[FAST_LIMBS + 1] = {}, D[FAST_LIMBS + 1];
  std::memcpy(M, x.m, sizeof(mp_limb_t) * static_cast<std::size_t>(n));
  Hs[s / 64] = H << (s % 64);
  if (s % 64 > 11 && s / 64 + 1 <= n) Hs[s / 64 + 1] = H >> (64 - s % 64);
  bool negative = x.negative;
  if (mpn_cmp(M, Hs, n + 1) >= 0) {
    mpn_sub_n(D, M, Hs, n + 1);
  } else {
    mpn_sub_n(D, Hs, M, n + 1);
    negative = !negative;
  }
  int top = n;
  while (top >= 0 && D[top] == 0) --top;
  if (top < 0) return 0;
  const long t = 64L * top + 63 - std::countl_zero(D[top]);  // the top bit's place
  // T: the 64 bits from t down (zeros below bit 0); half: the next bit;
  // sticky: whether any bit below that is set.
  std::uint64_t T = 0;
  unsigned half = 0;
  bool sticky = false;
  const long shift = t - 63;  // T's last bit
  if (shift <= 0) {
    T = D[0] << -shift;  // t < 64: the whole difference is in D[0]
  } else {
    const long w = shift / 64, b = shift % 64;
    T = b == 0 ? D[w] : (D[w] >> b) | (D[w + 1] << (64 - b));
    const long h = shift - 1, hw = h / 64, hb = h % 64;
    half = static_cast<unsigned>((D[hw] >> hb) & 1);
    sticky = (D[hw] & ((std::uint64_t{1} << hb) - 1)) != 0;
    for (long k = 0; k < hw && !sticky; ++k) sticky = D[k] != 0;
  }
  long place = shift;
  if (half != 0 && (sticky || (T & 1) != 0)) {
    if (++T == 0) {
      T = std::uint64_t{1} << 63;
      ++place;
    }
  }
  // T 2^place to the nearest double, ties to even.
  std::uint64_t m = T >> 11;
  const std::uint64_t rest = T & 0x7ff;
  if (rest > 0x400 || (rest == 0x400 && (m & 1) != 0)) ++m;
  const long e = place + 11 + x.exp - 64L * n;
  // m <= 2^53 and m 2^e normal: the product is exact.
  const double v = e >= -1022 && e <= 1023 - 54 ? static_cast<double>(m) * power_of_two(e)
                                                : std::ldexp(static_cast<double>(m), static_cast<int>(e));
  return negative ? -v : v;
}

// Takes Arb's ball x, whose midpoint must fit the precision's limbs; false where it does not.
inline bool fast_from_arb(FastBall &z, const arb_struct *x, long precision) {
  const arf_struct *mid = arb_midref(x);
  const mag_struct *rad = arb_radref(x);
  if (precision > FAST_MAX_PRECISION || (mag_is_special(rad) && !mag_is_zero(rad))) return false;
  if (!mag_is_zero(rad) && (COEFF_IS_MPZ(MAG_EXP(rad)) || !fast_detail::in_range(MAG_EXP(rad)))) return false;
  FastBall f{};
  if (!mag_is_zero(rad)) {
    MAG_EXP(&f.rad) = MAG_EXP(rad);
    MAG_MAN(&f.rad) = MAG_MAN(rad);
  }
  if (!arf_is_zero(mid)) {
    if (arf_is_special(mid) || COEFF_IS_MPZ(ARF_EXP(mid))) return false;
    const long exp = ARF_EXP(mid);
    if (!fast_detail::in_range(exp)) return false;
    mp_srcptr limbs;
    mp_size_t xn;
    ARF_GET_MPN_READONLY(limbs, xn, mid);
    const int n = fast_limbs(precision);
    if (xn > n) return false;
    std::memcpy(f.m + (n - xn), limbs, sizeof(mp_limb_t) * static_cast<std::size_t>(xn));
    f.n = n;
    f.exp = exp;
    f.negative = ARF_SGNBIT(mid);
  }
  z = f;
  return true;
}

// Whether x and y are the same ball: midpoint and radius.
inline bool same_fast_ball(const FastBall &x, const FastBall &y) {
  if (x.n != y.n || MAG_MAN(&x.rad) != MAG_MAN(&y.rad) || (MAG_MAN(&x.rad) != 0 && MAG_EXP(&x.rad) != MAG_EXP(&y.rad)))
    return false;
  if (x.n == 0) return true;
  if (x.negative != y.negative || x.exp != y.exp) return false;
  for (int k = 0; k < x.n; ++k)
    if (x.m[k] != y.m[k]) return false;
  return true;
}

// Sets Arb's ball z to x exactly.
inline void fast_to_arb(arb_struct *z, const FastBall &x) {
  if (x.n == 0) {
    arf_zero(arb_midref(z));
  } else {
    int low = 0;
    while (x.m[low] == 0) ++low;
    arf_set_mpn(arb_midref(z), x.m + low, x.n - low, x.negative);
    arf_mul_2exp_si(arb_midref(z), arb_midref(z), x.exp - 64L * (x.n - low));
  }
  if (MAG_MAN(&x.rad) == 0) {
    mag_zero(arb_radref(z));
  } else {
    mag_set_ui_2exp_si(arb_radref(z), MAG_MAN(&x.rad), MAG_EXP(&x.rad) - MAG_BITS);
  }
}

// Arb's radius as a double, rounded up (mag_get_d).
inline double fast_radius(const FastBall &x) {
  if (MAG_MAN(&x.rad) == 0) return 0;
  return static_cast<double>(MAG_MAN(&x.rad)) * power_of_two(MAG_EXP(&x.rad) - MAG_BITS);
}

}  // namespace morvaxin::engine

#endif
