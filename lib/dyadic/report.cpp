// A quantized scheme as text and JSON, and as a ranking of the scheme view.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "dyadic/program.hpp"
#include "morvaxin/dyadic.hpp"
#include "morvaxin/lifting.hpp"

namespace morvaxin {

namespace {

// Four significant digits, for deviations meant to be read at a glance: 0.0012345678 prints as
// 0.001235. The 32 bytes leave room for a sign, the digits and an exponent.
std::string short_number(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.4g", v);
  return b;
}

std::string long_number(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.12g", v);
  return b;
}

// For a register of 9 bits holding -256 to 255 this gives "9 bits (-256..255)".
std::string range_text(const RegisterRange &r) {
  return std::to_string(r.bits) + " bits (" + std::to_string(r.lo) + ".." + std::to_string(r.hi) + ")";
}

// The step's polynomial as a signed sum. Zero taps are skipped but still count towards the power,
// which is first + k. With first = -1 and tap texts "-1/2", zero, "-1/2" the result is "-1/2
// z^(-1) - 1/2 z": the leading minus stays on its term, a later one moves into the separator.
std::string poly_text(const DyadicStep &s) {
  std::string r;
  for (std::size_t k = 0; k < s.taps.size(); ++k) {
    if (s.taps[k].numerator == 0) continue;
    std::string t = dyadic_text(s.taps[k]);
    if (!r.empty()) {
      if (t[0] == '-') {
        r += " - ";
        t = t.substr(1);
      } else {
        r += " + ";
      }
    }
    r += t;
    const int power = s.first + static_cast<int>(k);
    // Power 0 prints the bare coefficient and power 1 a plain z; other powers go in parentheses so
    // that a negative exponent reads clearly.
    if (power != 0) r += power == 1 ? " z" : " z^(" + std::to_string(power) + ")";
  }
  return r.empty() ? "0" : r;
}

// The coefficients are written as JSON strings, which keeps their exact text instead of rounding
// them to a number. They are inserted unescaped, so the texts must hold no quotes or backslashes.
std::string taps_json(const ExactTaps &t) {
  std::string r = "{\"first\": " + std::to_string(t.first) + ", \"taps\": [";
  for (std::size_t k = 0; k < t.texts.size(); ++k) r += (k ? ", \"" : "\"") + t.texts[k] + "\"";
  return r + "]}";
}

std::string range_json(const RegisterRange &r) {
  return "{\"lo\": " + std::to_string(r.lo) + ", \"hi\": " + std::to_string(r.hi) + ", \"bits\": " +
         std::to_string(r.bits) + "}";
}

// JSON has no token for infinity or NaN, so either becomes null and the document stays parseable.
std::string json_number(double v) {
  if (!std::isfinite(v)) return "null";
  return shortest_decimal(v);
}

// The digit limit is mentioned only when positive; zero means that no limit applies to the signed
// digits.
std::string how_text(const DyadicOptions &o) {
  std::string t = std::to_string(o.bits) + " fractional bits";
  if (o.csd_digits > 0) t += ", at most " + std::to_string(o.csd_digits) + " signed digits per coefficient";
  t += o.rounding == DyadicRounding::nearest ? ", each coefficient to the nearest"
                                             : ", each down or up: most vanishing moments, then least deviation";
  return t;
}

}  // namespace

// Builds the text block for one quantized scheme: the settings, three lines per step, then the
// totals for the whole transform. It only formats what is in q and computes no measure itself.
// m.step_costs must hold an entry for every step, since it is indexed without a check, while the
// register list may be shorter.
std::string dyadic_report(const DyadicScheme &q) {
  const DyadicMeasures &m = q.measures;
  std::ostringstream o;
  o << "  quantized: " << how_text(q.options) << " (" << m.roundings_tried << " roundings measured, " << m.nodes
    << " nodes" << (m.search_complete ? "" : "; the node limit ended the search: the best found") << ")\n";
  o << "  step  kind     polynomial; signed digits; adders, shifts; registers: accumulator, term, channel\n";
  for (std::size_t i = 0; i < q.steps.size(); ++i) {
    const DyadicStep &s = q.steps[i];
    // The prefix is 2 + 4 + 2 + 7 + 2 = 17 columns wide, the indent of the continuation lines
    // below and of the polynomial column in the header. Changing one width means changing the
    // others.
    char head[40];
    std::snprintf(head, sizeof head, "  %4zu  %-7s  ", i + 1, s.kind == StepKind::predict ? "predict" : "update");
    o << head << poly_text(s) << "\n                 ";
    // The flag tracks whether a term has been written, which k cannot tell because zero taps are
    // skipped.
    bool first = true;
    for (std::size_t k = 0; k < s.taps.size(); ++k) {
      if (s.taps[k].numerator == 0) continue;
      o << (first ? "" : "; ") << dyadic_text(s.taps[k]) << " = " << csd_text(s.taps[k]);
      first = false;
    }
    // A step whose taps all rounded to zero shows 0 here, as poly_text does on the line above.
    if (first) o << "0";
    const StepCost &c = m.step_costs[i];
    o << "\n                 " << c.adders << (c.adders == 1 ? " adder, " : " adders, ") << c.shifts
      << (c.shifts == 1 ? " shift" : " shifts");
    // A step without register data keeps its cost line and leaves out the three ranges.
    if (i < m.registers.steps.size()) {
      const StepRegisters &r = m.registers.steps[i];
      o << "; " << range_text(r.accumulator) << ", " << range_text(r.term) << ", " << range_text(r.channel);
    }
    o << "\n";
  }
  o << "  K1 = " << q.k1_text << ", K2 = " << q.k2_text << " (unchanged: the integer transform leaves the scaling out)\n";
  // A DC gain prints as exact text up to 24 characters and as a 12-digit decimal beyond that, so a
  // long fraction cannot stretch the line. The pair's gain follows the same rule independently.
  o << "  moments " << m.moments << " of the pair's " << m.pair_moments << " (analysis high-pass), "
    << m.synthesis_moments << " of " << m.pair_synthesis_moments << " (synthesis high-pass); tap deviation "
    << short_number(m.tap_deviation) << "; DC gain " << (m.dc_gain.size() <= 24 ? m.dc_gain : long_number(m.dc_gain_value))
    << " (pair " << (m.pair_dc_gain.size() <= 24 ? m.pair_dc_gain : long_number(m.pair_dc_gain_value)) << ")\n";
  if (q.options.response)
    o << "  response deviation " << short_number(m.response_deviation) << " (low " << short_number(m.low_response_deviation)
      << ", high " << short_number(m.high_response_deviation) << "; certified bounds of max |ΔH| over 0..pi, "
      << short_number(m.response_deviation_seen) << " seen at the scan's points)\n";
  // Costs are counted per pair of samples, one even and one odd. Dividing by 2.0 keeps the halves:
  // 5 adders per pair are 2.5 per sample.
  o << "  adders " << m.adders << ", shifts " << m.shifts << " per pair of samples (" << m.adders / 2.0 << " and "
    << m.shifts / 2.0 << " per sample)\n";
  const RegisterReport &r = m.registers;
  o << "  registers for input " << r.input.lo << ".." << r.input.hi << ", " << r.levels
    << (r.levels == 1 ? " level" : " levels") << (r.dimensions == 2 ? " of an image" : " of a signal") << ": samples " << range_text(r.samples)
    << "; one level's bands: low " << range_text(r.low) << ", high " << range_text(r.high) << "; widest "
    << r.widest << " bits\n";
  return o.str();
}

// The same scheme as one JSON object, assembled by hand, so each opening brace here has its
// closing one further down. Exact values travel as strings and measured doubles pass through
// json_number.
std::string dyadic_json(const DyadicScheme &q) {
  const DyadicMeasures &m = q.measures;
  std::ostringstream o;
  o << "{\"bits\": " << q.options.bits << ", \"csd_digits\": " << q.options.csd_digits << ", \"rounding\": \""
    << (q.options.rounding == DyadicRounding::nearest ? "nearest" : "search") << "\", \"steps\": [";
  for (std::size_t i = 0; i < q.steps.size(); ++i) {
    const DyadicStep &s = q.steps[i];
    o << (i ? ", " : "") << "{\"kind\": \"" << (s.kind == StepKind::predict ? "predict" : "update")
      << "\", \"first\": " << s.first << ", \"taps\": [";
    // Unlike the text report, zero taps are kept, so entry k of both "taps" and "csd" belongs to
    // the power first + k.
    for (std::size_t k = 0; k < s.taps.size(); ++k) o << (k ? ", " : "") << "\"" << dyadic_fraction(s.taps[k]) << "\"";
    o << "], \"csd\": [";
    for (std::size_t k = 0; k < s.taps.size(); ++k) o << (k ? ", " : "") << "\"" << csd_text(s.taps[k]) << "\"";
    o << "], \"adders\": " << m.step_costs[i].adders << ", \"shifts\": " << m.step_costs[i].shifts;
    if (i < m.registers.steps.size()) {
      const StepRegisters &r = m.registers.steps[i];
      o << ", \"registers\": {\"accumulator\": " << range_json(r.accumulator) << ", \"term\": " << range_json(r.term)
        << ", \"channel\": " << range_json(r.channel) << "}";
    }
    o << "}";
  }
  o << "], \"k1\": \"" << q.k1_text << "\", \"k2\": \"" << q.k2_text << "\", \"delay\": [" << q.low_delay << ", "
    << q.high_delay << "]";
  o << ", \"h\": " << taps_json(q.h) << ", \"g\": " << taps_json(q.g) << ", \"synthesis_h\": " << taps_json(q.synthesis_h)
    << ", \"synthesis_g\": " << taps_json(q.synthesis_g);
  o << ", \"measures\": {\"moments\": " << m.moments << ", \"pair_moments\": " << m.pair_moments
    << ", \"synthesis_moments\": " << m.synthesis_moments << ", \"pair_synthesis_moments\": " << m.pair_synthesis_moments
    << ", \"tap_deviation\": " << json_number(m.tap_deviation) << ", \"dc_gain\": \"" << m.dc_gain
    << "\", \"pair_dc_gain\": \"" << m.pair_dc_gain << "\"";
  if (q.options.response)
    o << ", \"response_deviation\": " << json_number(m.response_deviation)
      << ", \"low_response_deviation\": " << json_number(m.low_response_deviation)
      << ", \"high_response_deviation\": " << json_number(m.high_response_deviation)
      << ", \"response_deviation_seen\": " << json_number(m.response_deviation_seen);
  o << ", \"adders\": " << m.adders << ", \"shifts\": " << m.shifts << ", \"search_complete\": "
    << (m.search_complete ? "true" : "false") << ", \"nodes\": " << m.nodes << "}";
  const RegisterReport &r = m.registers;
  // The last two braces close "registers" and then the root object; "measures" was closed after
  // its node count.
  o << ", \"registers\": {\"input\": [" << r.input.lo << ", " << r.input.hi << "], \"levels\": " << r.levels
    << ", \"samples\": " << range_json(r.samples) << ", \"low\": " << range_json(r.low) << ", \"high\": "
    << range_json(r.high) << ", \"widest\": " << r.widest << "}}";
  return o.str();
}

namespace {

// Connects the quantizer to the scheme view: measure supplies the sort values, the other two
// methods the text and JSON of a scheme being written. Each call quantizes again and nothing is
// cached.
class DyadicExtension : public SchemeExtension {
 public:
  DyadicExtension(DyadicRanking r, bool ranks) : r_(std::move(r)), ranks_(ranks) {}

