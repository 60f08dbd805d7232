// morvaxin-factor given wrong, odd or hostile input, as a user gives it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

const std::string PROGRAM = MORVAXIN_FACTOR_BINARY;

// Reads a stored reference report, to be compared byte for byte.
std::string golden(const std::string &name) { return read_file(std::string(MORVAXIN_GOLDEN_DIR) + "/" + name); }

RunResult factor(const std::vector<std::string> &args) { return run_program(PROGRAM, args); }

// A file of these bytes; its path.
std::string file_of(const std::string &name, const std::string &bytes) {
  // The unnamed stream is destroyed at the end of its statement, so the bytes are flushed and the
  // file closed before a program is given the path. Binary mode keeps line ends as written, and a
  // std::string carries zero bytes through.
  const std::string path = temp_path(name);
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// The program with standard input read from a file.
RunResult factor_from_stdin(const std::vector<std::string> &args, const std::string &input) {
  const std::string in_path = file_of("stdin-input", input), out = temp_path("stdin.out"),
                    err = temp_path("stdin.err");
  // The child puts three files in place of its standard streams and becomes the program; the
  // parent waits, then reads the two output files. Using files rather than pipes means that
  // neither side can block on a full pipe, even with input of 16 MiB.
  const pid_t pid = fork();
  if (pid == 0) {
    const int i = open(in_path.c_str(), O_RDONLY), o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644),
              e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(i, 0);
    dup2(o, 1);
    dup2(e, 2);
    // execv wants a null-terminated array of non-const pointers. They point into PROGRAM and args,
    // which stay alive in the child until the exec replaces it.
    std::vector<char *> argv{const_cast<char *>(PROGRAM.c_str())};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(PROGRAM.c_str(), argv.data());
    // Reached only if execv fails. _exit skips the exit handlers and stdio buffers copied from the
    // test process, which would otherwise run or be written a second time.
    _exit(127);
  }
  int status = 0;
  // The output files are complete only once the child has ended, so the wait has to come before
  // the reads below.
  waitpid(pid, &status, 0);
  // A death by signal becomes 128 plus its number, as shells report it: signal 11 gives 139. A
  // crash therefore cannot be taken for one of the small exit statuses the tests expect.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), read_file(out), read_file(err)};
}

// Mixes the notations a pair file may use: a comment, an empty line, fractions and decimals, a
// list whose first power follows '@', and power:value terms in falling order. Here h covers the
// powers -2 to 2 and g the powers -2 to 0.
const std::string DD22_FILE = "# the built-in pair\nh: -1/8,1/4,3/4,1/4,-1/8@-2\n\ng: 0:0.25, -1:-0.5, -2:0.25\n";

// Every line end a text editor may write, and a byte-order mark: the report
// of the same pair each time.
TEST(InputCli, PairFilesWithAnyLineEnd) {
  // Both copies are derived from DD22_FILE, so only the line ends differ. The cr copy contains no
  // '\n' at all, so a reader that splits on '\n' alone would see one long line beginning with '#'.
  std::string crlf, cr;
  for (char c : DD22_FILE) {
    crlf += c == '\n' ? "\r\n" : std::string(1, c);
    cr += c == '\n' ? '\r' : c;
  }
  const struct {
    const char *name;
    std::string bytes;
  } files[] = {
      {"lf.txt", DD22_FILE},
      {"crlf.txt", crlf},
      {"cr.txt", cr},
      {"bom.txt", "\xEF\xBB\xBF" + DD22_FILE},
      {"bom-crlf.txt", "\xEF\xBB\xBF" + crlf},
      {"no-last-end.txt", cr.substr(0, cr.size() - 1)},
  };
  const RunResult plain = factor({"--file", file_of("plain.txt", DD22_FILE)});
  ASSERT_EQ(plain.status, 0) << plain.err;
  // Guards the baseline: the comparisons below would prove little if the plain run had printed an
  // empty or cut-off report.
  ASSERT_NE(plain.out.find("*** 20:\n"), std::string::npos) << plain.out;
  const std::string &dd22 = plain.out;
  for (const auto &f : files) {
    RunResult r = factor({"--file", file_of(f.name, f.bytes)});
    EXPECT_EQ(r.status, 0) << f.name << ": " << r.err;
    EXPECT_EQ(r.out, dd22) << f.name;
    // Neither a byte-order mark nor an unusual line end may cause even a warning.
    EXPECT_EQ(r.err, "") << f.name;
    // The same bytes again through "--file -", where the program reads descriptor 0 and has no
    // path to open.
    RunResult piped = factor_from_stdin({"--file", "-"}, f.bytes);
    EXPECT_EQ(piped.status, 0) << f.name << ": " << piped.err;
    EXPECT_EQ(piped.out, dd22) << f.name;
  }
}

