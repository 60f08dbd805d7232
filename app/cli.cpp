#include "cli.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace app {

const char *const EXIT_STATUS_HELP =
    "Exit status: 0 success; 1 a file could not be read or written, or memory ran out; 2 a wrong command line or "
    "input (an option, a name, terms, a malformed file); 3 stopped by --limit; 4 refused: not a "
    "perfect-reconstruction pair, or a transform that cannot be done as asked; 5 legacy --verify found a deviation "
    "above --verify-tol; 6 something was left out: factorizations or schemes whose written coefficients could not "
    "be shown to be true, or steps whose zero tests stayed undecided at the precision cap (the report says what).";

std::string message_for(const morvaxin::Error &e, const FlagNames &flags) {
  const auto flag = flags.find(e.field);
  return morvaxin::message_naming(e, flag == flags.end() ? std::string() : flag->second);
}

std::ifstream open_input_file(const std::string &path, const std::string &what) {
  std::error_code ignored;
  if (std::filesystem::is_directory(path, ignored)) throw morvaxin::InputError(path + ": is a directory, not " + what);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw morvaxin::InputError(path + ": cannot be opened: " + std::strerror(errno));
  return in;
}

}  // namespace app
