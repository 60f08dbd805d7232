// Integer-only C for a dyadic scheme: each step as the shifts and adds of
// its program (dyadic/program.hpp), in registers of the widths the exact
// bounds give, driven level by level as the library's integer transform is.
#include <algorithm>
#include <ostream>
#include <sstream>

#include "dyadic/program.hpp"
#include "morvaxin/dyadic.hpp"
#include "morvaxin/lifting.hpp"
#include "common/text.hpp"
#include "transform/boundary.hpp"

namespace morvaxin {

namespace {

// Rounds a bit count up to a C integer width and never goes below 16: 9 gives 16, 17 gives 32, 33
// gives 64. type_of and unsigned_of both go through it, so the signed and unsigned names for one
// count have the same width, as the emitted SHL macro needs.
int type_bits(int bits) { return bits <= 16 ? 16 : bits <= 32 ? 32 : 64; }
std::string type_of(int bits) { return "int" + std::to_string(type_bits(bits)) + "_t"; }
std::string unsigned_of(int bits) { return "uint" + std::to_string(type_bits(bits)) + "_t"; }

// The source sample of power k at n: src[n - k].
std::string index_text(int power) {
  // The sign is folded into the operator so that the C reads naturally: power 2 gives "n - 2",
  // power -1 gives "n + 1", power 0 plain "n".
  if (power == 0) return "n";
  return power < 0 ? "n + " + std::to_string(-power) : "n - " + std::to_string(power);
}

// The step's sum as a formula for the emitted comments only; the code that computes it comes from
// the StepProgram. Tap k has power s.first + k, so a predict step with first = -1 and two taps
// reads e[n + 1], then e[n]. Taps of 0 are listed too.
std::string step_text(const DyadicStep &s) {
  std::string r;
  for (std::size_t k = 0; k < s.taps.size(); ++k) {
    // The std::string around "(" is needed: the conditional yields a char pointer, and two
    // pointers cannot be added.
    r += (k ? " + " : "") + std::string("(") + dyadic_text(s.taps[k]) + ") ";
    r += s.kind == StepKind::predict ? "e[" : "o[";
    r += index_text(s.first + static_cast<int>(k)) + "]";
  }
  return r;
}

// Helpers that do not depend on the steps. They use the sample type, the input range, MAX_LEVELS
// and the delays, so those definitions must come before this text. The mirror reflects until the
// index is inside: with len 8 and both offsets 0, -1 becomes 1 and 8 becomes 14 - 8 = 6. A channel
// of one sample with those offsets has both centres at 0 and would bounce between 1 and -1
// forever, hence the early return. levels_fit demands n >= 2 at each level, which keeps both
// channels non-empty and the modulo in wrap defined.
const char *const common_code = R"C(
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#if (-1 >> 1) != -1 || (-1 & 3) != 3
#error "this transform needs two's complement integers whose right shift is arithmetic"
#endif

enum { @N@_PERIODIC = 0, @N@_SYMMETRIC = 1 };

/* v << e without the undefined behaviour of shifting a negative value: the
 * shift in the unsigned type of the same width, back in two's complement. */
#define @N@_SHL(T, U, v, e) ((T)((U)(v) << (e)))

static ptrdiff_t @N@_wrap(ptrdiff_t i, ptrdiff_t len) {
  const ptrdiff_t r = i % len;
  return r < 0 ? r + len : r;
}

/* The index whose value, times *sign (0: the value is 0), continues a channel
 * of length len at i: mirrored about 2c = m[0] on the left and
 * 2c = 2 (len - 1) + m[2] on the right, with signs m[1] and m[3]. */
static ptrdiff_t @N@_mirror(ptrdiff_t i, ptrdiff_t len, const int *m, int *sign) {
  const ptrdiff_t left2 = m[0], right2 = (len - 1) + (len - 1) + m[2];
  *sign = 1;
  if (right2 <= left2) {
    if (i < 0) *sign = m[1];
    if (i >= len) *sign = m[3];
    return 0;
  }
  for (;;) {
    if (i < 0) {
      if (i + i == left2) { *sign = 0; return 0; }
      i = left2 - i;
      if (m[1] < 0) *sign = -*sign;
    } else if (i >= len) {
      if (i + i == right2) { *sign = 0; return 0; }
      i = right2 - i;
      if (m[3] < 0) *sign = -*sign;
    } else {
      return i;
    }
  }
}

/* Sample i of a channel of ns samples, continued past its ends. */
static @N@_sample @N@_at(const @N@_sample *src, ptrdiff_t i, ptrdiff_t ns, int boundary, const int *m) {
  int sign;
  ptrdiff_t at;
  if (i >= 0 && i < ns) return src[i];
  if (boundary == @N@_PERIODIC) return src[@N@_wrap(i, ns)];
  at = @N@_mirror(i, ns, m, &sign);
  return sign == 0 ? (@N@_sample)0 : sign < 0 ? (@N@_sample)-src[at] : src[at];
}

/* True when levels levels of a band of n samples leave every band a sample
 * (other > 0 is the other side of an image), and the boundary can be used. */
static int @N@_levels_fit(size_t n, size_t other, int levels, int boundary) {
  int level;
  if (levels < 1 || levels > @N@_MAX_LEVELS || other == 0) return 0;
  if (boundary != @N@_PERIODIC && boundary != @N@_SYMMETRIC) return 0;
  if (boundary == @N@_SYMMETRIC && (@N@_low_delay != 0 || @N@_high_delay != 0)) return 0;
  for (level = 0; level < levels; ++level) {
    if (n < 2) return 0;
    n = (n + 1) / 2;
  }
  return 1;
}

/* True when every sample lies in the range the registers were sized for. */
static int @N@_in_range(const @N@_sample *x, size_t n) {
  size_t i;
  for (i = 0; i < n; ++i)
    if (x[i] < @N@_INPUT_MIN || x[i] > @N@_INPUT_MAX) return 0;
  return 1;
}
)C";

// The drivers around the steps. Forward writes e[m] at its delayed place and inverse reads it from
// there: with delay 1 and 4 low samples, e[3] lands in slot 0. The 1-D buffer holds the level's
// input, then n samples of work; the 2-D one holds a line, a column's result and work. Inverse
// runs levels backwards, and columns before rows. It lists the lengths first because halving
// cannot be undone: 5 and 6 both give 3. Copying the input into the output first is what lets the
// two be the same array.
const char *const level_code = R"C(
/* One forward level of x (n samples) into out as [low | high]; work holds n. */
static void @N@_forward_level(const @N@_sample *x, @N@_sample *out, ptrdiff_t n, int boundary, @N@_sample *work) {
  const ptrdiff_t ne = (n + 1) / 2, no = n / 2;
  @N@_sample *e = work, *o = work + ne;
  const int parity = (int)(n & 1);
  ptrdiff_t m;
  for (m = 0; m < ne; ++m) e[m] = x[m + m];
  for (m = 0; m < no; ++m) o[m] = x[m + m + 1];
@FORWARD_STEPS@
  for (m = 0; m < ne; ++m) out[@N@_wrap(m + @N@_low_delay, ne)] = e[m];
  for (m = 0; m < no; ++m) out[ne + @N@_wrap(m + @N@_high_delay, no)] = o[m];
}

/* One inverse level of c ([low | high], n samples) into x; work holds n. */
static void @N@_inverse_level(const @N@_sample *c, @N@_sample *x, ptrdiff_t n, int boundary, @N@_sample *work) {
  const ptrdiff_t ne = (n + 1) / 2, no = n / 2;
  @N@_sample *e = work, *o = work + ne;
  const int parity = (int)(n & 1);
  ptrdiff_t m;
  for (m = 0; m < ne; ++m) e[m] = c[@N@_wrap(m + @N@_low_delay, ne)];
  for (m = 0; m < no; ++m) o[m] = c[ne + @N@_wrap(m + @N@_high_delay, no)];
@INVERSE_STEPS@
  for (m = 0; m < ne; ++m) x[m + m] = e[m];
  for (m = 0; m < no; ++m) x[m + m + 1] = o[m];
}

int @N@_forward(const @N@_sample *x, @N@_sample *out, size_t n, int levels, int boundary) {
  ptrdiff_t len = (ptrdiff_t)n;
  @N@_sample *buffer;
  int level;
  if (!@N@_levels_fit(n, 1, levels, boundary) || !@N@_in_range(x, n)) return -1;
  buffer = (@N@_sample *)malloc(2 * n * sizeof(@N@_sample));
  if (buffer == NULL) return -1;
  memmove(out, x, n * sizeof(@N@_sample));
  for (level = 0; level < levels; ++level) {
    memcpy(buffer, out, (size_t)len * sizeof(@N@_sample));
    @N@_forward_level(buffer, out, len, boundary, buffer + n);
    len = (len + 1) / 2;
  }
  free(buffer);
  return 0;
}

int @N@_inverse(const @N@_sample *c, @N@_sample *x, size_t n, int levels, int boundary) {
  ptrdiff_t lengths[64];
  @N@_sample *buffer;
  int level;
  if (!@N@_levels_fit(n, 1, levels, boundary)) return -1;
  buffer = (@N@_sample *)malloc(2 * n * sizeof(@N@_sample));
  if (buffer == NULL) return -1;
  memmove(x, c, n * sizeof(@N@_sample));
  lengths[0] = (ptrdiff_t)n;
  for (level = 1; level < levels; ++level) lengths[level] = (lengths[level - 1] + 1) / 2;
  for (level = levels - 1; level >= 0; --level) {
    memcpy(buffer, x, (size_t)lengths[level] * sizeof(@N@_sample));
    @N@_inverse_level(buffer, x, lengths[level], boundary, buffer + n);
  }
  free(buffer);
  return 0;
}

/* Rows, then columns, of the LL band of each level (row-major image). */
int @N@_forward_2d(const @N@_sample *x, @N@_sample *out, size_t rows, size_t cols, int levels, int boundary) {
  const size_t most = rows > cols ? rows : cols;
  ptrdiff_t h = (ptrdiff_t)rows, w = (ptrdiff_t)cols, r, c, at;
  @N@_sample *line;
  int level;
  if (!@N@_levels_fit(rows, cols, levels, boundary) || !@N@_levels_fit(cols, rows, levels, boundary)) return -1;
  if (!@N@_in_range(x, rows * cols)) return -1;
  line = (@N@_sample *)malloc(3 * most * sizeof(@N@_sample));
  if (line == NULL) return -1;
  memmove(out, x, rows * cols * sizeof(@N@_sample));
  for (level = 0; level < levels; ++level) {
    for (r = 0, at = 0; r < h; ++r, at += (ptrdiff_t)cols) {
      memcpy(line, out + at, (size_t)w * sizeof(@N@_sample));
      @N@_forward_level(line, out + at, w, boundary, line + most);
    }
    for (c = 0; c < w; ++c) {
      for (r = 0, at = c; r < h; ++r, at += (ptrdiff_t)cols) line[r] = out[at];
      @N@_forward_level(line, line + most, h, boundary, line + 2 * most);
      for (r = 0, at = c; r < h; ++r, at += (ptrdiff_t)cols) out[at] = line[(ptrdiff_t)most + r];
    }
    h = (h + 1) / 2;
    w = (w + 1) / 2;
  }
  free(line);
  return 0;
}

int @N@_inverse_2d(const @N@_sample *coef, @N@_sample *x, size_t rows, size_t cols, int levels, int boundary) {
  const size_t most = rows > cols ? rows : cols;
  ptrdiff_t hs[64], ws[64], r, c, at;
  @N@_sample *line;
  int level;
  if (!@N@_levels_fit(rows, cols, levels, boundary) || !@N@_levels_fit(cols, rows, levels, boundary)) return -1;
  line = (@N@_sample *)malloc(3 * most * sizeof(@N@_sample));
  if (line == NULL) return -1;
  memmove(x, coef, rows * cols * sizeof(@N@_sample));
  hs[0] = (ptrdiff_t)rows;
  ws[0] = (ptrdiff_t)cols;
  for (level = 1; level < levels; ++level) {
    hs[level] = (hs[level - 1] + 1) / 2;
    ws[level] = (ws[level - 1] + 1) / 2;
  }
  for (level = levels - 1; level >= 0; --level) {
    const ptrdiff_t h = hs[level], w = ws[level];
    for (c = 0; c < w; ++c) {
      for (r = 0, at = c; r < h; ++r, at += (ptrdiff_t)cols) line[r] = x[at];
      @N@_inverse_level(line, line + most, h, boundary, line + 2 * most);
      for (r = 0, at = c; r < h; ++r, at += (ptrdiff_t)cols) x[at] = line[(ptrdiff_t)most + r];
    }
    for (r = 0, at = 0; r < h; ++r, at += (ptrdiff_t)cols) {
      memcpy(line, x + at, (size_t)w * sizeof(@N@_sample));
      @N@_inverse_level(line, x + at, w, boundary, line + most);
    }
  }
  free(line);
  return 0;
}
)C";

