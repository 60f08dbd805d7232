// Scheme files read without keeping nlohmann's DOM: the parser's events
// build a tree of our own (Node), whose destruction allocates nothing, so
// that exhausted memory is a std::bad_alloc wherever it strikes (a DOM's
// destructor allocates, and a failure there ends the process).
#include "morvaxin/scheme_file.hpp"

#include <gmp.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <istream>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "common/text.hpp"
#include "morvaxin/schemes.hpp"

namespace morvaxin {

namespace {

using nlohmann::json;

// The longest integer of a fraction p/q read, in digits: far beyond what any
// scheme needs, short enough that reading it takes no time.
constexpr std::size_t MAX_FRACTION_DIGITS = 100000;
// Deeper nesting is refused (a scheme needs 5 levels), so that the tree's
// recursive destruction and walks stay shallow.
constexpr std::size_t MAX_DEPTH = 64;

// A JSON value: numbers keep their token as written.
struct Node {
  enum class Kind { null, boolean, integer, unsigned_integer, floating, string, array, object } kind = Kind::null;
  bool boolean = false;
  std::int64_t integer = 0;
  std::uint64_t unsigned_integer = 0;
  double floating = 0;
  std::string text;          // a string's value, or a number's token
  std::vector<Node> items;   // an array's values, or an object's
  std::vector<std::string> keys;  // an object's: the key of each of its items

  bool is_number() const { return kind == Kind::integer || kind == Kind::unsigned_integer || kind == Kind::floating; }
  bool is_array() const { return kind == Kind::array; }
  bool is_object() const { return kind == Kind::object; }
  bool is_string() const { return kind == Kind::string; }
  double number() const {
    return kind == Kind::integer ? static_cast<double>(integer)
           : kind == Kind::unsigned_integer ? static_cast<double>(unsigned_integer)
                                             : floating;
  }
  // The member's value (the last of that name), or nullptr.
  const Node *find(std::string_view key) const {
    for (std::size_t k = keys.size(); k-- > 0;)
      if (keys[k] == key) return &items[k];
    return nullptr;
  }
  const char *type_name() const {
    switch (kind) {
      case Kind::null: return "null";
      case Kind::boolean: return "boolean";
      case Kind::string: return "string";
      case Kind::array: return "array";
      case Kind::object: return "object";
      default: return "number";
    }
  }
};

// The value as compact JSON, for messages; long ones cut at about 200 bytes.
void put_shown(std::string &out, const Node &n) {
  if (out.size() > 200) return;
  switch (n.kind) {
    case Node::Kind::null: out += "null"; return;
    case Node::Kind::boolean: out += n.boolean ? "true" : "false"; return;
    case Node::Kind::string:
      out += '"';
      for (char c : n.text) {
        if (c == '"' || c == '\\') out += '\\';
        if (static_cast<unsigned char>(c) < 0x20) out += '?';
        else out += c;
      }
      out += '"';
      return;
    case Node::Kind::array:
      out += '[';
      for (std::size_t k = 0; k < n.items.size(); ++k) {
        if (k) out += ',';
        put_shown(out, n.items[k]);
      }
      out += ']';
      return;
    case Node::Kind::object:
      out += '{';
      for (std::size_t k = 0; k < n.items.size(); ++k) {
        if (k) out += ',';
        out += '"';
        out += n.keys[k];
        out += "\":";
        put_shown(out, n.items[k]);
      }
      out += '}';
      return;
    default: out += n.text; return;
  }
}

std::string shown(const Node &n) {
  std::string out;
  put_shown(out, n);
  if (out.size() > 200) out = out.substr(0, 200) + "...";
  return out;
}

// What parsing a text gave: the tree, or why there is none.
struct Parsed {
  enum class Status { ok, not_json, out_of_range, too_deep } status = Status::ok;
  Node root;
  std::string message;  // the parser's, for not_json
  std::string member;   // where it stopped: "steps[0].taps[1]", "k1"
  std::string token;    // the token it stopped at
  std::size_t position = 0;
};

// Builds the tree from the parser's events, and knows at each moment which
// member is being read.
class Builder : public nlohmann::json_sax<json> {
 public:
  explicit Builder(Parsed &out) : out_(out) {}

