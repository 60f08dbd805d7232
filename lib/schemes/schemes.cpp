// The scheme view of a search: the schemes schemes/collect.hpp keeps,
// written as lifting tables or JSON lines (scheme_file.cpp writes each line),
// or handed out as values.
#include <atomic>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <thread>

#include "engine/format.hpp"
#include "schemes/collect.hpp"
#include "engine/setup.hpp"
#include "morvaxin.h"
#include "morvaxin/factorize.hpp"
#include "morvaxin/repair.hpp"
#include "morvaxin/scheme_file.hpp"
#include "morvaxin/schemes.hpp"
#include "reports/render.hpp"
#include "reports/reporting.hpp"
#include "schemes/finish.hpp"
#include "schemes/rank.hpp"

namespace morvaxin::engine {

namespace {

// ---------------------------------------------------------------- writing

void put_measure(std::string &out, double x) {
  // Six significant digits, so 0.1234567 is written 0.123457. The longest such text, like
  // -1.23457e-308, is 13 characters and fits with room to spare.
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", x);
  out += text;
}

// A scheme's polynomial as text at full precision: legacy doubles as the
// shortest decimals that read back, not with the six decimals of its report.
template <class A>
void put_full_text(std::string &out, const Laurent<A> &p, int digits) {
  if constexpr (A::legacy_rounding) {
    // Copying low and the coefficients into a FloatArith polynomial picks the put_text overload
    // that takes no digit count, so digits has no effect in this branch.
    Laurent<FloatArith> f;
    f.low = p.low;
    f.c = p.c;
    put_text(out, f);
  } else {
    put_text(out, p, digits);
  }
}

template <class A>
void put_full_text(std::string &out, const Matrix<A> &m, int digits) {
  if constexpr (A::legacy_rounding) {
    // The same conversion for a matrix, entry by entry. All four entries are copied before
    // anything is written, since put_text takes the matrix as a whole.
    Matrix<FloatArith> f;
    for (std::size_t e = 0; e < 4; ++e) {
      f[e].low = m[e].low;
      f[e].c = m[e].c;
    }
    put_text(out, f);
  } else {
    put_text(out, m, digits);
  }
}

template <class A>
void put_number_text(std::string &out, const typename A::Number &x, int digits) {
  // The number is wrapped as a polynomial with one coefficient, so that K1 and K2 are formatted by
  // the same code and to the same digits as the coefficients of the steps.
  Laurent<A> p;
  p.c.push_back(x);
  const std::size_t before = out.size();
  put_full_text(out, p, digits);
  // An unchanged length means that the polynomial's text came out empty. The 0 keeps a line such
  // as "K1 = " from standing without a value.
  if (out.size() == before) out += '0';
}

void put_sources_text(std::string &out, const std::vector<SchemeSource> &from) {
  for (std::size_t k = 0; k < from.size(); ++k) {
    if (k > 0) put(out, ", ");
    // Only numbers above zero count as numbers; any other source is named by its path. Sources
    // numbered 3 and 7 give "3, 7".
    if (from[k].number > 0)
      put_int(out, from[k].number);
    else
      out += from[k].path;
  }
}

// Appends one scheme's block: a heading with its sources, the numbered steps, then either K1 and
// K2 with their delays or the remaining matrix, and last the measures. Coefficients use the digits
// stored with the scheme in written, while the measures always go through put_measure.
template <class A>
void put_scheme_table(std::string &out, std::int64_t rank, const Entry<A> &e, const std::vector<SchemeSource> &from) {
  const SchemeIn<A> &s = e.scheme;
  const int digits = s.written.digits;
  put(out, "\n*** scheme ");
  put_int(out, rank);
  put(out, s.complete ? " (complete), from factorization" : " (incomplete: no monomial entry to finish on), from factorization");
  // Ends the word "factorization" begun above: a single source gives "factorization 3", several
  // give "factorizations 3, 7".
  put(out, from.size() == 1 ? " " : "s ");
  put_sources_text(out, from);
  put(out, ":\n  step  kind     polynomial\n");
  for (std::size_t k = 0; k < s.steps.size(); ++k) {
    // The row's head takes at most 2 + 20 + 2 + 7 + 2 = 33 characters, even with a 20-digit step
    // number, so 48 leaves room for the terminator. The kind is padded to 7, the length of
    // "predict", to keep the polynomials in one column.
    char head[48];
    std::snprintf(head, sizeof head, "  %4zu  %-7s  ", k + 1, s.steps[k].kind == StepKind::update ? "update" : "predict");
    out += head;
    put_full_text(out, s.steps[k].poly, digits);
    out += '\n';
  }
  const SchemeMeasures &m = e.measures;
  if (s.complete) {
    put(out, "  K1 = ");
    put_number_text<A>(out, s.k1, digits);
    put(out, ", low delay ");
    put_int(out, s.low_delay);
    put(out, "\n  K2 = ");
    put_number_text<A>(out, s.k2, digits);
    put(out, ", high delay ");
    put_int(out, s.high_delay);
    out += '\n';
  } else {
    put(out, "  remaining ");
    put_full_text(out, s.remaining, digits);
  }
  put(out, "  steps ");
  put_int(out, m.steps);
  put(out, ", taps ");
  put_int(out, m.taps);
  put(out, ", max-coeff ");
  put_measure(out, m.max_coeff);
  put(out, m.symmetric ? ", symmetric yes" : ", symmetric no");
  // Condition, noise and growth are written for complete schemes only; steps, taps, the largest
  // coefficient and symmetry are written for both sorts.
  if (s.complete) {
    put(out, ", condition ");
    put_measure(out, m.condition);
    put(out, ", noise ");
    put_measure(out, m.noise);
    put(out, ", growth (bits) ");
    put_measure(out, m.growth);
  }
  out += '\n';
}

std::string order_text(const SchemeOptions &so) {
  std::string t;
  for (SchemeKey k : so.order) t += std::string(t.empty() ? "" : ", ") + scheme_key_name(k);
  return t;
}

// Turns an entry in the search's arithmetic A into a plain Scheme that no longer depends on A.
// Either the constants and delays or the remaining matrix is filled in, according to complete; the
// other group keeps its default values, so readers must look at complete first.
template <class A>
Scheme scheme_value(std::int64_t rank, const Entry<A> &e, std::vector<SchemeSource> from) {
  const SchemeIn<A> &s = e.scheme;
  const int digits = s.written.digits;
  Scheme v;
  v.rank = rank;
  v.from = std::move(from);
  v.complete = s.complete;
  for (const auto &step : s.steps) v.steps.push_back({step.kind, polynomial_of(step.poly, digits)});
  if (s.complete) {
    v.k1 = coefficient_of<A>(s.k1, digits);
    v.k2 = coefficient_of<A>(s.k2, digits);
    v.low_delay = s.low_delay;
    v.high_delay = s.high_delay;
  } else {
    for (std::size_t k = 0; k < 4; ++k) v.remaining[k] = polynomial_of(s.remaining[k], digits);
  }
  v.measures = e.measures;
  v.bound = s.written.bound;
  return v;
}

// The notes that close a scheme table: the report's (the check, the inputs'
// uncertainty), then what was left out, as it bears on the schemes.
std::string scheme_notes(const SchemeResult &r, const SchemeOptions &so, const Options &options) {
  // The two counts are cleared in a copy, so text_notes sees them as zero and the notes below can
  // speak of what was left out in terms of schemes. The caller's result keeps its counts.
  ReportResult report = r.report;
  report.not_written = 0;
  report.undecided = 0;
  std::string t = text_notes(report, options);
  // A limit of 5 adds "that could rank among the best 5"; with -1, which keeps every scheme, there
  // is no ranking limit to mention.
  const std::string among = so.best >= 0 ? " that could rank among the best " + std::to_string(so.best) : "";
  if (!r.pruning && r.report.not_written > 0)
    t += "\n*** not numbered: " + std::to_string(r.report.not_written) +
         " factorizations whose written coefficients could not be shown to multiply back within 1e-12 of the "
         "polyphase matrix's largest coefficient; the schemes they finish to are checked on their own and name them "
         "by their path\n";
  if (r.schemes_left_out > 0)
    t += "\n*** left out: " + std::to_string(r.schemes_left_out) + " schemes" + among +
         ", whose written coefficients could not be shown to multiply back within 1e-12 of the polyphase matrix's "
         "largest coefficient\n";
  if (r.subtrees_left_out > 0)
    t += "\n*** not searched: the steps below " + std::to_string(r.subtrees_left_out) +
         " matrices, whose zero tests stayed undecided at the precision cap" +
         (so.best >= 0 ? ", above schemes that could rank among the best " + std::to_string(so.best) : "") + "\n";
  return t;
}

template <class A>
SchemeResult scheme_report(Setup<A> &s, const Options &options, const SchemeOptions &so, SchemeFormat format,
                           Sink &out, const ProgressCallback &progress) {
  // The search runs to its end before anything is written to out. r refers into c, so c has to
  // live until the return, which copies the result.
  const Collected<A> c = collect(s, options, so, progress);
  const SchemeResult &r = c.result;
  // One mebibyte, 1048576 bytes. The size is tested only after a whole scheme has been appended,
  // so a chunk may run past it but never breaks inside a scheme.
  constexpr std::size_t SEND_AT = std::size_t{1} << 20;
  std::string t;
  if (format == SchemeFormat::table) {
    t = std::string("*** ") + MORVAXIN_TITLE + "\n\n";
    t += "*** h(z) = [" + text_of(s.h) + "]\n";
    t += "*** g(z) = [" + text_of(s.g) + "]\n\n";
    if (s.repair) t += repair_text(*s.repair);
    t += "*** determinant = [" + determinant_text(s) + "]\n\n";
    t += "*** schemes in the order " + order_text(so);
    if (so.best >= 0) t += "; the best " + std::to_string(so.best);
    if (so.complete_only) t += "; complete only";
    if (so.delay_free) t += "; without delays";
    t += "\n*** " + std::to_string(r.visited) + " factorizations";
    // The second count appears only where it differs: 10 visited and 8 written give "10
    // factorizations (8 numbered)". Under pruning it is dropped, as factorizations are then named
    // by path.
    if (!r.pruning && r.report.written != r.visited) t += " (" + std::to_string(r.report.written) + " numbered)";
    t += ", " + std::to_string(r.formed) + " schemes formed";
    if (r.distinct > 0 || so.best < 0) t += ", " + std::to_string(r.distinct) + " distinct";
    t += "; " + std::to_string(r.kept) + " written, " + std::to_string(r.complete) + " of them complete\n";
    if (r.searches > 1)
      t += "*** " + std::to_string(r.searches) + " searches, the first " + std::to_string(r.searches - 1) +
           " pruned at guessed thresholds that proved too strict; the counts are of all of them\n";
    if (r.pruning)
      t += "*** pruning: " +
           (r.nodes_skipped == 0 ? std::string("no subtree could be skipped")
                                 : "the subtrees below " + std::to_string(r.nodes_skipped) + " nodes not searched") +
           "; factorizations are named by their path (u or l for the tree whose first step "
           "is upper or lower, then each node's place among its parent's children), their numbers depending on "
           "what was skipped\n";
    if (r.not_written > 0)
      t += "*** not written: " + std::to_string(r.not_written) +
           " schemes whose written coefficients could not be shown to multiply back to the polyphase matrix" +
           (r.pruning ? std::string("; like the counts above, a count of the work done, which depends on what the "
                                    "pruning skipped (and on threads' timing); any that could rank among the best "
                                    "are noted after the table")
                      : std::string()) +
           "\n";
  }
  // In the line formats the repair is an object on a line of its own, ahead of the first scheme.
  if (format != SchemeFormat::table && s.repair) t += "{\"repair\": " + repair_json(*s.repair) + "}\n";
  std::int64_t rank = 0;
  for (const Entry<A> &e : c.ranked) {
    const std::vector<SchemeSource> from = c.numbered_from(e);
    if (format == SchemeFormat::table) {
      put_scheme_table(t, ++rank, e, from);
      // The call above has already raised rank, so it is used here as it stands; raising it again
      // would skip a rank. Only complete schemes reach the extension, because to_lifting_scheme
      // throws on an incomplete one.
      if (so.extension && e.scheme.complete) t += so.extension->table_lines(to_lifting_scheme(scheme_value(rank, e, from)));
    } else {
      const Scheme value = scheme_value(++rank, e, from);
      t += scheme_json(value, numerics_of<A>());
      if (so.extension && e.scheme.complete) {
        // The quantization as one more member of the line's object.
        t.pop_back();
        // Puts back the closing brace just removed. This relies on scheme_json ending in that
        // brace with no newline, which is why the newline is added only afterwards.
        t += ", \"dyadic\": " + so.extension->json_value(to_lifting_scheme(value)) + "}";
      }
      t += '\n';
    }
    if (t.size() >= SEND_AT) {
      out.write(t);
      t.clear();
    }
  }
  if (format == SchemeFormat::table) {
    t += scheme_notes(r, so, options);
    if (r.report.complete) t += "\n*** Done.\n";
  }
  out.write(t);
  out.flush();
  return r;
}

}  // namespace

}  // namespace morvaxin::engine

