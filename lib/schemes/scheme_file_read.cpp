#include "morvaxin/scheme_file.hpp"

#include "morvaxin/schemes.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <istream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <vector>

namespace morvaxin {

namespace {

using nlohmann::json;

struct Value {
  double v;
  std::string label;  // the string it was written as, or empty for a JSON number
};

// A number, or a string holding a decimal or a fraction p/q.
Value number(const json &j, const std::string &where) {
  if (j.is_number()) return {j.get<double>(), ""};
  if (!j.is_string()) throw FormatError(where + " must be a number or a string holding one, not " + j.dump());
  const std::string s = j.get<std::string>();
  auto bad = [&] { return FormatError(where + ": \"" + s + "\" is neither a decimal nor a fraction p/q"); };
  const char *begin = s.data(), *end = s.data() + s.size();
  if (begin != end && *begin == '+') ++begin;
  double v = 0;
  if (const std::size_t slash = s.find('/'); slash != std::string::npos) {
    std::int64_t p = 0, q = 0;
    const char *mid = s.data() + slash;
    const auto rp = std::from_chars(begin, mid, p);
    const char *qbegin = mid + 1;
    if (qbegin != end && *qbegin == '+') ++qbegin;
    const auto rq = std::from_chars(qbegin, end, q);
    if (rp.ec != std::errc() || rp.ptr != mid || rq.ec != std::errc() || rq.ptr != end) throw bad();
    if (q == 0) throw FormatError(where + ": \"" + s + "\" divides by zero");
    v = static_cast<double>(p) / static_cast<double>(q);
  } else {
    const auto r = std::from_chars(begin, end, v);
    if (r.ec != std::errc() || r.ptr != end) throw bad();
  }
  if (!std::isfinite(v)) throw FormatError(where + ": \"" + s + "\" is not finite");
  return {v, s};
}

int integer(const json &j, const std::string &where) {
  if (!j.is_number_integer() || j.get<std::int64_t>() < -65536 || j.get<std::int64_t>() > 65536)
    throw FormatError(where + " must be an integer within +-65536, not " + j.dump());
  return static_cast<int>(j.get<std::int64_t>());
}

LiftingScheme from_json(const json &j, const std::string &where) {
  if (!j.is_object()) throw FormatError(where + ": a scheme is a JSON object, not " + std::string(j.type_name()));
  LiftingScheme s;
  if (!j.contains("steps") || !j["steps"].is_array())
    throw FormatError(where + ": the scheme needs \"steps\", a list of steps");
  const json &steps = j["steps"];
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const std::string at = where + ": steps[" + std::to_string(i) + "]";
    const json &st = steps[i];
    if (!st.is_object()) throw FormatError(at + " must be an object");
    LiftingStep step{StepKind::predict, {}, {}};
    if (!st.contains("kind") || !st["kind"].is_string())
      throw FormatError(at + " needs \"kind\": \"predict\" or \"update\"");
    const std::string kind = st["kind"].get<std::string>();
    if (kind == "predict") step.kind = StepKind::predict;
    else if (kind == "update") step.kind = StepKind::update;
    else throw FormatError(at + ".kind is \"" + kind + "\"; it must be \"predict\" or \"update\"");
    if (!st.contains("first")) throw FormatError(at + " needs \"first\", the power of its first tap");
    step.poly.first = integer(st["first"], at + ".first");
    if (!st.contains("taps") || !st["taps"].is_array() || st["taps"].empty())
      throw FormatError(at + " needs \"taps\", a non-empty list");
    bool labelled = false;
    for (std::size_t k = 0; k < st["taps"].size(); ++k) {
      const Value v = number(st["taps"][k], at + ".taps[" + std::to_string(k) + "]");
      step.poly.taps.push_back(v.v);
      step.labels.push_back(v.label);
      labelled = labelled || !v.label.empty();
    }
    if (!labelled) step.labels.clear();
    s.steps.push_back(std::move(step));
  }
  if (j.contains("k1")) {
    const Value v = number(j["k1"], where + ": k1");
    s.k1 = v.v;
    s.k1_label = v.label;
  }
  if (j.contains("k2")) {
    const Value v = number(j["k2"], where + ": k2");
    s.k2 = v.v;
    s.k2_label = v.label;
  }
  if (j.contains("delay")) {
    const json &d = j["delay"];
    if (!d.is_array() || d.size() != 2) throw FormatError(where + ": delay must be [low, high], two integers");
    s.low_delay = integer(d[0], where + ": delay[0]");
    s.high_delay = integer(d[1], where + ": delay[1]");
  }
  try {
    validate_scheme(s);
  } catch (const TransformError &e) {
    throw FormatError(where + ": " + e.what());
  }
  return s;
}

Coefficient coefficient(const json &j, const std::string &where) {
  const Value v = number(j, where);
  return Coefficient{v.v, v.label};
}

Polynomial polynomial(int first, const json &taps, const std::string &where) {
  Polynomial p;
  p.first = first;
  for (std::size_t k = 0; k < taps.size(); ++k) p.coefficients.push_back(coefficient(taps[k], where + "[" + std::to_string(k) + "]"));
  return p;
}

// [[power, coefficient], ...] with the powers ascending, gaps as zeros.
Polynomial terms(const json &j, const std::string &where) {
  Polynomial p;
  if (!j.is_array()) throw FormatError(where + " must be a list of [power, coefficient]");
  for (std::size_t k = 0; k < j.size(); ++k) {
    const std::string at = where + "[" + std::to_string(k) + "]";
    if (!j[k].is_array() || j[k].size() != 2) throw FormatError(at + " must be [power, coefficient]");
    const int power = integer(j[k][0], at);
    if (k == 0) p.first = power;
    else if (power < p.first + static_cast<int>(p.coefficients.size())) throw FormatError(at + ": the powers must ascend");
    while (p.first + static_cast<int>(p.coefficients.size()) < power) p.coefficients.push_back(Coefficient{0, ""});
    p.coefficients.push_back(coefficient(j[k][1], at));
  }
  return p;
}

double measure(const json &m, const char *key, const std::string &where) {
  if (!m.contains(key) || m[key].is_null()) return SchemeMeasures::NONE;
  if (!m[key].is_number()) throw FormatError(where + ": measures." + key + " must be a number or null");
  return m[key].get<double>();
}

}  // namespace