  bool null() override { return add(Node{}); }
  bool boolean(bool v) override {
    Node n;
    n.kind = Node::Kind::boolean;
    n.boolean = v;
    return add(std::move(n));
  }
  bool number_integer(number_integer_t v) override {
    Node n;
    n.kind = Node::Kind::integer;
    n.integer = v;
    n.text = std::to_string(v);
    return add(std::move(n));
  }
  bool number_unsigned(number_unsigned_t v) override {
    Node n;
    n.kind = Node::Kind::unsigned_integer;
    n.unsigned_integer = v;
    n.text = std::to_string(v);
    return add(std::move(n));
  }
  bool number_float(number_float_t v, const string_t &token) override {
    Node n;
    n.kind = Node::Kind::floating;
    n.floating = v;
    n.text = token;
    return add(std::move(n));
  }
  bool string(string_t &v) override {
    Node n;
    n.kind = Node::Kind::string;
    n.text = std::move(v);
    return add(std::move(n));
  }
  bool binary(binary_t &) override { return add(Node{}); }
  bool start_object(std::size_t) override { return open(Node::Kind::object); }
  bool key(string_t &k) override {
    key_ = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Node::Kind::array); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t position, const std::string &token, const nlohmann::detail::exception &e) override {
    out_.status = e.id == 406 ? Parsed::Status::out_of_range : Parsed::Status::not_json;
    out_.message = e.what();
    out_.position = position;
    out_.token = token;
    out_.member = member();
    return false;
  }

 private:
  struct Frame {
    Node *node;
    std::string key;  // of an object: the member being read
  };

  // The member being read, as the messages name members.
  std::string member() const {
    std::string r;
    for (const Frame &f : frames_) {
      // The innermost container's value is not placed yet; an outer one's is its last.
      const std::size_t placed = f.node->is_array() ? f.node->items.size() : 0;
      if (f.node->is_array()) {
        r += '[';
        r += std::to_string(&f == &frames_.back() ? placed : placed - 1);
        r += ']';
      } else {
        if (!r.empty()) r += '.';
        r += text::printable(key_of(f));
      }
    }
    return r;
  }
  std::string key_of(const Frame &f) const { return &f == &frames_.back() ? key_ : f.key; }

  Node *place(Node &&n) {
    if (frames_.empty()) {
      out_.root = std::move(n);
      return &out_.root;
    }
    Node &parent = *frames_.back().node;
    // The value first: a key without one (exhausted memory between them) would point past the items.
    parent.items.push_back(std::move(n));
    if (parent.is_object()) parent.keys.push_back(key_);
    return &parent.items.back();
  }
  bool add(Node &&n) {
    place(std::move(n));
    return true;
  }
  bool open(Node::Kind kind) {
    if (frames_.size() >= MAX_DEPTH) {
      out_.status = Parsed::Status::too_deep;
      out_.member = member();
      return false;
    }
    Node n;
    n.kind = kind;
    if (!frames_.empty()) frames_.back().key = key_;  // the key under which the new container goes
    Node *at = place(std::move(n));
    frames_.push_back({at, ""});
    return true;
  }
  bool close() {
    frames_.pop_back();
    if (!frames_.empty()) key_ = frames_.back().key;
    return true;
  }

