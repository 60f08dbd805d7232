// A picture of a lifting scheme's ladder, as SVG.
#ifndef MORVAXIN_LADDER_SVG_HPP
#define MORVAXIN_LADDER_SVG_HPP

#include <iosfwd>
#include <string>

#include "morvaxin/lifting.hpp"

namespace morvaxin {

// Writes an SVG picture of the ladder: the split into even and odd samples,
// each predict and update box with its coefficients and powers (labels when
// the scheme has them), the scaling and the delays, joined by arrows.
void ladder_svg(const LiftingScheme &scheme, std::ostream &out, const std::string &title);

}  // namespace morvaxin

#endif
