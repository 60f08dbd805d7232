// morvaxin-transform run as a user runs it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Path of the program under test, defined by the build. One test derives the path of
// morvaxin-factor from it, so it must contain the name morvaxin-transform.
const std::string PROGRAM = MORVAXIN_TRANSFORM_BINARY;

// What one run left behind. The status is the exit status, or 128 plus the signal number if a
// signal ended the program.
struct Result {
  int status;
  std::string out, err;
};

// A file that cannot be opened reads as an empty string, just as an empty file does. Tests that
// care whether a file is there ask fs::exists instead.
std::string read_file(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces earlier contents. The temporary stream is closed at the end of the statement, so the
// data is in the file before the next program starts.
void write_file(const fs::path &p, const std::string &data) { std::ofstream(p, std::ios::binary) << data; }

// One directory for the whole test process, made on first use. The tests share it, so a name used
// twice refers to the same file, and a test that expects a file to be missing needs a name that no
// other test writes.
fs::path dir() {
  static const fs::path d = [] {
    // mkdtemp replaces the six X characters in place, so pattern holds the real directory name
    // after the call.
    std::string pattern = (fs::temp_directory_path() / "transform-cli-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary directory");
    return fs::path(pattern);
  }();
  return d;
}

// Runs the program (no shell) with standard output and error captured, standard input from /dev/null.
// Runs program with args, standard input from /dev/null.
// Standard output goes to stdout_path when given (the result's out is then empty).
Result run_program(const std::string &program, const std::vector<std::string> &args,
                   const std::string &stdout_path = "") {
  // Every run reuses these two capture files, so runs must not overlap. Their contents are copied
  // into the Result before the function returns.
  const fs::path out = dir() / "stdout", err = dir() / "stderr";
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    // A given stdout_path is opened without O_CREAT, so it has to exist already, as a device such
    // as /dev/full does.
    const int o = stdout_path.empty() ? open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)
                                      : open(stdout_path.c_str(), O_WRONLY);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    // argv[0] is the program's own path by convention. The pointers refer to strings owned by the
    // caller, which outlive the call to execv, and the list must end with a null pointer.
    std::vector<char *> argv{const_cast<char *>(program.c_str())};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // Reached only when execv fails. _exit ends the child at once, without the exit handlers and
    // stream flushing inherited from the test process, and the parent sees status 127.
    _exit(127);
  }
  int status = 0;
  // Waiting comes before reading the capture files, since until the program ends they may be
  // incomplete.
  waitpid(pid, &status, 0);
  // A crash cannot pass for an expected refusal: signal 11 gives 139, far from the statuses 1, 2
  // and 4 that the tests look for.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
          stdout_path.empty() ? read_file(out) : std::string(), read_file(err)};
}

Result run(const std::vector<std::string> &args) { return run_program(PROGRAM, args); }

// The 5/3 pair as a scheme file line. Fractions are written as strings, which lets "-1/2" be
// stated exactly, and the note in a .npy header is later checked for the same strings.
const std::string scheme53 =
    R"({"steps": [{"kind": "predict", "first": -1, "taps": ["-1/2", "-1/2"]}, )"
    R"({"kind": "update", "first": 0, "taps": ["1/4", "1/4"]}], "k1": 1, "k2": "-1/2", "delay": [0, 0]})";
// The 9/7 pair with decimal coefficients, so its transform has fractional results even for whole
// samples. k1 and k2 are reciprocals to the digits given. The line has no "delay" entry, which the
// program accepts.
const std::string scheme97 =
    R"({"steps": [{"kind": "predict", "first": -1, "taps": [-1.586134342059924, -1.586134342059924]}, )"
    R"({"kind": "update", "first": 0, "taps": [-0.052980118572961, -0.052980118572961]}, )"
    R"({"kind": "predict", "first": -1, "taps": [0.882911075530934, 0.882911075530934]}, )"
    R"({"kind": "update", "first": 0, "taps": [0.443506852043971, 0.443506852043971]}], )"
    R"("k1": 1.149604398860241, "k2": 0.8698644516247814})";

// One scheme per line, so --scheme 2 picks the 9/7 and leaving the option out gives the 5/3. The
// order matters to the tests that pass a number, and so does the count, as one of them expects
// number 3 to be refused.
fs::path schemes() {
  const fs::path p = dir() / "schemes.json";
  if (!fs::exists(p)) write_file(p, scheme53 + "\n" + scheme97 + "\n");
  return p;
}

// Builds a binary PGM of random pixels, the same ones for the same seed. The header puts the width
// before the height, and a maximum of 255 means one byte per pixel.
std::string pgm(std::size_t rows, std::size_t cols, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::string s = "P5\n" + std::to_string(cols) + " " + std::to_string(rows) + "\n255\n";
  for (std::size_t i = 0; i < rows * cols; ++i) s.push_back(static_cast<char>(random() % 256));
  return s;
}

// Every failure: the status, one message line starting with the program's name.
void expect_refusal(const Result &r, int status, const std::string &part) {
  EXPECT_EQ(r.status, status) << r.err;
  // Searching backwards from position 0 can match only at the start, so this tests a prefix.
  EXPECT_EQ(r.err.rfind("morvaxin-transform: ", 0), 0u) << r.err;
  // Exactly one newline means that the message is a single line, even where it quotes damaged
  // input.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_NE(r.err.find(part), std::string::npos) << r.err;
}

TEST(TransformCli, HelpAndVersion) {
  const Result help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char *part : {"--scheme-file", "--forward", "--inverse", "--levels", "--boundary", "--integer", "--dtype",
                           "--image", "--emit", "--format", "Exit status", "4 refused", "a transform that cannot be done"})
    EXPECT_NE(help.out.find(part), std::string::npos) << part;
  // Only the start is compared, so whatever follows 1.0 is free to change.
  const Result version = run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("morvaxin-transform 1.0", 0), 0u) << version.out;
}

// --help and --version into a full disk are failures, as every write is.
TEST(TransformCli, HelpAndVersionIntoAFullDiskFail) {
  // On Linux every write to /dev/full fails with "No space left on device". Systems without it
  // skip the test.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  for (const char *flag : {"--help", "--version"}) {
    const Result r = run_program(PROGRAM, {flag}, "/dev/full");
    // Failed output has its own status, 1, apart from 2 for wrong input and 4 for a refused
    // transform.
    EXPECT_EQ(r.status, 1) << flag;
    EXPECT_NE(r.err.find("could not write standard output: No space left on device"), std::string::npos) << r.err;
  }
}

