// What coefficients carry about the transform that made them: the scheme
// (its JSON line), the levels, boundary, integer mode and scaling, and the
// samples' shape and element type, as one JSON object
// {"morvaxin_coefficients": 1, "scheme": {...}, "levels": 3,
//  "boundary": "symmetric", "integer": true, "integer_scaling": "omit",
//  "shape": [512, 512], "dtype": "uint8"}
// written in a .npy header's note or in a sidecar file beside raw
// coefficients (OUT.json). The inverse reads it, needs no option repeated and
// refuses one that differs.
#ifndef MORVAXIN_COEFFICIENT_INFO_HPP
#define MORVAXIN_COEFFICIENT_INFO_HPP

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "morvaxin/array_file.hpp"  // ElementType
#include "morvaxin/lifting.hpp"
#include "morvaxin/transform.hpp"

namespace morvaxin {

struct CoefficientInfo {
  LiftingScheme scheme;
  TransformOptions options;  // threads is not kept
  bool integer = false;
  std::vector<std::size_t> shape;  // of the samples: {n} or {rows, cols}
  ElementType sample_type = ElementType::float64;
  // Of raw coefficients (the sidecar's "coefficient_dtype"): their own type,
  // so that their inverse needs no --dtype. Absent in a .npy, which says it.
  std::optional<ElementType> coefficient_type;
};

// The scheme as a JSON object of a scheme file (steps, k1, k2, delay; labels
// where it has them, otherwise the shortest decimals of its doubles).
std::string lifting_scheme_json(const LiftingScheme &s);
// One line, no line end.
std::string coefficient_info_json(const CoefficientInfo &info);
// Throws FormatError naming where and the member at fault.
CoefficientInfo parse_coefficient_info(const std::string &text, const std::string &where);
// Whether two schemes act alike: the same steps, taps, scaling and delays.
bool same_lifting(const LiftingScheme &a, const LiftingScheme &b);

}  // namespace morvaxin

#endif