TEST(InputCli, BlanksAroundTermsAreFine) {
  const RunResult plain = factor({"--h", "-2:-1/8,-1:0.25,0:0.75,1:1/4,2:-0.125", "--g", "0.25,-0.5,0.25@-2"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  // Ensures that the reference is a real report before the spaced spelling is compared with it.
  // Blanks may stand around ',', ':', '/' and '@'; blanks between the digits of a number are
  // refused, as the next test shows.
  ASSERT_NE(plain.out.find("*** 20:\n"), std::string::npos) << plain.out;
  RunResult r = factor({"--h", " -2 : -1 / 8 , -1:0.25 ,0 :0.75, 1: 1/4 ,2:-0.125 ", "--g", " 0.25 , -0.5 ,0.25 @ -2 "});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, plain.out);
  // The legacy arithmetic writes the report of the built-in pair.
  RunResult legacy = factor({"--h", " -2 : -1 / 8 , -1:0.25 ,0 :0.75, 1: 1/4 ,2:-0.125 ", "--g",
                             " 0.25 , -0.5 ,0.25 @ -2 ", "--numerics", "legacy"});
  EXPECT_EQ(legacy.status, 0) << legacy.err;
  // The reference is the stored file and not plain.out, because that report was made without
  // --numerics legacy.
  EXPECT_EQ(legacy.out, golden("dd22.txt"));
}

// Each wrong input: exit status 2, nothing on standard output, and the
// message on standard error.
TEST(InputCli, RefusedInputSaysWhatIsWrong) {
  const std::string nul = file_of("nul.txt", std::string("h: 1,1\ng: 1,\0-1\n", 17));
  // The literal is split before the 1 because \0 followed by 1 would be read as the single octal
  // escape \01. The 12 bytes are the mark FF FE and five two-byte characters, low byte first.
  const std::string utf16 = file_of("utf16.txt", std::string("\xFF\xFEh\0:\0 \0""1\0\n\0", 12));
  const std::string blanks = file_of("blanks.txt", "h: 1, 1\ng: 1 0, -1\n");
  // An empty name yields the temporary directory itself, used below as a --file argument that
  // exists but is no regular file.
  const std::string dir = temp_path("");
  // One term plus 20001 zeros makes 20002, one more than is accepted. Starting at power -10000,
  // the last term would fall on 10001, just outside the range.
  std::string taps = "1";
  for (int k = 0; k < 20001; ++k) taps += ",0";
  const struct {
    std::vector<std::string> args;
    // The whole of standard error, final newline included, so an additional line fails the case
    // too. The /dev/zero case never reaches a line end or an end of file; only the limit on line
    // length lets that run finish.
    std::string message;
  } cases[] = {
      {{"--h", "1 2 3", "--g", "1"},
       "morvaxin-factor: --h: term 1 \"1 2 3\": \"1 2 3\" has blanks inside a number: remove them, or put a ',' "
       "between terms\n"},
      {{"--h", "1,1", "--g", "1 . 5"},
       "morvaxin-factor: --g: term 1 \"1 . 5\": \"1 . 5\" has blanks inside a number: remove them, or put a ',' "
       "between terms\n"},
      {{"--file", blanks},
       "morvaxin-factor: " + blanks + ":2: g: term 1 \"1 0\": \"1 0\" has blanks inside a number: remove them, or "
       "put a ',' between terms\n"},
      {{"--file", nul},
       "morvaxin-factor: " + nul + ":2: a control character (byte 0x00) at column 6; only printable text and blanks "
       "are read\n"},
      {{"--h", "1,\x1b", "--g", "1"},
       "morvaxin-factor: --h: a control character (byte 0x1b) at column 3; only printable text and blanks are read\n"},
      {{"--h", "1e309,1", "--g", "1"},
       "morvaxin-factor: --h: term 1 \"1e309\": \"1e309\" is out of range: too large for a double (it overflows; the "
       "largest is about 1.8e308)\n"},
      {{"--h", "1,1", "--g", "1,1e-400"},
       "morvaxin-factor: --g: term 2 \"1e-400\": \"1e-400\" is out of range: too small for a double, it would read as "
       "0 although its digits are not zero (almost surely a mistake; write 0 for a zero coefficient)\n"},
      {{"--h", "1/2/3", "--g", "1"},
       "morvaxin-factor: --h: term 1 \"1/2/3\": the fraction \"1/2/3\" has more than one '/'; a fraction is p/q\n"},
      {{"--h", "/2", "--g", "1"},
       "morvaxin-factor: --h: term 1 \"/2\": the fraction \"/2\" has no numerator before its '/'\n"},
      {{"--h", "2/", "--g", "1"},
       "morvaxin-factor: --h: term 1 \"2/\": the fraction \"2/\" has no denominator after its '/'\n"},
      {{"--h", "1e300/1e-300", "--g", "1"},
       "morvaxin-factor: --h: term 1 \"1e300/1e-300\": the fraction \"1e300/1e-300\" is not finite in doubles: p/q "
       "overflows (the largest double is about 1.8e308)\n"},
      {{"--h", taps + "@-10000", "--g", "1"},
       "morvaxin-factor: --h: the list has 20002 terms; at most 20001 are read, one for each power -10000..10000\n"},
      {{"--file", "/dev/zero"},
       "morvaxin-factor: /dev/zero:1: the line is longer than 1048576 bytes (1 MiB), the most a line of a pair file "
       "may have; is this a pair file?\n"},
      {{"--file", utf16},
       "morvaxin-factor: " + utf16 + ": is UTF-16 text (it starts with a UTF-16 byte-order mark); save it as UTF-8 "
       "or plain ASCII\n"},
      {{"--file", dir}, "morvaxin-factor: " + dir + ": is a directory, not a pair file\n"},
      {{"--file", "/nonexistent/pair.txt"},
       "morvaxin-factor: /nonexistent/pair.txt: cannot be opened: No such file or directory\n"},
      {{"db44"}, "morvaxin-factor: no pair is named \"db44\": did you mean db4 or db14? (morvaxin-factor --list shows "
                 "the names)\n"},
      {{"cdf79"}, "morvaxin-factor: no pair is named \"cdf79\": did you mean cdf97? (morvaxin-factor --list shows the "
                  "names)\n"},
      {{"bior22"}, "morvaxin-factor: no pair is named \"bior22\": did you mean bior2.2? (morvaxin-factor --list shows "
                   "the names)\n"},
      {{"nosuch"}, "morvaxin-factor: no pair is named \"nosuch\" (morvaxin-factor --list shows the names)\n"},
  };
  // EXPECT rather than ASSERT, so one wrong message does not hide the cases after it. The expected
  // message labels a wrong status, since the cases have no names.
  for (const auto &c : cases) {
    RunResult r = factor(c.args);
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(r.out, "");
  }
}

// A file past the cap is refused once the cap is read, from a file or a pipe.
TEST(InputCli, FileLargerThanTheCapIsRefused) {
  // Begins with a valid pair and grows by comment lines only, so size is the sole ground for
  // refusal. Each added line has 1003 bytes, far below the 1 MiB line limit, which would otherwise
  // be reported instead.
  std::string big = DD22_FILE;
  const std::string comment = "# " + std::string(1000, '-') + "\n";
  while (big.size() <= (std::size_t{16} << 20)) big += comment;
  // The loop stops at the first length above 16 << 20 = 16777216 bytes, so the file exceeds the
  // cap by at most one comment line.
  const std::string path = file_of("big.txt", big);
  RunResult r = factor({"--file", path});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "morvaxin-factor: " + path + ": is larger than 16777216 bytes (16 MiB), the most a pair file may "
                   "have; is this a pair file?\n");
  // The limit has to hold while reading, and the message names standard input where the first run
  // names the path.
  RunResult piped = factor_from_stdin({"--file", "-"}, big);
  EXPECT_EQ(piped.status, 2);
  EXPECT_EQ(piped.err, "morvaxin-factor: standard input: is larger than 16777216 bytes (16 MiB), the most a pair file "
                       "may have; is this a pair file?\n");
}

