// The factorizations of a pair as values, in report order, one at a time.
#include "morvaxin/factorize.hpp"

#include <type_traits>

#include "engine/format.hpp"
#include "engine/plan.hpp"
#include "engine/setup.hpp"
#include "reports/reporting.hpp"

namespace morvaxin {

using namespace engine;

ReportResult factorize(const Pair &pair, const Options &options, const std::function<bool(Factorization &)> &visit) {
  return with_arithmetic(pair, options, [&](auto &s) {
    using A = std::decay_t<decltype(s.ar)>;
    Tally tally;
    std::int64_t number = 0;
    bool complete = true;
    // One factorization filled anew each time, so that its storage serves
    // the next one unless visit takes it.
    Factorization f;
    const auto visitor = [&](const Path<A> &path, bool final) {
      if (final) return true;
      const Written w = s.check(path);
      if (w.ok && options.limit >= 0 && number >= options.limit) {
        complete = false;
        return false;
      }
      tally.count(w);
      if (!w.ok) return true;
      f.number = ++number;
      Decimals forms = w.decimals.empty() ? nullptr : w.decimals.data();
      for (std::size_t e = 0; e < 4; ++e) set_polynomial(f.remaining[e], path.back()->P[e], forms);
      f.steps.resize(path.size() - 1);
      std::size_t k = 0;
      for_each_written_step(path, [&](const Node<A> &n) {
        f.steps[k].kind = n.kind;
        set_polynomial(f.steps[k++].poly, n.step, forms);
      });
      f.bound = w.bound;
      if (!visit(f)) {
        complete = false;
        return false;
      }
      return true;
    };
    search(s.context, s.ar, s.m, options.max_steps, visitor);
    check_memory();
    return result_of(s, complete, tally);
  });
}

}  // namespace morvaxin
