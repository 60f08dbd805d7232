// Small conversions between Python values and the library's.
// Part of the module (morvaxin_module.cpp includes it, once).
#ifndef MORVAXIN_PY_CONVERT_HPP
#define MORVAXIN_PY_CONVERT_HPP

#include <limits>

#include "binding/signals.hpp"

namespace {

// Python's None stands for the library's default; a value given is passed
// on as it is, and the library checks it (validate_options). A bound or a
// count of Python's that no C++ integer holds is refused here.
template <class T>
T narrowed(std::int64_t value, const char *name) {
  if (value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max())
    throw morvaxin::InputError(name, std::string(name) + " is out of range: " + std::to_string(value));
  return static_cast<T>(value);
}

// A count of Python's: None for none, else a whole number from 0.
template <class T>
T count_of(std::optional<std::int64_t> value, const char *name, T none) {
  if (!value) return none;
  if (*value < 0) throw morvaxin::InputError(name, std::string(name) + " is a whole number from 0 (None: no limit)");
  return narrowed<T>(*value, name);
}

// The search options from the keyword arguments.
morvaxin::Options options_of(const std::string &numerics, std::optional<std::int64_t> max_steps,
                             std::optional<std::int64_t> limit, std::optional<std::int64_t> threads,
                             std::optional<long> precision, std::optional<long> max_precision,
                             std::optional<double> input_tol) {
  morvaxin::Options o;
  o.numerics = morvaxin::parse_numerics(numerics);
  o.max_steps = count_of<int>(max_steps, "max_steps", -1);
  o.limit = count_of<std::int64_t>(limit, "limit", -1);
  if (threads) {
    if (*threads < 1) throw morvaxin::InputError("threads", "threads is from 1 to 1024 (None: one per core)");
    o.threads = narrowed<unsigned>(*threads, "threads");
  }
  if (precision) o.precision = *precision;
  if (max_precision) o.max_precision = *max_precision;
  if (input_tol) {
    if (!(*input_tol >= 0)) throw morvaxin::InputError("input_tol", "input_tol is a finite number from 0 (None: by where the coefficients come from)");
    o.input_tol = *input_tol;
  }
  morvaxin::validate_options(o);
  return o;
}

// The name Python gives an option of the library's, in messages.
std::string python_name(const std::string &field) {
  if (field == "integer_scaling") return "scaling";
  if (field == "delay_free") return "delay_free=True";
  return field;
}

// An error's message as Python shows it.
std::string python_message(const morvaxin::Error &e) {
  std::string m = morvaxin::message_naming(e, python_name(e.field));
  if (e.field == "name") m += " (morvaxin.catalogue() lists the names)";
  return m;
}

// The shortest decimal that reads back to v, as Python's repr writes it.
std::string shortest(double v) {
  char text[32];
  const auto r = std::to_chars(text, text + sizeof text, v);
  return std::string(text, r.ptr);
}

py::object fraction_of(const std::string &text) {
  static py::object *fraction = nullptr;
  if (fraction == nullptr) fraction = new py::object(py::module_::import("fractions").attr("Fraction"));
  return (*fraction)(text);
}

template <class... T>
py::list list_of(T &&...items) {
  py::list out;
  (out.append(std::forward<T>(items)), ...);
  return out;
}

const char *step_kind_name(morvaxin::StepKind k) { return k == morvaxin::StepKind::predict ? "predict" : "update"; }

}  // namespace

#endif
