/*
 * Translates between a program's command line and the library: errors get the program's flag
 * names, input files are opened with errors that name them, and dyadic flags become checked
 * options. The functions keep no state; what is wrong with a file or a flag leaves as an exception
 * for the caller to turn into an exit status.
 */
#include "cli.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace app {

// Must be kept in step with ExitStatus; the status for a broken pipe is not listed.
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
  // With an error_code the test does not throw: a path that is missing gives false and is reported
  // by the open below.
  if (std::filesystem::is_directory(path, ignored)) throw morvaxin::InputError(path + ": is a directory, not " + what);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw morvaxin::InputError(path + ": cannot be opened: " + std::strerror(errno));
  return in;
}

morvaxin::DyadicOptions dyadic_options(const DyadicFlags &flags, int levels, bool image) {
  morvaxin::DyadicOptions o;
  o.bits = flags.bits;
  o.csd_digits = flags.csd;
  o.window = flags.window;
  o.rounding = morvaxin::parse_dyadic_rounding(flags.rounding);
  o.input = morvaxin::input_range(flags.input_bits, flags.input_signed);
  o.levels = levels;
  o.dimensions = image ? 2 : 1;
  morvaxin::validate_dyadic_options(o);
  return o;
}

}  // namespace app
