// The input side of the library: term lists, pair files, near names.
#include <gtest/gtest.h>

#include <sstream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "morvaxin/catalogue.hpp"
#include "morvaxin/factorize.hpp"
#include "morvaxin/names.hpp"
#include "morvaxin/pair.hpp"
#include "morvaxin/reconstruction.hpp"

namespace {

using morvaxin::InputError;
using morvaxin::Term;

using Expected = std::vector<std::pair<int, std::string>>;

// Keeps the power and the text as written, not a value, so the tests notice when "1/2" is stored
// as "0.5".
Expected terms_of(const std::vector<Term> &terms) {
  Expected out;
  for (const Term &t : terms) out.emplace_back(t.power, t.text);
  return out;
}

// The message parse_terms refuses the text with, or "accepted".
std::string refusal(const std::string &text, const std::string &what = "--h") {
  // Only InputError counts as a refusal; an exception of another type escapes and fails the test.
  // A list let through by mistake shows up as "accepted" in place of the expected message.
  try {
    morvaxin::parse_terms(text, what);
  } catch (const InputError &e) {
    return e.what();
  }
  return "accepted";
}

// The same for a whole pair file held in memory; name is what the messages put in front of the
// line number. The text is a std::string so that it can carry zero bytes.
std::string read_refusal(const std::string &file, const std::string &name = "pair.txt") {
  std::istringstream in(file);
  try {
    morvaxin::read_pair(in, name);
  } catch (const InputError &e) {
    return e.what();
  }
  return "accepted";
}

// The number after '@' is the power of the first term, and the others count up from it:
// "-0.125,0.25,0.75@-2" gives -2, -1 and 0. Without it the list starts at 0. In the
// power:coefficient form the terms may come in any order and are returned sorted by power, as the
// case with 1, -1 and 0 shows.
TEST(ParseTerms, AcceptedListsAndTheTextsKept) {
  const struct {
    std::string text;
    Expected terms;
  } cases[] = {
      {"1,2,3", {{0, "1"}, {1, "2"}, {2, "3"}}},
      {"-0.125,0.25,0.75@-2", {{-2, "-0.125"}, {-1, "0.25"}, {0, "0.75"}}},
      {"  1 ,\t2 , 3  @  -1 ", {{-1, "1"}, {0, "2"}, {1, "3"}}},
      {" 1 : 0.5 , -1 :0.25,0: -1 ", {{-1, "0.25"}, {0, "-1"}, {1, "0.5"}}},
      // Blanks around a fraction's '/' are fine; the fraction is kept without them.
      {"1 / 2, -3/ 8", {{0, "1/2"}, {1, "-3/8"}}},
      {"2: -1 / 4", {{2, "-1/4"}}},
      {"+3:1e-3", {{3, "1e-3"}}},
      {"1.7976931348623157e308,2.2250738585072014e-308", {{0, "1.7976931348623157e308"}, {1, "2.2250738585072014e-308"}}},
      // Zero stays zero whatever its exponent.
      {"0,0e99999999999999999999,0.000e-5000,0x0p99999", {{0, "0"}, {1, "0e99999999999999999999"}, {2, "0.000e-5000"}, {3, "0x0p99999"}}},
      {"0x1.8p1,.5,5.", {{0, "0x1.8p1"}, {1, ".5"}, {2, "5."}}},
      {"1\n,\r2\v,\f3", {{0, "1"}, {1, "2"}, {2, "3"}}},
  };
  for (const auto &c : cases) {
    // Names the list in a failure, since the compared terms alone don't show what was parsed.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(terms_of(morvaxin::parse_terms(c.text, "--h")), c.terms);
  }
}

// Each refused list with the whole message it gets.
TEST(ParseTerms, RefusedListsSayWhatIsWrong) {
  // A message narrows down from the option to the term, counted from 1, and then to the piece at
  // fault: "1/2 5" is quoted whole as term 1, but only its denominator "2 5" is blamed for the
  // blank. Cases with a zero byte pass a length, because a plain literal would end at that byte.
  // Among the fractions, 1e-300/1e300 is about 1e-600 and becomes 0, while 1e-300/1e10 is about
  // 1e-310, not 0 but below the smallest normal double, so the two get different messages.
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      // Blanks inside a number.
      {"1 2 3", "--h: term 1 \"1 2 3\": \"1 2 3\" has blanks inside a number: remove them, or put a ',' between terms"},
      {"0.5, 1 . 5", "--h: term 2 \"1 . 5\": \"1 . 5\" has blanks inside a number: remove them, or put a ',' between terms"},
      {"- 1", "--h: term 1 \"- 1\": \"- 1\" has blanks inside a number: remove them, or put a ',' between terms"},
      {"0:1 e5", "--h: term 1 \"0:1 e5\": \"1 e5\" has blanks inside a number: remove them, or put a ',' between terms"},
      {"1 0:1", "--h: term 1 \"1 0:1\": the power \"1 0\" has blanks inside it: remove them"},
      {"1/2 5", "--h: term 1 \"1/2 5\": \"2 5\" has blanks inside a number: remove them, or put a ',' between terms"},
      {"1,2@3 4", "--h: after '@': the power \"3 4\" has blanks inside it: remove them"},
      // Control characters, wherever they are.
      {std::string("1,2\0,3", 6), "--h: a control character (byte 0x00) at column 4; only printable text and blanks are read"},
      {std::string("\0", 1), "--h: a control character (byte 0x00) at column 1; only printable text and blanks are read"},
      {"0:1\x1b[0m", "--h: a control character (byte 0x1b) at column 4; only printable text and blanks are read"},
      {"1,2\x7f", "--h: a control character (byte 0x7f) at column 4; only printable text and blanks are read"},
      // Out of a double's range.
      {"1e309", "--h: term 1 \"1e309\": \"1e309\" is out of range: too large for a double (it overflows; the largest is about 1.8e308)"},
      {"1,-1e309", "--h: term 2 \"-1e309\": \"-1e309\" is out of range: too large for a double (it overflows; the largest is about 1.8e308)"},
      {"1e-400", "--h: term 1 \"1e-400\": \"1e-400\" is out of range: too small for a double, it would read as 0 although "
                 "its digits are not zero (almost surely a mistake; write 0 for a zero coefficient)"},
      {"0x1p-1100", "--h: term 1 \"0x1p-1100\": \"0x1p-1100\" is out of range: too small for a double, it would read as 0 "
                    "although its digits are not zero (almost surely a mistake; write 0 for a zero coefficient)"},
      {"1e-310", "--h: term 1 \"1e-310\": \"1e-310\" is out of range: too small for a double at full precision (the "
                 "smallest normal double is about 2.2e-308)"},
      // NaN and infinities, as before.
      {"nan", "--h: term 1 \"nan\": the coefficient must be a finite number"},
      {"1,-inf", "--h: term 2 \"-inf\": the coefficient must be a finite number"},
      {"infinity/2", "--h: term 1 \"infinity/2\": the coefficient must be a finite number"},
      // Fractions.
      {"1/2/3", "--h: term 1 \"1/2/3\": the fraction \"1/2/3\" has more than one '/'; a fraction is p/q"},
      {"/2", "--h: term 1 \"/2\": the fraction \"/2\" has no numerator before its '/'"},
      {"2/", "--h: term 1 \"2/\": the fraction \"2/\" has no denominator after its '/'"},
      {"0: 2 / ", "--h: term 1 \"0: 2 /\": the fraction \"2 /\" has no denominator after its '/'"},
      {"1/0", "--h: term 1 \"1/0\": the fraction \"1/0\" divides by zero"},
      {"1e300/1e-300", "--h: term 1 \"1e300/1e-300\": the fraction \"1e300/1e-300\" is not finite in doubles: p/q "
                       "overflows (the largest double is about 1.8e308)"},
      {"1e-300/1e300", "--h: term 1 \"1e-300/1e300\": the fraction \"1e-300/1e300\" is out of range: p/q underflows a "
                       "double to 0 although p is not zero (almost surely a mistake)"},
      {"1e-300/1e10", "--h: term 1 \"1e-300/1e10\": the fraction \"1e-300/1e10\" is out of range: p/q is too small for "
                      "a double at full precision (the smallest normal double is about 2.2e-308)"},
      {"1e400/2", "--h: term 1 \"1e400/2\": in the fraction \"1e400/2\": \"1e400\" is out of range: too large for a "
                  "double (it overflows; the largest is about 1.8e308)"},
      {"1/x", "--h: term 1 \"1/x\": \"1/x\" is not a number or a fraction p/q"},
      // Messages that were right before stay as they were.
      {"", "--h: the list of terms is empty"},
      {" \t ", "--h: the list of terms is empty"},
      {"1,2,x", "--h: term 3 \"x\": \"x\" is not a number"},
      {"1,,2", "--h: term 2 \"\": \"\" is not a number"},
      {"0:1,0:2", "--h: term 2 \"0:2\": the power 0 is given twice"},
      {"0:1,2", "--h: term 2 \"2\": expected power:coefficient"},
      {"10001:1", "--h: term 1 \"10001:1\": the power 10001 is outside -10000..10000"},
      {"a:1", "--h: term 1 \"a:1\": \"a\" is not a whole number"},
      {":1", "--h: term 1 \":1\": the power is missing"},
      {"1,2@", "--h: after '@': the power is missing"},
      {"1,2@10000", "--h: term 2 \"2\": its power 10001 is outside -10000..10000"},
      {"1@99999999999999999999", "--h: after '@': the power 99999999999999999999 is outside -10000..10000"},
  };
  // refusal() passes "--h" by default, which is the prefix of the messages above.
  for (const auto &c : cases) EXPECT_EQ(refusal(c.text), c.message);
}

