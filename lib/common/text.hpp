// Small text helpers shared by every library of the project: how readers
// tell and name the bytes they refuse, and how generators check and fill in
// names. Header-only.
#ifndef MORVAXIN_COMMON_TEXT_HPP
#define MORVAXIN_COMMON_TEXT_HPP

#include <cstddef>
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

// Whether s can name a C function: letters, digits and '_', not starting with
// a digit, at most 64 characters.
inline bool is_c_identifier(const std::string &s) {
  if (s.empty() || s.size() > 64) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
  }
  return true;
}

// s with every occurrence of from replaced by to, left to right, never
// rescanning what was put in.
inline std::string replace_all(std::string s, const std::string &from, const std::string &to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

}  // namespace morvaxin::text

#endif
