#include "morvaxin/scheme_file.hpp"

#include <gmp.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <istream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "morvaxin/schemes.hpp"

namespace morvaxin {

namespace {

using nlohmann::json;

// The longest integer of a fraction p/q read, in digits: far beyond what any
// scheme needs, short enough that reading it takes no time.
constexpr std::size_t MAX_FRACTION_DIGITS = 100000;

struct Value {
  double v;
  std::string label;  // the string it was written as, or empty for a JSON number
};

// An integer of GMP's that frees itself.
struct BigInteger {
  mpz_t z;
  BigInteger() { mpz_init(z); }
  BigInteger(const BigInteger &) = delete;
  BigInteger &operator=(const BigInteger &) = delete;
  ~BigInteger() { mpz_clear(z); }
};

// The double nearest to p / q (p >= 0, q > 0 integers), ties to even,
// subnormals and overflow (to infinity) included: the quotient is formed to
// at least 55 bits with a sticky bit for the rest, and rounded once.
double nearest_double(const mpz_t p, const mpz_t q) {
  if (mpz_sgn(p) == 0) return 0;
  // p * 2^shift / q lies in [2^55, 2^57).
  const long shift = 56 - (static_cast<long>(mpz_sizeinbase(p, 2)) - static_cast<long>(mpz_sizeinbase(q, 2)));
  BigInteger num, den, m, r;
  if (shift >= 0) {
    mpz_mul_2exp(num.z, p, static_cast<mp_bitcnt_t>(shift));
    mpz_set(den.z, q);
  } else {
    mpz_set(num.z, p);
    mpz_mul_2exp(den.z, q, static_cast<mp_bitcnt_t>(-shift));
  }
  mpz_tdiv_qr(m.z, r.z, num.z, den.z);
  const bool sticky = mpz_sgn(r.z) != 0;
  const std::uint64_t mant = mpz_get_ui(m.z);  // < 2^57
  int bits = 0;
  while (bits < 64 && (mant >> bits) != 0) ++bits;
  // The value is (mant + fraction) * 2^-shift; keep 53 bits, fewer where the
  // result is subnormal (its last bit may not go below 2^-1074).
  long drop = bits - 53;
  if (-shift + drop < -1074) drop = -1074 + shift;
  if (drop >= 64) return 0;  // below half the smallest subnormal
  std::uint64_t kept = mant >> drop;
  const std::uint64_t rest = mant & ((std::uint64_t{1} << drop) - 1), half = std::uint64_t{1} << (drop - 1);
  // drop >= 3: the quotient has at least 56 bits.
  if (rest > half || (rest == half && (sticky || (kept & 1) != 0))) ++kept;
  return std::ldexp(static_cast<double>(kept), static_cast<int>(std::clamp(-shift + drop, -2000L, 2000L)));
}

// The text after one optional sign, and whether that sign was a minus; "" when
// what follows the sign is not digits alone.
std::string_view unsigned_digits(std::string_view t, bool &negative) {
  negative = !t.empty() && t[0] == '-';
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) t.remove_prefix(1);
  if (t.empty() || t.find_first_not_of("0123456789") != std::string_view::npos) return {};
  return t;
}

// A number, or a string holding a decimal or a fraction p/q of integers,
// each with at most one sign; a fraction is read exactly, whatever the size
// of its integers, and rounded once to the nearest double.
Value number(const json &j, const std::string &where) {
  if (j.is_number()) return {j.get<double>(), ""};
  if (!j.is_string()) throw FormatError(where + " must be a number or a string holding one, not " + j.dump());
  const std::string s = j.get<std::string>();
  auto bad = [&] {
    const std::string shown = s.size() > 64 ? s.substr(0, 40) + "...\" (" + std::to_string(s.size()) + " bytes)" : s + "\"";
    return FormatError(where + ": \"" + shown + " is neither a decimal nor a fraction p/q");
  };
  for (char c : s)
    if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) >= 0x7f) throw bad();
  double v = 0;
  if (const std::size_t slash = s.find('/'); slash != std::string::npos) {
    bool p_negative = false, q_negative = false;
    const std::string_view p = unsigned_digits(std::string_view(s).substr(0, slash), p_negative);
    const std::string_view q = unsigned_digits(std::string_view(s).substr(slash + 1), q_negative);
    if (p.empty() || q.empty()) throw bad();
    if (p.size() > MAX_FRACTION_DIGITS || q.size() > MAX_FRACTION_DIGITS)
      throw FormatError(where + ": a fraction of more than " + std::to_string(MAX_FRACTION_DIGITS) +
                        " digits above or below");
    BigInteger num, den;
    if (mpz_set_str(num.z, std::string(p).c_str(), 10) != 0 || mpz_set_str(den.z, std::string(q).c_str(), 10) != 0)
      throw bad();
    if (mpz_sgn(den.z) == 0) throw FormatError(where + ": \"" + s + "\" divides by zero");
    v = nearest_double(num.z, den.z);
    if (v == 0 && mpz_sgn(num.z) != 0)
      throw FormatError(where + ": \"" + s + "\" is below the range of doubles (it would read as 0)");
    if (p_negative != q_negative) v = -v;
  } else {
    const char *begin = s.data(), *end = s.data() + s.size();
    // from_chars takes no leading plus; one plus, before a digit or a point, is a sign.
    if (begin != end && *begin == '+' && end - begin > 1 && begin[1] != '+' && begin[1] != '-') ++begin;
    const auto r = std::from_chars(begin, end, v);
    if (r.ec == std::errc::result_out_of_range && r.ptr == end)
      throw FormatError(where + ": \"" + s + "\" is " +
                        (std::fabs(std::strtod(s.c_str(), nullptr)) == HUGE_VAL
                             ? "beyond the range of doubles"
                             : "below the range of doubles (it would read as 0)"));
    if (r.ec != std::errc() || r.ptr != end) throw bad();
  }
  if (!std::isfinite(v)) throw FormatError(where + ": \"" + s + "\" is beyond the range of doubles");
  return {v, s};
}