// db4 as PyWavelets holds it, copied with 17 digits: perfect-reconstruction
// only within its doubles (the determinant off a single term by 3.4e-18).
const std::string DB4_TYPED =
    "h: -1.0597401785069032e-02,3.2883011666885197e-02,3.0841381835560764e-02,-1.8703481171909309e-01,"
    "-2.7983769416859854e-02,6.3088076792985892e-01,7.1484657055291567e-01,2.3037781330889651e-01@-4\n"
    "g: 2.3037781330889651e-01,-7.1484657055291567e-01,6.3088076792985892e-01,2.7983769416859854e-02,"
    "-1.8703481171909309e-01,-3.0841381835560764e-02,3.2883011666885197e-02,1.0597401785069032e-02@-4\n";

// bior4.4 as PyWavelets holds it: its determinant off a single term by
// 2.3e-13, beyond what the doubles' rounding explains.
const std::string BIOR44_TYPED =
    "h: 3.7828455507264040e-02,-2.3849465019556843e-02,-1.1062440441843718e-01,3.7740285561283066e-01,"
    "8.5269867900889385e-01,3.7740285561283066e-01,-1.1062440441843718e-01,-2.3849465019556843e-02,"
    "3.7828455507264040e-02@-4\n"
    "g: -6.4538882628697058e-02,4.0689417609164058e-02,4.1809227322161724e-01,-7.8848561640558290e-01,"
    "4.1809227322161724e-01,4.0689417609164058e-02,-6.4538882628697058e-02@-4\n";

