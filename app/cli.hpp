// What both programs share besides the library: one table of exit
// statuses, the flags that stand for the library's option names in
// messages, and the opening of input files.
#ifndef MORVAXIN_APP_CLI_HPP
#define MORVAXIN_APP_CLI_HPP

#include <fstream>
#include <map>
#include <string>

#include "morvaxin/dyadic.hpp"
#include "morvaxin/error.hpp"

namespace app {

// The exit statuses of morvaxin-factor and morvaxin-transform: one meaning
// each, in both.
enum ExitStatus : int {
  EXIT_OK = 0,
  EXIT_IO = 1,          // a file could not be read or written, or memory ran out
  EXIT_USAGE = 2,       // a wrong command line or input: an option, a name, terms, a malformed file
  EXIT_INCOMPLETE = 3,  // stopped by --limit: the output says it is incomplete
  EXIT_REFUSED = 4,     // well-formed but refused: not a perfect-reconstruction pair, a transform that cannot be done
  EXIT_VERIFY_FAILED = 5,  // legacy --verify found a deviation above --verify-tol
  EXIT_LEFT_OUT = 6,       // factorizations or schemes left out: not shown true, or below undecided zero tests
  EXIT_PIPE = 141,         // the reader of standard output went away (as a shell reports SIGPIPE)
};

// The exit statuses as --help lists them.
extern const char *const EXIT_STATUS_HELP;

// The program's flags for the library's option names (fields of its errors):
// "max_precision" -> "--max-precision".
using FlagNames = std::map<std::string, std::string>;

// The error's message with the library's option name replaced by the
// program's flag where it has one.
std::string message_for(const morvaxin::Error &e, const FlagNames &flags);

// Opens a file to read, refusing a directory and a file that cannot be
// opened with an InputError that names it (a directory would otherwise be
// read as an empty file, or fail deep inside a reader); `what` says what the
// file should have been ("a pair file").
std::ifstream open_input_file(const std::string &path, const std::string &what);

// The flags of a quantization to dyadic coefficients, as both programs take
// them: --dyadic B (0: none), --csd, --window, --input-bits, --input-signed,
// --rounding.
struct DyadicFlags {
  int bits = 0, csd = 0, window = 1, input_bits = 8;
  bool input_signed = false;
  std::string rounding = "search";
};

// The quantization the flags ask for, for `levels` levels of 1-D signals or
// of images, checked (an InputError names what is wrong).
morvaxin::DyadicOptions dyadic_options(const DyadicFlags &flags, int levels, bool image);

}  // namespace app

#endif
