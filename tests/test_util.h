// Helpers shared by the test programs: building and inspecting term lists,
// capturing what the output stream writes, running the built programs.
#ifndef MORVAXIN_TEST_UTIL_H
#define MORVAXIN_TEST_UTIL_H

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "polyphas.h"
#include "zpoly.h"

// ECMAScript regular expressions, instantiated here once rather than in
// every test program: the whole text matches; some part of it matches; the
// first group of the first match; every match replaced.
bool matches(const std::string &text, const std::string &pattern);
bool contains_match(const std::string &text, const std::string &pattern);
std::optional<std::string> first_group(const std::string &text, const std::string &pattern);
std::string replace_matches(const std::string &text, const std::string &pattern, const std::string &with);

using Terms = std::vector<std::pair<int, double>>;

struct PolyDeleter {
  void operator()(zpoly *p) const { zpoly_destroy(p); }
};
using Poly = std::unique_ptr<zpoly, PolyDeleter>;

// A list holding exactly these terms in this order (no tolerance applied).
zpoly *make_poly(const Terms &terms);
inline Poly poly(const Terms &terms) { return Poly(make_poly(terms)); }
// The terms of a list in list order.
Terms terms_of(const zpoly *p);
// True when powers strictly ascend and no coefficient counts as zero.
bool in_normal_form(const zpoly *p);
// True when the lists hold the same powers and bit-identical coefficients.
bool identical(const zpoly *a, const zpoly *b);
// "[(p, c), ...]" for failure messages.
std::string show(const zpoly *p);

// Owns the four lists of a matrix.
struct Matrix {
  polyphase_matrix m{};
  Matrix() = default;
  explicit Matrix(polyphase_matrix value) : m(value) {}
  Matrix(const Terms &a, const Terms &b, const Terms &c, const Terms &d)
      : m{{make_poly(a), make_poly(b)}, {make_poly(c), make_poly(d)}} {}
  Matrix(const Matrix &) = delete;
  Matrix &operator=(const Matrix &) = delete;
  ~Matrix() { polyphase_matrix_destroy(m); }
};

// Runs body with the output stream on a fresh file; returns what was written.
std::string capture(const std::function<void()> &body);
// The text form of p.
std::string text_of(const zpoly *p);
// The one-line form of m.
std::string text_of(polyphase_matrix m);

std::string read_file(const std::string &path);
// A path in a fresh directory that lives until the process ends (removed then).
std::string temp_path(const std::string &name);

struct RunResult {
  int status;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};
// Runs a program with arguments (no shell), standard output and error
// captured, with these variables added to its environment.
RunResult run_program(const std::string &program, const std::vector<std::string> &args,
                      const std::string &stdout_path = "",
                      const std::vector<std::pair<std::string, std::string>> &environment = {});

// Runs a fault build of a program (app/fault_injection.cpp) with the same
// arguments many times, each run with allocations failing from the n-th (0:
// none; -1: counted, "allocations: K" written to standard error at exit).
// Each run is a fresh process of its own, forked before main from one
// started once, as MORVAXIN_FAIL_ALLOCATION=n in a fresh process would run.
class FaultRuns {
 public:
  FaultRuns(const std::string &program, const std::vector<std::string> &args);
  ~FaultRuns();
  FaultRuns(const FaultRuns &) = delete;
  FaultRuns &operator=(const FaultRuns &) = delete;
  // As run_program: standard output to stdout_path when one is given.
  RunResult run(long n, const std::string &stdout_path = "");

 private:
  int pid_ = -1, requests_ = -1, replies_ = -1;
  std::string program_;
};

#endif
