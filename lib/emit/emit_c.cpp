/*
 * Writes a self-contained C99 source for one lifting scheme, assembled from two text templates and
 * tables generated from the scheme's steps. emit_c drops steps without taps, probes how each
 * remaining step must continue its channel at the borders, and writes a header comment describing
 * the transform. It then places the step type, the tables and the index helpers ahead of the
 * transform functions, which are instantiated twice, for double and for int64_t. Placeholders
 * between @ signs carry the varying parts, and the function name is substituted last, over the
 * whole text. The output stream is touched only at the very end.
 */
#include "morvaxin/emit_c.hpp"

#include <cstdlib>
#include <new>
#include <ostream>
#include <sstream>
#include <vector>

#include "common/text.hpp"
#include "transform/boundary.hpp"
#include "morvaxin/lifting.hpp"

namespace morvaxin {

namespace {

// "-1/2 z^-1 + -1/2 z^0" with the scheme's own labels.
std::string poly_text(const LiftingStep &s) {
  // Every tap is joined with " + ", so a negative label follows the plus sign with its own minus,
  // and zero taps are shown too.
  std::string r;
  for (std::size_t k = 0; k < s.poly.taps.size(); ++k) {
    if (k != 0) r += " + ";
    r += tap_text(s, k) + " z^" + std::to_string(s.poly.first + static_cast<int>(k));
  }
  return r;
}

// "o[n] += -1/2 e[n+1] + -1/2 e[n]": what the step does to the samples.
std::string action_text(const LiftingStep &s) {
  // A predict step changes the odd channel and reads the even one; an update step does the
  // reverse. Target and source letters both follow from this flag.
  const bool predict = s.kind == StepKind::predict;
  std::string r = std::string(predict ? "o" : "e") + "[n] += ";
  for (std::size_t k = 0; k < s.poly.taps.size(); ++k) {
    const int power = s.poly.first + static_cast<int>(k);
    if (k != 0) r += " + ";
    r += '(';
    r += tap_text(s, k);
    r += ") ";
    r += predict ? "e[n" : "o[n";
    // z^k delays by k, so the sample read is n - k and the sign flips in the index: power -1 gives
    // e[n+1], power 2 gives e[n-2], and power 0 gives a bare e[n].
    if (power != 0) {
      r += power < 0 ? '+' : '-';
      r += std::to_string(std::abs(power));
    }
    r += ']';
  }
  return r;
}

// Three taps starting at power -1 print as "powers -1..1: " followed by the values, the last power
// being first + count - 1.
std::string taps_line(const Taps &t) {
  std::string r = "powers " + std::to_string(t.first) + ".." +
                  std::to_string(t.first + static_cast<int>(t.taps.size()) - 1) + ": ";
  for (std::size_t k = 0; k < t.taps.size(); ++k) r += (k ? ", " : "") + shortest_decimal(t.taps[k]);
  return r;
}

// v as a C constant of type double that a compiler reads back exactly: the
// shortest decimal that reads back to v, with ".0" where it would otherwise
// be an integer constant (36893488147419103000 does not fit any integer
// type; as a double constant it is 2^65).
std::string c_double(double v) {
  std::string text = shortest_decimal(v);
  // A point or an exponent already makes a C constant a double, so 0.5 and 1e+30 stay as they are
  // while 3 becomes 3.0.
  if (text.find_first_of(".eE") == std::string::npos) text += ".0";
  return text;
}

// The parts that differ between the double and the integer functions.
struct Flavour {
  // The type replaces @T@ and the suffix @S@, which keeps the two sets of function names apart.
  // The finish texts are C expressions over dst[n] and acc, the accumulated sum of one step at one
  // sample.
  const char *type, *suffix, *finish_forward, *finish_inverse;
  // Whether the k1 and k2 factors are applied. They would not keep integers integral, so the
  // integer functions go without them.
  bool scaled;
};

const char *const level_code = R"C(
/* One forward level of x (n samples) into out as [low | high]; work holds n. */
static void @N@_forward_level@S@(const @T@ *x, @T@ *out, ptrdiff_t n, int boundary, @T@ *work) {
  const ptrdiff_t ne = (n + 1) / 2, no = n / 2;
  @T@ *e = work, *o = work + ne;
  ptrdiff_t m;
  int k;
  for (m = 0; m < ne; ++m) e[m] = x[2 * m];
  for (m = 0; m < no; ++m) o[m] = x[2 * m + 1];
  for (k = 0; k < @N@_STEP_COUNT; ++k) {
    const @N@_step *st = &@N@_steps[k];
    if (st->to_odd) @N@_lift@S@(st, o, no, e, ne, boundary, n & 1, 1);
    else @N@_lift@S@(st, e, ne, o, no, boundary, n & 1, 1);
  }
@SCALE_FORWARD@
  for (m = 0; m < ne; ++m) out[@N@_wrap(m + @N@_low_delay, ne)] = e[m];
  for (m = 0; m < no; ++m) out[ne + @N@_wrap(m + @N@_high_delay, no)] = o[m];
}

/* One inverse level of c ([low | high], n samples) into x; work holds n. */
static void @N@_inverse_level@S@(const @T@ *c, @T@ *x, ptrdiff_t n, int boundary, @T@ *work) {
  const ptrdiff_t ne = (n + 1) / 2, no = n / 2;
  @T@ *e = work, *o = work + ne;
  ptrdiff_t m;
  int k;
  for (m = 0; m < ne; ++m) e[m] = c[@N@_wrap(m + @N@_low_delay, ne)];
  for (m = 0; m < no; ++m) o[m] = c[ne + @N@_wrap(m + @N@_high_delay, no)];
@SCALE_INVERSE@
  for (k = @N@_STEP_COUNT - 1; k >= 0; --k) {
    const @N@_step *st = &@N@_steps[k];
    if (st->to_odd) @N@_lift@S@(st, o, no, e, ne, boundary, n & 1, -1);
    else @N@_lift@S@(st, e, ne, o, no, boundary, n & 1, -1);
  }
  for (m = 0; m < ne; ++m) x[2 * m] = e[m];
  for (m = 0; m < no; ++m) x[2 * m + 1] = o[m];
}

/* dst[n] +-= p(src)[n] for every n, src continued past its ends. */
static void @N@_lift@S@(const @N@_step *st, @T@ *dst, ptrdiff_t nd, const @T@ *src, ptrdiff_t ns, int boundary,
                      int parity, int dir) {
  ptrdiff_t n;
  int j;
  for (n = 0; n < nd; ++n) {
    double acc = 0;
    for (j = 0; j < st->count; ++j) {
      const ptrdiff_t i = n - st->first - j;
      double v;
      if (i >= 0 && i < ns) {
        v = (double)src[i];
      } else {
        int sign = 1;
        const ptrdiff_t at = boundary == @N@_PERIODIC ? @N@_wrap(i, ns) : @N@_mirror(i, ns, st->mirror[parity], &sign);
        v = sign == 0 ? 0.0 : sign < 0 ? (double)(-src[at]) : (double)src[at];
      }
      acc = j == 0 ? st->taps[j] * v : acc + st->taps[j] * v;
    }
    if (dir > 0) dst[n] = @FINISH_FORWARD@;
    else dst[n] = @FINISH_INVERSE@;
  }
}

int @N@_forward@S@(const @T@ *x, @T@ *out, size_t n, int levels, int boundary) {
  ptrdiff_t len = (ptrdiff_t)n;
  @T@ *buffer;
  int level;
  if (!@N@_levels_fit(n, 1, levels, boundary)) return -1;
  buffer = (@T@ *)malloc(2 * n * sizeof(@T@));
  if (buffer == NULL) return -1;
  memmove(out, x, n * sizeof(@T@));
  for (level = 0; level < levels; ++level) {
    memcpy(buffer, out, (size_t)len * sizeof(@T@));
    @N@_forward_level@S@(buffer, out, len, boundary, buffer + n);
    len = (len + 1) / 2;
  }
  free(buffer);
  return 0;
}

int @N@_inverse@S@(const @T@ *c, @T@ *x, size_t n, int levels, int boundary) {
  ptrdiff_t lengths[64];
  @T@ *buffer;
  int level;
  if (!@N@_levels_fit(n, 1, levels, boundary)) return -1;
  buffer = (@T@ *)malloc(2 * n * sizeof(@T@));
  if (buffer == NULL) return -1;
  memmove(x, c, n * sizeof(@T@));
  lengths[0] = (ptrdiff_t)n;
  for (level = 1; level < levels; ++level) lengths[level] = (lengths[level - 1] + 1) / 2;
  for (level = levels - 1; level >= 0; --level) {
    memcpy(buffer, x, (size_t)lengths[level] * sizeof(@T@));
    @N@_inverse_level@S@(buffer, x, lengths[level], boundary, buffer + n);
  }
  free(buffer);
  return 0;
}

/* Rows, then columns, of the LL band of each level (row-major image). */
int @N@_forward_2d@S@(const @T@ *x, @T@ *out, size_t rows, size_t cols, int levels, int boundary) {
  const size_t most = rows > cols ? rows : cols;
  ptrdiff_t h = (ptrdiff_t)rows, w = (ptrdiff_t)cols, r, c;
  @T@ *line;
  int level;
  if (!@N@_levels_fit(rows, cols, levels, boundary) || !@N@_levels_fit(cols, rows, levels, boundary)) return -1;
  line = (@T@ *)malloc(3 * most * sizeof(@T@));
  if (line == NULL) return -1;
  memmove(out, x, rows * cols * sizeof(@T@));
  for (level = 0; level < levels; ++level) {
    for (r = 0; r < h; ++r) {
      memcpy(line, out + r * (ptrdiff_t)cols, (size_t)w * sizeof(@T@));
      @N@_forward_level@S@(line, out + r * (ptrdiff_t)cols, w, boundary, line + most);
    }
    for (c = 0; c < w; ++c) {
      for (r = 0; r < h; ++r) line[r] = out[r * (ptrdiff_t)cols + c];
      @N@_forward_level@S@(line, line + most, h, boundary, line + 2 * most);
      for (r = 0; r < h; ++r) out[r * (ptrdiff_t)cols + c] = line[most + r];
    }
    h = (h + 1) / 2;
    w = (w + 1) / 2;
  }
  free(line);
  return 0;
}

int @N@_inverse_2d@S@(const @T@ *coef, @T@ *x, size_t rows, size_t cols, int levels, int boundary) {
  const size_t most = rows > cols ? rows : cols;
  ptrdiff_t hs[64], ws[64], r, c;
  @T@ *line;
  int level;
  if (!@N@_levels_fit(rows, cols, levels, boundary) || !@N@_levels_fit(cols, rows, levels, boundary)) return -1;
  line = (@T@ *)malloc(3 * most * sizeof(@T@));
  if (line == NULL) return -1;
  memmove(x, coef, rows * cols * sizeof(@T@));
  hs[0] = (ptrdiff_t)rows;
  ws[0] = (ptrdiff_t)cols;
  for (level = 1; level < levels; ++level) {
    hs[level] = (hs[level - 1] + 1) / 2;
    ws[level] = (ws[level - 1] + 1) / 2;
  }
  for (level = levels - 1; level >= 0; --level) {
    const ptrdiff_t h = hs[level], w = ws[level];
    for (c = 0; c < w; ++c) {
      for (r = 0; r < h; ++r) line[r] = x[r * (ptrdiff_t)cols + c];
      @N@_inverse_level@S@(line, line + most, h, boundary, line + 2 * most);
      for (r = 0; r < h; ++r) x[r * (ptrdiff_t)cols + c] = line[most + r];
    }
    for (r = 0; r < h; ++r) {
      memcpy(line, x + r * (ptrdiff_t)cols, (size_t)w * sizeof(@T@));
      @N@_inverse_level@S@(line, x + r * (ptrdiff_t)cols, w, boundary, line + most);
    }
  }
  free(line);
  return 0;
}
)C";

// Template of the parts both flavours share. C's % keeps the sign of the dividend, so wrap adds
// len: -1 in a channel of 5 becomes 4. With zero offsets and length 5, mirror sends -2 to 2, and 6
// to 8 - 6 = 2. It loops because on a short channel one reflection can land beyond the other end.
// levels_fit needs two samples at every level: 5 samples shrink to 3, 2, 1, so three levels fit
// and a fourth does not. Its limit of 60 levels keeps the inverse functions inside their 64-entry
// length arrays.
const char *const common_code = R"C(
#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

enum { @N@_PERIODIC = 0, @N@_SYMMETRIC = 1 };

/* A step: dst += p(src), p's taps at powers first..first+count-1; mirror[parity]
 * = {left offset, left sign, right offset, right sign} continues src under
 * symmetric boundaries, parity being that of the level's length. */
typedef struct {
  int to_odd, first, count;
  const double *taps;
  int mirror[2][4];
} @N@_step;

/* i modulo len, in 0..len-1. */
static ptrdiff_t @N@_wrap(ptrdiff_t i, ptrdiff_t len) {
  const ptrdiff_t r = i % len;
  return r < 0 ? r + len : r;
}

/* The index whose value, times *sign (0: the value is 0), continues a channel
 * of length len at i: mirrored about 2c = m[0] on the left and
 * 2c = 2 (len - 1) + m[2] on the right, with signs m[1] and m[3]. */
static ptrdiff_t @N@_mirror(ptrdiff_t i, ptrdiff_t len, const int *m, int *sign) {
  const ptrdiff_t left2 = m[0], right2 = 2 * (len - 1) + m[2];
  *sign = 1;
  if (right2 <= left2) {
    if (i < 0) *sign = m[1];
    if (i >= len) *sign = m[3];
    return 0;
  }
  for (;;) {
    if (i < 0) {
      if (2 * i == left2) { *sign = 0; return 0; }
      i = left2 - i;
      *sign *= m[1];
    } else if (i >= len) {
      if (2 * i == right2) { *sign = 0; return 0; }
      i = right2 - i;
      *sign *= m[3];
    } else {
      return i;
    }
  }
}

/* True when levels levels of a band of n samples leave every band a sample
 * (other > 0 is the other side of an image), and the boundary can be used. */
static int @N@_levels_fit(size_t n, size_t other, int levels, int boundary) {
  int level;
  if (levels < 1 || levels > 60 || other == 0) return 0;
  if (boundary != @N@_PERIODIC && boundary != @N@_SYMMETRIC) return 0;
  if (boundary == @N@_SYMMETRIC && (@N@_low_delay != 0 || @N@_high_delay != 0)) return 0;
  for (level = 0; level < levels; ++level) {
    if (n < 2) return 0;
    n = (n + 1) / 2;
  }
  return 1;
}
)C";

}  // namespace