// Counts overlapping matches too, since each search resumes one character after the last hit: "aa"
// occurs twice in "aaa".
std::size_t occurrences(const std::string &text, const std::string &part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A typed pair that is perfect-reconstruction only within its digits is
// repaired and factored as db4 is; every format says so, and standard error
// once, with the named pair it stands for.
TEST(InputCli, RepairedPairIsSaidInEveryFormat) {
  const std::string file = file_of("db4.txt", DB4_TYPED);
  // Both figures for the change describe the same tap: 2.4e-18 is absolute, and dividing by the
  // largest tap, about 0.715, gives 3.3e-18, each rounded to two digits after the division.
  const std::string said = "morvaxin-factor: the typed pair is not exactly perfect-reconstruction (its determinant is "
                           "off a single term by 3.4e-18 of its largest coefficient): factoring the nearest pair that "
                           "is, largest change of a tap 2.4e-18 (3.3e-18 of the largest tap), structure kept: "
                           "orthogonal (--no-repair refuses instead).\n";
  // The difference is 0 because 17 significant digits are enough to give back the same double, so
  // the typed taps match those of db4 exactly when compared as doubles.
  const std::string known = "morvaxin-factor: this is db4 (largest difference 0 of a tap); the name db4 uses its "
                            "60-digit taps.\n";
  // The first element spells out its type because a nested braced list gives the compiler nothing
  // to deduce from; the others then convert to it.
  for (const std::vector<std::string> &format :
       {std::vector<std::string>{"--format", "text"}, {"--format", "summary"}, {"--format", "scheme", "--best", "3"}}) {
    std::vector<std::string> args = {"--file", file, "--threads", "2", "-q"};
    args.insert(args.end(), format.begin(), format.end());
    const RunResult r = factor(args);
    SCOPED_TRACE(format[1]);
    EXPECT_EQ(r.status, 0) << r.err;
    // Equality, not a search: -q must leave these two messages in place, and each may appear just
    // once.
    EXPECT_EQ(r.err, said + known);
    // The leading newline ties the match to the start of a line, and the count of one rules out a
    // notice repeated for each factorization or scheme.
    EXPECT_EQ(occurrences(r.out, "\n*** repaired: the typed pair is not exactly perfect-reconstruction (its "
                                 "determinant is off a single term by 3.4e-18 of its largest coefficient); h and g "
                                 "above are the nearest pair that is, held to 60 digits (structure kept: "
                                 "orthogonal)\n*** repair: largest change of a tap 2.4e-18, 3.3e-18 of the largest "
                                 "tap; "),
              1u);
    // The typed taps are echoed with the digits as entered, now with explicit powers: "@-4" puts
    // the first tap at -4 and the second at -3.
    EXPECT_EQ(occurrences(r.out, "\n*** typed h: -4:-1.0597401785069032e-02,-3:3.2883011666885197e-02,"), 1u);
    EXPECT_EQ(occurrences(r.out, "\n*** typed g: -4:2.3037781330889651e-01,"), 1u);
  }
  EXPECT_NE(factor({"--file", file, "--format", "summary"}).out.find("\n*** factorizations: 297\n"),
            std::string::npos);

  const RunResult json = factor({"--file", file, "--format", "json", "--threads", "2"});
  ASSERT_EQ(json.status, 0) << json.err;
  const nlohmann::json doc = nlohmann::json::parse(json.out);
  // The same 297 as in the summary above, so both formats must agree on how many factorizations
  // there are.
  EXPECT_EQ(doc["factorizations"].size(), 297u);
  const nlohmann::json &repair = doc["repair"];
  EXPECT_EQ(repair["structure"], "orthogonal");
  EXPECT_EQ(repair["power"], 0);
  // The messages round the defect to two digits; half a unit of the last digit, 0.05e-18, accepts
  // just the values that print as 3.4e-18.
  EXPECT_NEAR(repair["defect"].get<double>(), 3.4e-18, 0.05e-18);
  EXPECT_GT(repair["bound"].get<double>(), 0);
  // Typed taps are pairs of a power and a string. A JSON number would be read back as a double and
  // lose the spelling.
  EXPECT_EQ(repair["typed_h"][0], nlohmann::json::parse("[-4, \"-1.0597401785069032e-02\"]"));
  ASSERT_EQ(repair["h"].size(), 8u);
  for (const auto &tap : repair["h"]) {
    // The repaired taps are strings as well, because a double holds only about 17 significant
    // digits.
    const std::string digits = tap[1].get<std::string>();
    EXPECT_GE(digits.size(), 60u) << digits;  // 60 significant digits and the exponent
  }

  // JSON lines: the repair first, on a line of its own, for factorizations
  // and schemes alike.
  for (const std::vector<std::string> &format :
       {std::vector<std::string>{"--format", "jsonl"}, {"--format", "jsonl", "--schemes"}}) {
    std::vector<std::string> args = {"--file", file, "--threads", "2", "-q"};
    args.insert(args.end(), format.begin(), format.end());
    const RunResult r = factor(args);
    ASSERT_EQ(r.status, 0) << r.err;
    // The first line must be the repair and the second already a record. The two runs are told
    // apart by argument count: two arguments list factorizations, which carry "number"; with
    // --schemes the records carry "scheme".
    std::istringstream lines(r.out);
    std::string first, second;
    std::getline(lines, first);
    std::getline(lines, second);
    EXPECT_EQ(nlohmann::json::parse(first)["repair"]["structure"], "orthogonal");
    EXPECT_TRUE(nlohmann::json::parse(second).contains(format.size() == 2 ? "number" : "scheme")) << second;
    EXPECT_EQ(occurrences(r.out, "\"repair\""), 1u);
  }
  const RunResult svg = factor({"--file", file, "--format", "svg", "-q"});
  ASSERT_EQ(svg.status, 0) << svg.err;
  // A drawing has no report lines to hold the notice, so the test looks for it in the picture's
  // own text.
  EXPECT_NE(svg.out.find("the repaired pair: scheme 1"), std::string::npos);
}

// --no-repair refuses as before, naming the defect and the option; a
// tolerance below the defect refuses with both; options that cannot apply
// together are refused.
TEST(InputCli, RepairIsRefusedOnRequestAndBeyondTheTolerance) {
  const std::string file = file_of("bior44.txt", BIOR44_TYPED);
  const RunResult refused = factor({"--file", file, "--no-repair"});
  // Status 4 means that the pair was read but not factored; malformed input and bad options give
  // 2. The defect of 2.3e-13 is far below the 1e-06 named in the message, so --no-repair alone
  // causes this refusal.
  EXPECT_EQ(refused.status, 4);
  EXPECT_EQ(refused.out, "");
  EXPECT_NE(refused.err.find("morvaxin-factor: its determinant is off a single term by 2.3e-13 of its largest "
                             "coefficient, within the repair tolerance 1e-06: without --no-repair the nearest "
                             "exactly perfect-reconstruction pair would be factored.\n"),
            std::string::npos)
      << refused.err;
  // A refusal still points to the named pair that the typed taps resemble.
  EXPECT_NE(refused.err.find("this is bior4.4 (largest difference 6e-13 of a tap)"), std::string::npos)
      << refused.err;

  // Now the tolerance decides: 2.3e-13 is above 1e-14, so the defect itself is too large and no
  // repair is tried.
  const RunResult strict = factor({"--file", file, "--repair-tol", "1e-14"});
  EXPECT_EQ(strict.status, 4);
  EXPECT_EQ(strict.out, "");
  EXPECT_NE(strict.err.find("off a single term by 2.3e-13 of its largest coefficient, more than the repair "
                            "tolerance 1e-14 (--repair-tol), so it was not repaired"),
            std::string::npos)
      << strict.err;
  // Within the tolerance, but the repair would change a tap by 3.8e-13.
  const RunResult change = factor({"--file", file, "--repair-tol", "3e-13"});
  // The tolerance is applied twice, to the defect and then to the change of a tap. With 3e-13 the
  // defect of 2.3e-13 passes and the change of 3.8e-13 does not, so only the second check can
  // refuse here.
  EXPECT_EQ(change.status, 4);
  EXPECT_NE(change.err.find("cannot be repaired: the determinant of the polyphase matrix is off a single term by "
                            "2.3e-13 of its largest coefficient; its repair changes a tap by 3.8e-13 of the largest "
                            "tap, more than the repair tolerance 3e-13 (--repair-tol)."),
            std::string::npos)
      << change.err;

  // Each set holds options that exclude one another. A tolerance of 1e-3 alone would admit this
  // pair, and --no-repair alone ends with status 4, so status 2 shows that the combination was
  // refused.
  for (const std::vector<std::string> &extra :
       {std::vector<std::string>{"--repair-tol", "1e-3", "--no-repair"}, {"--repair-tol", "1e-3", "--input-tol", "1e-15"},
        {"--repair-tol", "1e-3", "--numerics", "exact"}, {"--no-repair", "--literal"}}) {
    std::vector<std::string> args = {"--file", file};
    args.insert(args.end(), extra.begin(), extra.end());
    const RunResult r = factor(args);
    EXPECT_EQ(r.status, 2) << extra[0] << " " << extra[2];
    EXPECT_NE(r.err.find(extra[extra.size() == 2 ? 0 : 2] == "--literal" ? "--literal" : "--"), std::string::npos);
  }
}

}  // namespace
