// The generated C compiled and run against the library, and the ladder
// picture rendered.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "morvaxin/catalogue.hpp"
#include "morvaxin/emit_c.hpp"
#include "morvaxin/ladder_svg.hpp"
#include "morvaxin/scheme_file.hpp"
#include "morvaxin/schemes.hpp"
#include "morvaxin/transform.hpp"
#include "transform_schemes.hpp"

namespace {

using namespace morvaxin;
namespace fs = std::filesystem;

// The static initializer runs on the first call, so later calls in the same process get the same
// path. mkdtemp replaces the six X characters inside the string's own buffer, which is why the
// path is rebuilt from the string after the call succeeds.
fs::path work_dir() {
  static const fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "transform-emit-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary directory");
    return fs::path(pattern);
  }();
  return dir;
}

// std::system gives a wait status rather than an exit code, so the code is unpacked from it. A
// shell that did not exit normally yields 128, which callers comparing with 0 see as a failure.
int shell(const std::string &command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// Just the exit status matters, so both output streams are discarded. The name goes into the
// command unquoted, so it has to be a plain word such as "cc".
bool have(const std::string &tool) { return shell("command -v " + tool + " >/dev/null 2>&1") == 0; }

// Binary mode matters for the PNG, whose bytes must arrive unchanged. A file that cannot be opened
// reads as an empty string, not as an error.
std::string read_file(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Reads "double|int boundary levels rows cols" and rows*cols samples (rows 0:
// a signal of cols samples), writes the forward transform and the inverse of it.
const char *const harness = R"C(
#include <stdio.h>
#include "gen.c"
int main(int argc, char **argv) {
  size_t rows, cols, n, i;
  int boundary, levels, integer, status;
  if (argc != 6) return 2;
  integer = argv[1][0] == 'i';
  boundary = atoi(argv[2]) ? gen_SYMMETRIC : gen_PERIODIC;
  levels = atoi(argv[3]);
  rows = (size_t)atol(argv[4]);
  cols = (size_t)atol(argv[5]);
  n = rows ? rows * cols : cols;
  if (integer) {
    int64_t *x = malloc(n * sizeof *x), *c = malloc(n * sizeof *c), *back = malloc(n * sizeof *back);
    for (i = 0; i < n; ++i) {
      long long v;
      if (scanf("%lld", &v) != 1) return 3;
      x[i] = v;
    }
    status = rows ? gen_forward_2d_int(x, c, rows, cols, levels, boundary) : gen_forward_int(x, c, n, levels, boundary);
    if (status == 0)
      status = rows ? gen_inverse_2d_int(c, back, rows, cols, levels, boundary) : gen_inverse_int(c, back, n, levels, boundary);
    if (status != 0) return 4;
    for (i = 0; i < n; ++i) printf("%lld\n", (long long)c[i]);
    for (i = 0; i < n; ++i) printf("%lld\n", (long long)back[i]);
  } else {
    double *x = malloc(n * sizeof *x), *c = malloc(n * sizeof *c), *back = malloc(n * sizeof *back);
    for (i = 0; i < n; ++i)
      if (scanf("%lf", &x[i]) != 1) return 3;
    status = rows ? gen_forward_2d(x, c, rows, cols, levels, boundary) : gen_forward(x, c, n, levels, boundary);
    if (status == 0)
      status = rows ? gen_inverse_2d(c, back, rows, cols, levels, boundary) : gen_inverse(c, back, n, levels, boundary);
    if (status != 0) return 4;
    for (i = 0; i < n; ++i) printf("%.17g\n", c[i]);
    for (i = 0; i < n; ++i) printf("%.17g\n", back[i]);
  }
  return 0;
}
)C";

// One run of the harness. It carries cols samples when rows is 0 and rows * cols otherwise: {13,
// 10, 2} is an image of 130 samples.
struct Case {
  std::size_t rows, cols;  // rows 0: 1-D
  int levels;
  Boundary boundary;
};

// The name serves the failure traces alone. periodic_only keeps a scheme away from the symmetric
// cases and is set below for schemes with a delay.
struct SchemeCase {
  std::string name;
  LiftingScheme scheme;
  bool periodic_only;
};

// Builds the harness around the scheme's C; returns its path.
fs::path build_harness(const SchemeCase &s, std::size_t index) {
  // The index keeps the builds of one process apart in the shared directory. Two schemes given the
  // same index would overwrite each other's sources and binary.
  const fs::path dir = work_dir() / ("scheme" + std::to_string(index));
  fs::create_directories(dir);
  {
    // The block ends before the compiler runs, so gen is flushed and closed by then. The stream
    // for harness.c is a temporary and closes at the end of its statement.
    std::ofstream gen(dir / "gen.c");
    emit_c(s.scheme, gen, "gen");
    std::ofstream(dir / "harness.c") << harness;
  }
  // The harness includes gen.c directly, so -Werror turns a warning about the generated code into
  // a failed build. The compiler's messages go to cc.log, which the expectation below prints.
  const std::string command = "cd '" + dir.string() +
                              "' && cc -std=c99 -Wall -Wextra -pedantic -Werror -O1 harness.c -o harness -lm 2> cc.log";
  // The ASSERT macros need a function returning void, so a failed build is recorded here and the
  // path is returned anyway; running it then fails as well.
  EXPECT_EQ(shell(command), 0) << read_file(dir / "cc.log");
  return dir / "harness";
}

// The result holds the n coefficients first and the n restored samples after them, 2n values in
// the order the harness prints them. Integers travel as doubles too, which is exact up to 2^53.
std::vector<double> run_harness(const fs::path &harness_path, const Case &c, bool integer, const std::vector<double> &x) {
  const fs::path in = harness_path.parent_path() / "in.txt", out = harness_path.parent_path() / "out.txt";
  {
    std::ofstream f(in);
    // Seventeen significant digits bring a double back unchanged. They also keep integers of the
    // 16-bit range in plain digits, as the harness's %lld needs: -32768 is written as "-32768",
    // without an exponent.
    f.precision(17);
    for (double v : x) f << v << '\n';
  }
  // The arguments follow the order in which main reads argv: type, boundary (1 for symmetric),
  // levels, rows, cols. A 1-D case of 17 samples and one level becomes "double 0 1 0 17".
  const std::string command = "'" + harness_path.string() + "' " + (integer ? "int " : "double ") +
                              (c.boundary == Boundary::symmetric ? "1 " : "0 ") + std::to_string(c.levels) + " " +
                              std::to_string(c.rows) + " " + std::to_string(c.cols) + " < '" + in.string() + "' > '" +
                              out.string() + "'";
  // The harness exits with 2 for a wrong argument count, 3 for a sample it cannot read and 4 when
  // a generated function returns nonzero.
  EXPECT_EQ(shell(command), 0) << command;
  std::vector<double> r;
  std::ifstream f(out);
  // Reading stops at the end or at the first token that is not a number, so a short result shows
  // up in the callers' check for 2n values.
  for (double v; f >> v;) r.push_back(v);
  return r;
}

TEST(EmittedC, CompilesAndComputesWhatTheLibraryComputes) {
  if (!have("cc")) GTEST_SKIP() << "no C compiler (cc) on this machine";
  std::vector<SchemeCase> schemes = {
      {"5/3", morvaxin::testing::scheme_53(), false},       {"9/7", morvaxin::testing::scheme_97(), false},
      {"haar", morvaxin::testing::scheme_haar(), false},    {"2/6", morvaxin::testing::scheme_26(), false},
      {"random 5", morvaxin::testing::random_scheme(5), false}, {"random 6, delays", morvaxin::testing::random_scheme(6, true), true},
  };
  // And the best schemes of named pairs, as morvaxin-factor finds them.
  for (const char *name : {"cdf53", "cdf97", "db4", "sym4", "bior3.3"}) {
    const LiftingScheme best =
        to_lifting_scheme(chosen_scheme(named_pair(name), Options{}, SchemeOptions{}));
    // A nonzero delay on either channel limits the scheme to the periodic cases, the same rule as
    // for the random scheme with delays above.
    schemes.push_back({name, best, best.low_delay != 0 || best.high_delay != 0});
  }
  // Sizes cover odd and even lengths in one and two dimensions. An even side can turn odd further
  // down: the 10 columns of the 13 x 10 image leave 5 for the second level.
  const std::vector<Case> cases = {
      {0, 17, 1, Boundary::periodic}, {0, 64, 3, Boundary::periodic},  {0, 17, 2, Boundary::symmetric},
      {0, 64, 4, Boundary::symmetric}, {13, 10, 2, Boundary::periodic}, {9, 16, 2, Boundary::symmetric},
  };
  // The generator's sequence is fixed by the standard and used through plain remainders, not
  // library distributions, so the seed gives the same samples everywhere.
  std::mt19937_64 random(11);
  for (std::size_t si = 0; si < schemes.size(); ++si) {
    const SchemeCase &s = schemes[si];
    SCOPED_TRACE(s.name);
    const fs::path harness_path = build_harness(s, si);
    for (const Case &c : cases) {
      if (s.periodic_only && c.boundary == Boundary::symmetric) continue;
      SCOPED_TRACE(::testing::Message() << c.rows << "x" << c.cols << ", " << c.levels << " levels, "
                                        << (c.boundary == Boundary::symmetric ? "symmetric" : "periodic"));
      const std::size_t n = c.rows ? c.rows * c.cols : c.cols;
      const Transform t(s.scheme, {.levels = c.levels, .boundary = c.boundary});
      // Floating: within 1e-12 of the library.
      std::vector<double> x(n), want(n);
      // Samples lie from -1000 to 1000 in steps of 0.001: a remainder of 1500250 becomes 1500.25 -
      // 1000 = 500.25.
      for (double &v : x) v = static_cast<double>(random() % 2000001) / 1000.0 - 1000;
      if (c.rows) t.forward_2d(std::span<const double>(x), c.rows, c.cols, std::span<double>(want));
      else t.forward(std::span<const double>(x), std::span<double>(want));
      const std::vector<double> got = run_harness(harness_path, c, false, x);
      ASSERT_EQ(got.size(), 2 * n);
      // Starting scale at 1 keeps the tolerance from shrinking below 1e-12 when the coefficients
      // are small. err compares with the library's coefficients, back compares the harness's own
      // inverse with the input.
      double scale = 1, err = 0, back = 0;
      for (std::size_t i = 0; i < n; ++i) {
        scale = std::max(scale, std::fabs(want[i]));
        err = std::max(err, std::fabs(got[i] - want[i]));
        back = std::max(back, std::fabs(got[n + i] - x[i]));
      }
      EXPECT_LE(err, 1e-12 * scale);
      // The restored samples are measured against the input's bound of 1000, so the allowance is
      // 1e-9.
      EXPECT_LE(back, 1e-12 * 1000);
      // Integer: bit for bit.
      std::vector<std::int64_t> xi(n), wi(n);
      // The remainder shifted by 32768 spans the int16 range, -32768 to 32767.
      for (std::int64_t &v : xi) v = static_cast<std::int64_t>(random() % 65536) - 32768;
      if (c.rows) t.forward_2d(std::span<const std::int64_t>(xi), c.rows, c.cols, std::span<std::int64_t>(wi));
      else t.forward(std::span<const std::int64_t>(xi), std::span<std::int64_t>(wi));
      const std::vector<double> gi = run_harness(harness_path, c, true, std::vector<double>(xi.begin(), xi.end()));
      ASSERT_EQ(gi.size(), 2 * n);
      for (std::size_t i = 0; i < n; ++i) {
        ASSERT_EQ(static_cast<std::int64_t>(gi[i]), wi[i]) << "coefficient " << i;
        ASSERT_EQ(static_cast<std::int64_t>(gi[n + i]), xi[i]) << "restored sample " << i;
      }
    }
  }
}

// Coefficients past every integer type (a tap of 2^65, an exact fraction
// with a numerator past 2^64) are written as double constants the compiler
// reads exactly: the generated code compiles under -pedantic -Werror and
// computes what the library computes.
TEST(EmittedC, HugeCoefficientsAreDoubleConstants) {
  if (!have("cc")) GTEST_SKIP() << "no C compiler (cc) on this machine";
  // The first tap is 2^65. The second is 6078832729528464400.5, whose nearest double is
  // 6078832729528464384, the value expected in the generated text below.
  std::istringstream file(R"({"steps": [{"kind": "predict", "first": 0, "taps": ["36893488147419103232", "12157665459056928801/2"]},
      {"kind": "update", "first": 0, "taps": ["1/36893488147419103232"]}], "k1": "100000000000000000000", "k2": 1e-20})");
  const SchemeCase s{"huge", read_scheme_json(file, "huge.json"), false};
  std::ostringstream code;
  emit_c(s.scheme, code, "gen");
  // The trailing ".0" makes each a floating constant; the bare digits of 2^65 would be an integer
  // constant too large for C's types. The scaling 1e+20 needs no such suffix because of its
  // exponent.
  EXPECT_NE(code.str().find("36893488147419103232.0, 6078832729528464384.0"), std::string::npos) << code.str();
  EXPECT_NE(code.str().find("gen_k1 = 1e+20,"), std::string::npos);
  // Index 100 lies beyond those the test above gives its schemes, so the two tests do not share a
  // directory.
  const fs::path harness_path = build_harness(s, 100);
  const Case c{0, 16, 1, Boundary::periodic};
  std::vector<double> x(16), want(16);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<double>(i % 5) - 2;
  // The library runs with default options here while the harness gets c, so the comparison holds
  // as long as the defaults mean one level and a periodic boundary.
  Transform(s.scheme, {}).forward(std::span<const double>(x), std::span<double>(want));
  const std::vector<double> got = run_harness(harness_path, c, false, x);
  ASSERT_EQ(got.size(), 32u);
  for (std::size_t i = 0; i < 16; ++i) EXPECT_NEAR(got[i], want[i], 1e-12 * std::max(1.0, std::fabs(want[i]))) << i;
}

