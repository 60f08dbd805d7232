// What the library throws: every refusal and failure is a morvaxin::Error
// (a std::runtime_error), of one of the kinds below. Exhausted memory is
// std::bad_alloc, as everywhere in C++. Messages speak of the library's own
// terms (a pair, its terms, a scheme, an option's field); a program adds the
// names of its flags.
#ifndef MORVAXIN_ERROR_HPP
#define MORVAXIN_ERROR_HPP

#include <stdexcept>
#include <string>
#include <utility>

namespace morvaxin {

// The base of every error the library throws. field, when not empty, names
// the option the error is about as the library's structures name it
// ("max_precision", "boundary", "delay_free"), so that a front end can name
// its own flag or argument instead (message_naming).
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string &message) : std::runtime_error(message) {}
  Error(std::string option, const std::string &message) : std::runtime_error(message), field(std::move(option)) {}
  std::string field;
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

// An integer forward transform whose output its inverse would refuse (by
// the inverse's bound on the output's largest magnitude, in the coefficients'
// type): wider coefficients may hold what it could not.
class OutputNotInvertible : public TransformError {
 public:
  using TransformError::TransformError;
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
  OutputError(const std::string &where, int code);
  std::string name;
  int error;
};

// A zero test of certified arithmetic that stayed undecided at the precision
// cap where nothing could be left out in its stead (setting the pair up).
class Undecidable : public Error {
 public:
  using Error::Error;
};

// A search that its caller's stop token ended before it handed anything out.
class SearchStopped : public Error {
 public:
  using Error::Error;
};

// e's message with its option called `name` (a program's flag, a Python
// argument) instead of the field's own name: its first mention as a word is
// replaced, or, where the message does not mention it, "name: " goes before
// it. Without a field, the message as it is.
std::string message_naming(const Error &e, const std::string &name);

}  // namespace morvaxin

#endif