// The C of one step: dst[n] +-= round(p(src)[n]) as shifts and adds.
std::string step_function(const dyadic::StepProgram &p, const DyadicStep &s, const StepRegisters &reg,
                          std::size_t index, const detail::ChannelMirrors mirrors[2]) {
  // The signed type holds the running sum; the unsigned one of equal width is only for the SHL
  // macro, which shifts there and converts back.
  const std::string acc = type_of(reg.accumulator.bits), uacc = unsigned_of(reg.accumulator.bits);
  // Counted from 1, as in the header's list of steps and in the calls emit_dyadic_c builds; all
  // three must agree.
  const std::string id = std::to_string(index + 1);
  std::ostringstream c;
  // One row for even and one for odd signal lengths, picked by parity at run time. The order
  // within a row is fixed by what the emitted mirror function reads: m[0] left offset, m[1] left
  // sign, m[2] right offset, m[3] right sign.
  c << "static const int @N@_mirror" << id << "[2][4] = {";
  for (int parity = 0; parity < 2; ++parity)
    c << (parity ? ", " : "") << "{" << mirrors[parity].left.offset << ", " << mirrors[parity].left.sign << ", "
      << mirrors[parity].right.offset << ", " << mirrors[parity].right.sign << "}";
  c << "};\n\n";
  c << "/* Step " << id << ": " << (p.to ? "o[n] += round(" : "e[n] += round(") << step_text(s) << ");\n"
    << " * accumulator " << acc << " (" << reg.accumulator.bits << " bits: " << reg.accumulator.lo << ".."
    << reg.accumulator.hi << "), term " << reg.term.lo << ".." << reg.term.hi << ", channel " << reg.channel.lo
    << ".." << reg.channel.hi << ". dir > 0 forward, < 0 inverse. */\n";
  // The step reads one channel and changes only the other, so the order of n does not matter, and
  // the inverse can recompute exactly the value the forward pass added. The lengths are passed
  // separately because e has one sample more than o when the signal length is odd.
  c << "static void @N@_step" << id
    << "(@N@_sample *dst, ptrdiff_t nd, const @N@_sample *src, ptrdiff_t ns, int boundary, int parity, int dir) {\n";
  // Without terms nothing would assign acc before it is read, so the body does nothing. The
  // function is still emitted because the forward and inverse drivers call every step by number.
  if (p.terms.empty()) {
    c << "  (void)dst; (void)nd; (void)src; (void)ns; (void)boundary; (void)parity; (void)dir; /* every tap is 0 */\n}\n\n";
    return c.str();
  }
  c << "  const int *m = @N@_mirror" << id << "[parity];\n  ptrdiff_t n;\n  for (n = 0; n < nd; ++n) {\n";
  // Each group is a sum of source samples computed once and named p0, p1 and so on, so several
  // terms can shift the same sum without adding it up again. Powers 0 and -1 give the samples at n
  // and n + 1, each read through the boundary-aware accessor.
  for (std::size_t g = 0; g < p.groups.size(); ++g) {
    c << "    const " << acc << " p" << g << " = (" << acc << ")(";
    for (std::size_t k = 0; k < p.groups[g].powers.size(); ++k)
      c << (k ? " + " : "") << "@N@_at(src, " << index_text(p.groups[g].powers[k]) << ", ns, boundary, m)";
    c << ");\n";
  }
  // Left without a value: the first term below assigns it, which saves an addition to zero.
  c << "    " << acc << " acc;\n";
  for (std::size_t t = 0; t < p.terms.size(); ++t) {
    const dyadic::ProgramTerm &term = p.terms[t];
    // Appended, not "p" + std::to_string(...): GCC 12 takes that insertion at the front for an overlapping copy.
    std::string shifted = "p";
    shifted += std::to_string(term.group);
    // An exponent of 0 uses the group as it is. Otherwise group 1 with exponent 3 in 32 bits
    // becomes SHL(int32_t, uint32_t, p1, 3), since a plain << on a negative sum is undefined in C.
    if (term.exponent != 0)
      shifted = "@N@_SHL(" + acc + ", " + uacc + ", " + shifted + ", " + std::to_string(term.exponent) + ")";
    if (t == 0) c << "    acc = " << (term.sign < 0 ? "(" + acc + ")-" : "") << shifted << ";\n";
    else c << "    acc = (" << acc << ")(acc " << (term.sign < 0 ? "- " : "+ ") << shifted << ");\n";
  }
  // The offset has to go in before the shift, as it turns the shift's floor into rounding. For 3/4
  // of p, written (p << 2) - p with offset 2 and shift 2, p = 5 gives 17 >> 2 = 4, and p = -5
  // gives -13 >> 2 = -4. The second result relies on the arithmetic right shift that the emitted
  // #if checks for.
  if (p.offset != 0) c << "    acc = (" << acc << ")(acc + " << p.offset << ");\n";
  if (p.shift > 0) c << "    acc = (" << acc << ")(acc >> " << p.shift << ");\n";
  // A negated program leaves the step's value in acc with its sign turned, so forward subtracts
  // it. The inverse takes the opposite operator in either case: with dst 10 and acc 3, a negated
  // step goes to 7 and back to 10, whatever rounding went into acc.
  const char *forward = p.negated ? "-" : "+", *inverse = p.negated ? "+" : "-";
  c << "    dst[n] = (@N@_sample)(dir > 0 ? dst[n] " << forward << " acc : dst[n] " << inverse << " acc);\n";
  c << "  }\n}\n\n";
  return c.str();
}

}  // namespace

