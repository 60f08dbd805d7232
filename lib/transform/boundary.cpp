#include "transform/boundary.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

namespace morvaxin::detail {

SampleOrigin mirrored_source(std::ptrdiff_t i, std::ptrdiff_t len, const ChannelMirrors &m) {
  const std::ptrdiff_t left2 = m.left.offset, right2 = 2 * (len - 1) + m.right.offset;
  int sign = 1;
  if (right2 <= left2) {  // a single sample mirrored about itself: constant
    if (i < 0) sign = m.left.sign;
    if (i >= len) sign = m.right.sign;
    return {0, sign};
  }
  // The two reflections together translate by d = right2 - left2 (times the
  // product of their signs), so the continuation repeats every 2d: an index
  // far out is first brought within 2d of the channel, and the reflections
  // then end after a round or two (walking out there one reflection at a
  // time took |i| / len rounds, which steps reaching far past a short
  // channel made quadratic).
  const std::ptrdiff_t period = 2 * (right2 - left2);
  if (i >= len) i -= (i - len) / period * period;
  else if (i < 0) i += (-i - 1) / period * period;
  for (;;) {
    if (i < 0) {
      if (2 * i == left2) return {0, 0};
      i = left2 - i;
      sign *= m.left.sign;
    } else if (i >= len) {
      if (2 * i == right2) return {0, 0};
      i = right2 - i;
      sign *= m.right.sign;
    } else {
      return {i, sign};
    }
  }
}

SampleOrigin periodic_source(std::ptrdiff_t i, std::ptrdiff_t len) {
  std::ptrdiff_t r = i % len;
  if (r < 0) r += len;
  return {r, 1};
}

ChannelMirrors signal_mirrors(SymmetricKind kind) {
  return kind == SymmetricKind::whole_sample ? ChannelMirrors{{0, 1}, {0, 1}} : ChannelMirrors{{-1, 1}, {1, 1}};
}

namespace {

// A channel of the probe signal: values at indices [lo, lo + size), of which [valid_lo, valid_hi) are known.
struct ProbeChannel {
  std::ptrdiff_t lo = 0;
  std::vector<double> v;
  std::ptrdiff_t valid_lo = 0, valid_hi = 0;
  bool known(std::ptrdiff_t i) const { return i >= valid_lo && i < valid_hi; }
  double at(std::ptrdiff_t i) const { return v[static_cast<std::size_t>(i - lo)]; }
  double &at(std::ptrdiff_t i) { return v[static_cast<std::size_t>(i - lo)]; }
};

constexpr std::ptrdiff_t window = 8;

// True when c[2centre - n] = sign c[n] around the end, for every n the window covers.
bool mirrors_at(const ProbeChannel &c, std::ptrdiff_t centre2, int sign, std::ptrdiff_t from, std::ptrdiff_t to) {
  double scale = 1;
  for (std::ptrdiff_t n = from; n < to; ++n) {
    if (!c.known(n) || !c.known(centre2 - n)) return false;
    scale = std::max(scale, std::fabs(c.at(n)));
  }
  for (std::ptrdiff_t n = from; n < to; ++n)
    if (std::fabs(c.at(centre2 - n) - sign * c.at(n)) > 1e-9 * scale) return false;
  return true;
}

ChannelMirrors mirrors_of(const ProbeChannel &c, std::ptrdiff_t len) {
  static constexpr Mirror left_candidates[] = {{0, 1}, {-1, 1}, {0, -1}, {-1, -1}, {-2, -1}};
  static constexpr Mirror right_candidates[] = {{0, 1}, {1, 1}, {0, -1}, {1, -1}, {2, -1}};
  ChannelMirrors r = fallback_mirrors;
  for (const Mirror &m : left_candidates) {
    // Pairs (n, offset - n) with n at or right of the centre.
    const std::ptrdiff_t from = m.offset < 0 ? m.offset / 2 : 0;
    if (mirrors_at(c, m.offset, m.sign, from, window)) {
      r.left = m;
      break;
    }
  }
  for (const Mirror &m : right_candidates) {
    const std::ptrdiff_t centre2 = 2 * (len - 1) + m.offset;
    if (mirrors_at(c, centre2, m.sign, len - window, centre2 / 2 + 1)) {
      r.right = m;
      break;
    }
  }
  return r;
}

}  // namespace

std::vector<ChannelMirrors> probe_mirrors(const LiftingScheme &scheme, SymmetricKind kind, int parity) {
  std::vector<ChannelMirrors> result(scheme.steps.size(), fallback_mirrors);
  // The valid part of a channel shrinks by each step's reach; pad for all of them.
  std::ptrdiff_t reach = 0;
  double work = 0;
  for (const LiftingStep &s : scheme.steps) {
    const std::ptrdiff_t f = s.poly.first, l = f + static_cast<std::ptrdiff_t>(s.poly.taps.size()) - 1;
    reach += std::abs(f) + std::abs(l) + 2;
  }
  const std::ptrdiff_t pad = 2 * (reach + window + 4);
  const std::ptrdiff_t length = 4 * window + 32 + (parity & 1);
  for (const LiftingStep &s : scheme.steps)
    work += static_cast<double>(s.poly.taps.size()) * static_cast<double>(length + 2 * pad);
  if (work > 5e7) return result;  // steps this long: no probe, every channel gets the fallback

  // A fixed pseudo-random signal, symmetrically extended far past both ends.
  std::mt19937_64 random(20240601);
  std::vector<double> x(static_cast<std::size_t>(length));
  for (double &v : x) v = static_cast<double>(random() >> 11) * 0x1p-53 * 2 - 1;
  const ChannelMirrors whole = signal_mirrors(kind);
  ProbeChannel ch[2];  // even, odd
  for (int c = 0; c < 2; ++c) {
    ch[c].lo = -pad / 2;
    const std::ptrdiff_t hi = (length + pad - c + 1) / 2;
    for (std::ptrdiff_t m = ch[c].lo; m < hi; ++m) {
      const SampleOrigin s = mirrored_source(2 * m + c, length, whole);
      ch[c].v.push_back(s.sign * x[static_cast<std::size_t>(s.index)]);
    }
    ch[c].valid_lo = ch[c].lo;
    ch[c].valid_hi = hi;
  }
  const std::ptrdiff_t len[2] = {(length + 1) / 2, length / 2};

  for (std::size_t i = 0; i < scheme.steps.size(); ++i) {
    const LiftingStep &s = scheme.steps[i];
    const int to = s.kind == StepKind::predict ? 1 : 0, from = 1 - to;
    result[i] = mirrors_of(ch[from], len[from]);
    if (s.poly.taps.empty()) continue;
    const std::ptrdiff_t f = s.poly.first, l = f + static_cast<std::ptrdiff_t>(s.poly.taps.size()) - 1;
    ProbeChannel &dst = ch[to];
    const ProbeChannel &src = ch[from];
    const std::ptrdiff_t lo = std::max(dst.valid_lo, src.valid_lo + l), hi = std::min(dst.valid_hi, src.valid_hi + f);
    for (std::ptrdiff_t n = lo; n < hi; ++n) {
      double acc = 0;
      for (std::size_t k = 0; k < s.poly.taps.size(); ++k)
        acc += s.poly.taps[k] * src.at(n - f - static_cast<std::ptrdiff_t>(k));
      dst.at(n) += acc;
    }
    dst.valid_lo = lo;
    dst.valid_hi = std::max(lo, hi);
  }
  return result;
}

}  // namespace morvaxin::detail
