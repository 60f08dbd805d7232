// Schemes quantized to dyadic coefficients: Scheme.quantize and the
// QuantizedScheme it gives. Part of the module (morvaxin_module.cpp includes it, once).
#ifndef MORVAXIN_PY_DYADIC_HPP
#define MORVAXIN_PY_DYADIC_HPP

#include <sstream>

#include "binding/transforms.hpp"
#include "morvaxin/dyadic.hpp"
#include "morvaxin/ladder_svg.hpp"

namespace {

// Gives Python a scheme whose step coefficients are rounded to fractions k/2^bits, and what can be
// computed from it. quantize turns a PyScheme into a PyDyadic holding the library's whole result,
// and everything else only reads that result. Properties convert its fields or pick entries from
// its JSON form, while the transforms and the ladder picture first turn it back into a lifting
// scheme the general code accepts. bind_dyadic registers all this and adds quantize to the Scheme
// class it is handed.
struct PyDyadic {
  morvaxin::DyadicScheme q;
};

// The deviation is measured against the pair the scheme was found for, so a scheme that carries
// none is refused before the other arguments are looked at. The options are filled in while the
// GIL is held, and the library call then runs without it.
PyDyadic quantize(const PyScheme &s, int bits, int csd_digits, const std::string &rounding, int window, int input_bits,
                  bool input_signed, int levels, bool image) {
  if (!s.pair) throw morvaxin::InputError("this scheme has no pair to be measured against");
  morvaxin::DyadicOptions o;
  o.bits = bits;
  o.csd_digits = csd_digits;
  o.rounding = morvaxin::parse_dyadic_rounding(rounding);
  o.window = window;
  o.input = morvaxin::input_range(input_bits, input_signed);
  o.levels = levels;
  o.dimensions = image ? 2 : 1;
  // Held until the function returns or throws, so other Python threads run during the search.
  // Nothing below this line may touch a Python object; pybind11 converts the result after the GIL
  // is back.
  py::gil_scoped_release release;
  return PyDyadic{morvaxin::quantize_scheme(s.scheme, *s.pair, o)};
}

// (first, [Fraction, ...]).
py::tuple exact_taps_of(const morvaxin::ExactTaps &t) {
  py::list taps;
  // Each text becomes a Fraction directly, without passing through a double, so no digit is lost.
  for (const std::string &x : t.texts) taps.append(fraction_of(x));
  return py::make_tuple(t.first, taps);
}

// The three lists of a step run in parallel: entry k of taps, texts and csd are three forms of the
// same coefficient.
py::list dyadic_steps(const PyDyadic &d) {
  py::list out;
  for (const morvaxin::DyadicStep &s : d.q.steps) {
    py::dict step;
    step["kind"] = s.kind == morvaxin::StepKind::predict ? "predict" : "update";
    step["first"] = s.first;
    // Made anew for each step, because a py::list is a reference: lists declared outside the loop
    // would be shared by all the dicts, and each step would show the taps of all.
    py::list taps, texts, digits;
    for (const morvaxin::DyadicValue &v : s.taps) {
      taps.append(fraction_of(morvaxin::dyadic_fraction(v)));
      texts.append(morvaxin::dyadic_text(v));
      digits.append(morvaxin::csd_text(v));
    }
    step["taps"] = taps;
    step["texts"] = texts;
    step["csd"] = digits;
    step["original"] = py::cast(s.original);
    out.append(step);
  }
  return out;
}

// Parses the library's own JSON instead of listing the fields again, so the keys cannot drift from
// what it writes. The text is written and parsed anew on each call, also when measures or
// registers wants just one entry, so callers reading several do better to keep one to_dict()
// result.
py::object dyadic_dict(const PyDyadic &d) {
  return py::module_::import("json").attr("loads")(morvaxin::dyadic_json(d.q));
}

// Both directions build their Transform here from the same scheme and fixed options, so that an
// inverse matches its forward. Only levels and boundary can differ between the two calls.
py::array dyadic_transform(const PyDyadic &d, const py::handle &x, int levels, const std::string &boundary, bool forward) {
  const morvaxin::Transform t(morvaxin::to_lifting_scheme(d.q), transform_options(levels, boundary, "omit", std::nullopt));
  return transform_array(t, x, true, forward, py::none());
}

void bind_dyadic(py::module_ &m, py::class_<PyScheme> &scheme) {
  // With bits=4 and rounding="nearest", a coefficient 0.3 becomes 5/16 = 0.3125, since 0.3 x 16 =
  // 4.8 rounds to 5. The defaults here are what Python callers get, as the C++ function has none.
  scheme.def("quantize", quantize, py::arg("bits"), py::arg("csd_digits") = 0, py::arg("rounding") = "search",
             py::arg("window") = 1, py::arg("input_bits") = 8, py::arg("input_signed") = false, py::arg("levels") = 1,
             py::arg("image") = false,
             "The scheme with every step coefficient rounded to k/2^bits (at most csd_digits non-zero signed digits "
             "when > 0), by the search that keeps the most vanishing moments and then the least deviation from the "
             "pair (rounding='nearest': each to the nearest), measured exactly; registers for input_bits-bit samples "
             "over levels levels (of an image with image=True).");
  // No constructor is bound here, so Python code obtains the object from Scheme.quantize. The list
  // and dict properties build new objects at each access, and changing one leaves the scheme as it
  // was.
  py::class_<PyDyadic>(m, "QuantizedScheme",
                       "A scheme with dyadic coefficients: its exact filters and measures, its integer transform, "
                       "integer-only C and pictures.")
      .def_property_readonly("bits", [](const PyDyadic &d) { return d.q.options.bits; })
      .def_property_readonly("steps", dyadic_steps,
                             "kind, first, taps (Fractions), texts (k/2^B), csd (signed digits), original (doubles)")
      .def_property_readonly("k1_text", [](const PyDyadic &d) { return d.q.k1_text; })
      .def_property_readonly("k2_text", [](const PyDyadic &d) { return d.q.k2_text; })
      .def_property_readonly("delays", [](const PyDyadic &d) { return py::make_tuple(d.q.low_delay, d.q.high_delay); })
      .def_property_readonly("h", [](const PyDyadic &d) { return exact_taps_of(d.q.h); }, "(first, [Fraction]): the analysis low-pass")
      .def_property_readonly("g", [](const PyDyadic &d) { return exact_taps_of(d.q.g); }, "the analysis high-pass")
      .def_property_readonly("synthesis_h", [](const PyDyadic &d) { return exact_taps_of(d.q.synthesis_h); })
      .def_property_readonly("synthesis_g", [](const PyDyadic &d) { return exact_taps_of(d.q.synthesis_g); })
      .def_property_readonly("pair_h", [](const PyDyadic &d) { return exact_taps_of(d.q.pair_h); })
      .def_property_readonly("pair_g", [](const PyDyadic &d) { return exact_taps_of(d.q.pair_g); })
      .def_property_readonly("measures", [](const PyDyadic &d) { const py::object all = dyadic_dict(d); return py::object(all["measures"]); },
                             "moments, tap_deviation, dc_gain, response_deviation, adders, shifts, ...")
      .def_property_readonly("registers", [](const PyDyadic &d) { const py::object all = dyadic_dict(d); return py::object(all["registers"]); },
                             "the exact ranges and bits of the samples and bands (each step's are in steps of to_dict())")
      .def("to_dict", dyadic_dict, "what morvaxin-factor --format jsonl --dyadic B writes as \"dyadic\"")
      .def("report", [](const PyDyadic &d) { return morvaxin::dyadic_report(d.q); }, "the lines of the scheme view")
      .def("c_source",
           [](const PyDyadic &d, const std::string &name) {
             std::ostringstream out;
             morvaxin::emit_dyadic_c(d.q, out, name);
             return out.str();
           },
           py::arg("name"), "integer-only C99: NAME_forward, NAME_inverse and their _2d forms")
      .def("response_svg",
           [](const PyDyadic &d, const std::string &title) {
             std::ostringstream out;
             morvaxin::response_svg(d.q, out, title);
             return out.str();
           },
           py::arg("title") = "", "the magnitude responses, pair and quantized, as SVG")
      .def("ladder_svg",
           [](const PyDyadic &d, const std::string &title) {
             std::ostringstream out;
             // Asks for power labels explicitly, where dyadic_transform takes the default ones, so
             // that the drawing shows each tap as k/2^B.
             morvaxin::ladder_svg(morvaxin::to_lifting_scheme(d.q, morvaxin::DyadicLabels::power), out, title);
             return out.str();
           },
           py::arg("title") = "", "the lifting ladder with the taps as k/2^B, as SVG")
      .def("forward",
           [](const PyDyadic &d, const py::handle &x, int levels, const std::string &boundary) {
             return dyadic_transform(d, x, levels, boundary, true);
           },
           py::arg("x"), py::arg("levels") = 1, py::arg("boundary") = "symmetric",
           "the integer transform (int64) of a 1-D signal or a 2-D image, exactly reversible")
      .def("inverse",
           [](const PyDyadic &d, const py::handle &c, int levels, const std::string &boundary) {
             // The object does not remember how a forward call was made, so the caller must repeat
             // the same levels and boundary to get the samples back.
             return dyadic_transform(d, c, levels, boundary, false);
           },
           py::arg("c"), py::arg("levels") = 1, py::arg("boundary") = "symmetric")
      .def("__repr__", [](const PyDyadic &d) {
        // The counts go through std::to_string, but the deviation does not: that would fix six
        // decimals and show 1e-7 as 0.000000.
        return "<QuantizedScheme " + std::to_string(d.q.options.bits) + " bits: moments " +
               std::to_string(d.q.measures.moments) + " of " + std::to_string(d.q.measures.pair_moments) +
               ", tap deviation " + morvaxin::shortest_decimal(d.q.measures.tap_deviation) + ", " +
               std::to_string(d.q.measures.adders) + " adders>";
      });
}

}  // namespace

#endif