TEST(EmittedC, CommentsNameTheSchemeAndTheConvention) {
  std::ostringstream out;
  emit_c(morvaxin::testing::scheme_53(), out, "dd");
  const std::string c = out.str();
  // The first two strings fix the sign convention: the tap at z^-1 multiplies e[n+1], the later
  // sample, and the tap at z^0 multiplies e[n].
  for (const char *part : {"1. predict  p(z) = -1/2 z^-1 + -1/2 z^0", "o[n] += (-1/2) e[n+1] + (-1/2) e[n]",
                           "2. update  p(z) = 1/4 z^0 + 1/4 z^1", "k1 = 1, k2 = -1/2", "e[n] = x[2n]",
                           "int dd_forward(", "int dd_inverse_2d_int(", "floor(p(src) + 1/2)"})
    EXPECT_NE(c.find(part), std::string::npos) << part;
  // The prefix becomes the start of C identifiers, so one that begins with a digit or contains a
  // dash is refused.
  EXPECT_THROW(emit_c(morvaxin::testing::scheme_53(), out, "9lives"), TransformError);
  EXPECT_THROW(emit_c(morvaxin::testing::scheme_53(), out, "a-b"), TransformError);
}

TEST(LadderSvg, RendersToANonEmptyPicture) {
  std::ostringstream svg;
  LiftingScheme s = morvaxin::testing::scheme_97();
  s.low_delay = 1;
  ladder_svg(s, svg, "nine & seven <taps>");
  const std::string text = svg.str();
  // The title lands in XML, where a raw "&" or "<" would break the document, hence the escaped
  // form.
  EXPECT_NE(text.find("nine &amp; seven &lt;taps&gt;"), std::string::npos);
  // Steps are numbered through both kinds together: the first is P1 and the fourth, an update, is
  // U4 rather than U2. The minus and the exponent below are typographic characters, so a search
  // with an ASCII hyphen would not match.
  EXPECT_NE(text.find("P1  predict"), std::string::npos);
  EXPECT_NE(text.find("U4  update"), std::string::npos);
  EXPECT_NE(text.find("−1.586134342059924 z⁻¹"), std::string::npos);
  EXPECT_NE(text.find("× 1.149604398860241"), std::string::npos);
  std::ostringstream labelled;
  // This scheme's values appear as fractions, where the 9/7 picture shows decimals.
  ladder_svg(morvaxin::testing::scheme_53(), labelled, "5/3");
  EXPECT_NE(labelled.str().find("−1/2 z⁻¹"), std::string::npos);
  EXPECT_NE(labelled.str().find("× −1/2"), std::string::npos);
  // The skip comes after the checks on the text, so those still count on a machine without the
  // renderer.
  if (!have("rsvg-convert")) GTEST_SKIP() << "rsvg-convert is missing (Debian package librsvg2-bin): picture not rendered";
  const fs::path in = work_dir() / "ladder.svg", png = work_dir() / "ladder.png";
  // The temporary stream is closed at the semicolon, so the whole picture is on disk before the
  // renderer starts.
  std::ofstream(in) << text;
  ASSERT_EQ(shell("rsvg-convert '" + in.string() + "' -o '" + png.string() + "'"), 0);
  const std::string image = read_file(png);
  // This must be an ASSERT, because substr throws when the image is empty. A PNG file starts with
  // the byte 0x89 and then the letters, hence the offset of 1.
  ASSERT_GT(image.size(), 1000u);
  EXPECT_EQ(image.substr(1, 3), "PNG");
}

}  // namespace