namespace morvaxin {

using namespace engine;

// Accepts -1 and everything from 1 up. The entry points call it before the search, so a bad limit
// costs no work.
void validate_scheme_options(const SchemeOptions &so) {
  if (so.best == 0 || so.best < -1)
    throw InputError("best", "best is a whole number from 1 (-1 keeps every scheme), not " + std::to_string(so.best));
}

// Every entry point ends by checking that the arithmetic libraries had all the
// memory they asked for, as the reports do.
SchemeResult find_schemes(const Pair &pair, const Options &options, const SchemeOptions &scheme_options,
                          const std::function<void(const Scheme &)> &visit) {
  validate_scheme_options(scheme_options);
  const SchemeResult r = with_arithmetic(pair, options, [&](auto &s) {
    const auto c = collect(s, options, scheme_options, {});
    // After a stop, visit is not called at all; the caller learns of it from stopped in the
    // result.
    if (c.result.stopped) return c.result;
    std::int64_t rank = 0;
    // Schemes are handed over in rank order from 1, after the search has ended. Each is a
    // temporary that lives only for its call, so a visitor that wants to keep one must copy it.
    for (const auto &e : c.ranked) visit(scheme_value(++rank, e, c.numbered_from(e)));
    return c.result;
  });
  check_memory();
  return r;
}

SchemeResult write_scheme_report(const Pair &pair, const Options &options, const SchemeOptions &scheme_options,
                                 SchemeFormat format, Sink &out, const ProgressCallback &progress) {
  validate_scheme_options(scheme_options);
  const SchemeResult r = with_arithmetic(
      pair, options, [&](auto &s) { return scheme_report(s, options, scheme_options, format, out, progress); });
  check_memory();
  return r;
}

LiftingScheme to_lifting_scheme(const Scheme &s) {
  if (!s.complete) throw InputError("an incomplete scheme has no lifting form: its remaining matrix is not diagonal");
  const auto labelled = [](const Coefficient &c) { return c.text; };
  LiftingScheme out;
  for (const SchemeStep &step : s.steps) {
    // Starts with the step's kind and first exponent, and with empty taps and labels, which the
    // loop fills in parallel: label i belongs to tap i.
    LiftingStep l{step.kind, {step.poly.first, {}}, {}};
    bool any = false;
    for (const Coefficient &c : step.poly.coefficients) {
      l.poly.taps.push_back(c.value);
      l.labels.push_back(labelled(c));
      any = any || !c.text.empty();
    }
    // Labels are thus either empty or as many as the taps. Texts "" and "1/2" keep both entries,
    // while two empty texts leave no labels.
    if (!any) l.labels.clear();
    out.steps.push_back(std::move(l));
  }
  out.k1 = s.k1.value;
  out.k2 = s.k2.value;
  out.k1_label = s.k1.text;
  out.k2_label = s.k2.text;
  out.low_delay = s.low_delay;
  out.high_delay = s.high_delay;
  return out;
}

}  // namespace morvaxin

