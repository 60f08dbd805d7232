// How the readers of text (terms, pair files, signals) tell and name the
// bytes they refuse: header-only, for every library of the project.
#ifndef MORVAXIN_COMMON_TEXT_HPP
#define MORVAXIN_COMMON_TEXT_HPP

#include <string>

namespace morvaxin::text {

// Blanks as the C locale has them; every other byte below 0x20, and 0x7f, is
// a control character.
inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
inline bool is_control(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u < 0x20 || u == 0x7f) && !is_blank(c);
}

// "0x1f".
inline std::string hex_byte(char c) {
  static const char digits[] = "0123456789abcdef";
  const auto u = static_cast<unsigned char>(c);
  return std::string("0x") + digits[u >> 4] + digits[u & 15];
}

// s with every byte below 0x20 and 0x7f written as \x1f, so that a message
// quoting what it read shows no control character (a line end, an escape
// sequence) raw.
inline std::string printable(const std::string &s) {
  static const char digits[] = "0123456789abcdef";
  std::string r;
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) {
      r += "\\x";
      r += digits[u >> 4];
      r += digits[u & 15];
    } else {
      r += c;
    }
  }
  return r;
}

}  // namespace morvaxin::text

#endif
