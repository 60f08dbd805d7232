// Filter pairs: parsing terms and pair files.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <string_view>

#include "common/text.hpp"
#include "morvaxin/pair.hpp"

namespace morvaxin {

namespace {

using text::hex_byte;
using text::is_blank;
using text::is_control;

// Returns a view into the caller's text, which must outlive it. Blanks inside stay, so that the
// checks after it can refuse them instead of joining "1 2" into 12.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

bool has_blank(std::string_view text) { return std::any_of(text.begin(), text.end(), is_blank); }

std::string quoted(std::string_view text) {
  std::string q(1, '"');
  q += text;
  q += '"';
  return q;
}

// Refuses the first control character of text, naming its column (from 1);
// where() names the text.
template <class Where>
void refuse_control(std::string_view text, Where where) {
  // where is a callable so that the name of the text is put together only when there is a fault to
  // report.
  const auto at = std::find_if(text.begin(), text.end(), is_control);
  if (at == text.end()) return;
  throw InputError(where() + ": a control character (byte " + hex_byte(*at) + ") at column " +
                   std::to_string(at - text.begin() + 1) + "; only printable text and blanks are read");
}

// Calls each(piece, index) for the pieces of text between separators,
// without copying them.
template <class Each>
void for_each_piece(std::string_view text, char separator, Each each) {
  // Empty pieces are passed on too: "1,,2" makes three calls, with an empty piece at index 1, and
  // an empty text makes one call. The view shrinks from the front, so end counts from the start of
  // what remains. each may throw to end the walk.
  for (std::size_t index = 0;; ++index) {
    const auto end = text.find(separator);
    each(text.substr(0, end), index);
    if (end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
  }
}

// Reports a fault in one term of a list.
[[noreturn]] void bad_term(const std::string &what, std::size_t index, std::string_view term,
                           const std::string &why) {
  throw InputError(what + ": term " + std::to_string(index + 1) + " " + quoted(term) + ": " + why);
}

constexpr const char *TOO_LARGE = "too large for a double (it overflows; the largest is about 1.8e308)";
constexpr const char *TOO_SMALL =
    "too small for a double at full precision (the smallest normal double is about 2.2e-308)";

// How a decimal reads as a double.
enum class Reading { number, not_a_number, not_finite, too_large, too_small, reads_as_zero };

// True when a decimal's digits before its exponent are not all zero (for a
// hexadecimal form, its hexadecimal digits before 'p').
bool has_nonzero_digit(std::string_view text) {
  // In a hexadecimal form 'e' is a digit and the exponent starts at 'p', so the form is settled
  // before the scan. "0e5" gives false, "1e-400" true, and "0x0p3" false because the 3 belongs to
  // the exponent.
  const auto x = text.find_first_of("xX");
  const bool hex = x != std::string_view::npos;
  if (hex) text.remove_prefix(x + 1);
  for (char c : text) {
    if (!hex && (c == 'e' || c == 'E')) return false;
    if (hex && (c == 'p' || c == 'P')) return false;
    if ((c >= '1' && c <= '9') || (hex && std::isxdigit(static_cast<unsigned char>(c)) && c != '0')) return true;
  }
  return false;
}

// A decimal number as strtod reads it, whole, and whether it is a finite
// normal double (or zero written as zero).
Reading read_decimal(std::string_view text, double &value) {
  if (text.empty()) return Reading::not_a_number;
  // strtod needs a terminated string, while this view may end in the middle of a longer list.
  const std::string copy(text);
  char *end = nullptr;
  errno = 0;
  value = std::strtod(copy.c_str(), &end);
  // The whole text must be used up: "1.5x" stops at the x and is refused.
  if (end != copy.c_str() + copy.size()) return Reading::not_a_number;
  if (std::isnan(value)) return Reading::not_finite;
  // strtod returns infinity both for a written "inf" and for an overflow such as 1e999; only the
  // overflow sets ERANGE.
  if (std::isinf(value)) return errno == ERANGE ? Reading::too_large : Reading::not_finite;
  // "0.000" is a true zero, but "1e-400" also comes back as 0, so the digits decide which it was.
  if (value == 0) return has_nonzero_digit(text) ? Reading::reads_as_zero : Reading::number;
  // Below DBL_MIN a double is subnormal and has fewer significant bits, so 1e-310 is refused
  // rather than kept with lost precision.
  if (std::fabs(value) < DBL_MIN) return Reading::too_small;
  return Reading::number;
}

// What is wrong with a decimal that did not read as a number.
std::string decimal_fault(std::string_view text, Reading reading) {
  // Callers come here with a reading other than number; the empty string for number would mean
  // that nothing is wrong.
  switch (reading) {
    case Reading::number: break;
    case Reading::not_a_number: return quoted(text) + " is not a number";
    case Reading::not_finite: return "the coefficient must be a finite number";
    case Reading::too_large: return quoted(text) + " is out of range: " + TOO_LARGE;
    case Reading::too_small: return quoted(text) + " is out of range: " + TOO_SMALL;
    case Reading::reads_as_zero:
      return quoted(text) + " is out of range: too small for a double, it would read as 0 although its digits " +
             "are not zero (almost surely a mistake; write 0 for a zero coefficient)";
  }
  return "";
}

std::string blanks_inside(std::string_view text) {
  return quoted(text) + " has blanks inside a number: remove them, or put a ',' between terms";
}

// Why the coefficient text is not acceptable, or "" when it is; kept is the
// text to keep (a fraction without its blanks).
std::string check_coefficient(std::string_view text, std::string &kept) {
  // kept is written only on success. After a fault it still holds the text of an earlier term, so
  // callers must look at the returned reason first.
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) {
    if (has_blank(text)) return blanks_inside(text);
    double value = 0;
    if (const Reading r = read_decimal(text, value); r != Reading::number) return decimal_fault(text, r);
    kept = text;
    return "";
  }
  // Tested before the split, so that "1/2/3" is told about its second slash and not that "2/3" is
  // no number.
  if (text.find('/', slash + 1) != std::string_view::npos)
    return "the fraction " + quoted(text) + " has more than one '/'; a fraction is p/q";
  // Blanks around the slash are allowed: "1 / 2" passes and is kept as "1/2", while "1 0/2" is
  // refused for the blank in its numerator.
  const std::string_view p_text = trimmed(text.substr(0, slash)), q_text = trimmed(text.substr(slash + 1));
  if (p_text.empty()) return "the fraction " + quoted(text) + " has no numerator before its '/'";
  if (q_text.empty()) return "the fraction " + quoted(text) + " has no denominator after its '/'";
  for (std::string_view part : {p_text, q_text})
    if (has_blank(part)) return blanks_inside(part);
  double p = 0, q = 0;
  const Reading rp = read_decimal(p_text, p), rq = read_decimal(q_text, q);
  // Faults of form in either part come before faults of range, so "1e999/x" is reported as not a
  // number and not as too large.
  if (rp == Reading::not_a_number || rq == Reading::not_a_number)
    return quoted(text) + " is not a number or a fraction p/q";
  if (rp == Reading::not_finite || rq == Reading::not_finite) return "the coefficient must be a finite number";
  if (rp != Reading::number) return "in the fraction " + quoted(text) + ": " + decimal_fault(p_text, rp);
  if (rq != Reading::number) return "in the fraction " + quoted(text) + ": " + decimal_fault(q_text, rq);
  // A denominator that only rounds to 0, such as 1e-400, was refused above, so q is 0 here only
  // when it was written as zero.
  if (q == 0) return "the fraction " + quoted(text) + " divides by zero";
  const double value = p / q;
  // Two good doubles can still have a quotient outside the range: 1e200/1e-200 overflows,
  // 1e-200/1e200 becomes 0, and 1e-200/1e110 is the subnormal 1e-310. These three tests catch one
  // case each.
  if (!std::isfinite(value))
    return "the fraction " + quoted(text) + " is not finite in doubles: p/q overflows (the largest double is " +
           "about 1.8e308)";
  if (value == 0 && p != 0)
    return "the fraction " + quoted(text) + " is out of range: p/q underflows a double to 0 although p is not " +
           "zero (almost surely a mistake)";
  if (value != 0 && std::fabs(value) < DBL_MIN)
    return "the fraction " + quoted(text) + " is out of range: p/q is " + TOO_SMALL;
  // Keeps the fraction as text and not as the quotient, so 1/3 is not rounded to a double here.
  kept = std::string(p_text) + "/" + std::string(q_text);
  return "";
}

// Why the power text is not acceptable, or "" when it is.
std::string read_power(std::string_view text, long &power) {
  if (text.empty()) return "the power is missing";
  if (has_blank(text)) return "the power " + quoted(text) + " has blanks inside it: remove them";
  const std::string copy(text);
  char *end = nullptr;
  errno = 0;
  // Base 10 makes "010" ten. On overflow strtol returns the nearest long and sets ERANGE, which is
  // why errno was cleared first.
  power = std::strtol(copy.c_str(), &end, 10);
  if (end != copy.c_str() + copy.size()) return quoted(text) + " is not a whole number";
  // Compared with both limits instead of through an absolute value, which the most negative long
  // does not have.
  if (errno == ERANGE || power > MAX_INPUT_POWER || power < -MAX_INPUT_POWER)
    return "the power " + copy + " is outside -" + std::to_string(MAX_INPUT_POWER) + ".." +
           std::to_string(MAX_INPUT_POWER);
  return "";
}

std::vector<Term> sorted(std::vector<Term> terms) {
  std::stable_sort(terms.begin(), terms.end(), [](const Term &a, const Term &b) { return a.power < b.power; });
  return terms;
}

}  // namespace

// Divides the parts as doubles and checks nothing, so it relies on text that parse_terms has
// accepted; there the denominator is known not to be zero.
double legacy_value(const std::string &text) {
  const auto slash = text.find('/');
  if (slash == std::string::npos) return std::strtod(text.c_str(), nullptr);
  return std::strtod(text.substr(0, slash).c_str(), nullptr) / std::strtod(text.substr(slash + 1).c_str(), nullptr);
}

std::vector<Term> parse_terms(const std::string &text, const std::string &what) {
  // The caps on bytes and terms come before any term is parsed, so an oversized list is refused
  // before storage for its terms is reserved.
  if (text.size() > MAX_LINE_BYTES)
    throw InputError(what + ": the list of terms is " + std::to_string(text.size()) + " bytes long; at most " +
                     std::to_string(MAX_LINE_BYTES) + " (1 MiB) are read");
  // Runs on the untrimmed text, so the column in the message counts from the start of what the
  // caller passed.
  refuse_control(text, [&] { return what; });
  const std::string_view list = trimmed(text);
  if (list.empty()) throw InputError(what + ": the list of terms is empty");
  // One more than the commas, since empty pieces count as terms until their check refuses them; it
  // is thus enough for the reserve below.
  const std::size_t count = static_cast<std::size_t>(std::count(list.begin(), list.end(), ',')) + 1;
  if (count > MAX_TERMS)
    throw InputError(what + ": the list has " + std::to_string(count) + " terms; at most " +
                     std::to_string(MAX_TERMS) + " are read, one for each power -" +
                     std::to_string(MAX_INPUT_POWER) + ".." + std::to_string(MAX_INPUT_POWER));
  std::vector<Term> terms;
  terms.reserve(count);
  std::set<long> seen;
  std::string kept;
  // One colon anywhere makes the whole list power:coefficient, and then every item needs its own:
  // "0:1, 2" fails at term 2. Without a colon the terms are taps at consecutive powers.
  if (list.find(':') != std::string_view::npos) {
    for_each_piece(list, ',', [&](std::string_view piece, std::size_t k) {
      const std::string_view item = trimmed(piece);
      const auto colon = item.find(':');
      if (colon == std::string_view::npos) bad_term(what, k, item, "expected power:coefficient");
      long power = 0;
      std::string why = read_power(trimmed(item.substr(0, colon)), power);
      if (why.empty()) why = check_coefficient(trimmed(item.substr(colon + 1)), kept);
      // Reached only when the power and the coefficient are both good, so a repeated power is
      // reported last and the first use of it stays in seen.
      if (why.empty() && !seen.insert(power).second) why = "the power " + std::to_string(power) + " is given twice";
      if (!why.empty()) bad_term(what, k, item, why);
      terms.push_back({static_cast<int>(power), kept});
    });
  } else {
    // "1,2,1 @ -1" puts the taps at -1, 0 and 1; without an '@' they start at 0, and the substr
    // below takes the whole list.
    const auto at = list.find('@');
    long first = 0;
    if (at != std::string_view::npos) {
      const std::string why = read_power(trimmed(list.substr(at + 1)), first);
      if (!why.empty()) throw InputError(what + ": after '@': " + why);
    }
    for_each_piece(list.substr(0, at), ',', [&](std::string_view piece, std::size_t k) {
      const std::string_view tap = trimmed(piece);
      std::string why = check_coefficient(tap, kept);
      // The start is within the limit, but the taps count up from it and may pass it, so each
      // power is tested.
      const long power = first + static_cast<long>(k);
      if (why.empty() && (power > MAX_INPUT_POWER || power < -MAX_INPUT_POWER))
        why = "its power " + std::to_string(power) + " is outside -" + std::to_string(MAX_INPUT_POWER) + ".." +
              std::to_string(MAX_INPUT_POWER);
      if (!why.empty()) bad_term(what, k, tap, why);
      terms.push_back({static_cast<int>(power), kept});
    });
  }
  return sorted(std::move(terms));
}

namespace {

// A pair file's lines, whichever of LF, CRLF or CR ends them, read in large
// pieces within the caps on a line and on the file.
class LineReader {
 public:
  // Holds references to the stream and the name, so both must outlive the reader. The buffer takes
  // 64 KiB at a time.
  LineReader(std::istream &in, const std::string &name) : in_(in), name_(name), buffer_(1 << 16) {}

