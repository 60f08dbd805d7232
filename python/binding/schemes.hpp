// Lifting schemes for Python: found, ranked, chosen.
// Part of the module (morvaxin_module.cpp includes it, once).
#ifndef MORVAXIN_PY_SCHEMES_HPP
#define MORVAXIN_PY_SCHEMES_HPP

#include "binding/factorizations.hpp"
#include "binding/pairs.hpp"

namespace {

// Finds lifting schemes for a pair and presents them to Python, either as the whole kept list with
// a report or as one chosen scheme. Both searches take a copy of the checked options, add a stop
// token so that a signal can end them, and wrap what they find in a PyScheme. That object keeps
// the numerics it was found with, which decides whether its texts count as exact, and the pair,
// which later quantization needs.
struct PyScheme {
  morvaxin::Scheme scheme;
  morvaxin::Numerics numerics = morvaxin::Numerics::exact;
  std::shared_ptr<const morvaxin::Pair> pair;  // the pair it was found for (quantize measures against it)
  bool exact() const { return numerics == morvaxin::Numerics::exact; }
};

py::list scheme_steps(const PyScheme &s) {
  py::list out;
  for (const morvaxin::SchemeStep &step : s.scheme.steps) {
    PyStep p;
    p.poly = step.poly;
    p.exact = s.exact();
    p.kind = step_kind_name(step.kind);
    out.append(py::cast(std::move(p)));
  }
  return out;
}

// The measures as a dict with Python names, inf where undefined.
py::dict measures_of(const morvaxin::SchemeMeasures &m) {
  py::dict d;
  d["steps"] = m.steps;
  d["taps"] = m.taps;
  d["max_coeff"] = m.max_coeff;
  d["symmetric"] = m.symmetric;
  d["condition"] = m.condition;
  d["noise"] = m.noise;
  d["growth"] = m.growth;
  return d;
}

py::list sources_json(const morvaxin::Scheme &s) {
  py::list out;
  for (const morvaxin::SchemeSource &src : s.from) {
    // Only positive numbers identify a source by number; otherwise its path is listed, so the
    // Python list may mix the two.
    if (src.number > 0)
      out.append(src.number);
    else
      out.append(src.path);
  }
  return out;
}

// The object morvaxin-factor --format jsonl writes for the scheme, read from
// the library's own JSON line.
py::object scheme_dict(const PyScheme &p) {
  return py::module_::import("json").attr("loads")(morvaxin::scheme_json(p.scheme, p.numerics));
}

std::string scheme_repr(const PyScheme &p) {
  const morvaxin::Scheme &s = p.scheme;
  std::string t = "<Scheme " + std::to_string(s.rank) + (s.complete ? "" : " (incomplete)") + ":";
  for (const morvaxin::SchemeStep &step : s.steps) {
    t += std::string(" ") + step_kind_name(step.kind) + " [";
    for (std::size_t k = 0; k < step.poly.coefficients.size(); ++k) {
      if (k > 0) t += ", ";
      t += coefficient_text(step.poly.coefficients[k]);
    }
    t += "]@" + std::to_string(step.poly.first) + ";";
  }
  // The two scale factors are shown for a complete scheme only; an incomplete one is marked after
  // its rank instead.
  if (s.complete) t += " k1 " + coefficient_text(s.k1) + ", k2 " + coefficient_text(s.k2);
  return t + ">";
}

struct SchemeRun {
  morvaxin::SchemeResult result;
  std::vector<morvaxin::Scheme> schemes;
};

py::dict scheme_result_dict(const morvaxin::SchemeResult &r) {
  py::dict d = report_dict(r.report);
  d["formed"] = r.formed;
  d["schemes_not_written"] = r.not_written;
  d["schemes_left_out"] = r.schemes_left_out;
  d["subtrees_left_out"] = r.subtrees_left_out;
  // The key is left out when the count is zero, so readers must allow for its absence.
  if (r.distinct > 0) d["distinct"] = r.distinct;
  d["kept"] = r.kept;
  d["complete_schemes"] = r.complete;
  d["pruning"] = r.pruning;
  d["nodes_skipped"] = r.nodes_skipped;
  d["searches"] = r.searches;
  return d;
}

// A sort or best of None leaves the library's default in place.
morvaxin::SchemeOptions scheme_options_of(const std::optional<std::string> &sort, std::optional<std::int64_t> best,
                                          bool complete_only, bool delay_free, bool prune) {
  morvaxin::SchemeOptions so;
  if (sort) so.order = morvaxin::parse_scheme_keys(*sort);
  if (best) {
    // Zero and negative counts are refused here, so None is the one way to ask for no limit.
    if (*best < 1) throw morvaxin::InputError("best", "best is a whole number from 1 (None keeps every scheme)");
    so.best = *best;
  }
  so.complete_only = complete_only;
  so.delay_free = delay_free;
  so.prune = prune;
  // Comes last, as it must see the options with every field set.
  morvaxin::validate_scheme_options(so);
  return so;
}

// Every kept scheme, and what the run did.
py::tuple find_schemes(const PyPair &pair, const morvaxin::Options &options, const morvaxin::SchemeOptions &so) {
  // The callable gathers plain C++ schemes and makes no Python objects; the conversion waits until
  // the search has returned.
  SchemeRun run = run_watching_signals([&](std::stop_token stop) {
    morvaxin::SchemeOptions with_stop = so;
    with_stop.stop = std::move(stop);
    SchemeRun r;
    r.result = morvaxin::find_schemes(pair.pair, options, with_stop,
                                      [&](const morvaxin::Scheme &s) { r.schemes.push_back(s); });
    return r;
  });
  py::list out;
  // One copy of the pair serves all the schemes of the run: a hundred schemes hold a hundred
  // references to it, and it lives as long as the last of them.
  const auto shared = std::make_shared<const morvaxin::Pair>(pair.pair);
  // Moves each scheme out of run.schemes, which must not be read afterwards; run.result is
  // untouched and still feeds the report below.
  for (morvaxin::Scheme &s : run.schemes) out.append(py::cast(PyScheme{std::move(s), run.result.report.numerics, shared}));
  return py::make_tuple(out, scheme_result_dict(run.result));
}

PyScheme chosen_scheme(const PyPair &pair, const morvaxin::Options &options, const morvaxin::SchemeOptions &so,
                       std::int64_t k) {
  return run_watching_signals([&](std::stop_token stop) {
    morvaxin::SchemeOptions with_stop = so;
    with_stop.stop = std::move(stop);
    // No report comes back from this search to tell which numerics it used. They are resolved
    // first and written into the options, so the search and the label on the returned scheme
    // agree.
    const morvaxin::Numerics numerics = morvaxin::resolve_numerics(pair.pair, options);
    morvaxin::Options resolved = options;
    resolved.numerics = numerics;
    return PyScheme{morvaxin::chosen_scheme(pair.pair, resolved, with_stop, k), numerics,
                    std::make_shared<const morvaxin::Pair>(pair.pair)};
  });
}

}  // namespace

#endif