Scheme parse_scheme_record(const std::string &text, const std::string &where, std::string *numerics) {
  json j;
  try {
    j = json::parse(text);
  } catch (const json::parse_error &e) {
    throw FormatError(where + ": not JSON: " + std::string(e.what()));
  }
  if (!j.is_object() || !j.contains("steps") || !j["steps"].is_array())
    throw FormatError(where + ": a scheme record is an object with \"steps\"");
  Scheme s;
  try {
    s.rank = j.value("scheme", std::int64_t{0});
    for (const json &f : j.value("from", json::array())) {
      if (f.is_number_integer()) s.from.push_back({f.get<std::int64_t>(), ""});
      else s.from.push_back({0, f.get<std::string>()});
    }
    s.complete = j.value("complete", true);
    if (numerics != nullptr) *numerics = j.value("numerics", std::string("legacy"));
    for (std::size_t i = 0; i < j["steps"].size(); ++i) {
      const json &st = j["steps"][i];
      const std::string at = where + ": steps[" + std::to_string(i) + "]";
      const std::string kind = st.at("kind").get<std::string>();
      if (kind != "predict" && kind != "update") throw FormatError(at + ".kind must be \"predict\" or \"update\"");
      s.steps.push_back({kind == "update" ? StepKind::update : StepKind::predict,
                         polynomial(integer(st.at("first"), at + ".first"), st.at("taps"), at + ".taps")});
    }
    if (s.complete) {
      s.k1 = coefficient(j.at("k1"), where + ": k1");
      s.k2 = coefficient(j.at("k2"), where + ": k2");
      const json &d = j.at("delay");
      s.low_delay = integer(d.at(0), where + ": delay[0]");
      s.high_delay = integer(d.at(1), where + ": delay[1]");
    } else {
      const json &r = j.at("remaining");
      for (std::size_t k = 0; k < 4; ++k) s.remaining[k] = terms(r.at(k / 2).at(k % 2), where + ": remaining");
    }
    const json &m = j.value("measures", json::object());
    s.measures.steps = m.value("steps", 0);
    s.measures.taps = m.value("taps", 0);
    s.measures.max_coeff = m.value("max-coeff", 0.0);
    s.measures.symmetric = m.value("symmetric", false);
    s.measures.condition = measure(m, "condition", where);
    s.measures.noise = measure(m, "noise", where);
    s.measures.growth = measure(m, "growth", where);
    s.bound = j.value("bound", 0.0);
  } catch (const json::exception &e) {
    throw FormatError(where + ": " + std::string(e.what()));
  }
  return s;
}

LiftingScheme parse_scheme_json(const std::string &text, const std::string &where) {
  json j;
  try {
    j = json::parse(text);
  } catch (const json::parse_error &e) {
    std::string what = e.what();
    if (const std::size_t colon = what.find("parse error"); colon != std::string::npos) what = what.substr(colon);
    throw FormatError(where + ": not JSON: " + what);
  }
  return from_json(j, where);
}

LiftingScheme read_scheme_json(std::istream &in, const std::string &name, int index) {
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw FormatError(name + ": cannot be read");
  if (index < 1) throw FormatError(name + ": scheme numbers start at 1, not " + std::to_string(index));
  const json whole = json::parse(text, nullptr, false);
  if (!whole.is_discarded()) {
    if (whole.is_array()) {
      if (static_cast<std::size_t>(index) > whole.size())
        throw FormatError(name + ": holds " + std::to_string(whole.size()) + " schemes, so there is no scheme " +
                          std::to_string(index));
      return from_json(whole[static_cast<std::size_t>(index - 1)], name + ": [" + std::to_string(index - 1) + "]");
    }
    if (index != 1)
      throw FormatError(name + ": holds one scheme, so there is no scheme " + std::to_string(index));
    return from_json(whole, name);
  }
  // One object per line: line `index`.
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (static_cast<std::size_t>(index) > lines.size())
    throw FormatError(name + ": has " + std::to_string(lines.size()) + " lines, so there is no scheme " +
                      std::to_string(index));
  const std::string &wanted = lines[static_cast<std::size_t>(index - 1)];
  if (wanted.find_first_not_of(" \t\r") == std::string::npos)
    throw FormatError(name + ":" + std::to_string(index) + ": the line is blank, not a scheme");
  return parse_scheme_json(wanted, name + ":" + std::to_string(index));
}

}  // namespace morvaxin
