// Small conversions between Python values and the library's.
// Part of the module (morvaxin_module.cpp includes it, once).
#ifndef MORVAXIN_PY_CONVERT_HPP
#define MORVAXIN_PY_CONVERT_HPP

#include "binding/signals.hpp"

namespace {

// The search options from the keyword arguments; None leaves the library's default.
morvaxin::Options options_of(const std::string &numerics, std::optional<std::int64_t> max_steps,
                             std::optional<std::int64_t> limit, std::optional<std::int64_t> threads,
                             std::optional<long> precision, std::optional<long> max_precision,
                             std::optional<double> input_tol) {
  morvaxin::Options o;
  o.numerics = morvaxin::parse_numerics(numerics);
  if (max_steps) {
    if (*max_steps < 0 || *max_steps > INT_MAX) throw morvaxin::InputError("max_steps is a whole number from 0");
    o.max_steps = static_cast<int>(*max_steps);
  }
  if (limit) {
    if (*limit < 0) throw morvaxin::InputError("limit is a whole number from 0");
    o.limit = *limit;
  }
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  o.threads = cores;
  if (threads) {
    if (*threads < 1 || *threads > 1024) throw morvaxin::InputError("threads is from 1 to 1024");
    // More threads than cores are not used, as with the program.
    o.threads = std::min(cores, static_cast<unsigned>(*threads));
  }
  constexpr long LOWEST_BITS = 64, MOST_BITS = long{1} << 20;
  if (precision) {
    if (*precision < LOWEST_BITS || *precision > MOST_BITS) throw morvaxin::InputError("precision is from 64 to 2^20 bits");
    o.precision = *precision;
  }
  if (max_precision) {
    if (*max_precision < LOWEST_BITS || *max_precision > MOST_BITS)
      throw morvaxin::InputError("max_precision is from 64 to 2^20 bits");
    o.max_precision = *max_precision;
  }
  if (input_tol) {
    if (!(*input_tol >= 0) || !std::isfinite(*input_tol)) throw morvaxin::InputError("input_tol is a finite number from 0");
    o.input_tol = *input_tol;
  }
  return o;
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