  // The next line without its end; false at the end of the input.
  bool next(std::string &line, std::size_t number) {
    // The byte-order mark can only stand before the first line, so the caller must number its
    // calls from 1.
    if (number == 1) skip_mark();
    line.clear();
    // Without a byte left there is no line, so a file that ends in a newline does not yield an
    // extra empty line.
    if (peek() < 0) return false;
    // A line that crosses the end of the buffer is put together over several fills.
    while (pos_ < end_ || fill()) {
      const char *begin = buffer_.data() + pos_, *stop = buffer_.data() + end_;
      const char *found = std::find_if(begin, stop, [](char c) { return c == '\n' || c == '\r'; });
      // Tested before the append, so a file without line ends cannot make line grow past the cap.
      if (line.size() + static_cast<std::size_t>(found - begin) > MAX_LINE_BYTES)
        throw InputError(name_ + ":" + std::to_string(number) + ": the line is longer than " +
                         std::to_string(MAX_LINE_BYTES) + " bytes (1 MiB), the most a line of a pair file may " +
                         "have; is this a pair file?");
      line.append(begin, found);
      pos_ = static_cast<std::size_t>(found - buffer_.data());
      if (found != stop) {
        ++pos_;
        // *found is read before peek, which may refill the buffer and overwrite it. Going through
        // peek also joins a CRLF whose two bytes fall into different fills, so it does not count
        // as two lines.
        if (*found == '\r' && peek() == '\n') ++pos_;
        return true;
      }
    }
    return true;  // the last line, without an end
  }