TEST(ParseTerms, CapsOnTermsAndLength) {
  std::string taps = "1";
  // Starts at 1 because taps already holds one term. The full list has 20001 terms, which fit only
  // when the first power is -10000 and the last 10000.
  for (std::size_t k = 1; k < morvaxin::MAX_TERMS; ++k) taps += ",0";
  EXPECT_EQ(morvaxin::parse_terms(taps + "@-10000", "--h").size(), morvaxin::MAX_TERMS);
  // One term more would also reach the power 10001, yet the count is what gets reported.
  EXPECT_EQ(refusal(taps + ",0@-10000"), "--h: the list has 20002 terms; at most 20001 are read, one for each power "
                                         "-10000..10000");
  // A long list is refused as a whole, before any term is read.
  EXPECT_EQ(refusal(std::string(100000, ',')), "--h: the list has 100001 terms; at most 20001 are read, one for each "
                                               "power -10000..10000");
  // Blanks count toward the length: 1048575 of them and the "1" make exactly 1048576 bytes and
  // pass, and one trailing blank that adds no term is enough for a refusal.
  const std::string longest = std::string(morvaxin::MAX_LINE_BYTES - 1, ' ') + "1";
  EXPECT_EQ(morvaxin::parse_terms(longest, "--h").size(), 1u);
  EXPECT_EQ(refusal(longest + " "), "--h: the list of terms is 1048577 bytes long; at most 1048576 (1 MiB) are read");
}