// What the program cannot honour it refuses with its status and a message
// that says why, and writes nothing: inputs at the integer transform's
// bound, doubles that overflow, doubled signs, integers a double would round,
// text that is not text, malformed images, output formats too small.
TEST(TransformCli, RefusesWhatItCannotHonourAndWritesNothing) {
  std::string bound, alternating;
  // Eight samples that alternate between 2^51 and -2^51. The predict step subtracts the mean of
  // two neighbours, so a detail reaches -2^51 - 2^51 = -2^52, twice the size of the input.
  for (int k = 0; k < 4; ++k) bound += "2251799813685248\n-2251799813685248\n";
  // Each sample fits a double, but the same difference, -1e308 - 1e308, is past the largest double
  // of about 1.8e308 and becomes -inf.
  for (int k = 0; k < 8; ++k) alternating += k % 2 ? "-1e308\n" : "1e308\n";
  // args holds just what differs between cases, as the loop adds the input and output options
  // itself. part is a piece of the expected message.
  struct Case {
    const char *name;
    std::string input;
    std::vector<std::string> args;  // IN and OUT stand for the files
    int status;
    std::string part;
  };
  // Status 2 marks input or options that are wrong in themselves, 4 a valid request whose result
  // cannot be held. The length 9 keeps the NUL, where a plain literal would end. The BOM literal
  // is in two pieces because "\xBF3" would read as one longer escape. The PGM header "P5\n2
  // 2\n255\n" takes 11 bytes and the raster 4, so the surplus starts at byte 15. With samples of
  // 2000000000 in turn positive and negative, a detail is -4000000000, outside int32; with 30000
  // it is -60000, outside int16.
  const std::vector<Case> cases = {
      {"the integer bound", bound, {"cdf53", "--forward", "--integer"}, 4, "so the output could not be undone"},
      {"a 1e308 signal", alternating, {"cdf53", "--forward"}, 4, "overflows doubles: sample 1 of the output is -inf"},
      {"a doubled sign", "1 +-5 3 4\n", {"cdf53", "--forward"}, 2, ":1: '+-5' is not a number"},
      {"2^53 + 1", "9007199254740993 0 0 0\n", {"cdf53", "--forward", "--integer"}, 2,
       ":1: '9007199254740993' is beyond 2^53"},
      {"a NUL", std::string("1 2\0 3 4\n", 9), {"cdf53", "--forward"}, 2, ":1: a control character (byte 0x00) at column 4"},
      {"no blank after P5", "P54 4 255\n" + std::string(16, '\1'), {"cdf53", "--forward", "--image"}, 2,
       "byte 2: \"P5\" must be followed by whitespace"},
      {"bytes after the raster", "P5\n2 2\n255\n\1\2\3\4\5", {"cdf53", "--forward", "--image"}, 2,
       "byte 15: 1 byte follows the raster of 2 x 2"},
      {"int32 too small", "2000000000 -2000000000 2000000000 -2000000000\n",
       {"cdf53", "--forward", "--integer", "--out-format", "int32"}, 4,
       "outside int32's range -2147483648..2147483647; choose a format that can hold it with --out-format float64 or "
       "text"},
      {"int16 too small", "30000 -30000 30000 -30000\n", {"cdf53", "--forward", "--integer", "--out-format", "int16"},
       4, "with --out-format int32, float64 or text"},
      {"a sort without keys", "1 2 3 4\n", {"cdf53", "--sort", "", "--forward"}, 2, "--sort: an empty key in \"\""},
      {"a BOM inside a number", "1 2\xEF\xBB\xBF" "3 4\n", {"cdf53", "--forward"}, 2,
       ":1: a byte that is not ASCII (byte 0xef) at column 4"},
  };
  const fs::path in = dir() / "refused-input", out = dir() / "refused-output";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    write_file(in, c.input);
    std::vector<std::string> args = c.args;
    // The output path goes last on purpose: args.back() is replaced by "-" below to repeat the
    // case on standard output.
    args.insert(args.end(), {"-i", in.string(), "-o", out.string()});
    expect_refusal(run(args), c.status, c.part);
    EXPECT_FALSE(fs::exists(out));
    // To standard output, nothing either.
    args.back() = "-";
    const Result to_stdout = run(args);
    // The refusal has to come before the first byte of output, since what has gone to standard
    // output cannot be taken back.
    EXPECT_EQ(to_stdout.status, c.status);
    EXPECT_EQ(to_stdout.out, "");
  }
  // A text matrix whose lines end in CR alone has its rows.
  write_file(in, "1 2 3 4\r5 6 7 8\r");
  // The text output has one line per row, so two newlines show that each CR ended a row. Read as a
  // single row, the same input would give one.
  const Result cr = run({"cdf53", "--forward", "--image", "-i", in.string(), "-o", "-"});
  ASSERT_EQ(cr.status, 0) << cr.err;
  EXPECT_EQ(std::count(cr.out.begin(), cr.out.end(), '\n'), 2) << cr.out;
}

// An image through the integer transform and back, in two commands, byte for byte.
TEST(TransformCli, ImageRoundTripInTwoCommands) {
  // 37 rows halve to 19, 10 and 5, so odd lengths occur on the way down; 64 x 64 stays even at all
  // three levels.
  for (const auto &[rows, cols] : std::vector<std::pair<int, int>>{{37, 50}, {64, 64}}) {
    const fs::path in = dir() / "photo.pgm", coef = dir() / "coef.txt", back = dir() / "back.pgm";
    write_file(in, pgm(static_cast<std::size_t>(rows), static_cast<std::size_t>(cols), 3));
    // The coefficients travel as text because they can be negative or exceed 255, which the pixels
    // of a PGM cannot. The inverse command below repeats the scheme, levels and boundary used
    // here.
    const Result f = run({"--scheme-file", schemes().string(), "--forward", "--integer", "--image", "--boundary",
                          "symmetric", "--levels", "3", "-i", in.string(), "--out-format", "text", "-o", coef.string()});
    ASSERT_EQ(f.status, 0) << f.err;
    // A successful run is silent on standard error.
    EXPECT_EQ(f.err, "");
    const Result i = run({"--scheme-file", schemes().string(), "--inverse", "--integer", "--image", "--boundary",
                          "symmetric", "--levels", "3", "-i", coef.string(), "--out-format", "pgm", "-o", back.string()});
    ASSERT_EQ(i.status, 0) << i.err;
    // Whole files are compared, so the header written by the program must also match the one made
    // by pgm(), down to its line breaks.
    EXPECT_EQ(read_file(back), read_file(in));
  }
}

