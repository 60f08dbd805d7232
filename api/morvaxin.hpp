// The C++ interface of MORVAXIN: owning wrappers over the core's records, the
// ways of getting a filter pair (parsed terms, a pair file, the catalogue of
// named pairs), the streaming lifting search and the reports.
//
// Errors in user input are thrown as morvaxin::InputError; nothing here
// throws for any other reason except std::bad_alloc.
#ifndef MORVAXIN_MORVAXIN_HPP
#define MORVAXIN_MORVAXIN_HPP

#include <cstdint>
#include <functional>
#include <istream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "factor.h"    // factor_list
#include "polyphas.h"  // polyphase_matrix
#include "zpoly.h"     // zpoly, zpoly_pair

namespace morvaxin {

using Term = std::pair<int, double>;  // (power, coefficient)

// Move-only owner of a zpoly list; get() lends it to the core's plain forms,
// release() hands it to a consuming one: Poly(zpoly_add_to(a.release(), b.get())).
class Poly {
 public:
  Poly() noexcept = default;
  explicit Poly(zpoly *list) noexcept : list_(list) {}
  Poly(Poly &&other) noexcept : list_(other.release()) {}
  Poly &operator=(Poly &&other) noexcept;
  Poly(const Poly &) = delete;
  Poly &operator=(const Poly &) = delete;
  ~Poly() { zpoly_destroy(list_); }

  // The polynomial of these terms in normal form (ascending powers, terms that
  // count as zero dropped), built term by term like the built-in pairs.
  static Poly from_terms(std::vector<Term> terms);
  zpoly *get() const noexcept { return list_; }
  zpoly *release() noexcept { return std::exchange(list_, nullptr); }
  std::vector<Term> terms() const;
  // The core's text form.
  std::string text() const;

 private:
  zpoly *list_ = nullptr;
};

// Move-only owner of the four lists of a polyphase_matrix.
class Matrix {
 public:
  Matrix() noexcept = default;
  explicit Matrix(polyphase_matrix m) noexcept : m_(m) {}
  Matrix(Matrix &&other) noexcept : m_(other.release()) {}
  Matrix &operator=(Matrix &&other) noexcept;
  Matrix(const Matrix &) = delete;
  Matrix &operator=(const Matrix &) = delete;
  ~Matrix() { polyphase_matrix_destroy(m_); }

  const polyphase_matrix &get() const noexcept { return m_; }
  polyphase_matrix release() noexcept { return std::exchange(m_, polyphase_matrix{}); }

 private:
  polyphase_matrix m_{};
};

// A filter pair: analysis low-pass h and high-pass g.
struct FilterPair {
  Poly h, g;
  zpoly_pair get() const noexcept { return {h.get(), g.get()}; }
  // The polyphase matrix [[h_e, h_o], [g_e, g_o]].
  Matrix polyphase() const { return Matrix(polyphase_matrix_build(get())); }
};

struct InputError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Largest |power| accepted in user input.
inline constexpr int MAX_INPUT_POWER = 10000;

// Parses TERMS: "power:coefficient,..." in any order, or taps "c0,c1,...@first"
// (first power 0 without '@'). A coefficient is a decimal number or a fraction
// p/q. `what` names the list in messages ("--h").
Poly parse_terms(const std::string &text, const std::string &what);
// Reads a pair file: lines "h: TERMS" and "g: TERMS", '#' comments and blank
// lines allowed. `name` names the source in messages.
FilterPair read_pair(std::istream &in, const std::string &name);

struct CatalogueEntry {
  const char *name;
  const char *family;  // "orthogonal", "biorthogonal" or "built-in"
  const char *source;
  int h_first;
  std::vector<double> h;
  int g_first;
  std::vector<double> g;
};
// Every named pair, in the order --list shows them.
const std::vector<CatalogueEntry> &catalogue();
// The named pair; throws InputError for an unknown name.
FilterPair named_pair(const std::string &name);

// The determinant of the polyphase matrix, as the core computes it.
Poly determinant(const FilterPair &pair);
// True when the determinant is a single term (within the tolerance).
bool is_perfect_reconstruction(const FilterPair &pair);
// The smallest |k| (up to `reach`) for which h with z^k g is a perfect-
// reconstruction pair; false when there is none.
bool find_g_shift(const FilterPair &pair, int reach, int &shift);
// g multiplied by z^shift.
Poly shifted(const Poly &p, int shift);

struct Options {
  int max_steps = -1;            // stop every path after this many lifting steps; < 0: no limit
  std::int64_t limit = -1;       // stop after this many numbered factorizations; < 0: no limit
  unsigned threads = 1;          // worker threads of the text report
};

enum class StepKind { upper, lower };

// One factorization during a visitor call: the remaining matrix, then the
// lifting steps in the order the report writes them, so that
// remaining() x step(0) x step(1) x ... is the polyphase matrix.
class Factorization {
 public:
  Factorization(const factor_list *entry, std::int64_t number) noexcept : entry_(entry), number_(number) {}
  // 1, 2, ... in report order; 0 for the final entry, the second root alone,
  // which the report does not number.
  std::int64_t number() const noexcept { return number_; }
  const polyphase_matrix &remaining() const noexcept { return entry_->P; }
  std::vector<const polyphase_matrix *> steps() const;
  static StepKind kind(const polyphase_matrix &step) noexcept;
  // The core's entry: a chain through lift, deepest node first.
  const factor_list *entry() const noexcept { return entry_; }

 private:
  const factor_list *entry_;
  std::int64_t number_;
};

// Returns true to go on, false to stop the search.
using Visitor = std::function<bool(const Factorization &)>;

// Runs the lifting search of the pair and calls visit with every
// factorization in report order, the final unnumbered one included, keeping
// only the current path in memory. Returns false when the visitor or
// options.limit stopped it early.
bool factorize(const FilterPair &pair, const Options &options, const Visitor &visit);

// How many numbered factorizations there are, in all and by number of lifting
// steps (by_steps[k] = how many have k steps): the search without the report,
// its subtrees spread over `threads` threads, memory bounded by one path each.
struct Counts {
  std::uint64_t total = 0;
  std::vector<std::uint64_t> by_steps;
};
Counts count_factorizations(const FilterPair &pair, int max_steps = -1, unsigned threads = 1);

// Multiplies out a factorization in plain double arithmetic (no tolerance)
// and returns the largest coefficient deviation from m, relative to m's
// largest coefficient.
double relative_deviation(const Factorization &f, const polyphase_matrix &m);

// The reports; all text goes through the core's output stream, which must be
// open. write_text_report writes the same bytes as morvaxin's report.
// Each returns false when the search was stopped by options.limit.
bool write_text_report(const FilterPair &pair, const Options &options,
                       const std::function<void(std::int64_t)> &progress = {});
bool write_json_report(const FilterPair &pair, const Options &options,
                       const std::function<void(std::int64_t)> &progress = {});
void write_summary(const FilterPair &pair, const Options &options);

}  // namespace morvaxin

#endif