// What each arithmetic reads from a zero with an exponent too large for any
// integer: the exact reader once multiplied by 10 to that power.
TEST(ParseTerms, ZeroWithAHugeExponentIsZeroInEveryArithmetic) {
  // With the zeros gone, h is 1, 1 and g is 1, -1 at powers 1 and 2. The determinant is then a
  // single term of size 1 * 1 + 1 * 1 = 2, so reconstruction is perfect as long as the first
  // coefficients really are read as 0.
  morvaxin::Pair pair{morvaxin::parse_terms("0e99999999999999999999,1,1", "--h"),
                      morvaxin::parse_terms("0e-99999999999999999999,1,-1", "--g"), morvaxin::Origin::typed};
  for (const morvaxin::Numerics n :
       {morvaxin::Numerics::exact, morvaxin::Numerics::certified, morvaxin::Numerics::legacy}) {
    morvaxin::Options options;
    options.numerics = n;
    const morvaxin::PrCheck c = morvaxin::check_perfect_reconstruction(pair, options);
    EXPECT_TRUE(c.perfect) << morvaxin::numerics_name(n) << " " << c.determinant;
  }
  // With default options the pair must still resolve to exact arithmetic; the odd spelling of zero
  // is no reason to leave it.
  EXPECT_EQ(morvaxin::resolve_numerics(pair, {}), morvaxin::Numerics::exact);
}

