// The errors of every library of the project.
#include "morvaxin/error.hpp"

#include <cstring>

namespace morvaxin {

OutputError::OutputError(const std::string &where, int code)
    : Error(where + ": " + std::strerror(code)), name(where), error(code) {}

// Swaps the first whole-word mention of e.field for name and leaves later ones alone. '-' and '_'
// count as word characters, so field "level" is not found inside "level-count". With no such
// mention, name is put in front of the message.
std::string message_naming(const Error &e, const std::string &name) {
  std::string message = e.what();
  if (e.field.empty() || name.empty()) return message;
  const auto word = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-'; };
  for (std::size_t at = message.find(e.field); at != std::string::npos; at = message.find(e.field, at + 1)) {
    const std::size_t end = at + e.field.size();
    if ((at == 0 || !word(message[at - 1])) && (end == message.size() || !word(message[end])))
      return message.replace(at, e.field.size(), name);
  }
  return name + ": " + message;
}

}  // namespace morvaxin