  void measure(const LiftingScheme &scheme, SchemeMeasures &m) const override {
    // Only an order that ranks by them needs every scheme quantized; the
    // written ones are quantized when they are written.
    if (!ranks_) return;
    // The ranking reads none of the response measures, so they are switched off in a local copy;
    // r_.options keeps the caller's setting for the written output.
    DyadicOptions o = r_.options;
    o.response = false;
    try {
      const DyadicScheme q = quantize_scheme(scheme, r_.pair, o);
      m.moments = q.measures.moments;
      m.deviation = q.measures.tap_deviation;
      m.adders = q.measures.adders;
      m.widths = q.measures.registers.widest;
    } catch (const DyadicError &) {
      // Left unmeasured: it ranks after every scheme that could be quantized,
      // and its table says why.
    }
  }

  // A scheme that cannot be quantized yields a line with the reason instead of an exception, so
  // the rest of the table is still written.
  std::string table_lines(const LiftingScheme &scheme) const override {
    try {
      return dyadic_report(quantize_scheme(scheme, r_.pair, r_.options));
    } catch (const DyadicError &e) {
      return std::string("  not quantized: ") + e.what() + "\n";
    }
  }

  std::string json_value(const LiftingScheme &scheme) const override {
    try {
      return dyadic_json(quantize_scheme(scheme, r_.pair, r_.options));
    } catch (const DyadicError &e) {
      std::string msg;
      // Quotes and backslashes are escaped so that the message cannot end the JSON string early.
      for (char c : std::string(e.what())) {
        if (c == '"' || c == '\\') msg += '\\';
        msg += c;
      }
      return "{\"error\": \"" + msg + "\"}";
    }
  }

 private:
  // A copy of the caller's ranking, which may therefore go away while the extension lives on.
  DyadicRanking r_;
  bool ranks_;
};

}  // namespace

// Options are validated before the extension is installed. The order is inspected here once, so it
// must be complete before this call: a dyadic key added later would not make measure quantize
// anything. An extension set earlier is replaced.
void rank_by_dyadic(SchemeOptions &scheme_options, const DyadicRanking &ranking) {
  validate_dyadic_options(ranking.options);
  const bool ranks = std::any_of(scheme_options.order.begin(), scheme_options.order.end(), is_dyadic_key);
  scheme_options.extension = std::make_shared<DyadicExtension>(ranking, ranks);
}

}  // namespace morvaxin
