// Setting a pair up in each arithmetic; the perfect-reconstruction test.
#include "engine/setup.hpp"

#include "engine/format.hpp"

namespace morvaxin {

// Gives the spelling that parse_numerics matches against, so changing a string here also changes
// the accepted input. The "?" is reached only by a value outside the four enumerators.
const char *numerics_name(Numerics n) {
  switch (n) {
    case Numerics::automatic: return "auto";
    case Numerics::exact: return "exact";
    case Numerics::certified: return "certified";
    case Numerics::legacy: return "legacy";
  }
  return "?";
}

// Compares case-sensitively with what numerics_name returns; a new enumerator has to join this
// list as well as that switch, or its name is refused here.
Numerics parse_numerics(const std::string &name) {
  for (const Numerics n : {Numerics::automatic, Numerics::exact, Numerics::certified, Numerics::legacy})
    if (name == numerics_name(n)) return n;
  throw InputError("numerics is 'auto', 'exact', 'certified' or 'legacy', not '" + name + "'");
}

}  // namespace morvaxin

namespace morvaxin::engine {

Matrix<ExactArith> exact_matrix(const Pair &pair) {
  const ExactArith ar;
  return polyphase_matrix(ar, exact_filter(pair.h), exact_filter(pair.g));
}

// The initialisers build m out of ar, h and g, so those members must be declared before m.
// matrix_at captures this and returns the m of this very object, whatever arithmetic it is passed,
// so the object must outlive the context's use and stay in place. finer returns an empty optional,
// so no retry at a higher precision is on offer.
template <>
Setup<LegacyArith>::Setup(const Pair &pair, const Options &options)
    : h(legacy_filter(pair.h)), g(legacy_filter(pair.g)), m(polyphase_matrix(ar, h, g)) {
  context.matrix_at = [this](const LegacyArith &) { return m; };
  context.finer = [](const LegacyArith &) { return std::optional<LegacyArith>(); };
  verify = options.verify;
  verify_tol = options.verify_tol;
}

template <>
Setup<ExactArith>::Setup(const Pair &pair, const Options &)
    : h(exact_filter(pair.h)), g(exact_filter(pair.g)), m(polyphase_matrix(ar, h, g)) {
  context.matrix_at = [this](const ExactArith &) { return m; };
  context.finer = [](const ExactArith &) { return std::optional<ExactArith>(); };
  // Here m is itself exact, so the reference that check compares a path with needs no second
  // matrix.
  reference = std::make_unique<Reference>(m);
}

template <>
Setup<CertifiedArith>::Setup(const Pair &pair, const Options &options) {
  const double tol = options.input_tol;
  const long cap = options.max_precision;
  ar.precision = options.precision > 0 ? options.precision : starting_precision(pair, tol);
  const double held = held_bound(pair);
  // Captures copies of the pair and its bounds, not this, because the matrix has to be rebuilt
  // from the pair at whatever precision is asked for.
  context.matrix_at = [pair, tol, held](const CertifiedArith &at) {
    return polyphase_matrix(at, certified_filter(at, pair.h, pair.origin, tol, held),
                            certified_filter(at, pair.g, pair.origin, tol, held));
  };
  context.finer = [cap](const CertifiedArith &at) -> std::optional<CertifiedArith> {
    // Doubling stops before it would pass the cap: with a cap of 1024, 512 goes on to 1024, and
    // 1024 yields nothing.
    if (at.precision * 2 > cap) return std::nullopt;
    return CertifiedArith{at.precision * 2};
  };
  context.undecided = &undecided;
  // Each Undecided restarts all three steps at twice the precision, so h, g and m end up made with
  // the same ar. When finer has nothing left, the exception goes on to the caller.
  for (;;) {
    try {
      h = certified_filter(ar, pair.h, pair.origin, tol, held);
      g = certified_filter(ar, pair.g, pair.origin, tol, held);
      m = polyphase_matrix(ar, h, g);
      break;
    } catch (const Undecided &) {
      const auto next = context.finer(ar);
      if (!next) throw;
      ar = *next;
    }
  }
  reference = std::make_unique<Reference>(exact_matrix(pair));
}

template <>
Written Setup<LegacyArith>::check(const Path<LegacyArith> &path) const {
  if (!verify) return {};
  const double deviation = legacy_deviation(path, m);
  return Written{.bound = deviation, .beyond = deviation > verify_tol};
}

template <>
Written Setup<ExactArith>::check(const Path<ExactArith> &path) const {
  return check_exact(path, *reference);
}

template <>
Written Setup<CertifiedArith>::check(const Path<CertifiedArith> &path) const {
  return check_certified(path, *reference);
}

}  // namespace morvaxin::engine

namespace morvaxin {

using namespace engine;

void guard_memory() { install_memory_guard(); }

Numerics resolve_numerics(const Pair &pair, const Options &options) {
  // An explicit choice wins, then a rounded pair goes to certified. Only then is the exact
  // determinant computed: degree 0, a single term, selects exact, and anything longer certified.
  if (options.numerics != Numerics::automatic) return options.numerics;
  if (pair.rounded) return Numerics::certified;
  install_memory_guard();
  const ExactArith ar;
  const bool exact = determinant_of_long(ar, exact_matrix(pair)).degree() == 0;
  check_memory();
  return exact ? Numerics::exact : Numerics::certified;
}

PrCheck check_perfect_reconstruction(const Pair &pair, const Options &options) {
  const PrCheck checked = with_arithmetic(pair, options, [&](auto &s) {
    PrCheck r;
    const auto det = s.decided_determinant();
    if (!det) {
      // An undecided determinant leaves the remaining fields at their defaults, so callers must
      // look at decided before perfect.
      r.decided = false;
      return r;
    }
    r.perfect = det->degree() == 0;
    r.power = det->low;
    put_text(r.determinant, *det);
    return r;
  });
  check_memory();
  return checked;
}

std::optional<int> find_g_shift(const Pair &pair, const Options &options) {
  // z^2m g has the polyphase components z^m g_e, z^m g_o and the determinant
  // z^m det; z g has g_o and z g_e, whose determinant is z h_e g_e - h_o g_o.
  // So only the parity of a shift matters, and 1 mends the pair if any does.
  const PrCheck c = check_perfect_reconstruction(shifted_g(pair, 1), options);
  // The unshifted pair is not tested here, and an empty result covers both a shift that fails and
  // one that could not be decided.
  if (c.decided && c.perfect) return 1;
  return std::nullopt;
}

}  // namespace morvaxin
