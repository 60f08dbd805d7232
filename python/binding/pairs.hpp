// Filter pairs for Python: named, from terms or from taps.
// Part of the module (morvaxin_module.cpp includes it, once).
#ifndef MORVAXIN_PY_PAIRS_HPP
#define MORVAXIN_PY_PAIRS_HPP

#include "binding/convert.hpp"

namespace {

struct PyPair {
  morvaxin::Pair pair;
  std::optional<std::string> name;
};

// Dense taps from the lowest power, the values as the legacy arithmetic reads them.
py::array_t<double> dense_taps(const std::vector<morvaxin::Term> &terms) {
  if (terms.empty()) return py::array_t<double>(0);
  const int first = terms.front().power;
  py::array_t<double> out(static_cast<py::ssize_t>(terms.back().power - first + 1));
  auto v = out.mutable_unchecked<1>();
  for (py::ssize_t k = 0; k < v.shape(0); ++k) v(k) = 0;
  for (const morvaxin::Term &t : terms) v(t.power - first) = morvaxin::legacy_value(t.text);
  return out;
}

py::list terms_list(const std::vector<morvaxin::Term> &terms) {
  py::list out;
  for (const morvaxin::Term &t : terms) out.append(py::make_tuple(t.power, t.text));
  return out;
}

// Refuses a pair that is not perfect-reconstruction, saying what shift of g
// mends it, and for a typed pair near one why it was not repaired.
void check_pair(const morvaxin::Pair &pair, int given_shift, const morvaxin::Options &options) {
  const morvaxin::PrCheck c = morvaxin::check_perfect_reconstruction(pair, options);
  if (c.decided && c.perfect) return;
  const morvaxin::NotPerfect n = morvaxin::explain_not_perfect(pair, options, c);
  std::string why = n.reason;
  if (n.shift) {
    const int total = given_shift + *n.shift;
    why += "; multiplying g by z^" + std::to_string(total) + " makes it one (shift_g=" + std::to_string(total) + ")";
  }
  if (morvaxin::repair_applies(pair, options))
    if (const std::optional<morvaxin::Unrepaired> u = morvaxin::unrepaired(pair, options))
      why += "; " + u->text + (u->within && !options.repair ? ": repair=True factors the nearest pair that is" : "");
  throw morvaxin::InputError(why + "; check=False uses it anyway");
}

// A typed pair that is perfect-reconstruction only within its digits is
// repaired (unless repair is false); a repair that fails is refused as a pair
// that is not perfect-reconstruction.
PyPair make_pair_from_terms(const std::string &h, const std::string &g, Whole<int, "shift_g"> shift_g, bool check,
                            bool repair, double repair_tol) {
  morvaxin::Options options;
  options.repair = repair;
  options.repair_tol = repair_tol;
  morvaxin::validate_options(options);
  PyPair p;
  {
    py::gil_scoped_release release;
    p.pair = morvaxin::Pair{morvaxin::parse_terms(h, "h"), morvaxin::parse_terms(g, "g"), morvaxin::Origin::typed};
    if (shift_g != 0) p.pair = morvaxin::shifted_g(p.pair, shift_g);
    if (check) {
      try {
        p.pair = morvaxin::repaired_if_needed(p.pair, options);
      } catch (const morvaxin::RepairRefused &e) {
        throw morvaxin::InputError("repair_tol",
                                   std::string("h and g are not a perfect-reconstruction pair, and cannot be "
                                               "repaired: ") +
                                       e.what() + "; check=False uses the pair anyway");
      }
      check_pair(p.pair, shift_g, options);
    }
  }
  return p;
}

// What the repair of a repaired pair did, or None.
py::object repair_dict(const PyPair &p) {
  if (!p.pair.repair) return py::none();
  const morvaxin::RepairRecord &r = *p.pair.repair;
  py::dict d;
  d["defect"] = r.defect;
  d["power"] = r.power;
  d["largest_change"] = r.largest_change;
  d["relative_change"] = r.relative_change;
  d["structure"] = morvaxin::structure_text(r.structure);
  d["bound"] = r.bound;
  d["typed_h"] = terms_list(r.typed_h);
  d["typed_g"] = terms_list(r.typed_g);
  return d;
}

// The named pair a typed pair is, within 1e-9, or None.
py::object recognition_dict(const PyPair &p) {
  const morvaxin::Pair &typed = p.pair.repair ? morvaxin::Pair{p.pair.repair->typed_h, p.pair.repair->typed_g} : p.pair;
  if (typed.origin != morvaxin::Origin::typed) return py::none();
  const std::optional<morvaxin::Recognition> r = morvaxin::recognise(typed);
  if (!r) return py::none();
  py::dict d;
  d["name"] = r->name;
  d["also"] = r->also;
  d["difference"] = r->difference;
  d["note"] = morvaxin::recognition_note(*r);
  return d;
}

// Taps as texts, first power given: one list in the library's "c0,c1,...@first"
// form, so that it checks them as it checks any typed list.
std::string tap_list(const std::vector<std::string> &taps, int first, const char *what) {
  std::string out;
  for (std::size_t k = 0; k < taps.size(); ++k) {
    if (taps[k].find_first_of(",:@") != std::string::npos)
      throw morvaxin::InputError(std::string(what) + " tap " + std::to_string(k) + " (\"" + taps[k] +
                                 "\") is not one number");
    if (k > 0) out += ',';
    out += taps[k];
  }
  return out + "@" + std::to_string(first);
}

PyPair make_pair_from_taps(const std::vector<std::string> &h, Whole<int, "h_first"> h_first,
                           const std::vector<std::string> &g, Whole<int, "g_first"> g_first,
                           Whole<int, "shift_g"> shift_g, bool check, bool repair, double repair_tol) {
  if (h.empty() || g.empty()) throw morvaxin::InputError("h and g need at least one tap each");
  return make_pair_from_terms(tap_list(h, h_first, "h"), tap_list(g, g_first, "g"), shift_g, check, repair,
                              repair_tol);
}

PyPair make_named_pair(const std::string &name, Whole<int, "shift_g"> shift_g = 0) {
  PyPair p;
  p.pair = morvaxin::named_pair(name);
  p.name = morvaxin::catalogue_entry(name).name;
  if (shift_g != 0) return PyPair{morvaxin::shifted_g(p.pair, shift_g), std::nullopt};
  return p;
}

std::string pair_repr(const PyPair &p) {
  if (p.name) return "Pair('" + *p.name + "')";
  const auto terms = [](const std::vector<morvaxin::Term> &ts) {
    std::string t;
    for (const morvaxin::Term &x : ts) {
      if (!t.empty()) t += ',';
      t += std::to_string(x.power);
      t += ':';
      t += x.text;
    }
    if (t.size() > 120) {
      t.resize(117);
      t += "...";
    }
    return t;
  };
  return "Pair(h='" + terms(p.pair.h) + "', g='" + terms(p.pair.g) + "')";
}

// A pair as (name, h, g): the name alone for a named pair, else its terms
// as the texts the pair was given ("power:text,...", exact).
py::tuple pair_state(const PyPair &p) {
  const auto terms = [](const std::vector<morvaxin::Term> &ts) {
    std::string t;
    for (const morvaxin::Term &x : ts) {
      if (!t.empty()) t += ',';
      t += std::to_string(x.power);
      t += ':';
      t += x.text;
    }
    return t;
  };
  if (p.name) return py::make_tuple(*p.name, py::none(), py::none());
  // A repaired pair as it was typed, and the tolerance it was repaired
  // within: unpickling repairs it again, to the same taps and record.
  if (p.pair.repair)
    return py::make_tuple(py::none(), terms(p.pair.repair->typed_h), terms(p.pair.repair->typed_g),
                          p.pair.repair->tolerance);
  return py::make_tuple(py::none(), terms(p.pair.h), terms(p.pair.g));
}

PyPair pair_from_state(const py::tuple &t) {
  if (t.size() != 3 && t.size() != 4)
    throw morvaxin::InputError("a pickled pair is (name, h, g) or (None, h, g, repair_tol)");
  if (!t[0].is_none()) return make_named_pair(t[0].cast<std::string>());
  if (t.size() == 4)
    return make_pair_from_terms(t[1].cast<std::string>(), t[2].cast<std::string>(), 0, true, true, t[3].cast<double>());
  return make_pair_from_terms(t[1].cast<std::string>(), t[2].cast<std::string>(), 0, false, false,
                              morvaxin::DEFAULT_REPAIR_TOL);
}

py::list catalogue_list() {
  py::list out;
  for (const morvaxin::CatalogueEntry &e : morvaxin::catalogue()) {
    py::dict d;
    d["name"] = e.name;
    d["family"] = e.family;
    d["source"] = e.source;
    d["exact"] = e.exact;
    py::list h, g;
    for (const char *t : e.h) h.append(t);
    for (const char *t : e.g) g.append(t);
    d["h"] = h;
    d["h_first"] = e.h_first;
    d["g"] = g;
    d["g_first"] = e.g_first;
    out.append(d);
  }
  return out;
}

}  // namespace

#endif