// The largest double has no next one above: its uncertainty as typed was
// infinite, and certified arithmetic could decide nothing about it.
TEST(ParseTerms, LargestDoubleIsReadInEveryArithmetic) {
  // The determinant is, up to sign, the largest double plus 1, a single nonzero term, so the right
  // answer is known beforehand.
  morvaxin::Pair pair{morvaxin::parse_terms("1.7976931348623157e308,1", "--h"), morvaxin::parse_terms("1,-1", "--g"),
                      morvaxin::Origin::typed};
  for (const morvaxin::Numerics n :
       {morvaxin::Numerics::exact, morvaxin::Numerics::certified, morvaxin::Numerics::legacy}) {
    morvaxin::Options options;
    options.numerics = n;
    const morvaxin::PrCheck c = morvaxin::check_perfect_reconstruction(pair, options);
    // Asks for decided as well as perfect, because an arithmetic that can't settle the question
    // reports that separately.
    EXPECT_TRUE(c.decided && c.perfect) << morvaxin::numerics_name(n) << " " << c.determinant;
  }
}

TEST(ReadPair, EveryLineEndAndAByteOrderMark) {
  // "@-1" moves h to the powers -1 and 0, and g without it starts at 0. The seven spellings below
  // must give these same terms.
  const Expected h = {{-1, "1"}, {0, "1/2"}}, g = {{0, "1"}, {1, "-1"}};
  // Covers LF, CRLF and a lone CR, also mixed within one file, a last line with no end, a UTF-8
  // byte order mark with and without a line end right after it, comments after '#', and blanks or
  // tabs around names, colons and fractions.
  const std::string files[] = {
      "h: 1,1/2@-1\ng: 1,-1\n",
      "h: 1,1/2@-1\r\ng: 1,-1\r\n",
      "h: 1,1/2@-1\rg: 1,-1\r",
      "# comment\r\rh: 1,1/2@-1 # the low-pass\r\n\ng: 1,-1",
      "\xEF\xBB\xBFh: 1,1/2@-1\ng: 1,-1\n",
      "\xEF\xBB\xBF\r\nh: 1,1/2@-1\r\ng: 1,-1",
      " h : 1 , 1 / 2 @ -1 \n\tg\t:\t1,-1\t\n",
  };
  for (const std::string &file : files) {
    SCOPED_TRACE(file);
    std::istringstream in(file);
    const morvaxin::Pair pair = morvaxin::read_pair(in, "pair.txt");
    EXPECT_EQ(terms_of(pair.h), h);
    EXPECT_EQ(terms_of(pair.g), g);
  }
}

TEST(ReadPair, LineNumbersCountEveryLineEnd) {
  EXPECT_EQ(read_refusal("# a\r# b\r\n# c\nx: 1\n"), "pair.txt:4: expected \"h: TERMS\" or \"g: TERMS\"");
  EXPECT_EQ(read_refusal("h: 1\r\r\rh: 2\r"), "pair.txt:4: h is given twice");
  EXPECT_EQ(read_refusal("h: 1\rg: 1, 2 3\r"), "pair.txt:2: g: term 2 \"2 3\": \"2 3\" has blanks inside a number: "
                                               "remove them, or put a ',' between terms");
}

TEST(ReadPair, RefusedFilesSayWhatIsWrong) {
  // A control character is refused even inside a comment, as the zero byte at column 10 shows.
  // UTF-16 text is full of zero bytes too, so its byte order mark has to be recognised first for
  // the more helpful message to appear; that message concerns the whole file and has no line
  // number. Errors in a list carry file, line and filter name ahead of the wording that
  // parse_terms uses.
  const struct {
    std::string file;
    std::string message;
  } cases[] = {
      {std::string("h: 1,1\ng: 1,\0-1\n", 17), "pair.txt:2: a control character (byte 0x00) at column 6; only printable "
                                                "text and blanks are read"},
      {std::string("h: 1,1 # \0\n", 11), "pair.txt:1: a control character (byte 0x00) at column 10; only printable "
                                         "text and blanks are read"},
      {"\x1b[1mh: 1\n", "pair.txt:1: a control character (byte 0x1b) at column 1; only printable text and blanks are "
                        "read"},
      {std::string("\xFF\xFEh\0:\0", 6), "pair.txt: is UTF-16 text (it starts with a UTF-16 byte-order mark); save it as "
                                         "UTF-8 or plain ASCII"},
      {std::string("\xFE\xFF\0h\0:", 6), "pair.txt: is UTF-16 text (it starts with a UTF-16 byte-order mark); save it as "
                                         "UTF-8 or plain ASCII"},
      {"h: 1e309\ng: 1\n", "pair.txt:1: h: term 1 \"1e309\": \"1e309\" is out of range: too large for a double (it "
                           "overflows; the largest is about 1.8e308)"},
      // Messages that were right before stay as they were.
      {"", "pair.txt: no \"h: TERMS\" line"},
      {"h: 1\n", "pair.txt: no \"g: TERMS\" line"},
      {"h 1\n", "pair.txt:1: expected \"h: TERMS\" or \"g: TERMS\""},
      {"h:\ng: 1\n", "pair.txt:1: h: the list of terms is empty"},
  };
  for (const auto &c : cases) EXPECT_EQ(read_refusal(c.file), c.message);
}

