// A scheme's steps compiled to run: taps with their powers, the same taps as
// integers over a power of two where they are such, and the prepared
// transform that holds them with its options.
// Part of transform.cpp, the one file that includes it.
#ifndef MORVAXIN_TRANSFORM_STEPS_HPP
#define MORVAXIN_TRANSFORM_STEPS_HPP

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "morvaxin/transform.hpp"
#include "transform/boundary.hpp"

namespace morvaxin {

namespace detail {

// A step ready to run: taps with their powers, and the same taps as integers
// over a power of two when they are such (then integer steps can round
// without doubles).
struct StepCode {
  int to = 1;  // 1: writes the odd channel (predict), 0: the even one (update)
  int first = 0, last = 0;
  std::vector<double> taps;
  int shift = -1;  // taps = numerators / 2^shift; -1 when they are not
  std::vector<std::int64_t> num64;
  std::vector<std::int32_t> num32;
  double abs_sum = 0, num_abs_sum = 0;
  bool paired = false;        // acts on [0, min(ne, no)) only
  ChannelMirrors mirrors[2];  // of the channel it reads, by parity of the level's length
};

inline StepCode compile_step(StepKind kind, int first, std::vector<double> taps) {
  StepCode s;
  s.to = kind == StepKind::predict ? 1 : 0;
  s.first = first;
  s.last = first + static_cast<int>(taps.size()) - 1;
  s.taps = std::move(taps);
  s.mirrors[0] = s.mirrors[1] = detail::fallback_mirrors;
  for (double t : s.taps) s.abs_sum += std::fabs(t);
  for (int shift = 0; shift <= 30 && s.shift < 0; ++shift) {
    bool whole = true;
    for (double t : s.taps) {
      const double scaled = std::ldexp(t, shift);
      whole = whole && scaled == std::nearbyint(scaled) && std::fabs(scaled) <= 0x1p20;
    }
    if (whole) s.shift = shift;
  }
  if (s.shift >= 0)
    for (double t : s.taps) {
      const auto v = static_cast<std::int64_t>(std::ldexp(t, s.shift));
      s.num64.push_back(v);
      s.num32.push_back(static_cast<std::int32_t>(v));
      s.num_abs_sum += std::fabs(static_cast<double>(v));
    }
  return s;
}

}  // namespace detail

struct Transform::Prepared {
  LiftingScheme scheme;
  TransformOptions options;
  std::vector<detail::StepCode> steps;          // the scheme's steps that have taps
  std::vector<detail::StepCode> scaling_steps;  // the lifted integer scaling
  int low_sign = 1, high_sign = 1;              // the lifted integer scaling's signs
  std::ptrdiff_t lag = 8;          // how far each step of the pipeline trails the one before
  std::ptrdiff_t seam_radius = 4;  // how far around the wrap the periodic seam reaches
  // The pairs on each side of a point from which seam_snapshots computes
  // every step's snapshot (at most seam_radius).
  std::ptrdiff_t snapshot_radius = 4;
  // How many pairs from a cut end of a line its forward level can be wrong
  // (each step spreads a wrong sample by its reach, a delay moves it).
  std::ptrdiff_t cut_reach = 2;
};

namespace {

using detail::ChannelMirrors;
using detail::SampleOrigin;
using detail::StepCode;
using detail::compile_step;
using Index = std::ptrdiff_t;
using Prepared = Transform::Prepared;

}  // namespace

}  // namespace morvaxin

#endif
