// The three reports of a filter pair: morvaxin's text, JSON and a summary.
#include <charconv>
#include <cstring>
#include <string>

#include "morvaxin.h"
#include "morvaxin.hpp"
#include "redir.h"
#include "render.hpp"

namespace morvaxin {

// The header and the pair go out before the search begins. The closing follows only a search that
// ran to its end, so a report stopped by options.limit ends after its last entry.
bool write_text_report(const FilterPair &pair, const Options &options,
                       const std::function<void(std::int64_t)> &progress) {
  morvaxin_write_header();
  morvaxin_write_pair(pair.get());
  const detail::EntryFormat text{
      [](const factor_list *first) { factor_write_determinant(first); },
      [](std::int64_t number) { factor_write_entry_number(static_cast<int>(number)); },
      2,  // ":\n"
      [](const factor_list *entry) { factor_write_entry_lines(entry, 1); }};
  const bool complete = detail::render_entries(pair, options, text, progress);
  if (complete) morvaxin_write_closing();
  return complete;
}

namespace {

void write_string(const std::string &text) { redir_write(text.data(), text.size()); }
void write_cstr(const char *text) { redir_write(text, std::strlen(text)); }

// The shortest decimal form that reads back to the same double.
void write_number(double value) {
  // 32 bytes are enough: the shortest form of a double takes at most 24 characters, as in
  // -2.2250738585072014e-308. to_chars adds no terminating zero, so the length comes from r.ptr.
  char text[32];
  const auto r = std::to_chars(text, text + sizeof text, value);
  redir_write(text, static_cast<std::size_t>(r.ptr - text));
}

// Writes [power, coefficient] pairs in list order: 0.5 at power 0 and 0.25 at power 1 give [[0,
// 0.5], [1, 0.25]]. A null list, the zero polynomial, gives [].
void write_json_poly(const zpoly *p) {
  redir_write_text("[");
  for (const zpoly *t = p; t != nullptr; t = t->next) {
    redir_write_text("[");
    redir_write_int(t->power);
    redir_write_text(", ");
    write_number(t->coeff);
    write_cstr(t->next != nullptr ? "], " : "]");
  }
  redir_write_text("]");
}

void write_json_matrix(const polyphase_matrix &m) {
  redir_write_text("[[");
  write_json_poly(m.row1.p1);
  redir_write_text(", ");
  write_json_poly(m.row1.p2);
  redir_write_text("], [");
  write_json_poly(m.row2.p1);
  redir_write_text(", ");
  write_json_poly(m.row2.p2);
  redir_write_text("]]");
}

}  // namespace

bool write_json_report(const FilterPair &pair, const Options &options,
                       const std::function<void(std::int64_t)> &progress) {
  redir_write_text("{\"h\": ");
  write_json_poly(pair.h.get());
  redir_write_text(",\n \"g\": ");
  write_json_poly(pair.g.get());
  const detail::EntryFormat json{
      [](const factor_list *first) {
        // The determinant is computed from the first entry's matrix, so it has to wait for the
        // search and cannot be written with h and g above.
        Poly det(polyphase_matrix_determinant(first->P));
        redir_write_text(",\n \"determinant\": ");
        write_json_poly(det.get());
        redir_write_text(",\n \"factorizations\": [");
      },
      [](std::int64_t number) {
        // The comma goes in front of each entry but the first, so nothing here has to know which
        // entry is the last. The text varies only with number being 1, as EntryFormat::head
        // requires.
        write_cstr(number == 1 ? "\n  {\"number\": " : ",\n  {\"number\": ");
        write_string(std::to_string(number));
      },
      0,
      [](const factor_list *entry) {
        // The head has already written the real number and it is not passed here. Only the matrix
        // and the steps are taken from f, so this 1 does not reach the report.
        const Factorization f(entry, 1);
        redir_write_text(", \"remaining\": ");
        write_json_matrix(f.remaining());
        redir_write_text(", \"steps\": [");
        const auto steps = f.steps();
        for (std::size_t k = 0; k < steps.size(); ++k) {
          write_cstr(Factorization::kind(*steps[k]) == StepKind::upper ? "{\"kind\": \"upper\", \"matrix\": "
                                                                        : "{\"kind\": \"lower\", \"matrix\": ");
          write_json_matrix(*steps[k]);
          write_cstr(k + 1 < steps.size() ? "}, " : "}");
        }
        redir_write_text("]}");
      }};
  const bool complete = detail::render_entries(pair, options, json, progress);
  // Array and object are closed in both cases, so a report cut by the limit still parses as JSON
  // and carries "complete": false.
  write_cstr(complete ? "\n ],\n \"complete\": true}\n" : "\n ],\n \"complete\": false}\n");
  return complete;
}

// options.limit plays no part here: only max_steps and threads reach the count.
void write_summary(const FilterPair &pair, const Options &options) {
  morvaxin_write_pair(pair.get());
  Poly det = determinant(pair);
  redir_write_text("*** determinant = [");
  zpoly_write(det.get());
  redir_write_text("]\n\n");
  const Counts counts = count_factorizations(pair, options.max_steps, options.threads);
  write_string("*** factorizations: " + std::to_string(counts.total) + "\n");
  write_string("*** by number of lifting steps:\n");
  // The index k is the number of lifting steps; step counts without a factorization get no line.
  for (std::size_t k = 0; k < counts.by_steps.size(); ++k)
    if (counts.by_steps[k] != 0)
      write_string(std::to_string(k) + ": " + std::to_string(counts.by_steps[k]) + "\n");
}

}  // namespace morvaxin
