// Arbitrary bytes into the pair parser: the first byte chooses a list of
// terms (parse_terms) or a pair file (read_pair), the rest is the text. The
// parser must end every input with a pair or an InputError whose message
// names the source; what it accepts must hold its promises, and read the same
// in the exact and the double arithmetic.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "engine/input.hpp"
#include "morvaxin/pair.hpp"

namespace {

[[noreturn]] void fail(const std::string &what, const std::string &detail) {
  std::fprintf(stderr, "parse_fuzz: %s: %s\n", what.c_str(), detail.c_str());
  std::abort();
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// What parse_terms promises of the terms it returns.
void check_terms(const std::vector<morvaxin::Term> &terms) {
  if (terms.empty()) fail("an empty list was accepted", "");
  if (terms.size() > morvaxin::MAX_TERMS) fail("too many terms", std::to_string(terms.size()));
  for (std::size_t k = 0; k < terms.size(); ++k) {
    const morvaxin::Term &t = terms[k];
    if (t.power < -morvaxin::MAX_INPUT_POWER || t.power > morvaxin::MAX_INPUT_POWER)
      fail("a power out of range", std::to_string(t.power));
    if (k > 0 && terms[k - 1].power >= t.power) fail("powers not strictly ascending", std::to_string(t.power));
    if (t.text.empty()) fail("an empty coefficient", "");
    for (char c : t.text)
      if (is_blank(c) || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) fail("a blank or control kept", t.text);
    const double legacy = morvaxin::legacy_value(t.text);
    if (!std::isfinite(legacy) || (legacy != 0 && std::fabs(legacy) < 0x1p-1022))
      fail("not a finite normal double", t.text);
    const morvaxin::engine::Rational exact = morvaxin::engine::exact_value(t.text);
    const double rounded = exact.to_double();
    if ((rounded == 0) != (legacy == 0)) fail("zero in one arithmetic only", t.text);
    // The exact value within a few units in the last place of the double.
    if (std::fabs(rounded - legacy) > 0x1p-50 * std::fabs(legacy)) fail("the arithmetics disagree", t.text);
  }
}

// Every message starts with what was read, and shows no control character.
void check_message(const std::string &message, const std::string &source) {
  if (message.rfind(source, 0) != 0) fail("a message that does not start with its source", message);
  for (char c : message)
    if ((static_cast<unsigned char>(c) < 0x20 && !is_blank(c)) || c == 0x7f)
      fail("a control character in a message", message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
  if (data[0] & 1) {
    try {
      check_terms(morvaxin::parse_terms(text, "--h"));
    } catch (const morvaxin::InputError &e) {
      check_message(e.what(), "--h: ");
    }
  } else {
    std::istringstream in(text);
    try {
      const morvaxin::Pair pair = morvaxin::read_pair(in, "pair.txt");
      check_terms(pair.h);
      check_terms(pair.g);
    } catch (const morvaxin::InputError &e) {
      check_message(e.what(), "pair.txt");
    }
  }
  return 0;
}
