// One search's arithmetic set up for a pair: the filters and the polyphase
// matrix in it, the search context, the check of written factorizations, and
// a call of a generic function with it.
#ifndef MORVAXIN_ENGINE_SETUP_HPP
#define MORVAXIN_ENGINE_SETUP_HPP

#include <atomic>
#include <memory>
#include <optional>
#include <type_traits>

#include "check.hpp"
#include "input.hpp"
#include "large.hpp"
#include "memory.hpp"
#include "morvaxin/options.hpp"
#include "search.hpp"

namespace morvaxin::engine {

template <class A>
struct Setup {
  A ar;
  Laurent<A> h, g;
  Matrix<A> m;
  SearchContext<A> context;
  std::unique_ptr<Reference> reference;  // exact and certified: what written factorizations are checked against
  std::atomic<std::int64_t> undecided{0};
  std::shared_ptr<const RepairRecord> repair;  // what the repair of a repaired pair did, for its reports
  // Certified: a value was taken as zero only within the inputs' uncertainty.
  std::atomic<bool> within_uncertainty{false};
  bool verify = false;
  double verify_tol = 0;

  Setup(const Pair &pair, const Options &options);
  Setup(const Setup &) = delete;
  Setup &operator=(const Setup &) = delete;

  // The check of one factorization before it is written; without `forms`,
  // for a count, the written forms of its coefficients are not made (the
  // decision and the bound are the same).
  Written check(const Path<A> &path, bool forms = true) const;
  // The determinant of m, redone one precision up while a zero test in it is
  // undecided; nothing when it stays undecided at the cap.
  std::optional<Laurent<A>> decided_determinant() const;
};

template <class A>
std::optional<Laurent<A>> Setup<A>::decided_determinant() const {
  try {
    return determinant_of_long(ar, m);
  } catch (const Undecided &) {
  }
  for (std::optional<A> next = context.finer(ar); next; next = context.finer(*next)) {
    try {
      return determinant_of_long(*next, context.matrix_at(*next));
    } catch (const Undecided &) {
    }
  }
  return std::nullopt;
}

// The Numerics value of an arithmetic.
template <class A>
constexpr Numerics numerics_of() {
  if constexpr (std::is_same_v<A, LegacyArith>) return Numerics::legacy;
  if constexpr (std::is_same_v<A, ExactArith>) return Numerics::exact;
  if constexpr (std::is_same_v<A, CertifiedArith>) return Numerics::certified;
  return Numerics::automatic;
}

// The polyphase matrix in exact arithmetic.
Matrix<ExactArith> exact_matrix(const Pair &pair);

// Calls f(setup) with the pair set up in the arithmetic the options resolve to.
template <class F>
decltype(auto) with_arithmetic(const Pair &pair, const Options &options, F &&f) {
  validate_options(options);
  install_memory_guard();
  switch (resolve_numerics(pair, options)) {
    case Numerics::legacy: {
      Setup<LegacyArith> s(pair, options);
      s.repair = pair.repair;
      return f(s);
    }
    case Numerics::exact: {
      Setup<ExactArith> s(pair, options);
      s.repair = pair.repair;
      return f(s);
    }
    default: {
      // Every zero test the search cannot decide is counted and left out
      // where it arises; one that escapes (the pair's own setup) ends the call.
      try {
        Setup<CertifiedArith> s(pair, options);
        s.repair = pair.repair;
        return f(s);
      } catch (const Undecided &) {
        throw Undecidable("max_precision",
                          "a zero test stayed undecided at the precision cap of " +
                              std::to_string(options.max_precision) +
                              " bits: raise max_precision, or give the coefficients an uncertainty (input_tol)");
      }
    }
  }
}

}  // namespace morvaxin::engine

#endif