TEST(ReadPair, CapsOnALineAndOnTheFile) {
  // A comment of exactly the longest length, not counting its line end, is let through: the
  // complaint is about the missing g, not about the line.
  const std::string longest(morvaxin::MAX_LINE_BYTES, '#');
  EXPECT_EQ(read_refusal(longest + "\nh: 1\n"), "pair.txt: no \"g: TERMS\" line");
  const std::string too_long = "pair.txt:2: the line is longer than 1048576 bytes (1 MiB), the most a line of a pair "
                               "file may have; is this a pair file?";
  EXPECT_EQ(read_refusal("h: 1\n" + longest + "#\ng: 1\n"), too_long);
  EXPECT_EQ(read_refusal("h: 1\r" + longest + "#"), too_long);

  // Comment lines of 1 KiB to exactly 16 MiB.
  std::string largest = "h: 1,1\ng: 1,-1\n";
  // 1 + 1022 + 1 = 1024 bytes.
  const std::string comment = "#" + std::string(1022, '-') + "\n";
  while (largest.size() + comment.size() <= morvaxin::MAX_PAIR_FILE_BYTES) largest += comment;
  // The two filter lines take 15 bytes and 16383 comments fit after them, which leaves 1009 bytes
  // to fill. Newlines do that as empty lines, and the file ends exactly at the cap.
  largest += std::string(morvaxin::MAX_PAIR_FILE_BYTES - largest.size(), '\n');
  ASSERT_EQ(largest.size(), morvaxin::MAX_PAIR_FILE_BYTES);
  EXPECT_EQ(read_refusal(largest), "accepted");
  // The extra byte is only an empty line, so the refusal comes from the size alone.
  EXPECT_EQ(read_refusal(largest + "\n"), "pair.txt: is larger than 16777216 bytes (16 MiB), the most a pair file may "
                                          "have; is this a pair file?");
}

// A stream that gives the same bytes over and over up to 64 MiB, like a
// device that never ends: reading stops at a cap instead of going through all
// of it.
class Repeating : public std::streambuf {
 public:
  // Repeats whole copies until there are at least 65536 bytes, so the pattern runs on unbroken
  // from one chunk to the next. The bytes must not be empty, or the loop would never end.
  explicit Repeating(const std::string &bytes) {
    while (chunk_.size() < (1 << 16)) chunk_ += bytes;
  }
  // Bytes handed out so far, counted by whole chunks when they are offered, so it can run ahead of
  // what the reader has used.
  std::size_t given = 0;

 protected:
  // The stream calls this when its buffer is used up; pointing it at the start of the same chunk
  // again makes the data repeat. The end at 64 MiB lets a reader without a cap fail the test
  // instead of hanging it.
  int_type underflow() override {
    if (given >= (std::size_t{64} << 20)) return traits_type::eof();
    given += chunk_.size();
    setg(chunk_.data(), chunk_.data(), chunk_.data() + chunk_.size());
    // Returns the first byte without consuming it, as underflow must; to_int_type keeps a byte
    // such as 0xFF from looking like the end of the stream.
    return traits_type::to_int_type(chunk_[0]);
  }

 private:
  // The stream's buffer points into this string, so it must stay unchanged once reading has begun.
  std::string chunk_;
};

TEST(ReadPair, EndlessInputStopsAtACap) {
  // The first two sources never end a line and must stop at the line cap; for zero bytes that
  // message comes before the one about control characters. The third has short, valid lines, so
  // only the file cap can stop it.
  const struct {
    std::string bytes;
    std::string message;
  } cases[] = {
      {std::string(1, '\0'), "/dev/zero:1: the line is longer than 1048576 bytes (1 MiB), the most a line of a pair "
                             "file may have; is this a pair file?"},
      {"#", "/dev/zero:1: the line is longer than 1048576 bytes (1 MiB), the most a line of a pair file may have; is "
            "this a pair file?"},
      {"# a comment line of some length\r\n",
       "/dev/zero: is larger than 16777216 bytes (16 MiB), the most a pair file may have; is this a pair file?"},
  };
  for (const auto &c : cases) {
    Repeating source(c.bytes);
    std::istream in(&source);
    std::string message = "accepted";
    try {
      morvaxin::read_pair(in, "/dev/zero");
    } catch (const InputError &e) {
      message = e.what();
    }
    EXPECT_EQ(message, c.message);
    // The allowance of 131072 bytes is about two chunks, since data is given out a chunk at a time
    // and the last one may pass the cap.
    EXPECT_LT(source.given, morvaxin::MAX_PAIR_FILE_BYTES + (1 << 17));
  }
}

