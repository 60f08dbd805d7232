// Generated C for a lifting scheme.
#ifndef MORVAXIN_EMIT_C_HPP
#define MORVAXIN_EMIT_C_HPP

#include <iosfwd>
#include <string>

#include "morvaxin/error.hpp"  // TransformError
#include "morvaxin/lifting.hpp"

namespace morvaxin {

// Writes one standalone C99 file (libc and libm only) implementing the scheme:
// NAME_forward, NAME_inverse (double), NAME_forward_int, NAME_inverse_int
// (int64_t, integer to integer with the scaling omitted) and their _2d forms,
// each taking NAME_PERIODIC or NAME_SYMMETRIC. They compute what the library
// computes for the same options: the same integers bit for bit, the same
// doubles up to rounding. name must be a C identifier; throws TransformError
// otherwise or for an invalid scheme.
void emit_c(const LiftingScheme &scheme, std::ostream &out, const std::string &name);

}  // namespace morvaxin

#endif