  Parsed &out_;
  std::vector<Frame> frames_;
  std::string key_;
};

Parsed parse(std::string_view text) {
  Parsed p;
  Builder builder(p);
  if (!json::sax_parse(text, &builder, json::input_format_t::json, true) && p.status == Parsed::Status::ok)
    p.status = Parsed::Status::not_json;
  return p;
}

// The tree of text, or a FormatError: not JSON; a number past the doubles'
// range, which the parser cannot hold, naming the member and the number;
// nesting too deep. With name_line (where is then a file's name) the line
// of the fault is named too.
Node tree_of(std::string_view text, const std::string &where, bool name_line) {
  Parsed p = parse(text);
  if (p.status == Parsed::Status::ok) return std::move(p.root);
  std::string at = where;
  if (name_line) {
    const std::size_t end = std::min(p.position, text.size());
    at += ":" + std::to_string(1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
  }
  const std::string member = p.member.empty() ? std::string() : p.member + ": ";
  switch (p.status) {
    case Parsed::Status::out_of_range: {
      std::string token = p.token.size() > 40 ? p.token.substr(0, 40) + "..." : p.token;
      throw FormatError(at + ": " + member + "the number " + token + " is beyond the range of doubles");
    }
    case Parsed::Status::too_deep:
      throw FormatError(at + ": " + member + "nested deeper than " + std::to_string(MAX_DEPTH) +
                        " levels, which no scheme is");
    default: {
      std::string what = p.message;
      if (const std::size_t colon = what.find("parse error"); colon != std::string::npos) what = what.substr(colon);
      throw FormatError(where + ": not JSON: " + what);
    }
  }
}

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
Value number(const Node &j, const std::string &where) {
  if (j.is_number()) return {j.number(), ""};
  if (!j.is_string()) throw FormatError(where + " must be a number or a string holding one, not " + shown(j));
  const std::string &s = j.text;
  auto bad = [&] {
    // A string's NUL would end the message where it is shown: every control character as \x00.
    const std::string quoted = s.size() > 64 ? text::printable(s.substr(0, 40)) + "...\" (" + std::to_string(s.size()) + " bytes)"
                                             : text::printable(s) + "\"";
    return FormatError(where + ": \"" + quoted + " is neither a decimal nor a fraction p/q");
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
int integer(const Node &j, const std::string &where) {
  const bool in_range = (j.kind == Node::Kind::unsigned_integer && j.unsigned_integer <= 65536) ||
                        (j.kind == Node::Kind::integer && j.integer >= -65536 && j.integer <= 65536);
  if (!in_range) throw FormatError(where + " must be an integer within +-65536, not " + shown(j));
  return static_cast<int>(j.kind == Node::Kind::integer ? j.integer : static_cast<std::int64_t>(j.unsigned_integer));
}

LiftingScheme from_json(const Node &j, const std::string &where) {
  if (!j.is_object()) throw FormatError(where + ": a scheme is a JSON object, not " + std::string(j.type_name()));
  LiftingScheme s;
  const Node *steps = j.find("steps");
  if (steps == nullptr || !steps->is_array()) throw FormatError(where + ": the scheme needs \"steps\", a list of steps");
  for (std::size_t i = 0; i < steps->items.size(); ++i) {
    const std::string at = where + ": steps[" + std::to_string(i) + "]";
    const Node &st = steps->items[i];
    if (!st.is_object()) throw FormatError(at + " must be an object");
    LiftingStep step{StepKind::predict, {}, {}};
    const Node *kind = st.find("kind");
    if (kind == nullptr || !kind->is_string()) throw FormatError(at + " needs \"kind\": \"predict\" or \"update\"");
    if (kind->text == "predict") step.kind = StepKind::predict;
    else if (kind->text == "update") step.kind = StepKind::update;
    else throw FormatError(at + ".kind is \"" + text::printable(kind->text) + "\"; it must be \"predict\" or \"update\"");
    const Node *first = st.find("first");
    if (first == nullptr) throw FormatError(at + " needs \"first\", the power of its first tap");
    step.poly.first = integer(*first, at + ".first");
    const Node *taps = st.find("taps");
    if (taps == nullptr || !taps->is_array() || taps->items.empty())
      throw FormatError(at + " needs \"taps\", a non-empty list");
    bool labelled = false;
    for (std::size_t k = 0; k < taps->items.size(); ++k) {
      const Value v = number(taps->items[k], at + ".taps[" + std::to_string(k) + "]");
      step.poly.taps.push_back(v.v);
      step.labels.push_back(v.label);
      labelled = labelled || !v.label.empty();
    }
    if (!labelled) step.labels.clear();
    s.steps.push_back(std::move(step));
  }
  if (const Node *k1 = j.find("k1")) {
    const Value v = number(*k1, where + ": k1");
    s.k1 = v.v;
    s.k1_label = v.label;
  }
  if (const Node *k2 = j.find("k2")) {
    const Value v = number(*k2, where + ": k2");
    s.k2 = v.v;
    s.k2_label = v.label;
  }
  if (const Node *d = j.find("delay")) {
    if (!d->is_array() || d->items.size() != 2) throw FormatError(where + ": delay must be [low, high], two integers");
    s.low_delay = integer(d->items[0], where + ": delay[0]");
    s.high_delay = integer(d->items[1], where + ": delay[1]");
  }
  try {
    validate_scheme(s);
  } catch (const TransformError &e) {
    throw FormatError(where + ": " + e.what());
  }
  return s;
}

Coefficient coefficient(const Node &j, const std::string &where) {
  const Value v = number(j, where);
  return Coefficient{v.v, v.label};
}

const Node &member(const Node &j, const char *key, const std::string &where) {
  const Node *m = j.is_object() ? j.find(key) : nullptr;
  if (m == nullptr) throw FormatError(where + " needs \"" + key + "\"");
  return *m;
}

const Node &item(const Node &j, std::size_t k, const std::string &where) {
  if (!j.is_array() || k >= j.items.size())
    throw FormatError(where + " must be a list of at least " + std::to_string(k + 1));
  return j.items[k];
}

Polynomial polynomial(int first, const Node &taps, const std::string &where) {
  if (!taps.is_array()) throw FormatError(where + " must be a list");
  Polynomial p;
  p.first = first;
  for (std::size_t k = 0; k < taps.items.size(); ++k)
    p.coefficients.push_back(coefficient(taps.items[k], where + "[" + std::to_string(k) + "]"));
  return p;
}

// [[power, coefficient], ...] with the powers ascending, gaps as zeros.
Polynomial terms(const Node &j, const std::string &where) {
  Polynomial p;
  if (!j.is_array()) throw FormatError(where + " must be a list of [power, coefficient]");
  for (std::size_t k = 0; k < j.items.size(); ++k) {
    const std::string at = where + "[" + std::to_string(k) + "]";
    const Node &term = j.items[k];
    if (!term.is_array() || term.items.size() != 2) throw FormatError(at + " must be [power, coefficient]");
    const int power = integer(term.items[0], at);
    if (k == 0) p.first = power;
    else if (power < p.first + static_cast<int>(p.coefficients.size())) throw FormatError(at + ": the powers must ascend");
    while (p.first + static_cast<int>(p.coefficients.size()) < power) p.coefficients.push_back(Coefficient{0, ""});
    p.coefficients.push_back(coefficient(term.items[1], at));
  }
  return p;
}

// A measure: a number, or null (or absent) where it is undefined.
double measure(const Node *m, const char *key, const std::string &where) {
  const Node *v = m != nullptr ? m->find(key) : nullptr;
  if (v == nullptr || v->kind == Node::Kind::null) return SchemeMeasures::NONE;
  if (!v->is_number()) throw FormatError(where + ": measures." + key + " must be a number or null");
  return v->number();
}

// An optional member of the kind asked for, or the default.
template <class T>
T optional_value(const Node *j, const char *key, T fallback, const std::string &where) {
  const Node *v = j != nullptr ? j->find(key) : nullptr;
  if (v == nullptr) return fallback;
  if constexpr (std::is_same_v<T, bool>) {
    if (v->kind != Node::Kind::boolean) throw FormatError(where + ": " + key + " must be true or false");
    return v->boolean;
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!v->is_string()) throw FormatError(where + ": " + key + " must be a string");
    return v->text;
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!v->is_number()) throw FormatError(where + ": " + key + " must be a number");
    return v->number();
  } else {
    if (v->kind != Node::Kind::integer && v->kind != Node::Kind::unsigned_integer)
      throw FormatError(where + ": " + key + " must be an integer");
    if (v->kind == Node::Kind::unsigned_integer &&
        v->unsigned_integer > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
      throw FormatError(where + ": " + key + " is out of range");
    const std::int64_t x = v->kind == Node::Kind::integer ? v->integer : static_cast<std::int64_t>(v->unsigned_integer);
    if (x < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        x > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
      throw FormatError(where + ": " + key + " is out of range");
    return static_cast<T>(x);
  }
}

// What read() gives, or its FormatError with the message made printable:
// messages quote what was read (a key, a string, the parser's last bytes),
// which may hold control characters.
template <class F>
auto printable_errors(F read) {
  try {
    return read();
  } catch (const FormatError &e) {
    throw FormatError(text::printable(e.what()));
  }
}

Scheme read_scheme_record(const std::string &text, const std::string &where, std::string *numerics) {
  const Node j = tree_of(text, where, false);
  if (!j.is_object() || j.find("steps") == nullptr || !j.find("steps")->is_array())
    throw FormatError(where + ": a scheme record is an object with \"steps\"");
  Scheme s;
  s.rank = optional_value<std::int64_t>(&j, "scheme", 0, where);
  if (const Node *from = j.find("from")) {
    if (!from->is_array()) throw FormatError(where + ": from must be a list");
    // A factorization's number (from 1), or its path ("u" or "l", then
    // ".N" for each node): what the writer writes, and no text it would
    // have to escape.
    auto is_path = [](const std::string &p) {
      if (p.empty() || (p[0] != 'u' && p[0] != 'l')) return false;
      for (std::size_t k = 1; k < p.size(); ++k)
        if (p[k] == '.' ? k + 1 == p.size() || p[k + 1] == '.' : p[k] < '0' || p[k] > '9') return false;
      return p.size() == 1 || p[1] == '.';
    };
    for (const Node &f : from->items) {
      if (f.kind == Node::Kind::integer && f.integer >= 1) s.from.push_back({f.integer, ""});
      else if (f.kind == Node::Kind::unsigned_integer && f.unsigned_integer >= 1 &&
               f.unsigned_integer <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        s.from.push_back({static_cast<std::int64_t>(f.unsigned_integer), ""});
      else if (f.is_string() && is_path(f.text)) s.from.push_back({0, f.text});
      else
        throw FormatError(where + ": from holds numbers from 1 and paths (u or l, then .N for each node), not " +
                          shown(f));
    }
  }
  s.complete = optional_value<bool>(&j, "complete", true, where);
  if (numerics != nullptr) *numerics = optional_value<std::string>(&j, "numerics", "legacy", where);
  const Node &steps = *j.find("steps");
  for (std::size_t i = 0; i < steps.items.size(); ++i) {
    const Node &st = steps.items[i];
    const std::string at = where + ": steps[" + std::to_string(i) + "]";
    const Node &kind = member(st, "kind", at);
    if (!kind.is_string() || (kind.text != "predict" && kind.text != "update"))
      throw FormatError(at + ".kind must be \"predict\" or \"update\"");
    s.steps.push_back({kind.text == "update" ? StepKind::update : StepKind::predict,
                       polynomial(integer(member(st, "first", at), at + ".first"), member(st, "taps", at), at + ".taps")});
  }
  if (s.complete) {
    s.k1 = coefficient(member(j, "k1", where), where + ": k1");
    s.k2 = coefficient(member(j, "k2", where), where + ": k2");
    const Node &d = member(j, "delay", where);
    s.low_delay = integer(item(d, 0, where + ": delay"), where + ": delay[0]");
    s.high_delay = integer(item(d, 1, where + ": delay"), where + ": delay[1]");
  } else {
    const Node &r = member(j, "remaining", where);
    for (std::size_t k = 0; k < 4; ++k)
      s.remaining[k] = terms(item(item(r, k / 2, where + ": remaining"), k % 2, where + ": remaining"),
                             where + ": remaining");
  }
  const Node *m = j.find("measures");
  if (m != nullptr && !m->is_object()) throw FormatError(where + ": measures must be an object");
  s.measures.steps = optional_value<int>(m, "steps", 0, where + ": measures");
  s.measures.taps = optional_value<int>(m, "taps", 0, where + ": measures");
  s.measures.max_coeff = optional_value<double>(m, "max-coeff", 0.0, where + ": measures");
  s.measures.symmetric = optional_value<bool>(m, "symmetric", false, where + ": measures");
  s.measures.condition = measure(m, "condition", where);
  s.measures.noise = measure(m, "noise", where);
  s.measures.growth = measure(m, "growth", where);
  s.bound = optional_value<double>(&j, "bound", 0.0, where);
  return s;
}

}  // namespace

Scheme parse_scheme_record(const std::string &text, const std::string &where, std::string *numerics) {
  return printable_errors([&] { return read_scheme_record(text, where, numerics); });
}

LiftingScheme parse_scheme_json(const std::string &text, const std::string &where) {
  return printable_errors([&] { return from_json(tree_of(text, where, false), where); });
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

namespace {

LiftingScheme read_scheme(std::istream &in, const std::string &name, int index) {
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw FormatError(name + ": cannot be read");
  if (index < 1) throw FormatError(name + ": scheme numbers start at 1, not " + std::to_string(index));
  const std::vector<std::string_view> lines = lines_of(text);
  // The whole text as one document, unless it is not JSON: then one object
  // per line. A fault in a line other than the one asked for (a number
  // beyond the doubles' range there) is no fault of that line's scheme.
  Parsed whole = parse(text);
  if (whole.status != Parsed::Status::ok && whole.status != Parsed::Status::not_json) {
    const bool wanted_line_is_json = static_cast<std::size_t>(index) <= lines.size() &&
                                     parse(lines[static_cast<std::size_t>(index - 1)]).status == Parsed::Status::ok;
    if (!wanted_line_is_json) tree_of(text, name, true);  // throws, naming the line
    whole.status = Parsed::Status::not_json;
  }
  if (whole.status == Parsed::Status::ok) {
    const Node &root = whole.root;
    if (root.is_array()) {
      if (static_cast<std::size_t>(index) > root.items.size())
        throw FormatError(name + ": holds " + std::to_string(root.items.size()) + " schemes, so there is no scheme " +
                          std::to_string(index));
      return from_json(root.items[static_cast<std::size_t>(index - 1)], name + ": [" + std::to_string(index - 1) + "]");
    }
    if (index != 1) throw FormatError(name + ": holds one scheme, so there is no scheme " + std::to_string(index));
    return from_json(root, name);
  }
  if (static_cast<std::size_t>(index) > lines.size())
    throw FormatError(name + ": has " + std::to_string(lines.size()) + " lines, so there is no scheme " +
                      std::to_string(index));
  const std::string wanted(lines[static_cast<std::size_t>(index - 1)]);
  if (wanted.find_first_not_of(" \t\r") == std::string::npos)
    throw FormatError(name + ":" + std::to_string(index) + ": the line is blank, not a scheme");
  return parse_scheme_json(wanted, name + ":" + std::to_string(index));
}

}  // namespace

LiftingScheme read_scheme_json(std::istream &in, const std::string &name, int index) {
  return printable_errors([&] { return read_scheme(in, name, index); });
}

}  // namespace morvaxin
