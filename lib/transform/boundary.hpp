// How the transform continues a channel past its ends, shared by the
// transform and the C generator so that both continue it the same way.
#ifndef MORVAXIN_TRANSFORM_BOUNDARY_HPP
#define MORVAXIN_TRANSFORM_BOUNDARY_HPP

#include <cstddef>
#include <vector>

#include "morvaxin/lifting.hpp"
#include "morvaxin/lifting.hpp"

namespace morvaxin::detail {

// One end of a channel of length len continued as its mirror image: about the
// centre 2c = offset at the left end, 2c = 2 (len - 1) + offset at the right
// end, times sign. offset 0 is whole-sample, +-1 half-sample, +-2 a centre
// one past the end, which is zero (sign -1 only).
struct Mirror {
  int offset;
  int sign;
  bool operator==(const Mirror &) const = default;
};
struct ChannelMirrors {
  Mirror left, right;
  bool operator==(const ChannelMirrors &) const = default;
};
// What a channel that has no symmetry of its own gets: half-sample at both ends.
inline constexpr ChannelMirrors fallback_mirrors{{-1, 1}, {1, 1}};

// Where the value at index i (any integer) of a channel of length len >= 1
// comes from: sign * s[index], or 0 when sign is 0.
struct SampleOrigin {
  std::ptrdiff_t index;
  int sign;
};
SampleOrigin mirrored_source(std::ptrdiff_t i, std::ptrdiff_t len, const ChannelMirrors &m);
SampleOrigin periodic_source(std::ptrdiff_t i, std::ptrdiff_t len);

// The mirrors of a whole signal under the given symmetric extension.
ChannelMirrors signal_mirrors(SymmetricKind kind);

// For each step of the scheme, the mirrors of the channel it reads: the
// symmetry that channel has when the scheme runs on a long symmetrically
// extended signal whose length has the given parity, or fallback_mirrors at
// an end where it has none.
std::vector<ChannelMirrors> probe_mirrors(const LiftingScheme &scheme, SymmetricKind kind, int parity);

}  // namespace morvaxin::detail

#endif
