// What the library throws: every refusal and failure is a morvaxin::Error
// (a std::runtime_error), of one of the kinds below. Exhausted memory is
// std::bad_alloc, as everywhere in C++. Messages speak of the library's own
// terms (a pair, its terms, a scheme, an option's field); a program adds the
// names of its flags.
#ifndef MORVAXIN_ERROR_HPP
#define MORVAXIN_ERROR_HPP

#include <cstring>
#include <stdexcept>
#include <string>

namespace morvaxin {

// The base of every error the library throws.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A fault in what the caller gave: terms, a pair file, a name, options, or
// a combination of options that does not go together.
class InputError : public Error {
 public:
  using Error::Error;
};

// A malformed input file (a scheme file, a signal); the message names the
// file and the line or byte.
class FormatError : public InputError {
 public:
  using InputError::InputError;
};

// A transform that cannot be done as asked: a scheme it cannot run, a
// signal too short for the levels, integers that could overflow, delays
// with symmetric boundaries.
class TransformError : public Error {
 public:
  using Error::Error;
};

// A value the chosen output format cannot hold.
class UnrepresentableError : public Error {
 public:
  using Error::Error;
};

// A write that failed: the destination's name and the system's error number
// (EPIPE for a reader that went away).
class OutputError : public Error {
 public:
  OutputError(const std::string &where, int code)
      : Error(where + ": " + std::strerror(code)), name(where), error(code) {}
  std::string name;
  int error;
};

// A search that its caller's stop token ended before it handed anything out.
class SearchStopped : public Error {
 public:
  using Error::Error;
};

}  // namespace morvaxin

#endif