// An integer within +-65536 (JSON integers past int64, up to 2^64 - 1, are
// unsigned in the parser; they are out of range here, not wrapped).
int integer(const json &j, const std::string &where) {
  const bool in_range = (j.is_number_unsigned() && j.get<std::uint64_t>() <= 65536) ||
                        (j.is_number_integer() && !j.is_number_unsigned() && j.get<std::int64_t>() >= -65536 &&
                         j.get<std::int64_t>() <= 65536);
  if (!in_range) throw FormatError(where + " must be an integer within +-65536, not " + j.dump());
  return static_cast<int>(j.get<std::int64_t>());
}

// Where in a document the SAX parser stopped: the member being read, as the
// messages name members ("steps[0].taps[1]", "k1").
class MemberPath : public nlohmann::json_sax<json> {
 public:
  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t &) override { return value(); }
  bool string(string_t &) override { return value(); }
  bool binary(binary_t &) override { return value(); }
  bool start_object(std::size_t) override {
    frames_.push_back({false, 0, ""});
    return true;
  }
  bool key(string_t &k) override {
    frames_.back().key = k;
    return true;
  }
  bool end_object() override {
    frames_.pop_back();
    return value();
  }
  bool start_array(std::size_t) override {
    frames_.push_back({true, 0, ""});
    return true;
  }
  bool end_array() override {
    frames_.pop_back();
    return value();
  }
  bool parse_error(std::size_t position, const std::string &token, const nlohmann::detail::exception &) override {
    position_ = position;
    token_ = token;
    return false;
  }

  std::string path() const {
    std::string r;
    for (const Frame &f : frames_) {
      if (f.array) r += "[" + std::to_string(f.index) + "]";
      else r += (r.empty() ? "" : ".") + f.key;
    }
    return r;
  }
  std::size_t position() const { return position_; }
  const std::string &token() const { return token_; }

 private:
  struct Frame {
    bool array;
    std::size_t index;
    std::string key;
  };
  bool value() {
    if (!frames_.empty() && frames_.back().array) ++frames_.back().index;
    return true;
  }
  std::vector<Frame> frames_;
  std::size_t position_ = 0;
  std::string token_;
};

// The JSON of text. A number past the doubles' range, which the parser
// cannot hold, is a FormatError naming the member and the number (and, when
// the text has several lines, the line: where is then the file's name).
json parse_json(const std::string &text, const std::string &where, bool name_line) {
  try {
    return json::parse(text);
  } catch (const json::out_of_range &) {
    MemberPath path;
    json::sax_parse(text, &path, json::input_format_t::json, false);
    std::string at = where;
    if (name_line) {
      const std::size_t end = std::min(path.position(), text.size());
      at += ":" + std::to_string(1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
    }
    const std::string member = path.path();
    std::string token = path.token();
    if (token.size() > 40) token = token.substr(0, 40) + "...";
    throw FormatError(at + ": " + (member.empty() ? std::string() : member + ": ") + "the number " + token +
                      " is beyond the range of doubles");
  }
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
    j = parse_json(text, where, false);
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
    j = parse_json(text, where, false);
  } catch (const json::parse_error &e) {
    std::string what = e.what();
    if (const std::size_t colon = what.find("parse error"); colon != std::string::npos) what = what.substr(colon);
    throw FormatError(where + ": not JSON: " + what);
  }
  return from_json(j, where);
}

namespace {

// The lines of text (ending in LF; a CR before it is JSON's whitespace).
std::vector<std::string_view> lines_of(const std::string &text) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(std::string_view(text).substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace

LiftingScheme read_scheme_json(std::istream &in, const std::string &name, int index) {
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw FormatError(name + ": cannot be read");
  if (index < 1) throw FormatError(name + ": scheme numbers start at 1, not " + std::to_string(index));
  const std::vector<std::string_view> lines = lines_of(text);
  const auto wanted_line_is_json = [&] {
    return static_cast<std::size_t>(index) <= lines.size() &&
           !json::parse(lines[static_cast<std::size_t>(index - 1)], nullptr, false).is_discarded();
  };
  // The whole text as one document, unless it is not JSON (then one object
  // per line). A number beyond the doubles' range on another line than the
  // one asked for is no fault of that line's scheme.
  json whole;
  try {
    whole = parse_json(text, name, true);
  } catch (const json::parse_error &) {
    whole = json(json::value_t::discarded);
  } catch (const FormatError &) {
    if (!wanted_line_is_json()) throw;
    whole = json(json::value_t::discarded);
  }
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
  if (static_cast<std::size_t>(index) > lines.size())
    throw FormatError(name + ": has " + std::to_string(lines.size()) + " lines, so there is no scheme " +
                      std::to_string(index));
  const std::string wanted(lines[static_cast<std::size_t>(index - 1)]);
  if (wanted.find_first_not_of(" \t\r") == std::string::npos)
    throw FormatError(name + ":" + std::to_string(index) + ": the line is blank, not a scheme");
  return parse_scheme_json(wanted, name + ":" + std::to_string(index));
}

}  // namespace morvaxin
