/*
 * Turns a description of coefficients into JSON text and back, and compares two lifting schemes.
 * Writing nests the scheme's JSON in the outer object. Reading parses the text, takes each member
 * through a helper that checks its presence or type, and gives the scheme back as text to the
 * scheme parser. Refusals leave as FormatError, with the caller's where in front to say which
 * input was at fault. The functions share no state, so a member added to the writer needs its
 * counterpart in the reader.
 */
#include "morvaxin/coefficient_info.hpp"

#include <charconv>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "common/text.hpp"
#include "morvaxin/scheme_file.hpp"

namespace morvaxin {

namespace {

// A label replaces the value and is written as a JSON string. It goes in unescaped, so it must
// hold no quotes or backslashes.
void put_number(std::string &out, double v, const std::string &label) {
  if (!label.empty()) {
    out += '"';
    out += label;
    out += '"';
    return;
  }
  // Without a precision, to_chars writes the shortest text that reads back as the same double,
  // such as 0.1, whatever the locale. That takes at most 24 characters, so the buffer suffices and
  // r.ec needs no test.
  char text[32];
  const auto r = std::to_chars(text, text + sizeof text, v);
  out.append(text, r.ptr);
}

// The integer a member holds as written, within [lo, hi]: a number with a
// fraction or out of range is refused, not truncated or wrapped.
std::uint64_t whole_number(const nlohmann::json &v, const char *what, std::uint64_t lo, std::uint64_t hi,
                           const std::string &where) {
  // The parser stores negative integers as signed and others as unsigned. The sign is tested first
  // because -1 read as unsigned would become the largest 64-bit value.
  const bool negative = v.is_number_integer() && !v.is_number_unsigned() && v.get<std::int64_t>() < 0;
  // The type test leads, so get is not reached for a string or a fraction; 2.0 is stored as
  // floating point and refused too.
  if (!v.is_number_integer() || negative || v.get<std::uint64_t>() < lo || v.get<std::uint64_t>() > hi)
    throw FormatError(where + ": " + what + " must be a whole number from " + std::to_string(lo) + " to " +
                      std::to_string(hi) + ", not " + v.dump());
  return v.get<std::uint64_t>();
}

// The member `name` of j; its absence is refused naming what a description
// holds.
const nlohmann::json &member(const nlohmann::json &j, const char *name, const std::string &where) {
  // The returned reference points into j, which must outlive it.
  const auto it = j.find(name);
  if (it == j.end())
    throw FormatError(where + ": no \"" + name +
                      "\" (a description of coefficients has scheme, levels, boundary, integer, "
                      "integer_scaling, shape and dtype)");
  return *it;
}

// The text of a string member, with control characters (a NUL too) shown as
// escapes, so that a message quoting it shows all of it.
std::string text_member(const nlohmann::json &j, const char *name, const std::string &where) {
  const nlohmann::json &v = member(j, name, where);
  // Tested ahead of get, so the message names the member instead of being the library's own type
  // error.
  if (!v.is_string()) throw FormatError(where + ": " + name + " must be a string, not " + v.dump());
  return text::printable(v.get<std::string>());
}

bool true_or_false(const nlohmann::json &j, const char *name, const std::string &where) {
  const nlohmann::json &v = member(j, name, where);
  if (!v.is_boolean()) throw FormatError(where + ": " + name + " must be true or false, not " + v.dump());
  return v.get<bool>();
}

}  // namespace

std::string lifting_scheme_json(const LiftingScheme &s) {
  std::string out = "{\"steps\": [";
  for (std::size_t k = 0; k < s.steps.size(); ++k) {
    const LiftingStep &st = s.steps[k];
    if (k > 0) out += ", ";
    out += st.kind == StepKind::update ? "{\"kind\": \"update\", \"first\": " : "{\"kind\": \"predict\", \"first\": ";
    out += std::to_string(st.poly.first);
    out += ", \"taps\": [";
    for (std::size_t j = 0; j < st.poly.taps.size(); ++j) {
      if (j > 0) out += ", ";
      // There may be fewer labels than taps: with two taps and one label, the second tap is
      // written as a number.
      put_number(out, st.poly.taps[j], j < st.labels.size() ? st.labels[j] : std::string());
    }
    out += "]}";
  }
  out += "], \"k1\": ";
  put_number(out, s.k1, s.k1_label);
  out += ", \"k2\": ";
  put_number(out, s.k2, s.k2_label);
  out += ", \"delay\": [" + std::to_string(s.low_delay) + ", " + std::to_string(s.high_delay) + "]}";
  return out;
}

std::string coefficient_info_json(const CoefficientInfo &info) {
  std::string out = "{\"morvaxin_coefficients\": 1, \"scheme\": " + lifting_scheme_json(info.scheme) +
                    ", \"levels\": " + std::to_string(info.options.levels) + ", \"boundary\": \"" +
                    boundary_name(info.options.boundary) + "\", \"integer\": " + (info.integer ? "true" : "false") +
                    ", \"integer_scaling\": \"" + integer_scaling_name(info.options.integer_scaling) + "\", \"shape\": [";
  for (std::size_t k = 0; k < info.shape.size(); ++k) out += (k > 0 ? ", " : "") + std::to_string(info.shape[k]);
  out += "], \"dtype\": \"";
  out += element_name(info.sample_type);
  out += '"';
  // Written when a type is held; the reader leaves the field unset when the member is absent, so
  // the difference survives a round trip.
  if (info.coefficient_type) {
    out += ", \"coefficient_dtype\": \"";
    out += element_name(*info.coefficient_type);
    out += '"';
  }
  out += '}';
  return out;
}

namespace {

CoefficientInfo read_coefficient_info(const std::string &text, const std::string &where) {
  using nlohmann::json;
  // The last argument turns off exceptions: malformed text yields a discarded value and gets the
  // same message as JSON of another kind.
  const json j = json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains("morvaxin_coefficients"))
    throw FormatError(where + ": not a description of coefficients (a JSON object with \"morvaxin_coefficients\")");
  CoefficientInfo info;
  try {
    // The scheme parser takes text, so the member is serialized again, and its messages are given
    // a longer where.
    info.scheme = parse_scheme_json(member(j, "scheme", where).dump(), where + ": scheme");
    // The upper bound, 1073741824, fits an int, so the cast loses nothing.
    info.options.levels = static_cast<int>(whole_number(member(j, "levels", where), "levels", 1, 1 << 30, where));
    info.options.boundary = parse_boundary(text_member(j, "boundary", where));
    info.integer = true_or_false(j, "integer", where);
    info.options.integer_scaling = parse_integer_scaling(text_member(j, "integer_scaling", where));
    const json &shape = member(j, "shape", where);
    if (!shape.is_array()) throw FormatError(where + ": shape must be a list of sizes, not " + shape.dump());
    // A size of 0 is accepted; the largest is 1099511627776.
    for (const json &size : shape) info.shape.push_back(whole_number(size, "a size of the shape", 0, std::uint64_t{1} << 40, where));
    info.sample_type = parse_element_type(text_member(j, "dtype", where));
    if (j.contains("coefficient_dtype")) info.coefficient_type = parse_element_type(text_member(j, "coefficient_dtype", where));
  } catch (const FormatError &) {
    throw;  // names where already
  } catch (const InputError &e) {
    // Parsers such as parse_boundary are not told where, so it is added here.
    throw FormatError(where + ": " + std::string(e.what()));
  } catch (const json::exception &e) {
    throw FormatError(where + ": " + std::string(e.what()));  // not expected: every member is checked above
  }
  // whole_number has already held levels to 1 or more, so the count of sizes decides here: an
  // empty list or three sizes are refused.
  if (info.options.levels < 1 || (info.shape.size() != 1 && info.shape.size() != 2))
    throw FormatError(where + ": levels from 1 and a shape of one or two sizes");
  return info;
}

}  // namespace

CoefficientInfo parse_coefficient_info(const std::string &text, const std::string &where) {
  // Messages quote what was read (a type's or a boundary's name), which may
  // hold control characters.
  try {
    return read_coefficient_info(text, where);
  } catch (const FormatError &e) {
    // The caller's where is part of the message, so its control characters are escaped as well.
    throw FormatError(text::printable(e.what()));
  }
}

// Numbers are compared exactly, with no tolerance, and labels are ignored: the same value with and
// without a label counts as equal. Equal step counts are established first, which keeps the index
// into b.steps within range.
bool same_lifting(const LiftingScheme &a, const LiftingScheme &b) {
  if (a.steps.size() != b.steps.size() || a.k1 != b.k1 || a.k2 != b.k2 || a.low_delay != b.low_delay ||
      a.high_delay != b.high_delay)
    return false;
  for (std::size_t i = 0; i < a.steps.size(); ++i)
    if (a.steps[i].kind != b.steps[i].kind || a.steps[i].poly.first != b.steps[i].poly.first ||
        a.steps[i].poly.taps != b.steps[i].poly.taps)
      return false;
  return true;
}

}  // namespace morvaxin