// Builds the whole C text in memory and writes it to out in the last statement, so an exception
// from the checks or bounds leaves out untouched. The pieces go in the order C needs: header
// comment, definitions, helpers, step functions, level drivers. Nearly all of it carries the
// placeholder @N@ until the end.
void emit_dyadic_c(const DyadicScheme &q, std::ostream &out, const std::string &name) {
  // The name becomes the prefix of each emitted function, type and macro, so it must be an
  // identifier. That also keeps '@' out of it, which the final replacement relies on.
  if (!text::is_c_identifier(name))
    throw DyadicError("'" + name + "' cannot name C functions: use letters, digits and _, not starting with a digit");
  const LiftingScheme lifted = to_lifting_scheme(q);
  // The registers of every use the file allows: 1-D and 2-D up to the levels.
  const RegisterReport reg = register_bounds(q, q.options.input, q.options.levels, 2);
  // Mirrors are probed for both parities because an odd signal length changes how the channels
  // end. They are indexed mirrors[parity][step].
  const SymmetricKind kind = symmetric_kind(lifted);
  const std::vector<detail::ChannelMirrors> mirrors[2] = {detail::probe_mirrors(lifted, kind, 0),
                                                           detail::probe_mirrors(lifted, kind, 1)};
  // Kept in step order: one index i serves programs, q.steps, reg.steps and the mirrors of either
  // parity throughout this function.
  std::vector<dyadic::StepProgram> programs;
  for (const DyadicStep &s : q.steps) programs.push_back(dyadic::step_program(s));

  std::ostringstream c;
  c << "/* " << name << ".c: the integer lifting transform of one scheme quantized to " << q.options.bits
    << " fractional bits,\n"
    << " * forward and inverse, periodic and symmetric boundaries, 1-D and 2-D, in shifts and adds:\n"
    << " * no multiplication of samples, integers only. C99, libc only.\n *\n"
    << " * The steps in the order they act (round(v) = floor(v + 1/2)):\n";
  // Costs are taken from the same programs the code is generated from, so the adders and shifts
  // quoted in the header belong to the C below it.
  for (std::size_t i = 0; i < q.steps.size(); ++i) {
    const dyadic::StepProgram &p = programs[i];
    const StepCost cost = dyadic::step_cost(p);
    c << " *   " << i + 1 << ". " << (q.steps[i].kind == StepKind::predict ? "predict o[n] += round(" : "update  e[n] += round(")
      << step_text(q.steps[i]) << ")\n *      " << cost.adders << " adders, " << cost.shifts << " shifts";
    // Zero taps appear in the formula above but have no expansion to show, so they are passed over
    // here.
    for (const DyadicValue &v : q.steps[i].taps)
      if (v.numerator != 0) c << "; " << dyadic_text(v) << " = " << csd_text(v);
    c << "\n";
  }
  // The integer drivers stop at the steps and the delays. A caller who wants the scaled bands has
  // to multiply low by K1 and high by K2 itself, and undo that before calling the inverse.
  c << " *   then low = z^" << q.low_delay << " e, high = z^" << q.high_delay << " o; the scaling K1 = " << q.k1_text
    << ", K2 = " << q.k2_text << " is left out.\n"
    << " * Registers, bounded exactly for inputs " << reg.input.lo << ".." << reg.input.hi << " and up to "
    << reg.levels << (reg.levels == 1 ? " level" : " levels") << " of 1-D or 2-D transforms:\n"
    << " *   samples and bands " << type_of(reg.samples.bits) << " (" << reg.samples.bits << " bits: " << reg.samples.lo
    << ".." << reg.samples.hi << ")\n";
  for (std::size_t i = 0; i < reg.steps.size(); ++i)
    c << " *   step " << i + 1 << " accumulator " << type_of(reg.steps[i].accumulator.bits) << " ("
      << reg.steps[i].accumulator.bits << " bits)\n";
  c << " * The forward functions refuse (return -1) a sample outside that input range; the inverse\n"
    << " * functions take what the forward ones give (other coefficients may overflow).\n *\n"
    << " * Convention: x[0..N-1] splits into e[n] = x[2n] and o[n] = x[2n+1]; a step's tap of\n"
    << " * power k reads s[n - k]. Layout 1-D [low_L, high_L, ..., high_1]; 2-D rows then columns\n"
    << " * on the LL band of each level (LL top-left, HL, LH, HH).\n *\n"
    << " * int " << name << "_forward(const " << name << "_sample *x, " << name
    << "_sample *out, size_t n, int levels, int boundary);\n"
    << " * int " << name << "_inverse(const " << name << "_sample *coef, " << name
    << "_sample *x, size_t n, int levels, int boundary);\n"
    << " * and the _2d forms (x, out, size_t rows, size_t cols, levels, boundary), row-major.\n"
    << " * boundary is " << name << "_PERIODIC or " << name << "_SYMMETRIC; out may be x. Each returns 0,\n"
    << " * or -1 when the levels leave a band empty or pass " << name << "_MAX_LEVELS, the boundary is\n"
    << " * unknown, symmetric boundaries meet delays, an input sample is out of range, or memory runs out.\n"
    << " */\n";
  std::string text = c.str();
  std::ostringstream defs;
  // These lines come ahead of common_code, which already uses them. The lower input bound is in
  // parentheses because it may be negative and is pasted into expressions. MAX_LEVELS is the level
  // count the registers were bounded for, so raising it by hand would void those bounds.
  defs << "\n#include <stdint.h>\ntypedef " << type_of(reg.samples.bits) << " @N@_sample;\n"
       << "#define @N@_INPUT_MIN (" << reg.input.lo << ")\n#define @N@_INPUT_MAX " << reg.input.hi << "\n"
       << "#define @N@_MAX_LEVELS " << reg.levels << "\n"
       << "static const int @N@_low_delay = " << q.low_delay << ", @N@_high_delay = " << q.high_delay << ";\n";
  text += defs.str();
  text += common_code;
  text += "\n/* steps begin */\n";
  for (std::size_t i = 0; i < programs.size(); ++i) {
    // Turns the tables around: they are stored by parity, then step, while step_function wants
    // both parities of a single step.
    const detail::ChannelMirrors m[2] = {mirrors[0][i], mirrors[1][i]};
    text += step_function(programs[i], q.steps[i], reg.steps[i], i, m);
  }
  text += "/* steps end */\n";
  std::string forward, inverse;
  for (std::size_t i = 0; i < programs.size(); ++i) {
    // The destination channel and its length come first, then the source. p.to picks o as the
    // destination, the same choice step_function makes for the comment above each step.
    const std::string call = programs[i].to ? "(o, no, e, ne, boundary, parity, " : "(e, ne, o, no, boundary, parity, ";
    forward += "  @N@_step" + std::to_string(i + 1) + call + "1);\n";
  }
  // The inverse undoes the last step first, so that each step finds its source channel as it was
  // in the forward pass: steps 1, 2, 3 are undone as 3, 2, 1. The test i-- > 0 suits an unsigned
  // index: it ends after step 0 and does nothing for an empty list.
  for (std::size_t i = programs.size(); i-- > 0;) {
    const std::string call = programs[i].to ? "(o, no, e, ne, boundary, parity, " : "(e, ne, o, no, boundary, parity, ";
    inverse += "  @N@_step" + std::to_string(i + 1) + call + "-1);\n";
  }
  // The marker is replaced together with its line end, since every call brings its own; a scheme
  // without steps leaves no blank line. The local string text does not hide the namespace here,
  // because lookup before :: ignores variables.
  std::string body = text::replace_all(level_code, "@FORWARD_STEPS@\n", forward);
  body = text::replace_all(body, "@INVERSE_STEPS@\n", inverse);
  text += body;
  // Must come last, as the step functions and the inserted calls still contain @N@. One pass is
  // enough because the name cannot contain the placeholder.
  out << text::replace_all(text, "@N@", name);
}

}  // namespace morvaxin
