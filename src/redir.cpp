#include "redir.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>  // strcasecmp

namespace {

// The name used when no output name is given: the console.
constexpr const char *redir_default = "CON";
constexpr const char *default_mode = "w";

std::FILE *outstream = nullptr;

bool names_standard_output(const char *name) {
  return std::strcmp(name, "-") == 0 || strcasecmp(name, redir_default) == 0;
}

// True for fopen modes that open for writing: "w...", "a..." or "r+...".
bool mode_writes(const char *mode) {
  if (mode[0] == 'w' || mode[0] == 'a') return true;
  return mode[0] == 'r' && std::strchr(mode, '+') != nullptr;
}

[[noreturn]] void write_failed(int error) {
  std::fprintf(stderr, "ERROR (redir_printf) : could not write output stream: %s.\n",
               std::strerror(error));
  std::exit(1);
}

}  // namespace

int redir_open(const char *what, const char *how) {
  const char *name = what != nullptr ? what : redir_default;
  const char *mode = how != nullptr ? how : default_mode;
  outstream = nullptr;
  if (mode_writes(mode))
    outstream = names_standard_output(name) ? stdout : std::fopen(name, mode);
  if (outstream == nullptr) {
    std::fputs("ERROR (redir_open) : could not open output stream.\n", stderr);
    return -1;
  }
  return 0;
}

int redir_printf(const char *format, ...) {
  if (outstream == nullptr) return 0;
  std::va_list args;
  va_start(args, format);
  const int count = std::vfprintf(outstream, format, args);
  va_end(args);
  if (count < 0 || std::fflush(outstream) != 0) write_failed(errno);
  return count;
}

int redir_close() {
  if (outstream == nullptr) return 0;
  std::FILE *stream = outstream;
  outstream = nullptr;
  const int status = stream == stdout ? std::fflush(stream) : std::fclose(stream);
  if (status != 0) write_failed(errno);
  return 0;
}
