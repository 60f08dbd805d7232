// Lifting schemes for integer arithmetic: every step coefficient rounded to a
// dyadic rational k / 2^B (so that multiplying by it is shifts and adds), the
// rounding chosen to keep the analysis high-pass's vanishing moments and then
// to stay nearest the pair, and what that costs and gives up, measured
// exactly: the filters, their deviation from the pair, the moments kept, the
// DC gain, the response deviation, the adders and shifts, and the register
// width of every intermediate of the integer transform for a given input.
//
// The scaling K1, K2 is kept as it is: the integer transform omits it (a
// codec folds it into its quantizer), so the filters reported are
// diag(K1 z^a, K2 z^b) times the rounded steps, multiplied out exactly.
#ifndef MORVAXIN_DYADIC_HPP
#define MORVAXIN_DYADIC_HPP

#include <cstdint>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <vector>

#include "morvaxin/error.hpp"
#include "morvaxin/lifting.hpp"
#include "morvaxin/pair.hpp"
#include "morvaxin/schemes.hpp"

namespace morvaxin {

// A request the quantizer cannot meet: bits out of range, an incomplete
// scheme, a register wider than 64 bits, an input depth it cannot bound.
class DyadicError : public InputError {
 public:
  using InputError::InputError;
};

inline constexpr int MIN_DYADIC_BITS = 1;
inline constexpr int MAX_DYADIC_BITS = 30;
inline constexpr int MAX_INPUT_BITS = 32;

// The samples an integer transform is fed: lo..hi inclusive.
struct SampleRange {
  std::int64_t lo = 0, hi = 255;
};
// b-bit samples: 0..2^b - 1, or -2^(b-1)..2^(b-1) - 1 when is_signed; throws
// DyadicError for b outside 1..MAX_INPUT_BITS.
SampleRange input_range(int bits, bool is_signed = false);

enum class DyadicRounding {
  nearest,  // each coefficient to the nearest allowed value
  search,   // each down or up: most moments kept, then least deviation
};

// "nearest" or "search"; throws DyadicError naming both for anything else.
DyadicRounding parse_dyadic_rounding(const std::string &name);

struct DyadicOptions {
  int bits = 8;         // B: at most B fractional bits per coefficient
  int csd_digits = 0;   // D > 0: at most D non-zero canonical signed digits per coefficient
  DyadicRounding rounding = DyadicRounding::search;
  // The search's candidates for a coefficient c: the numerators k with
  // |k - c 2^B| <= window (1: the one below and the one above), those within
  // the signed-digit budget, and at least the nearest such below and above.
  int window = 1;
  // The search stops after this many nodes (partial and complete roundings)
  // and keeps the best found; DyadicMeasures::search_complete says whether it did.
  std::int64_t max_nodes = std::int64_t{1} << 16;
  SampleRange input;  // what the register widths are bounded for
  int levels = 1;      // levels of the transform the register widths cover
  int dimensions = 1;  // 1: signals; 2: images (rows, then columns)
  bool response = true;  // measure the response deviation (a dense scan; ranking does without)
};
// Throws DyadicError naming the first option out of range.
void validate_dyadic_options(const DyadicOptions &options);

// numerator / 2^shift, reduced: numerator odd, or shift 0.
struct DyadicValue {
  std::int64_t numerator = 0;
  int shift = 0;
  double value() const;
};
// "-203/2^8", "3/16", "-1", "0": up to 2^4 the denominator is written out.
std::string dyadic_text(const DyadicValue &v);
// "-203/256": a fraction any reader of numbers takes.
std::string dyadic_fraction(const DyadicValue &v);

// A term sign * 2^exponent of a canonical signed-digit form.
struct SignedDigit {
  int sign = 1;
  int exponent = 0;
};
// The canonical signed-digit (non-adjacent) form of k, highest exponent first:
// the fewest non-zero digits of any signed binary form, none adjacent.
std::vector<SignedDigit> csd_form(std::int64_t k);
// The form of v in powers of two: "2^-1 - 2^-4", "-2^0", "0".
std::string csd_text(const DyadicValue &v);

struct DyadicStep {
  StepKind kind = StepKind::predict;
  int first = 0;                    // taps[k] is the coefficient of z^(first + k)
  std::vector<DyadicValue> taps;
  std::vector<double> original;     // the coefficients before rounding
  int shift = 0;                    // the fewest fractional bits that hold every tap
};

// A Laurent polynomial with exact rational coefficients: texts "p/q" and the
// nearest doubles; coefficient k is of z^(first + k).
struct ExactTaps {
  int first = 0;
  std::vector<std::string> texts;
  std::vector<double> values;
};

// What one step costs per sample it writes: taps of one value are added
// first and multiplied once; each multiplication by k is the sum of k's
// signed digits, shifted; then the rounding (add 2^(s-1), shift right by s)
// and the addition into the channel.
struct StepCost {
  int adders = 0;
  int shifts = 0;
};

// The range an integer register takes, and the bits of two's complement it needs.
struct RegisterRange {
  std::int64_t lo = 0, hi = 0;
  int bits = 1;
};

// The registers of one step: the widest of its pre-added sums and partial
// sums (rounding offset included), the rounded term it adds, and the channel
// it writes after the step.
struct StepRegisters {
  RegisterRange accumulator, term, channel;
};

struct RegisterReport {
  SampleRange input;
  int levels = 1, dimensions = 1;
  RegisterRange samples;              // every channel value of every pass, input included
  std::vector<StepRegisters> steps;   // over every pass
  RegisterRange low, high;            // the two bands of one level of the 1-D transform
  int widest = 1;                     // bits of the widest register
};

struct DyadicMeasures {
  int moments = 0, pair_moments = 0;                      // zeros of the analysis high-pass at z = 1
  int synthesis_moments = 0, pair_synthesis_moments = 0;  // zeros of the synthesis high-pass at z = 1
  double tap_deviation = 0;        // max over the taps of h and g of |quantized - pair|
  std::string dc_gain;             // h(1), exact
  double dc_gain_value = 0;
  std::string pair_dc_gain;
  double pair_dc_gain_value = 0;
  // max over 0 <= w <= pi of ||H_q(w)| - |H(w)||: certified upper bounds from a dense scan, and the
  // largest deviation seen at the scan's points (a lower bound).
  double response_deviation = 0;        // the larger of low and high
  double low_response_deviation = 0, high_response_deviation = 0;
  double response_deviation_seen = 0;
  int adders = 0, shifts = 0;           // per pair of samples (one low, one high output)
  std::vector<StepCost> step_costs;
  RegisterReport registers;
  std::int64_t nodes = 0;               // nodes the rounding search visited
  bool search_complete = true;          // false when max_nodes ended the search first
  std::int64_t roundings_tried = 0;     // complete roundings measured
};

struct DyadicScheme {
  DyadicOptions options;
  std::vector<DyadicStep> steps;  // in the order they act
  double k1 = 1, k2 = 1;
  std::string k1_text, k2_text;   // exact, as in the scheme
  int low_delay = 0, high_delay = 0;
  ExactTaps h, g;                 // the analysis filters of the quantized scheme
  ExactTaps synthesis_h, synthesis_g;  // x = sum_n synthesis_h[m - 2n] low[n] + synthesis_g[m - 2n] high[n]
  ExactTaps pair_h, pair_g;       // the pair's filters
  DyadicMeasures measures;
};

// Rounds the steps of a complete scheme of the pair (the pair its filters
// were factored from) as the options say and measures the result. Throws
// DyadicError for options out of range, an incomplete scheme, a coefficient
// too large for 2^B, or registers wider than 64 bits.
DyadicScheme quantize_scheme(const LiftingScheme &scheme, const Pair &pair, const DyadicOptions &options);
DyadicScheme quantize_scheme(const Scheme &scheme, const Pair &pair, const DyadicOptions &options);
// A scheme without its pair (read from a scheme file): deviations are from
// the filters the scheme itself multiplies out to.
DyadicScheme quantize_scheme(const LiftingScheme &scheme, const DyadicOptions &options);

// How the taps of a quantized scheme are labelled: as fractions any reader
// of scheme files takes ("-203/128"), or as k/2^B for pictures ("-203/2^7").
enum class DyadicLabels { fraction, power };
// The quantized scheme as the transforms take it: dyadic taps (exact in
// doubles) with their exact texts as labels, K1 and K2 as they were.
LiftingScheme to_lifting_scheme(const DyadicScheme &q, DyadicLabels labels = DyadicLabels::fraction);

// The exact range of every intermediate of the integer transform of q for
// inputs in range, over levels levels of a signal (dimensions 1) or of rows
// then columns of an image (dimensions 2; this bounds signals too): each channel is a filter of the
// input plus the rounding errors of the steps before, each in [-1/2, 1/2],
// bounded term by term in rationals. The inverse of a forward transform goes
// through the same values. Throws DyadicError past 64 bits.
RegisterReport register_bounds(const DyadicScheme &q, SampleRange range, int levels, int dimensions);

// The sort keys of the scheme view a quantization adds: moments kept (most
// first), tap deviation, adders, widest register.
struct DyadicRanking {
  DyadicOptions options;
  Pair pair;
};
// Installs in scheme_options what writes the quantization of each scheme the
// view writes, and, when scheme_options.order (set before) holds one of the
// keys moments, deviation, adders and widths, quantizes every complete scheme
// of the search to rank it by them.
void rank_by_dyadic(SchemeOptions &scheme_options, const DyadicRanking &ranking);

// The lines of the scheme view for a quantized scheme: the rounded steps as
// k/2^B with their signed digits, then the measures and the registers.
std::string dyadic_report(const DyadicScheme &q);
// One JSON object (one line) with the same content.
std::string dyadic_json(const DyadicScheme &q);

// An SVG plot of the magnitude responses (dB against frequency 0..pi) of the
// analysis low-pass and high-pass, the pair's and the quantized scheme's,
// labelled, with the deviations in the legend.
void response_svg(const DyadicScheme &q, std::ostream &out, const std::string &title);

// Integer-only C99 for the quantized scheme: NAME_forward and NAME_inverse
// (1-D) and their _2d forms on NAME_sample arrays, each step shifts and adds
// in registers of the widths register_bounds finds for options.input and up
// to options.levels levels (int16_t where they fit, int32_t or int64_t where
// they must), no multiplication and no floating point. They compute what the
// library's integer transform of to_lifting_scheme(q) computes, bit for bit.
void emit_dyadic_c(const DyadicScheme &q, std::ostream &out, const std::string &name);

}  // namespace morvaxin

#endif
