// Writing a scheme as a line of a scheme file (the JSON lines of the scheme
// view); the reader is scheme_file_read.cpp.
#include "morvaxin/scheme_file.hpp"

#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "morvaxin/schemes.hpp"

namespace morvaxin {

namespace {

// Builds one scheme's JSON record by appending to a single string. scheme_json checks the
// arithmetic and calls put_scheme_json, which writes the members in a fixed order and leaves
// numbers, sources and polynomials to the small helpers. Strings go out between quotes with no
// escaping, so source paths, coefficient texts and the arithmetic's name must hold no quote,
// backslash or control character.
void put(std::string &out, const char *text) { out += text; }

void put_int(std::string &out, long long value) {
  char text[24];
  const auto r = std::to_chars(text, text + sizeof text, value);
  out.append(text, r.ptr);
}

// The shortest decimal that reads back to the same double.
void put_shortest(std::string &out, double value) {
  // The longest shortest form of a double, such as -2.2250738585072014e-308, takes 24 characters,
  // so to_chars cannot run out of room and its error is not checked.
  char text[32];
  const auto r = std::to_chars(text, text + sizeof text, value);
  out.append(text, r.ptr);
}

// JSON has no token for infinity or NaN, so a measure that is not finite is written as null.
void put_json_measure(std::string &out, double x) {
  if (std::isfinite(x))
    put_shortest(out, x);
  else
    put(out, "null");
}

void put_sources_json(std::string &out, const std::vector<SchemeSource> &from) {
  out += '[';
  for (std::size_t k = 0; k < from.size(); ++k) {
    if (k > 0) put(out, ", ");
    // Numbers start at 1; without one the source is written as its path, such as "u.2.1", which
    // the reader takes back as a string.
    if (from[k].number > 0) {
      put_int(out, from[k].number);
    } else {
      out += '"';
      out += from[k].path;
      out += '"';
    }
  }
  out += ']';
}

// A written coefficient: its text where the double is not all of it, else the double.
void put_coefficient_json(std::string &out, const Coefficient &c) {
  if (c.text.empty()) {
    put_shortest(out, c.value);
    return;
  }
  out += '"';
  out += c.text;
  out += '"';
}

// A double of 0 with another text is kept, because the text may say more than the double.
bool is_written_zero(const Coefficient &c) { return c.value == 0 && (c.text.empty() || c.text == "0"); }

// [[power, coefficient], ...] for the non-zero coefficients.
void put_terms_json(std::string &out, const Polynomial &p) {
  out += '[';
  bool first = true;
  for (std::size_t k = 0; k < p.coefficients.size(); ++k) {
    if (is_written_zero(p.coefficients[k])) continue;
    put(out, first ? "[" : ", [");
    first = false;
    // k counts the skipped zeros too, so the power stays right: first -1 with coefficients 3, 0, 5
    // gives [[-1, 3], [1, 5]], and the reader fills the gap with a zero.
    put_int(out, p.first + static_cast<int>(k));
    put(out, ", ");
    put_coefficient_json(out, p.coefficients[k]);
    out += ']';
  }
  out += ']';
}

// One JSON line of the scheme view; the bound only where the arithmetic bounds.
void put_scheme_json(std::string &out, const Scheme &s, const char *numerics, bool bounded) {
  put(out, "{\"scheme\": ");
  put_int(out, s.rank);
  put(out, ", \"from\": ");
  put_sources_json(out, s.from);
  put(out, s.complete ? ", \"complete\": true" : ", \"complete\": false");
  put(out, ", \"numerics\": \"");
  put(out, numerics);
  put(out, "\", \"steps\": [");
  for (std::size_t k = 0; k < s.steps.size(); ++k) {
    put(out, k > 0 ? ", " : "");
    put(out, s.steps[k].kind == StepKind::update ? "{\"kind\": \"update\", " : "{\"kind\": \"predict\", ");
    put(out, "\"first\": ");
    put_int(out, s.steps[k].poly.first);
    put(out, ", \"taps\": [");
    // Zeros are kept here, unlike in put_terms_json, since a tap's power is known only from its
    // place after "first".
    for (std::size_t j = 0; j < s.steps[k].poly.coefficients.size(); ++j) {
      if (j > 0) put(out, ", ");
      put_coefficient_json(out, s.steps[k].poly.coefficients[j]);
    }
    put(out, "]}");
  }
  out += ']';
  // read_scheme_record requires k1, k2 and delay of a complete scheme, and remaining of an
  // incomplete one.
  if (s.complete) {
    put(out, ", \"k1\": ");
    put_coefficient_json(out, s.k1);
    put(out, ", \"k2\": ");
    put_coefficient_json(out, s.k2);
    put(out, ", \"delay\": [");
    put_int(out, s.low_delay);
    put(out, ", ");
    put_int(out, s.high_delay);
    out += ']';
  } else {
    put(out, ", \"remaining\": [[");
    put_terms_json(out, s.remaining[0]);
    put(out, ", ");
    put_terms_json(out, s.remaining[1]);
    put(out, "], [");
    put_terms_json(out, s.remaining[2]);
    put(out, ", ");
    put_terms_json(out, s.remaining[3]);
    put(out, "]]");
  }
  const SchemeMeasures &m = s.measures;
  put(out, ", \"measures\": {\"steps\": ");
  put_int(out, m.steps);
  put(out, ", \"taps\": ");
  put_int(out, m.taps);
  put(out, ", \"max-coeff\": ");
  put_json_measure(out, m.max_coeff);
  put(out, m.symmetric ? ", \"symmetric\": true" : ", \"symmetric\": false");
  put(out, ", \"condition\": ");
  put_json_measure(out, m.condition);
  put(out, ", \"noise\": ");
  put_json_measure(out, m.noise);
  put(out, ", \"growth\": ");
  put_json_measure(out, m.growth);
  // A quantization's keys, when it measured them.
  const std::pair<const char *, double> dyadic[] = {
      {"moments", m.moments}, {"deviation", m.deviation}, {"adders", m.adders}, {"widths", m.widths}};
  for (const auto &[name, value] : dyadic)
    if (std::isfinite(value)) {
      put(out, ", \"");
      put(out, name);
      put(out, "\": ");
      put_json_measure(out, value);
    }
  put(out, "}");
  if (bounded) {
    put(out, ", \"bound\": ");
    put_shortest(out, s.bound);
  }
  out += '}';
}

}  // namespace

// No line feed is added: a caller that writes several schemes must end each line itself, as
// read_scheme takes scheme N from line N.
std::string scheme_json(const Scheme &s, Numerics numerics) {
  if (numerics == Numerics::automatic) throw InputError("numerics", "a scheme file names the arithmetic the scheme was found in, not auto");
  std::string out;
  put_scheme_json(out, s, numerics_name(numerics), numerics != Numerics::legacy);
  return out;
}

}  // namespace morvaxin
