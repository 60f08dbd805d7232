// Arbitrary bytes as a scheme file, read and then used as morvaxin-transform
// uses it: the reader must end every input with a valid scheme or a
// FormatError naming the file; what it accepts must pass validation, read back
// the same from its own JSON, keep its exact fractions rounded once to the
// nearest double (checked with MPFR), give C whose constants read back to the
// scheme's doubles and whose comments stay comments, give well-formed SVG, and
// transform a signal integer to integer and back bit for bit (or refuse it).
//
// Input: three bytes of options, then the file.
//   byte 0: bit 0 symmetric boundaries, bit 1 lifted integer scaling, bits 2-3
//           levels - 1, bit 4 an image instead of a signal, bits 5-6 the
//           scheme's number in the file - 1, bit 7 the text is a whole
//           scheme record (parse_scheme_record, as a pickled scheme is read):
//           written again it reads back to the same text, and, complete and
//           valid, it goes through the checks above as a lifting scheme
//   byte 1: the signal's length (or the image's rows and columns)
//   byte 2: the samples' largest magnitude, 2^(byte % 54)
#include <mpfr.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "morvaxin/coefficient_info.hpp"
#include "morvaxin/emit_c.hpp"
#include "morvaxin/ladder_svg.hpp"
#include "morvaxin/lifting.hpp"
#include "morvaxin/scheme_file.hpp"
#include "morvaxin/schemes.hpp"
#include "morvaxin/transform.hpp"

