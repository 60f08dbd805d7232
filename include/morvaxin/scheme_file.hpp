// Scheme files: the JSON that morvaxin-factor --format jsonl --schemes saves,
// one scheme per line, and the reader that turns it back into a lifting
// scheme:
// {"steps": [{"kind": "predict", "first": -1, "taps": [-0.5, -0.5]}, ...],
//  "k1": 1, "k2": -0.5, "delay": [0, 0]}. A tap or k is a JSON number or a
// string holding a decimal or a fraction "p/q" (kept as the label that
// pictures and generated code show). "k1", "k2" default to 1, "delay" to
// [0, 0]; other members are ignored.
//
// The writer is part of morvaxin::morvaxin (it writes the library's Scheme),
// the reader of morvaxin::scheme_json (it needs only the transform's types).
#ifndef MORVAXIN_SCHEME_FILE_HPP
#define MORVAXIN_SCHEME_FILE_HPP

#include <iosfwd>
#include <string>

#include "morvaxin/error.hpp"  // FormatError
#include "morvaxin/lifting.hpp"
#include "morvaxin/options.hpp"  // Numerics

namespace morvaxin {

struct Scheme;  // schemes.hpp

// The scheme as one line of a scheme file (without the line end), in the
// arithmetic it was found in (not automatic).
std::string scheme_json(const Scheme &s, Numerics numerics);

// Scheme number `index` (from 1) of the input: the input's one object (or the
// index-th element of its one array), or, for a file of one object per line,
// the object on line `index`. Throws FormatError naming the file, the line and
// the member at fault.
LiftingScheme read_scheme_json(std::istream &in, const std::string &name, int index = 1);
// The whole scheme back from its line (scheme_json's output): rank,
// sources, steps, scaling and delays or the remaining matrix, measures and
// bound, each coefficient with its text; *numerics, when given, gets the
// name of the arithmetic it names. Throws FormatError.
Scheme parse_scheme_record(const std::string &text, const std::string &where, std::string *numerics = nullptr);
// One JSON object; where names it in messages ("file:3").
LiftingScheme parse_scheme_json(const std::string &text, const std::string &where);

}  // namespace morvaxin

#endif