 private:
  int peek() {
    if (pos_ == end_ && !fill()) return -1;
    // The cast keeps byte 0xFF at 255, apart from the -1 that means the end.
    return static_cast<unsigned char>(buffer_[pos_]);
  }
  // Overwrites the buffer, so it may be called only when all of it has been used. A short last
  // read turns good() false, but its bytes are still served and the next call reports the end.
  bool fill() {
    if (!in_.good()) return false;
    in_.read(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    pos_ = 0;
    end_ = static_cast<std::size_t>(in_.gcount());
    total_ += end_;
    if (total_ > MAX_PAIR_FILE_BYTES)
      throw InputError(name_ + ": is larger than " + std::to_string(MAX_PAIR_FILE_BYTES) +
                       " bytes (16 MiB), the most a pair file may have; is this a pair file?");
    return end_ > 0;
  }
  // Skips a UTF-8 byte-order mark at the start; refuses UTF-16 text.
  void skip_mark() {
    if (peek() < 0) return;
    // The view keeps its start when pos_ moves on, so the UTF-16 tests below still look at the
    // first bytes of the file.
    const std::string_view head(buffer_.data() + pos_, end_ - pos_);
    if (head.starts_with("\xEF\xBB\xBF")) pos_ += 3;
    if (head.starts_with("\xFF\xFE") || head.starts_with("\xFE\xFF"))
      throw InputError(name_ + ": is UTF-16 text (it starts with a UTF-16 byte-order mark); save it as UTF-8 " +
                       "or plain ASCII");
  }

  std::istream &in_;
  const std::string &name_;
  std::vector<char> buffer_;
  std::size_t pos_ = 0, end_ = 0;
  std::size_t total_ = 0;
};

}  // namespace

Pair read_pair(std::istream &in, const std::string &name) {
  std::map<std::string, std::vector<Term>> filters;
  LineReader reader(in, name);
  std::string line;
  for (std::size_t number = 1; reader.next(line, number); ++number) {
    const auto where = [&] { return name + ":" + std::to_string(number); };
    // Comes before the comment is cut off, so control characters inside comments are refused too.
    refuse_control(line, where);
    if (const auto comment = line.find('#'); comment != std::string::npos) line.resize(comment);
    if (trimmed(line).empty()) continue;
    const auto colon = line.find(':');
    // A line without a colon gets an empty key and is refused next, so colon + 1 below is a real
    // position.
    const std::string key(colon == std::string::npos ? std::string_view() : trimmed(std::string_view(line).substr(0, colon)));
    if (key != "h" && key != "g") throw InputError(where() + ": expected \"h: TERMS\" or \"g: TERMS\"");
    if (filters.count(key) != 0) throw InputError(where() + ": " + key + " is given twice");
    filters[key] = parse_terms(line.substr(colon + 1), where() + ": " + key);
  }
  // The reader stops in the same way at a read error and at the end, so the stream is asked which
  // it was before a missing filter is reported.
  if (in.bad()) throw InputError(name + ": could not be read");
  for (const char *key : {"h", "g"})
    if (filters.count(key) == 0) throw InputError(name + ": no \"" + key + ": TERMS\" line");
  return Pair{std::move(filters["h"]), std::move(filters["g"]), Origin::typed};
}

Pair shifted_g(const Pair &pair, int shift) {
  Pair moved = pair;
  for (Term &t : moved.g) {
    const long power = static_cast<long>(t.power) + shift;
    // The limit is four times that for input, so a power already at the input limit can still move
    // three times as far again.
    if (std::labs(power) > 4 * MAX_INPUT_POWER)
      throw InputError("shifting g by " + std::to_string(shift) + " moves its powers out of range");
    t.power = static_cast<int>(power);
  }
  return moved;
}

}  // namespace morvaxin
