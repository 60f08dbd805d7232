// The perfect-reconstruction test in a pair's arithmetic, and the arithmetic
// `automatic` stands for (declared in options.hpp), which is that test in
// rationals.
#include "morvaxin/reconstruction.hpp"

#include "engine/format.hpp"
#include "engine/large.hpp"
#include "engine/memory.hpp"
#include "engine/setup.hpp"

namespace morvaxin {

using namespace engine;

// Exact when the determinant is a single term in rationals, for a pair whose
// texts are not roundings of irrational values.
Numerics resolve_numerics(const Pair &pair, const Options &options) {
  validate_options(options);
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
  if (c.decided && c.perfect) return 1;
  return std::nullopt;
}

std::string shortened_determinant(const std::string &text) {
  if (text.empty()) return "0";
  if (text.size() <= 300) return text;
  std::size_t cut = text.rfind(' ', 300);
  if (cut == std::string::npos) cut = 300;
  return text.substr(0, cut) + " ... (" + std::to_string(text.size() / 1024 + 1) + " KB in all)";
}

NotPerfect explain_not_perfect(const Pair &pair, const Options &options, const PrCheck &check) {
  NotPerfect n;
  if (!check.decided) {
    n.decided = false;
    n.reason = "whether the determinant of the polyphase matrix is a single term could not be decided at " +
               std::to_string(options.max_precision) + " bits (max_precision)";
    return n;
  }
  n.reason = "h and g are not a perfect-reconstruction pair: the determinant of their polyphase matrix is [" +
             shortened_determinant(check.determinant) + "], not a single term";
  n.shift = find_g_shift(pair, options);
  if (n.shift)
    n.shifted_determinant =
        shortened_determinant(check_perfect_reconstruction(shifted_g(pair, *n.shift), options).determinant);
  return n;
}

}  // namespace morvaxin