namespace {

[[noreturn]] void fail(const std::string &what, const std::string &detail) {
  std::fprintf(stderr, "scheme_fuzz: %s: %s\n", what.c_str(), detail.c_str());
  std::abort();
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The double nearest to the label's value (a decimal, or p/q with at most one
// sign on each side), ties to even, subnormals included, read by MPFR: a path
// independent of the reader's own. Returns false when MPFR does not take the
// text as a number.
bool mpfr_nearest(const std::string &label, double &out) {
  const mpfr_exp_t emin = mpfr_get_emin(), emax = mpfr_get_emax();
  mpfr_set_emin(-1073);  // doubles: 53 bits, subnormals down to 2^-1074
  mpfr_set_emax(1024);
  mpfr_t x;
  mpfr_init2(x, 53);
  bool ok = true;
  int inexact = 0;
  if (const std::size_t slash = label.find('/'); slash != std::string::npos) {
    mpq_t q;
    mpq_init(q);
    auto read = [](mpz_ptr z, std::string t) {
      if (!t.empty() && t[0] == '+') t.erase(0, 1);
      return mpz_set_str(z, t.c_str(), 10) == 0;
    };
    ok = read(mpq_numref(q), label.substr(0, slash)) && read(mpq_denref(q), label.substr(slash + 1)) &&
         mpz_sgn(mpq_denref(q)) != 0;
    if (ok) {
      mpq_canonicalize(q);
      inexact = mpfr_set_q(x, q, MPFR_RNDN);
    }
    mpq_clear(q);
  } else {
    char *end = nullptr;
    inexact = mpfr_strtofr(x, label.c_str(), &end, 10, MPFR_RNDN);
    ok = end == label.c_str() + label.size();
  }
  if (ok) {
    mpfr_subnormalize(x, inexact, MPFR_RNDN);
    out = mpfr_get_d(x, MPFR_RNDN);
  }
  mpfr_clear(x);
  mpfr_set_emin(emin);
  mpfr_set_emax(emax);
  return ok;
}

// A coefficient with its label: the label must be the value's text, and the
// value the double nearest to it.
void check_label(double v, const std::string &label, const std::string &where) {
  if (label.empty()) return;
  double nearest = 0;
  if (!mpfr_nearest(label, nearest)) fail("a label that is not a number", where + ": \"" + label + "\"");
  // A zero's sign is not a value's: "-0/2" may read as -0 or 0.
  if (!same_bits(nearest, v) && !(nearest == 0 && v == 0))
    fail("a label not rounded to its nearest double",
         where + ": \"" + label + "\" read as " + morvaxin::shortest_decimal(v) + ", nearest " +
             morvaxin::shortest_decimal(nearest));
}

void check_labels(const morvaxin::LiftingScheme &s) {
  for (std::size_t i = 0; i < s.steps.size(); ++i) {
    const morvaxin::LiftingStep &st = s.steps[i];
    if (st.poly.taps.empty()) fail("a step without taps", std::to_string(i));
    if (!st.labels.empty() && st.labels.size() != st.poly.taps.size()) fail("labels that do not match the taps", "");
    for (std::size_t k = 0; k < st.labels.size(); ++k)
      check_label(st.poly.taps[k], st.labels[k], "steps[" + std::to_string(i) + "].taps[" + std::to_string(k) + "]");
  }
  check_label(s.k1, s.k1_label, "k1");
  check_label(s.k2, s.k2_label, "k2");
}

// Every message starts with the file's name and shows no control character.
void check_message(const std::string &message) {
  if (message.rfind("s.json", 0) != 0) fail("a message that does not start with the file's name", message);
  for (char c : message)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) fail("a control character in a message", message);
}

// The scheme written as a scheme file's object reads back the same: kinds,
// powers, taps and scaling (by value: a JSON -0 is the integer 0), labels
// and delays.
void check_reread(const morvaxin::LiftingScheme &s) {
  const std::string text = morvaxin::lifting_scheme_json(s);
  morvaxin::LiftingScheme back;
  try {
    back = morvaxin::parse_scheme_json(text, "again");
  } catch (const morvaxin::FormatError &e) {
    fail("the scheme's own JSON is refused", std::string(e.what()) + " in " + text);
  }
  bool same = morvaxin::same_lifting(s, back) && s.k1_label == back.k1_label && s.k2_label == back.k2_label;
  for (std::size_t i = 0; same && i < s.steps.size(); ++i) same = s.steps[i].labels == back.steps[i].labels;
  if (!same) fail("the scheme reads back otherwise from its own JSON", text);
}

// The C: comments closed where they are meant to be (a label cannot end one
// early), and each constant table read back to the scheme's doubles.
void check_c(const morvaxin::LiftingScheme &s, const std::string &c) {
  for (std::size_t at = 0; at < c.size();) {
    const std::size_t open = c.find("/*", at), close = c.find("*/", at);
    if (close < open) fail("a comment closed that was not open", c.substr(close > 80 ? close - 80 : 0, 160));
    if (open == std::string::npos) break;
    const std::size_t end = c.find("*/", open + 2);
    if (end == std::string::npos) fail("a comment that is not closed", c.substr(open, 160));
    at = end + 2;
  }
  auto constants = [&](const std::string &start, const char *stop) {
    const std::size_t at = c.find(start);
    if (at == std::string::npos) fail("no constant", start);
    const std::size_t end = c.find(stop, at);
    std::vector<double> values;
    std::string list = c.substr(at + start.size(), end - at - start.size());
    for (char *p = list.data(); *p != '\0';) {
      if (*p == ' ' || *p == ',') {
        ++p;
        continue;
      }
      const std::string token(p, std::strcspn(p, " ,"));
      if (token.find_first_of(".eE") == std::string::npos) fail("a constant that C reads as an integer", token);
      char *after = nullptr;
      values.push_back(std::strtod(p, &after));
      if (after != p + token.size()) fail("a constant that is not a number", token);
      p = after;
    }
    return values;
  };
  const std::vector<double> k1 = constants("static const double fz_k1 = ", ","),
                            k2 = constants("fz_k2 = ", ";");
  if (k1.size() != 1 || k1[0] != s.k1 || k2.size() != 1 || k2[0] != s.k2) fail("the scaling's constants differ", "");
  for (std::size_t i = 0; i < s.steps.size(); ++i) {
    const std::vector<double> taps = constants("static const double fz_taps" + std::to_string(i + 1) + "[] = {", "}");
    if (taps != s.steps[i].poly.taps) fail("a step's constants differ", std::to_string(i + 1));
  }
}

// Well-formed XML of the kind the picture holds: elements nest and close,
// attribute values are quoted, text holds no markup but entities, and no
// coordinate is NaN or infinite.
void check_svg(const std::string &svg) {
  std::vector<std::string> open;
  std::size_t at = 0;
  while (at < svg.size()) {
    if (svg[at] == '&') {
      const std::size_t semi = svg.find(';', at);
      const std::string entity = svg.substr(at, semi == std::string::npos ? 8 : semi - at + 1);
      if (entity != "&amp;" && entity != "&lt;" && entity != "&gt;" && entity != "&quot;")
        fail("a bare & in the SVG", entity);
      at += entity.size();
      continue;
    }
    if (svg[at] == '>') fail("a bare > in the SVG", svg.substr(at > 60 ? at - 60 : 0, 120));
    if (svg[at] != '<') {
      ++at;
      continue;
    }
    const std::size_t end = svg.find('>', at);
    if (end == std::string::npos) fail("a tag that does not end", svg.substr(at, 80));
    const std::string tag = svg.substr(at + 1, end - at - 1);
    if (tag.find('<') != std::string::npos) fail("a < inside a tag", tag);
    std::size_t quotes = 0;
    for (char c : tag) quotes += c == '"';
    if (quotes % 2 != 0) fail("an attribute value not closed", tag);
    for (const char *bad : {"nan", "inf"})
      if (tag.find(std::string("\"") + bad) != std::string::npos || tag.find(std::string("-") + bad) != std::string::npos)
        fail("a coordinate that is not finite", tag);
    if (tag.empty()) fail("an empty tag", "");
    if (tag[0] == '/') {
      if (open.empty() || open.back() != tag.substr(1)) fail("an element closed that is not open", tag);
      open.pop_back();
    } else if (tag.back() != '/') {
      open.push_back(tag.substr(0, tag.find(' ')));
    }
    at = end + 1;
  }
  if (!open.empty()) fail("an element left open", open.back());
}

// Signed samples of magnitude up to 2^bits (2^53 at most).
std::vector<std::int64_t> samples(std::size_t count, unsigned bits, unsigned seed) {
  std::mt19937_64 random(seed);
  const std::uint64_t span = (std::uint64_t{1} << bits) * 2 + 1;
  std::vector<std::int64_t> x(count);
  for (std::int64_t &v : x) v = static_cast<std::int64_t>(random() % span) - static_cast<std::int64_t>(span / 2);
  return x;
}

// Forward, then inverse: the signal back bit for bit, or a refusal
// (TransformError) of the forward. Whatever the forward gives, its inverse
// must take.
template <class Sample, class Coefficient>
void check_round_trip(const morvaxin::Transform &t, const std::vector<std::int64_t> &x64, bool image, std::size_t rows,
                      std::size_t cols) {
  std::vector<Sample> x(x64.size());
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<Sample>(x64[i]);
  std::vector<Coefficient> c(x.size());
  try {
    if (image) t.forward_2d_as<Sample, Coefficient>(x, rows, cols, c);
    else t.forward_as<Sample, Coefficient>(x, c);
  } catch (const morvaxin::TransformError &) {
    return;
  }
  std::vector<Sample> back(x.size());
  try {
    if (image) t.inverse_2d_as<Coefficient, Sample>(c, rows, cols, back);
    else t.inverse_as<Coefficient, Sample>(c, back);
  } catch (const morvaxin::TransformError &e) {
    fail("the inverse refuses the forward's output", e.what());
  }
  if (back != x) fail("the integer transform does not restore the signal", std::to_string(x.size()) + " samples");
}

void check_transforms(const morvaxin::LiftingScheme &s, unsigned options, unsigned size, unsigned magnitude) {
  morvaxin::TransformOptions o;
  o.boundary = options & 1 ? morvaxin::Boundary::symmetric : morvaxin::Boundary::periodic;
  o.levels = 1 + static_cast<int>((options >> 2) & 3);
  o.threads = 1;
  const bool image = (options & 16) != 0;
  const std::size_t rows = image ? 1 + size % 7 : 1, cols = image ? 1 + (size / 7) % 9 : 1 + size % 40;
  const unsigned bits = magnitude % 54;
  const std::vector<std::int64_t> x = samples(rows * cols, bits, size * 256 + magnitude);
  try {
    o.integer_scaling = options & 2 ? morvaxin::IntegerScaling::lifted : morvaxin::IntegerScaling::omitted;
    const morvaxin::Transform t(s, o);
    check_round_trip<std::int64_t, std::int64_t>(t, x, image, rows, cols);
    if (bits <= 30) check_round_trip<std::int32_t, std::int32_t>(t, x, image, rows, cols);
    if (bits <= 14) {
      check_round_trip<std::int16_t, std::int16_t>(t, x, image, rows, cols);
      check_round_trip<std::int16_t, std::int32_t>(t, x, image, rows, cols);
    }
  } catch (const morvaxin::TransformError &) {
    // Levels that do not fit the length, or delays with symmetric boundaries.
  }
  // Floating: finite coefficients or a refusal, and the inverse of finite
  // coefficients finite or refused.
  o.integer_scaling = morvaxin::IntegerScaling::omitted;
  std::vector<double> xd(x.begin(), x.end());
  try {
    const morvaxin::Transform t(s, o);
    std::vector<double> c(xd.size()), back(xd.size());
    if (image) t.forward_2d(xd, rows, cols, c);
    else t.forward(xd, c);
    for (double v : c)
      if (!std::isfinite(v)) fail("a coefficient that is not finite", morvaxin::shortest_decimal(v));
    if (image) t.inverse_2d(c, rows, cols, back);
    else t.inverse(c, back);
    for (double v : back)
      if (!std::isfinite(v)) fail("a restored sample that is not finite", morvaxin::shortest_decimal(v));
  } catch (const morvaxin::TransformError &) {
  }
}

// A record read, written as scheme_json writes it, reads back to the same
// text; the lifting scheme of a complete one, or false when it has none
// (incomplete, or not a valid scheme).
bool read_record(const std::string &text, morvaxin::LiftingScheme &out) {
  morvaxin::Scheme record;
  std::string numerics;
  try {
    record = morvaxin::parse_scheme_record(text, "s.json", &numerics);
  } catch (const morvaxin::FormatError &e) {
    check_message(e.what());
    return false;
  }
  try {
    const std::string again = morvaxin::scheme_json(record, morvaxin::parse_numerics(numerics));
    std::string numerics_again;
    morvaxin::Scheme back;
    try {
      back = morvaxin::parse_scheme_record(again, "again", &numerics_again);
    } catch (const morvaxin::FormatError &e) {
      fail("a record written again is refused", std::string(e.what()) + " in " + again);
    }
    if (numerics_again != numerics || morvaxin::scheme_json(back, morvaxin::parse_numerics(numerics)) != again)
      fail("a record reads back otherwise", again);
  } catch (const morvaxin::InputError &) {
    // An arithmetic a record cannot name (auto, or no arithmetic at all).
  }
  if (!record.complete) return false;
  out = morvaxin::to_lifting_scheme(record);
  try {
    morvaxin::validate_scheme(out);
  } catch (const morvaxin::TransformError &) {
    return false;  // a record need not be a scheme a transform can run
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 3) return 0;
  const unsigned options = data[0];
  const std::string text(reinterpret_cast<const char *>(data) + 3, size - 3);
  morvaxin::LiftingScheme s;
  if (options & 128) {
    if (!read_record(text, s)) return 0;
  } else {
    std::istringstream in(text);
    try {
      s = morvaxin::read_scheme_json(in, "s.json", 1 + static_cast<int>((options >> 5) & 3));
    } catch (const morvaxin::FormatError &e) {
      check_message(e.what());
      return 0;
    }
    try {
      morvaxin::validate_scheme(s);
    } catch (const morvaxin::TransformError &e) {
      fail("an accepted scheme fails validation", e.what());
    }
  }
  check_labels(s);
  check_reread(s);
  std::ostringstream c;
  morvaxin::emit_c(s, c, "fz");
  check_c(s, c.str());
  std::ostringstream svg;
  morvaxin::ladder_svg(s, svg, "a <scheme> & \"its\" ladder");
  check_svg(svg.str());
  check_transforms(s, options, data[1], data[2]);
  return 0;
}