namespace morvaxin {

Scheme chosen_scheme(const Pair &pair, const Options &options, SchemeOptions scheme_options, std::int64_t k) {
  // Checked here because k becomes best: a k of -1 would otherwise pass validate_scheme_options as
  // the request to keep every scheme.
  if (k < 1) throw InputError("rank", "rank is a whole number from 1: a scheme is chosen by its rank");
  // The options were taken by value, so these overrides do not reach the caller's copy. Incomplete
  // schemes are excluded, so k counts complete ones only.
  scheme_options.best = k;
  scheme_options.complete_only = true;
  std::vector<Scheme> kept;
  const SchemeResult r = find_schemes(pair, options, scheme_options, [&](const Scheme &s) { kept.push_back(s); });
  // Must come before the count below: a stopped search visits nothing, and the empty list would be
  // reported as a pair with 0 complete schemes.
  if (r.stopped) throw SearchStopped("the search for a scheme was stopped");
  if (static_cast<std::int64_t>(kept.size()) < k)
    throw InputError("rank", "the pair has " + std::to_string(kept.size()) + " complete scheme" +
                                 (kept.size() == 1 ? "" : "s") + ", not " + std::to_string(k));
  check_memory();
  // Schemes arrived in rank order, so rank k sits at index k - 1, and the size check above keeps
  // that index in range.
  return kept[static_cast<std::size_t>(k - 1)];
}

}  // namespace morvaxin