// Upper and lower case count as equal, and swapping two neighbouring characters costs 1, so
// "cdf79" is 1 from "cdf97". "ca" to "abc" is 3, not 2: a swapped pair can't be edited again by
// putting a "b" between its letters.
TEST(NearNames, EditDistance) {
  const struct {
    const char *a, *b;
    std::size_t distance;
  } cases[] = {
      {"", "", 0},      {"abc", "", 3},         {"", "abc", 3},          {"db4", "DB4", 0},
      {"db44", "db4", 1}, {"cdf79", "cdf97", 1}, {"bior22", "bior2.2", 1}, {"kitten", "sitting", 3},
      {"ab", "BA", 1},  {"ca", "abc", 3},       {"sym", "coif", 4},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(morvaxin::edit_distance(c.a, c.b), c.distance) << c.a << " " << c.b;
    // The distance must be the same in both directions.
    EXPECT_EQ(morvaxin::edit_distance(c.b, c.a), c.distance) << c.b << " " << c.a;
  }
}

// Only the closest names are returned, in the order of the list. "db44" is 1 from "db4" (drop a 4)
// and 1 from "db14" (replace a 4); "db" is 1 from three names, and "db14" at 2 is left out. An
// exact name gets no suggestions even though "db14" is 1 away from "db4", and words close to
// nothing get none either.
TEST(NearNames, NearestCandidates) {
  const std::vector<std::string> names = {"haar", "db2", "db3", "db4", "db14", "cdf53", "cdf97", "bior2.2", "rbio2.2"};
  const struct {
    const char *word;
    std::vector<std::string> nearest;
  } cases[] = {
      {"db44", {"db4", "db14"}},
      {"DB44", {"db4", "db14"}},
      {"cdf79", {"cdf97"}},
      {"bior22", {"bior2.2"}},
      {"Haaar", {"haar"}},
      {"db", {"db2", "db3", "db4"}},
      {"db4", {}},
      {"nosuch", {}},
      {"x", {}},
      {"", {}},
  };
  for (const auto &c : cases) EXPECT_EQ(morvaxin::nearest_names(c.word, names), c.nearest) << c.word;
  EXPECT_EQ(morvaxin::either_of({}), "");
  EXPECT_EQ(morvaxin::either_of({"a"}), "a");
  EXPECT_EQ(morvaxin::either_of({"a", "b"}), "a or b");
  EXPECT_EQ(morvaxin::either_of({"a", "b", "c"}), "a, b or c");
  // At most three names are spelled out and the rest are counted: 5 - 3 = 2.
  EXPECT_EQ(morvaxin::either_of({"a", "b", "c", "d", "e"}), "a, b, c or one of 2 more");
}

// The whole path from an unknown name to the message. The name is quoted as typed, "COIF33", while
// the suggestion has the catalogue's spelling, "coif3"; with nothing near, the message ends
// without a question.
TEST(NearNames, UnknownPairNamesGetTheNearestOfTheCatalogue) {
  const struct {
    const char *name;
    const char *message;
  } cases[] = {
      {"db44", "no pair is named \"db44\": did you mean db4 or db14?"},
      {"cdf79", "no pair is named \"cdf79\": did you mean cdf97?"},
      {"bior22", "no pair is named \"bior22\": did you mean bior2.2?"},
      {"COIF33", "no pair is named \"COIF33\": did you mean coif3?"},
      {"nosuch", "no pair is named \"nosuch\""},
  };
  for (const auto &c : cases) {
    // Stays "accepted" if named_pair finds a pair after all, which then fails the comparison.
    std::string message = "accepted";
    try {
      morvaxin::named_pair(c.name);
    } catch (const InputError &e) {
      message = e.what();
    }
    EXPECT_EQ(message, c.message);
  }
}

}  // namespace