TEST(TransformCli, SignalsInEveryFormat) {
  const fs::path text = dir() / "signal.txt";
  // Newlines, a comma and blanks all separate samples here. The restored text has one sample per
  // line, whatever the separators were.
  write_file(text, "1\n2, 3 4\n5\n6\n7\n8\n");
  for (const char *dtype : {"text", "float64", "int32", "int16"}) {
    SCOPED_TRACE(dtype);
    const fs::path raw = dir() / (std::string("signal.") + dtype), coef = dir() / "coef.bin", back = dir() / "back";
    ASSERT_EQ(run({"--scheme-file", schemes().string(), "--scheme", "2", "--forward", "-i", text.string(),
                   "--out-format", "float64", "-o", coef.string()})
                  .status,
              0);
    // The same signal in the format under test.
    ASSERT_EQ(run({"--scheme-file", schemes().string(), "--forward", "--integer", "-i", text.string(), "--out-format",
                   dtype, "-o", raw.string()})
                  .status,
              0);
    // --dtype tells the inverse how to read the file that the forward run wrote with --out-format.
    // The samples are 1 to 8, so their coefficients fit even int16.
    const Result r = run({"--scheme-file", schemes().string(), "--inverse", "--integer", "--dtype", dtype, "-i",
                          raw.string(), "--out-format", "text", "-o", back.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(back), "1\n2\n3\n4\n5\n6\n7\n8\n");
  }
  // Floating coefficients refused by an integer format, with the option that helps.
  const Result r = run({"--scheme-file", schemes().string(), "--scheme", "2", "--forward", "-i", text.string(),
                        "--out-format", "int16", "-o", (dir() / "x").string()});
  // The 9/7 gives fractional values, and no integer format can hold those, so the advice names the
  // two formats that can.
  expect_refusal(r, 4, "--out-format float64 or text");
  EXPECT_FALSE(fs::exists(dir() / "x"));
}

TEST(TransformCli, ForwardOfAnImageIntoPgmNamesTheOptionThatWorks) {
  const fs::path in = dir() / "img.pgm", out = dir() / "coef.pgm";
  write_file(in, pgm(8, 8, 4));
  // No --out-format is given, yet the output is taken as PGM. Coefficients do not fit pixels of 0
  // to 255, so the message has to point to text.
  const Result r = run({"--scheme-file", schemes().string(), "--forward", "--integer", "--image", "-i", in.string(),
                        "-o", out.string()});
  expect_refusal(r, 4, "--out-format text");
  EXPECT_FALSE(fs::exists(out));
}

TEST(TransformCli, MalformedInputsAndCommandLines) {
  // The refusals below share one output path, so a single check at the end of the test covers them
  // all.
  const fs::path bad = dir() / "bad.txt", good = dir() / "good.txt", bad_scheme = dir() / "bad.json";
  // The bad word is on the third line, which is the number the message must carry.
  write_file(bad, "1\n2\nthree\n");
  write_file(good, "1 2 3 4\n");
  // first and taps are well formed, so the unknown kind is the one thing to complain about, and
  // the message gives its place in the JSON.
  write_file(bad_scheme, "{\"steps\": [{\"kind\": \"sideways\", \"first\": 0, \"taps\": [1]}]}\n");
  const std::string s = schemes().string(), out = (dir() / "out.txt").string();
  // A malformed file is a wrong input, status 2 as in morvaxin-factor.
  expect_refusal(run({"--scheme-file", s, "--forward", "-i", bad.string(), "-o", out}), 2, "bad.txt:3: 'three'");
  expect_refusal(run({"--scheme-file", bad_scheme.string(), "--forward", "-i", good.string(), "-o", out}), 2,
                 "bad.json: steps[0].kind");
  expect_refusal(run({"--scheme-file", s, "--scheme", "3", "--forward", "-i", good.string(), "-o", out}), 2,
                 "no scheme 3");
  expect_refusal(run({"--scheme-file", (dir() / "missing.json").string(), "--forward", "-i", good.string(), "-o", out}),
                 2, "cannot be opened");
  expect_refusal(run({"--scheme-file", s, "--forward", "-i", (dir() / "missing.txt").string(), "-o", out}), 2,
                 "missing.txt: cannot be opened");
  // A directory is named as such, whichever input it is given as.
  expect_refusal(run({"--scheme-file", s, "--forward", "-i", dir().string(), "-o", out}), 2,
                 dir().string() + ": is a directory, not a signal or an image");
  expect_refusal(run({"--scheme-file", dir().string(), "--forward", "-i", good.string(), "-o", out}), 2,
                 ": is a directory, not a scheme file");
  expect_refusal(run({"--pair-file", dir().string(), "--forward", "-i", good.string(), "-o", out}), 2,
                 ": is a directory, not a pair file");
  // Fewer than one level is a wrong command line, too many for the signal a refusal.
  expect_refusal(run({"--scheme-file", s, "--forward", "--levels", "-1", "-i", good.string(), "-o", out}), 2,
                 "--levels is a whole number from 1, not -1");
  expect_refusal(run({"--scheme-file", s, "--forward", "--integer-scaling", "lift", "-i", good.string(), "-o", out}),
                 2, "--integer-scaling applies to integer transforms");
  // Binary data read as text: the byte is named, the message is not cut at it.
  const fs::path binary = dir() / "binary.txt";
  // The explicit length of 12 keeps the NUL and what follows it in the string. On the second line
  // the digit is column 1, the blank column 2 and the NUL column 3.
  write_file(binary, std::string("1 2\n3 \0\x01\x02 4\n", 12));
  expect_refusal(run({"--scheme-file", s, "--forward", "-i", binary.string(), "-o", out}), 2,
                 "binary.txt:2: a control character (byte 0x00) at column 3");
  // Four samples halve to 2 and then to 1, so two levels are possible. The option is valid in
  // itself and fails for this signal, hence status 4 and not 2.
  expect_refusal(run({"--scheme-file", s, "--forward", "--levels", "3", "-i", good.string(), "-o", out}), 4,
                 "at most 2 levels");
  expect_refusal(run({"--scheme-file", s, "--forward", "--inverse", "-i", good.string(), "-o", out}), 2,
                 "exactly one of");
  expect_refusal(run({"--scheme-file", s, "--forward", "--boundary", "circular", "-i", good.string(), "-o", out}), 2,
                 "--boundary is 'periodic' or 'symmetric', not 'circular'");
  expect_refusal(run({"--scheme-file", s, "--forward", "--dtype", "complex64", "-i", good.string(), "-o", out}), 2,
                 "not a sample format");
  expect_refusal(run({"--scheme-file", s, "--forward", "--bogus", "-i", good.string(), "-o", out}), 2, "--bogus");
  expect_refusal(run({"--scheme-file", s, "--forward", "-i", good.string()}), 2, "-o OUT");
  // Standard input can be read once, so it cannot supply both the scheme and the signal.
  expect_refusal(run({"--scheme-file", "-", "--forward", "-i", "-", "-o", out}), 2, "both come from standard input");
  const fs::path fractions = dir() / "fractions.txt";
  write_file(fractions, "1 2.5\n");
  // An integer transform refuses a fractional sample instead of rounding it, because the inverse
  // could not give 2.5 back.
  expect_refusal(run({"--scheme-file", s, "--forward", "--integer", "-i", fractions.string(), "-o", out}), 2,
                 "fractions.txt:1: '2.5' is not an integer");
  EXPECT_FALSE(fs::exists(out));
}

TEST(TransformCli, TheInputIsNeverOverwritten) {
  const fs::path in = dir() / "keep.txt";
  write_file(in, "1 2 3 4\n");
  // Input and output are the same path, and the run has to stop before it opens the output, or the
  // signal would be lost.
  expect_refusal(run({"--scheme-file", schemes().string(), "--forward", "-i", in.string(), "-o", in.string()}), 2,
                 "is an input");
  EXPECT_EQ(read_file(in), "1 2 3 4\n");
  // A failed run leaves an existing output as it was and no temporary file behind.
  const fs::path out = dir() / "existing.txt";
  write_file(out, "old\n");
  // Nine levels are too many for four samples, so this run fails while an older output file is in
  // place.
  EXPECT_EQ(run({"--scheme-file", schemes().string(), "--forward", "--levels", "9", "-i", in.string(), "-o",
                 out.string()})
                .status,
            4);
  EXPECT_EQ(read_file(out), "old\n");
  // The check looks for a leftover whose name starts with ".existing", a dot followed by the stem
  // of the output file.
  for (const auto &entry : fs::directory_iterator(dir()))
    EXPECT_EQ(entry.path().filename().string().rfind(".existing", 0), std::string::npos) << entry.path();
}

TEST(TransformCli, EmitsCAndAPicture) {
  const fs::path c = dir() / "nine_seven.c", svg = dir() / "ladder.svg";
  const Result rc = run({"--scheme-file", schemes().string(), "--scheme", "2", "--emit", "c", "-o", c.string()});
  ASSERT_EQ(rc.status, 0) << rc.err;
  // Without --name the functions are named after the output file: nine_seven.c gives
  // nine_seven_forward.
  EXPECT_NE(read_file(c).find("int nine_seven_forward("), std::string::npos);
  const Result rs = run({"--scheme-file", schemes().string(), "--format", "svg", "--title", "five three", "-o",
                         svg.string()});
  ASSERT_EQ(rs.status, 0) << rs.err;
  EXPECT_NE(read_file(svg).find("five three"), std::string::npos);
  // Without --title the picture says where its scheme comes from.
  const struct {
    std::vector<std::string> source;
    // The ">" and "<" belong to the surrounding markup, so the title must fill its element and not
    // just occur somewhere in the picture.
    std::string title;
  } untitled[] = {
      {{"--scheme-file", schemes().string(), "--scheme", "2"}, ">" + schemes().string() + ": scheme 2<"},
      {{"cdf53"}, ">cdf53: scheme 1 of the scheme view<"},
  };
  for (const auto &u : untitled) {
    std::vector<std::string> args = u.source;
    // Writing to standard output puts the picture in r.out, so no file is needed.
    for (const char *a : {"--format", "svg", "-o", "-"}) args.push_back(a);
    const Result r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(u.title), std::string::npos) << u.title;
  }
  // The output file exists from the first run of this test, so the check is on the message and not
  // on a missing file.
  expect_refusal(run({"--scheme-file", schemes().string(), "--emit", "rust", "-o", c.string()}), 2, "--emit writes c");
  // Standard output has no file name to borrow, so --name supplies the prefix of the functions.
  const Result to_stdout = run({"--scheme-file", schemes().string(), "--emit", "c", "--name", "dd", "-o", "-"});
  EXPECT_EQ(to_stdout.status, 0);
  EXPECT_NE(to_stdout.out.find("int dd_inverse_int("), std::string::npos);
}

}  // namespace