// Validation and the name check come before any text is built, and an exception leaves out
// unwritten. A name that is no C identifier throws TransformError.
void emit_c(const LiftingScheme &scheme, std::ostream &out, const std::string &name) {
  validate_scheme(scheme);
  // The name is pasted into function, type and macro names as given, so it has to be a valid
  // identifier by itself.
  if (!text::is_c_identifier(name))
    throw TransformError("'" + name + "' cannot name C functions: use letters, digits and _, not starting with a digit");
  // Steps without taps add nothing to either channel, and C99 allows no empty initializer list for
  // their tap table. Everything below that goes by step index uses this filtered copy, so the
  // listing, the tables and the mirrors agree on the numbering.
  LiftingScheme lifted = scheme;
  lifted.steps.clear();
  for (const LiftingStep &s : scheme.steps)
    if (!s.poly.taps.empty()) lifted.steps.push_back(s);
  const SymmetricKind kind = symmetric_kind(lifted);
  // Indexed first by the parity of the level's length and then by step, matching mirror[parity] in
  // the generated code, which picks the row with n & 1. The lifted copy is probed, not the scheme,
  // so entry i belongs to table row i.
  std::vector<detail::ChannelMirrors> mirrors[2] = {detail::probe_mirrors(lifted, kind, 0),
                                                     detail::probe_mirrors(lifted, kind, 1)};
  // The equivalent filters appear only in the header comment; the generated functions work from
  // the steps.
  const SchemeFilters f = scheme_filters(lifted);

  std::ostringstream c;
  c << "/* " << name << ".c: the lifting transform of one scheme, forward and inverse, floating and\n"
    << " * integer to integer, periodic and symmetric boundaries, 1-D and 2-D. C99, libc and libm only.\n"
    << " *\n"
    << " * The scheme, its steps in the order they act:\n";
  // Numbered from 1, as are the tap tables, so step 2 in the listing is the one that reads taps2.
  for (std::size_t i = 0; i < lifted.steps.size(); ++i) {
    const LiftingStep &s = lifted.steps[i];
    c << " *   " << i + 1 << ". " << (s.kind == StepKind::predict ? "predict" : "update") << "  p(z) = " << poly_text(s)
      << "\n *        " << action_text(s) << "\n";
  }
  // Delays and scaling may come from the scheme itself, because the filtered copy differs from it
  // only in its steps.
  c << " *   then low = k1 z^" << scheme.low_delay << " e, high = k2 z^" << scheme.high_delay << " o with k1 = "
    << k1_text(scheme) << ", k2 = " << k2_text(scheme) << ".\n"
    << " * Its filters: h " << taps_line(taps_trimmed(f.h)) << "\n"
    << " *              g " << taps_line(taps_trimmed(f.g)) << "\n"
    << " *\n"
    << " * Convention: x[0..N-1] splits into e[n] = x[2n] and o[n] = x[2n+1]; p acts as\n"
    << " * (p s)[n] = sum_k p_k s[n - k], p_k the coefficient of z^k. A predict step is\n"
    << " * o += p(e), an update step e += p(o); then low = k1 z^d1 e and high = k2 z^d2 o,\n"
    << " * z^d delaying by d (a circular shift). With periodic boundaries and even N,\n"
    << " * low[n] = sum_p h_p x[(2n - p) mod N] and high[n] = sum_p g_p x[(2n - p) mod N].\n"
    << " *\n"
    << " * Layout: 1-D [low_L, high_L, ..., high_1]; 2-D rows then columns on the LL band\n"
    << " * of each level (LL top-left, HL, LH, HH). A band of n samples splits into\n"
    << " * ceil(n/2) low and floor(n/2) high samples.\n"
    << " * Boundaries: periodic wraps each channel on its own length. Symmetric extends\n"
    << " * the signal " << (kind == SymmetricKind::whole_sample ? "whole-sample" : "half-sample")
    << " symmetrically; each step continues the channel it reads by the\n"
    << " * symmetry that extension gives it (the mirror tables below), so the inverse is exact.\n"
    << " * Integer functions (int64_t): each step adds floor(p(src) + 1/2), p(src) in\n"
    << " * double; the scaling is omitted; the inverse restores the input bit for bit.\n"
    << " * Keep samples small enough that no coefficient passes 2^53.\n"
    << " * The coefficients in the tables are the doubles nearest to the scheme's values\n"
    << " * (the labels above show those values as given), each written as the shortest\n"
    << " * decimal that reads back to it.\n"
    << " *\n"
    << " * int " << name << "_forward(const double *x, double *out, size_t n, int levels, int boundary);\n"
    << " * int " << name << "_inverse(const double *coef, double *x, size_t n, int levels, int boundary);\n"
    << " * int " << name << "_forward_int(const int64_t *x, int64_t *out, size_t n, int levels, int boundary);\n"
    << " * int " << name << "_inverse_int(const int64_t *coef, int64_t *x, size_t n, int levels, int boundary);\n"
    << " * and the _2d forms (x, out, size_t rows, size_t cols, levels, boundary), row-major.\n"
    << " * boundary is " << name << "_PERIODIC or " << name << "_SYMMETRIC; out may be x. Each returns 0,\n"
    << " * or -1 when the levels leave a band empty, the boundary is unknown, symmetric\n"
    << " * boundaries meet delays, or memory runs out.\n"
    << " */\n";
  // From here on names are written with @N@, which the final replacement resolves. The count also
  // bounds both step loops in the level functions.
  c << "\n#define @N@_STEP_COUNT " << lifted.steps.size() << "\n";
  // The tables get a stream of their own because they belong in the middle of common_code, after
  // the step type they are declared with and before the helpers that read the delays.
  std::ostringstream tables;
  tables << "static const int @N@_low_delay = " << scheme.low_delay << ", @N@_high_delay = " << scheme.high_delay
         << ";\n";
  tables << "/* The coefficients as doubles, the shortest decimals that read back to them. */\n";
  tables << "static const double @N@_k1 = " << c_double(scheme.k1) << ", @N@_k2 = " << c_double(scheme.k2) << ";\n";
  // One array per step, since tap counts differ; the step row points at its array and gives the
  // length separately.
  for (std::size_t i = 0; i < lifted.steps.size(); ++i) {
    tables << "static const double @N@_taps" << i + 1 << "[] = {";
    for (std::size_t k = 0; k < lifted.steps[i].poly.taps.size(); ++k)
      tables << (k ? ", " : "") << c_double(lifted.steps[i].poly.taps[k]);
    tables << "};\n";
  }
  // C has no arrays of length zero, so a scheme without steps still declares one element.
  tables << "static const @N@_step @N@_steps[" << std::max<std::size_t>(1, lifted.steps.size()) << "] = {\n";
  for (std::size_t i = 0; i < lifted.steps.size(); ++i) {
    const LiftingStep &s = lifted.steps[i];
    // The values follow the field order of the step struct: to_odd, first, count, taps, mirror. A
    // predict step with two taps from power -1 starts its row with 1, -1, 2.
    tables << "    {" << (s.kind == StepKind::predict ? 1 : 0) << ", " << s.poly.first << ", " << s.poly.taps.size()
           << ", @N@_taps" << i + 1 << ", {";
    // Even length first, then odd. Within a row the order is left offset, left sign, right offset,
    // right sign, which the generated mirror function reads as m[0] to m[3].
    for (int parity = 0; parity < 2; ++parity) {
      const detail::ChannelMirrors &m = mirrors[parity][i];
      tables << (parity ? ", " : "") << "{" << m.left.offset << ", " << m.left.sign << ", " << m.right.offset << ", "
             << m.right.sign << "}";
    }
    tables << "}},\n";
  }
  // A filler row that gives the one-element array an initializer. The step count is 0 in this
  // case, so no loop reaches it.
  if (lifted.steps.empty()) tables << "    {0, 0, 0, NULL, {{0, 1, 0, 1}, {0, 1, 0, 1}}},\n";
  tables << "};\n";

  std::string code = common_code;
  // The cut points are found by the opening words of two comments inside common_code. Rewording
  // either comment there means changing the search here as well.
  const std::size_t after_enum = code.find("/* A step");
  // A string stream that went bad ran out of memory (it throws nothing itself).
  if (c.bad() || tables.bad()) throw std::bad_alloc();
  // The header and the step count come first, followed by the includes and the boundary enum.
  std::string text = c.str() + code.substr(0, after_enum);
  // The step type must come before its tables.
  const std::size_t after_type = code.find("/* i modulo");
  // The step type, then the tables, then wrap, mirror and levels_fit; C needs each of them
  // declared before its first use.
  text += code.substr(after_enum, after_type - after_enum) + tables.str() + "\n" + code.substr(after_type);

  // The integer expressions round acc to the nearest integer with halves going up: 2.5 gives 3 and
  // -0.5 gives 0. The inverse can subtract exactly what the forward step added, because a step
  // leaves the channel it reads unchanged, so acc and its rounding come out the same.
  const Flavour flavours[2] = {
      {"double", "", "dst[n] + acc", "dst[n] - acc", true},
      {"int64_t", "_int", "dst[n] + (int64_t)floor(acc + 0.5)", "dst[n] - (int64_t)floor(acc + 0.5)", false},
  };
  // Each pass starts from a fresh copy of the template, as the replacements below consume its
  // placeholders.
  for (const Flavour &fl : flavours) {
    std::string body = level_code;
    // The lifting routine is used by the levels: put it first.
    const std::size_t lift_at = body.find("/* dst[n] +-=");
    // Both searches run while the placeholders are still in the text. After the replacements the
    // second marker would read differently in each flavour.
    const std::size_t lift_end = body.find("int @N@_forward@S@(");
    // Three pieces change places: the lifting routine, then the two level functions that stood
    // before it, then the public functions, which stay last.
    body = body.substr(lift_at, lift_end - lift_at) + body.substr(0, lift_at) + body.substr(lift_end);
    // The inserted lines contain @N@ themselves, so this has to happen before the name is filled
    // in.
    body = text::replace_all(body, "@SCALE_FORWARD@",
                             fl.scaled ? "  for (m = 0; m < ne; ++m) e[m] *= @N@_k1;\n  for (m = 0; m < no; ++m) o[m] *= @N@_k2;"
                                       : "  /* integer to integer: the scaling is omitted */");
    // The inverse divides by the same constants the forward level multiplied by, so k1 and k2 must
    // not be zero.
    body = text::replace_all(body, "@SCALE_INVERSE@",
                             fl.scaled ? "  for (m = 0; m < ne; ++m) e[m] /= @N@_k1;\n  for (m = 0; m < no; ++m) o[m] /= @N@_k2;"
                                       : "  /* integer to integer: the scaling is omitted */");
    body = text::replace_all(body, "@FINISH_FORWARD@", fl.finish_forward);
    body = text::replace_all(body, "@FINISH_INVERSE@", fl.finish_inverse);
    body = text::replace_all(body, "@T@", fl.type);
    body = text::replace_all(body, "@S@", fl.suffix);
    text += body;
  }
  // Filling in the name last resolves @N@ in the templates, the tables and the inserted scaling
  // lines in one pass, and the finished source goes to the stream in a single write.
  out << text::replace_all(text, "@N@", name);
}

}  // namespace morvaxin
