// The names of the arithmetics, and the one `automatic` stands for.
#include "morvaxin/options.hpp"

#include "engine/large.hpp"
#include "engine/memory.hpp"
#include "engine/setup.hpp"  // exact_matrix

namespace morvaxin {

using namespace engine;

const char *numerics_name(Numerics n) {
  switch (n) {
    case Numerics::automatic: return "auto";
    case Numerics::exact: return "exact";
    case Numerics::certified: return "certified";
    case Numerics::legacy: return "legacy";
  }
  return "?";
}

Numerics parse_numerics(const std::string &name) {
  for (const Numerics n : {Numerics::automatic, Numerics::exact, Numerics::certified, Numerics::legacy})
    if (name == numerics_name(n)) return n;
  throw InputError("numerics is 'auto', 'exact', 'certified' or 'legacy', not '" + name + "'");
}

Numerics resolve_numerics(const Pair &pair, const Options &options) {
  if (options.numerics != Numerics::automatic) return options.numerics;
  if (pair.rounded) return Numerics::certified;
  install_memory_guard();
  const ExactArith ar;
  const bool exact = determinant_of_long(ar, exact_matrix(pair)).degree() == 0;
  check_memory();
  return exact ? Numerics::exact : Numerics::certified;
}

}  // namespace morvaxin