namespace {

// A named pair gives its best complete scheme (or --scheme K in the scheme
// view's order), the one morvaxin-factor's scheme view lists first.
TEST(TransformCli, NamedPairsGiveTheirBestScheme) {
  const fs::path in = dir() / "named.pgm", coef = dir() / "named.txt", back = dir() / "named-back.pgm";
  // Both sides are odd, so the low band takes the extra sample in each direction at the first
  // level: 33 x 47 leaves 17 x 24.
  write_file(in, pgm(33, 47, 9));
  const Result f = run({"cdf53", "--forward", "--integer", "--image", "--boundary", "symmetric", "--levels", "2", "-i",
                        in.string(), "--out-format", "text", "-o", coef.string()});
  ASSERT_EQ(f.status, 0) << f.err;
  const Result i = run({"cdf53", "--inverse", "--integer", "--image", "--boundary", "symmetric", "--levels", "2", "-i",
                        coef.string(), "--out-format", "pgm", "-o", back.string()});
  ASSERT_EQ(i.status, 0) << i.err;
  EXPECT_EQ(read_file(back), read_file(in));
  // The same numbers as the scheme file of the 5/3 pair.
  const fs::path by_file = dir() / "by-file.txt";
  ASSERT_EQ(run({"--scheme-file", schemes().string(), "--forward", "--integer", "--image", "--boundary", "symmetric",
                 "--levels", "2", "-i", in.string(), "--out-format", "text", "-o", by_file.string()})
                .status,
            0);
  // Text output of integer coefficients can be compared exactly, so the named pair and the written
  // 5/3 scheme must agree in every coefficient.
  EXPECT_EQ(read_file(by_file), read_file(coef));
  expect_refusal(run({"cdf53", "--scheme-file", schemes().string(), "--forward", "-i", in.string(), "-o", "x"}), 2,
                 "exactly one of NAME");
  expect_refusal(run({"cdf53", "--scheme", "999", "--forward", "-i", in.string(), "-o", "x"}), 2,
                 "complete schemes, not 999");
  // An unknown name counts as wrong input, status 2, and the message offers a similar one.
  expect_refusal(run({"db44", "--forward", "-i", in.string(), "-o", "x"}), 2, "did you mean");
}

// bior4.4 as PyWavelets holds it, in a pair file: repaired (standard error
// says so), it gives the scheme of bior4.4, the same numbers within the
// repair's change; the taps copied wrong beyond the tolerance are refused.
TEST(TransformCli, TypedPairsAreRepairedAsTheFactorProgramRepairsThem) {
  // The "@-4" after the taps is the index of the first one: nine taps from -4 run to 4, and the
  // seven taps of g from -4 run to 2.
  const std::string taps_h = "3.7828455507264040e-02,-2.3849465019556843e-02,-1.1062440441843718e-01,"
                             "3.7740285561283066e-01,8.5269867900889385e-01,3.7740285561283066e-01,"
                             "-1.1062440441843718e-01,-2.3849465019556843e-02,3.7828455507264040e-02@-4";
  const std::string taps_g = "-6.4538882628697058e-02,4.0689417609164058e-02,4.1809227322161724e-01,"
                             "-7.8848561640558290e-01,4.1809227322161724e-01,4.0689417609164058e-02,"
                             "-6.4538882628697058e-02@-4";
  const fs::path pair = dir() / "bior44.txt", in = dir() / "bior44-in.txt", typed = dir() / "bior44-typed.txt",
                 named = dir() / "bior44-named.txt";
  write_file(pair, "h: " + taps_h + "\ng: " + taps_g + "\n");
  std::string signal;
  // A fixed signal of whole numbers from -11 to 11. It starts -11, 3, -6, since 37 % 23 is 14 and
  // 74 % 23 is 5.
  for (int k = 0; k < 64; ++k) signal += std::to_string((k * 37) % 23 - 11) + "\n";
  write_file(in, signal);
  const Result r = run({"--pair-file", pair.string(), "--forward", "-i", in.string(), "-o", typed.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // The run succeeds and still writes this notice, so a caller cannot take any text on standard
  // error as a failure.
  EXPECT_NE(r.err.find("morvaxin-transform: the typed pair is not exactly perfect-reconstruction (its determinant is "
                       "off a single term by 2.3e-13"),
            std::string::npos)
      << r.err;
  ASSERT_EQ(run({"bior4.4", "--forward", "-i", in.string(), "-o", named.string()}).status, 0);
  std::istringstream a(read_file(typed)), b(read_file(named));
  double x = 0, y = 0;
  int values = 0;
  // Reading stops at the end of the shorter output, so the count of 64 afterwards catches one that
  // was cut short.
  while (a >> x && b >> y) {
    // The repair moves the taps slightly, so the values agree closely but need not be equal.
    EXPECT_NEAR(x, y, 1e-10);
    ++values;
  }
  EXPECT_EQ(values, 64);
  // Position 4 of the string is the 5 in "-6.45", so the first tap becomes -6.47...e-02. That is a
  // change of 2e-4, far more than the 2.3e-13 repaired above.
  write_file(pair, "h: " + taps_h + "\ng: " + taps_g.substr(0, 4) + "7" + taps_g.substr(5) + "\n");
  expect_refusal(run({"--pair-file", pair.string(), "--forward", "-i", in.string(), "-o", "x"}), 4,
                 "not a perfect-reconstruction pair");
}

// db4's best scheme delays its bands, which symmetric boundaries cannot undo:
// refused, naming --delay-free, which chooses the best of the schemes without
// delays, the one morvaxin-factor --delay-free lists first.
TEST(TransformCli, DelayFreeChoosesASchemeSymmetricBoundariesCanRun) {
  const fs::path in = dir() / "delay.pgm", coef = dir() / "delay.txt", back = dir() / "delay-back.pgm";
  write_file(in, pgm(30, 41, 11));
  // Shared by the runs with a named pair and with a scheme file, so their outputs differ only if
  // their schemes do.
  const std::vector<std::string> forward = {"--forward", "--integer", "--image", "--boundary", "symmetric",
                                            "--levels", "2", "-i", in.string(), "--out-format", "text"};
  std::vector<std::string> args = {"db4"};
  args.insert(args.end(), forward.begin(), forward.end());
  args.insert(args.end(), {"-o", coef.string()});
  // The same arguments succeed once --delay-free is added, so the refusal is due to the delays
  // alone.
  expect_refusal(run(args), 4, "--delay-free");
  args.push_back("--delay-free");
  const Result f = run(args);
  ASSERT_EQ(f.status, 0) << f.err;
  // The inverse must be given --delay-free too. Without it db4 would stand for its best scheme,
  // which is not the one that made these coefficients.
  const Result i = run({"db4", "--delay-free", "--inverse", "--integer", "--image", "--boundary", "symmetric",
                        "--levels", "2", "-i", coef.string(), "--out-format", "pgm", "-o", back.string()});
  ASSERT_EQ(i.status, 0) << i.err;
  EXPECT_EQ(read_file(back), read_file(in));
  const fs::path file = dir() / "db4-delay-free.json", by_file = dir() / "delay-by-file.txt";
  // morvaxin-factor writes its first delay-free scheme as one JSON line, which is then used as a
  // scheme file. Equal coefficients show that both programs choose the same scheme.
  const Result saved = run_program(MORVAXIN_FACTOR_BINARY, {"db4", "--format", "jsonl", "--schemes", "--delay-free",
                                                            "--best", "1", "-q", "-o", file.string()});
  ASSERT_EQ(saved.status, 0) << saved.err;
  EXPECT_NE(read_file(file).find("\"delay\": [0, 0]"), std::string::npos) << read_file(file);
  std::vector<std::string> with_file = {"--scheme-file", file.string()};
  with_file.insert(with_file.end(), forward.begin(), forward.end());
  with_file.insert(with_file.end(), {"-o", by_file.string()});
  ASSERT_EQ(run(with_file).status, 0);
  EXPECT_EQ(read_file(by_file), read_file(coef));
  // --delay-free chooses among the schemes of a pair, and a scheme file leaves no such choice, so
  // the combination is a wrong command line.
  with_file.push_back("--delay-free");
  expect_refusal(run(with_file), 2, "a scheme file holds its own");
}

// morvaxin-factor --format svg draws a scheme's ladder; a real renderer reads it.
TEST(TransformCli, TheSchemeViewDrawsTheLadder) {
  const fs::path svg = dir() / "cdf97.svg", png = dir() / "cdf97.png";
  // Both programs must lie in the same directory. rfind picks the last occurrence, so a parent
  // directory of the same name is left alone; 18 is the length of "morvaxin-transform".
  const std::string factor = std::string(PROGRAM).replace(PROGRAM.rfind("morvaxin-transform"), 18, "morvaxin-factor");
  // This command goes through a shell, unlike those of run_program, so the paths are quoted in
  // case they contain blanks.
  const int status = std::system(("'" + factor + "' cdf97 --format svg -q -o '" + svg.string() + "'").c_str());
  ASSERT_EQ(WEXITSTATUS(status), 0);
  const std::string text = read_file(svg);
  EXPECT_NE(text.find("<svg"), std::string::npos);
  EXPECT_NE(text.find("predict"), std::string::npos);
  // The checks on the SVG text have already been made here, so a machine without the renderer
  // loses only the rendering step.
  if (std::system("command -v rsvg-convert >/dev/null 2>&1") != 0) GTEST_SKIP() << "rsvg-convert is not installed";
  ASSERT_EQ(std::system(("rsvg-convert '" + svg.string() + "' -o '" + png.string() + "'").c_str()), 0);
  // An exit status of 0 alone would not show that anything was written, so the size of the picture
  // is checked as well.
  EXPECT_GT(fs::file_size(png), 1000u);
}

}  // namespace

// ---------------------------------------------------------------- arrays: .npy and raw samples

namespace {

// A .npy file written by hand as NumPy writes one (version 1.0, the header
// padded to 64 bytes), independent of the program's writer.
std::string npy_file(const std::string &descr, const std::string &shape, const std::string &data) {
  // Ten bytes come before the dictionary: six of magic, two of version and two of length. The loop
  // pads until those, the dictionary and its final newline fill a multiple of 64, for example 10 +
  // 118 = 128.
  std::string dict = "{'descr': '" + descr + "', 'fortran_order': False, 'shape': " + shape + ", }";
  while ((10 + dict.size() + 1) % 64 != 0) dict += ' ';
  dict += '\n';
  // The length 8 is given because the version ends in a zero byte, which would otherwise end the
  // string early.
  std::string out = std::string("\x93NUMPY\x01\x00", 8);
  // The header length is stored low byte first, so 118 is written as 0x76 0x00. It counts the
  // padding and the newline, but not the ten bytes before the dictionary.
  out += static_cast<char>(dict.size() & 0xff);
  out += static_cast<char>(dict.size() >> 8);
  return out + dict + data;
}

// The header dictionary (with its note) and the data of a .npy file.
std::pair<std::string, std::string> npy_parts(const std::string &file) {
  // The casts to unsigned char matter for bytes of 0x80 and above, which a signed char would turn
  // into negative numbers and so spoil the length.
  const std::size_t len = static_cast<unsigned char>(file[8]) | static_cast<std::size_t>(static_cast<unsigned char>(file[9])) << 8;
  return {file.substr(10, len), file.substr(10 + len)};
}

// Copies the elements as they lie in memory, so the bytes are in the machine's own order. The
// tests label them "<", which holds on a little-endian machine. T must be a plain numeric type.
template <class T>
std::string bytes_of(const std::vector<T> &v) {
  return std::string(reinterpret_cast<const char *>(v.data()), v.size() * sizeof(T));
}

// The inverse of bytes_of. Copying with memcpy avoids reading the string's buffer through a
// pointer of another type, and bytes that do not fill a whole element are dropped.
template <class T>
std::vector<T> values_from(const std::string &bytes) {
  std::vector<T> v(bytes.size() / sizeof(T));
  std::memcpy(v.data(), bytes.data(), v.size() * sizeof(T));
  return v;
}

}  // namespace

TEST(TransformCli, NpyCoefficientsCarryTheirSchemeAndOptions) {
  std::mt19937_64 random(21);
  std::vector<std::uint8_t> pixels(40 * 36);
  for (auto &p : pixels) p = static_cast<std::uint8_t>(random() % 256);
  const fs::path in = dir() / "pixels.npy", c = dir() / "pixels-c.npy", back = dir() / "pixels-back.npy";
  write_file(in, npy_file("|u1", "(40, 36)", bytes_of(pixels)));
  const std::string s = schemes().string();
  Result r = run({"--scheme-file", s, "--forward", "--integer", "--levels", "2", "--boundary", "symmetric", "-i", in.string(),
                  "-o", c.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // The descriptor and the note are both in the header, so both are checked as text there, while
  // the coefficients follow as plain int16 data.
  const auto [header, data] = npy_parts(read_file(c));
  // 16-bit coefficients hold two levels of the 5/3 of 8-bit pixels; the note says what made them.
  EXPECT_NE(header.find("'descr': '<i2'"), std::string::npos) << header;
  EXPECT_NE(header.find("'shape': (40, 36)"), std::string::npos) << header;
  for (const char *part : {"# morvaxin {", "\"levels\": 2", "\"boundary\": \"symmetric\"", "\"integer\": true",
                           "\"shape\": [40, 36]", "\"dtype\": \"uint8\"", "\"taps\": [\"-1/2\", \"-1/2\"]"})
    EXPECT_NE(header.find(part), std::string::npos) << part << " in " << header;
  // The coefficients are the library's, as the text path gives them.
  write_file(dir() / "pixels.pgm", "P5\n36 40\n255\n" + bytes_of(pixels));
  r = run({"--scheme-file", s, "--forward", "--integer", "--levels", "2", "--boundary", "symmetric", "--image", "-i",
           (dir() / "pixels.pgm").string(), "--out-format", "text", "-o", "-"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream text(r.out);
  // Both outputs list the coefficients row by row, so they can be compared in step. The first
  // mismatch ends the test instead of reporting 1440 of them.
  for (const std::int16_t v : values_from<std::int16_t>(data)) {
    long want = 0;
    text >> want;
    ASSERT_EQ(v, want);
  }
  // The inverse needs nothing repeated and gives the pixels back as uint8.
  r = run({"--inverse", "-i", c.string(), "-o", back.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto [back_header, back_data] = npy_parts(read_file(back));
  // No output format was asked for, so uint8 has to come from the note, which recorded the type of
  // the original samples.
  EXPECT_NE(back_header.find("'descr': '|u1'"), std::string::npos) << back_header;
  EXPECT_EQ(back_data, bytes_of(pixels));
  // Options or a scheme that differ from the coefficients' are refused, and nothing is written.
  const fs::path none = dir() / "never.npy";
  expect_refusal(run({"--inverse", "--levels", "3", "-i", c.string(), "-o", none.string()}), 2, "made with 2");
  expect_refusal(run({"--inverse", "--boundary", "periodic", "-i", c.string(), "-o", none.string()}), 2, "made with symmetric");
  expect_refusal(run({"--scheme-file", s, "--scheme", "2", "--inverse", "-i", c.string(), "-o", none.string()}), 2,
                 "another scheme");
  EXPECT_FALSE(fs::exists(none));
  // The same scheme given again is accepted.
  r = run({"--scheme-file", s, "--inverse", "-i", c.string(), "-o", back.string()});
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(TransformCli, RawSamplesOfEveryTypeRoundTripThroughNpy) {
  struct Case {
    const char *dtype, *descr;
    bool integer;
  };
  const std::vector<Case> cases = {{"float32", "<f4", false}, {"float64", "<f8", false}, {"uint8", "|u1", true},
                                   {"int8", "|i1", true},     {"uint16", "<u2", true},   {"int16", "<i2", true},
                                   {"int32", "<i4", true},    {"int64", "<i8", true}};
  const std::string s = schemes().string();
  for (const Case &k : cases) {
    SCOPED_TRACE(k.dtype);
    std::mt19937_64 random(std::string(k.dtype).size());
    std::string raw;
    // The last character of the descriptor is the size of an element in bytes: "<f4" gives 4 and
    // "|u1" gives 1.
    const std::size_t size = std::string(k.descr).back() - '0';
    // Small values (the low byte), so that every coefficient type holds them.
    for (std::size_t i = 0; i < 24 * 20 * size; ++i) raw.push_back(static_cast<char>(i % size == 0 ? random() % 100 : 0));
    // 480 is 24 x 20. A constant such as 1.25 or -3.5 is exact in both floating types.
    if (!k.integer) {  // small floats: exponent bytes of zeros are denormals; give them values
      if (size == 4) raw = bytes_of(std::vector<float>(480, 1.25f));
      else raw = bytes_of(std::vector<double>(480, -3.5));
    }
    const fs::path in = dir() / (std::string("raw.") + k.dtype), c = dir() / (std::string("raw-") + k.dtype + ".npy"),
                   back = dir() / (std::string("back.") + k.dtype);
    write_file(in, raw);
    std::vector<std::string> args = {"--scheme-file", s, "--forward", "--dtype", k.dtype, "--shape", "24,20", "-i",
                                     in.string(), "-o", c.string()};
    // --integer is given to the forward run alone, as the inverse learns of it from the .npy file.
    if (k.integer) args.push_back("--integer");
    Result r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    r = run({"--inverse", "-i", c.string(), "--out-format", k.dtype, "-o", back.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // Integers must come back byte for byte. A floating round trip may differ in the last bits, so
    // only the amount of data is compared.
    if (k.integer) EXPECT_EQ(read_file(back), raw);
    else EXPECT_EQ(read_file(back).size(), raw.size());
  }
  // The file left by the loop holds 24 x 20 x 2 = 960 bytes, while 25 x 20 samples of uint16 would
  // need 1000.
  expect_refusal(run({"--scheme-file", s, "--forward", "--dtype", "uint16", "--shape", "25,20", "-i",
                      (dir() / "raw.uint16").string(), "-o", (dir() / "never.npy").string()}),
                 2, "are not 25 x 20");
  expect_refusal(run({"--scheme-file", s, "--forward", "--dtype", "uint16", "--shape", "25x20", "-i",
                      (dir() / "raw.uint16").string(), "-o", (dir() / "never.npy").string()}),
                 2, "--shape is ROWS,COLS");
}

TEST(TransformCli, RawCoefficientsGetADescriptionBesideThem) {
  std::vector<double> x(1000);
  std::mt19937_64 random(5);
  // Dividing by 7 gives values that most often have no exact binary form, so the round trip is
  // tested with real rounding and compared within 1e-9.
  for (double &v : x) v = static_cast<double>(random() % 1000) / 7;
  const fs::path in = dir() / "signal.f64", c = dir() / "signal-c.f64", back = dir() / "signal-back.f64";
  write_file(in, bytes_of(x));
  const std::string s = schemes().string();
  Result r = run({"--scheme-file", s, "--scheme", "2", "--forward", "--levels", "3", "--dtype", "float64", "-i", in.string(),
                  "-o", c.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // The description has the full name of the coefficient file plus ".json". The inverse finds it
  // by that name, so the two files must be kept together.
  const std::string sidecar = read_file(c.string() + ".json");
  EXPECT_NE(sidecar.find("\"levels\": 3"), std::string::npos) << sidecar;
  EXPECT_EQ(read_file(c).size(), x.size() * 8);
  r = run({"--inverse", "--dtype", "float64", "-i", c.string(), "-o", back.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<double> restored = values_from<double>(read_file(back));
  ASSERT_EQ(restored.size(), x.size());
  for (std::size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(restored[i], x[i], 1e-9) << i;
  // The description records three levels, so a different number is refused and not allowed to
  // override it.
  expect_refusal(run({"--inverse", "--levels", "1", "--dtype", "float64", "-i", c.string(), "-o", back.string()}), 2,
                 "made with 3");
  // Raw integer coefficients: the description says their type, so the inverse needs no option at all.
  std::vector<std::uint16_t> pixels(30 * 20);
  // Pixels over the whole 16-bit range give coefficients outside int16, so they are stored as
  // int32: 600 pixels take 1200 bytes and their coefficients 2400.
  for (auto &p : pixels) p = static_cast<std::uint16_t>(random() % 65536);
  const fs::path image = dir() / "image.u16", coefficients = dir() / "image-c.raw", image_back = dir() / "image-back.u16";
  write_file(image, bytes_of(pixels));
  r = run({"cdf53", "--forward", "--integer", "--levels", "2", "--dtype", "uint16", "--shape", "30,20", "-i", image.string(),
           "-o", coefficients.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(coefficients).size(), pixels.size() * 4);  // int32 coefficients
  EXPECT_NE(read_file(coefficients.string() + ".json").find("\"coefficient_dtype\": \"int32\""), std::string::npos);
  // The name image-c.raw says nothing about the type, so type, shape, scheme and levels all have
  // to come from the description.
  r = run({"--inverse", "-i", coefficients.string(), "-o", image_back.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(image_back), bytes_of(pixels));
}

// Files of 4 MiB and more: raw floating samples transformed forward into a
// file are read and written piece by piece (float64 and float32, raw and
// .npy coefficients), others read whole in one read; the same coefficients
// as the path of standard output, a big-endian .npy included, the inverse
// restores the samples, and a refusal leaves no output.
TEST(TransformCli, LargeFilesThroughMappingsGiveTheSameCoefficients) {
  const std::size_t n = 600'000;  // 4.8 MB of doubles
  std::vector<double> x(n);
  std::mt19937_64 random(9);
  // Multiples of 1/64 below 1563 need at most 17 significant bits, so they are exact as doubles
  // and also as the floats made from them further down.
  for (double &v : x) v = static_cast<double>(random() % 100000) / 64;
  std::string swapped = bytes_of(x);
  // Reverses the eight bytes of each sample, which turns little-endian doubles into the ">f8"
  // order declared in the header.
  for (std::size_t i = 0; i < n; ++i) std::reverse(swapped.begin() + 8 * i, swapped.begin() + 8 * i + 8);
  const fs::path raw = dir() / "large.f64", big = dir() / "large-be.npy", c_raw = dir() / "large-c.f64",
                 c_npy = dir() / "large-c.npy", back = dir() / "large-back.f64";
  write_file(raw, bytes_of(x));
  write_file(big, npy_file(">f8", "(600000,)", swapped));
  const std::string s = schemes().string();
  Result r = run({"--scheme-file", s, "--scheme", "2", "--forward", "--levels", "2", "--dtype", "float64", "-i", raw.string(),
                  "-o", c_raw.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  r = run({"--scheme-file", s, "--scheme", "2", "--forward", "--levels", "2", "-i", big.string(), "-o", c_npy.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string coefficients = read_file(c_raw);
  ASSERT_EQ(coefficients.size(), n * 8);
  // Compared inside EXPECT_TRUE, which reports just a boolean; EXPECT_EQ would print megabytes of
  // binary data on a mismatch.
  EXPECT_TRUE(npy_parts(read_file(c_npy)).second == coefficients);
  // The library's own coefficients of the samples, through a small file's path (standard output).
  r = run({"--scheme-file", s, "--scheme", "2", "--forward", "--levels", "2", "--dtype", "float64", "-i", raw.string(),
           "--out-format", "float64", "-o", "-"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out == coefficients);
  EXPECT_TRUE(read_file(big) == npy_file(">f8", "(600000,)", swapped));  // the input is untouched
  // Neither type nor scheme is given: the description written beside the raw coefficients supplies
  // them.
  r = run({"--inverse", "-i", c_raw.string(), "-o", back.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<double> restored = values_from<double>(read_file(back));
  ASSERT_EQ(restored.size(), n);
  for (std::size_t i = 0; i < n; ++i) ASSERT_NEAR(restored[i], x[i], 1e-9) << i;
  // Samples read piece by piece into .npy coefficients, and float32 samples.
  const fs::path c_named = dir() / "large-c2.npy", narrow = dir() / "large.f32", c_narrow = dir() / "large-c.f32";
  r = run({"--scheme-file", s, "--scheme", "2", "--forward", "--levels", "2", "--dtype", "float64", "-i", raw.string(),
           "-o", c_named.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(read_file(c_named) == read_file(c_npy));
  // Twice as many samples keep the float32 file at 4.8 MB, above the 4 MiB at which large files
  // are treated differently. The second half repeats the first with its sign changed.
  std::vector<float> xf(2 * n);
  for (std::size_t i = 0; i < xf.size(); ++i) xf[i] = static_cast<float>(x[i % n] * (i < n ? 1 : -1));
  write_file(narrow, bytes_of(xf));
  for (const char *levels : {"1", "3"}) {
    r = run({"cdf97", "--forward", "--levels", levels, "--dtype", "float32", "-i", narrow.string(), "-o", c_narrow.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const Result whole = run({"cdf97", "--forward", "--levels", levels, "--dtype", "float32", "-i", narrow.string(),
                              "--out-format", "float64", "-o", "-"});
    ASSERT_EQ(whole.status, 0) << whole.err;
    // The other run asks for float64, so equality also shows that float32 samples get float64
    // coefficients by default, in spite of the name of the output file.
    EXPECT_TRUE(read_file(c_narrow) == whole.out);
  }
  // A sample that is not a number: refused, as the whole signal's path refuses it, and no output.
  xf[777777] = std::numeric_limits<float>::quiet_NaN();
  write_file(narrow, bytes_of(xf));
  // The loop above left a result and its description under these names. They must go first, or the
  // checks that the failed run wrote nothing would find the old files.
  fs::remove(c_narrow);
  fs::remove(c_narrow.string() + ".json");
  r = run({"cdf97", "--forward", "--dtype", "float32", "-i", narrow.string(), "-o", c_narrow.string()});
  EXPECT_EQ(r.status, 4) << r.err;
  EXPECT_NE(r.err.find("sample 777778 of the input is nan"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(c_narrow));
  EXPECT_FALSE(fs::exists(c_narrow.string() + ".json"));
  // The directory is shared by the whole process, so these files of several megabytes are removed
  // as soon as the test is done with them.
  for (const fs::path &p : {raw, big, c_raw, c_npy, back, c_named, narrow}) fs::remove(p);
  fs::remove(c_raw.string() + ".json");
}
