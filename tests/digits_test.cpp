// Every digit true as written: the factorizations and schemes the program
// writes, their coefficients read as the decimals they are (a person, a
// decimal type, an exact rational reader), multiply back within 1e-12 of the
// polyphase matrix's largest coefficient, and within the bound each states.
// The digits are read from the program's own output, as text, and
// multiplied out in exact rational arithmetic that shares nothing with the
// engine (exact_check.h).
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "exact_check.h"
#include "morvaxin/catalogue.hpp"
#include "test_util.h"

namespace {

const std::string PROGRAM = MORVAXIN_FACTOR_BINARY;

// Runs the program with these arguments (plain words, no shell quoting
// needed) and hands each line of its standard output to `line` as it comes;
// returns the exit status.
int each_line(const std::vector<std::string> &args, const std::function<void(const std::string &)> &line) {
  std::string command = "exec " + PROGRAM;
  for (const std::string &a : args) command += " '" + a + "'";
  FILE *out = popen(command.c_str(), "r");
  if (out == nullptr) return -1;
  char *buffer = nullptr;
  std::size_t size = 0;
  for (ssize_t n; (n = getline(&buffer, &size, out)) > 0;)
    line(std::string(buffer, static_cast<std::size_t>(n) - (buffer[n - 1] == '\n' ? 1 : 0)));
  std::free(buffer);
  const int status = pclose(out);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The named pair's polyphase matrix from its terms as the catalogue holds them.
XMatrix matrix_of(const std::string &name) {
  const morvaxin::Pair pair = morvaxin::named_pair(name);
  nlohmann::json h = nlohmann::json::array(), g = nlohmann::json::array();
  for (const auto &t : pair.h) h.push_back({t.power, t.text});
  for (const auto &t : pair.g) g.push_back({t.power, t.text});
  return polyphase_of(h, g);
}

// What was found multiplying out a run's entries.
struct Checked {
  std::size_t entries = 0;
  std::size_t above_tolerance = 0;  // deviations beyond 1e-12
  std::size_t above_bound = 0;      // deviations beyond the bound the entry states
  double worst = 0;
  std::string first_wrong;          // the first entry beyond either
  void add(double deviation, double bound, const std::string &which) {
    ++entries;
    worst = std::max(worst, deviation);
    const bool over_tolerance = deviation > 1e-12, over_bound = deviation > bound * (1 + 1e-9) + 1e-300;
    above_tolerance += over_tolerance ? 1 : 0;
    above_bound += over_bound ? 1 : 0;
    if ((over_tolerance || over_bound) && first_wrong.empty()) first_wrong = which;
  }
};

void expect_all_true(const Checked &c, std::size_t entries) {
  EXPECT_EQ(c.entries, entries);
  EXPECT_EQ(c.above_tolerance, 0u) << "worst " << c.worst << ", first at " << c.first_wrong;
  EXPECT_EQ(c.above_bound, 0u) << "first at " << c.first_wrong;
}

double bound_of(const nlohmann::json &entry) {
  const nlohmann::json &b = entry["bound"];
  return b.is_string() ? std::stod(b.get<std::string>()) : b.get<double>();
}

// Every factorization of the JSON lines, each step product shared with the
// line before kept (the lines come in report order).
void expect_json_lines_true(const std::string &name, std::size_t count) {
  StepChain chain(matrix_of(name));
  Checked c;
  const int status = each_line({name, "--format", "jsonl", "--threads", "4", "--quiet"}, [&](const std::string &line) {
    const nlohmann::json f = parse_keeping_digits(line);
    c.add(chain.deviation(f), bound_of(f), "factorization " + f["number"].dump());
  });
  EXPECT_EQ(status, 0);
  expect_all_true(c, count);
}

TEST(WrittenDigits, EveryFactorizationOfDb6) { expect_json_lines_true("db6", 4733); }

TEST(WrittenDigits, EveryFactorizationOfDb7) { expect_json_lines_true("db7", 18705); }

#ifndef MORVAXIN_SANITIZED
TEST(WrittenDigits, EveryFactorizationOfSym7) { expect_json_lines_true("sym7", 18705); }

TEST(WrittenDigits, EveryFactorizationOfCoif3) { expect_json_lines_true("coif3", 245077); }
#endif

// The text report and the JSON document write the same digits: each entry
// read from them multiplies back too.
TEST(WrittenDigits, TextAndJsonReportsOfDb6) {
  const XMatrix m = matrix_of("db6");
  Checked text;
  XMatrix product;
  bool in_entry = false;
  std::string number;
  const auto close_entry = [&] {
    if (in_entry) text.add(relative_deviation(product, m), 1e-12, "entry " + number);
    in_entry = false;
  };
  EXPECT_EQ(each_line({"db6", "--threads", "4", "--quiet"},
                      [&](const std::string &line) {
                        if (line.rfind("*** ", 0) == 0 && line.back() == ':') {
                          close_entry();
                          number = line.substr(4, line.size() - 5);
                          in_entry = true;
                          product = XMatrix{};
                          return;
                        }
                        if (!in_entry) return;
                        if (line.empty()) return close_entry();
                        const XMatrix factor = xmatrix_of_text(line);
                        product = product[0].is_zero() && product[1].is_zero() && product[2].is_zero() &&
                                          product[3].is_zero()
                                      ? factor
                                      : ::product(product, factor);
                      }),
            0);
  close_entry();
  expect_all_true(text, 4733);

  std::string whole;
  EXPECT_EQ(each_line({"db6", "--format", "json", "--threads", "4", "--quiet"},
                      [&](const std::string &line) { whole += line + "\n"; }),
            0);
  const nlohmann::json doc = parse_keeping_digits(whole);
  Checked json;
  for (const auto &f : doc["factorizations"])
    json.add(relative_deviation(multiplied_out(f), m), bound_of(f), "factorization " + f["number"].dump());
  expect_all_true(json, 4733);
}

// [[1, p], [0, 1]] for an update, [[1, 0], [p, 1]] for a predict.
XMatrix step_matrix(bool update, const XPoly &p) {
  XMatrix s;
  fmpq_t one;
  fmpq_init(one);
  fmpq_one(one);
  s[0].add_term(0, one);
  s[3].add_term(0, one);
  fmpq_clear(one);
  s[update ? 1 : 2] = p;
  return s;
}

// D S_m ... S_1 of a scheme, D = diag(k1 z^low_delay, k2 z^high_delay), or
// remaining S_m ... S_1 for an incomplete one; steps[0] acts first.
XMatrix scheme_product(const std::vector<XMatrix> &steps, const XMatrix &last) {
  XMatrix q = last;
  for (std::size_t k = steps.size(); k-- > 0;) q = product(q, steps[k]);
  return q;
}

XMatrix scaling(const std::string &k1, int low_delay, const std::string &k2, int high_delay) {
  XMatrix d;
  fmpq_t c;
  fmpq_init(c);
  exact_of_text(k1, c);
  d[0].add_term(low_delay, c);
  exact_of_text(k2, c);
  d[3].add_term(high_delay, c);
  fmpq_clear(c);
  return d;
}

// Every distinct scheme of the scheme view, from its JSON lines and from its
// table, multiplies back: the pairs' schemes in certified arithmetic.
void expect_schemes_true(const std::string &name) {
  SCOPED_TRACE(name);
  const XMatrix m = matrix_of(name);
  Checked lines;
  EXPECT_EQ(each_line({name, "--format", "jsonl", "--schemes", "--threads", "4", "--quiet"},
                      [&](const std::string &line) {
                        const nlohmann::json s = parse_keeping_digits(line);
                        std::vector<XMatrix> steps;
                        for (const auto &step : s["steps"]) {
                          nlohmann::json as_line = step;
                          steps.push_back(step_matrix(step["kind"] == "update", [&] {
                            XPoly p;
                            fmpq_t c;
                            fmpq_init(c);
                            int k = step["first"].get<int>();
                            for (const auto &tap : step["taps"]) {
                              exact_of(tap, c);
                              if (!fmpq_is_zero(c)) p.add_term(k, c);
                              ++k;
                            }
                            fmpq_clear(c);
                            return p;
                          }()));
                        }
                        const auto text = [](const nlohmann::json &v) {
                          return v.is_string() ? v.get<std::string>() : v.dump();
                        };
                        const XMatrix last = s["complete"] == true
                                                 ? scaling(text(s["k1"]), s["delay"][0].get<int>(), text(s["k2"]),
                                                           s["delay"][1].get<int>())
                                                 : xmatrix_of(s["remaining"]);
                        lines.add(relative_deviation(scheme_product(steps, last), m), bound_of(s),
                                  "scheme " + s["scheme"].dump());
                      }),
            0);
  EXPECT_GT(lines.entries, 0u);
  expect_all_true(lines, lines.entries);

  // The table: "     1  predict  POLY" rows, "  K1 = C, low delay A", "  K2 = C, high delay B".
  Checked table;
  std::vector<XMatrix> steps;
  std::string k1, k2, scheme;
  int low = 0;
  EXPECT_EQ(each_line({name, "--format", "scheme", "--threads", "4", "--quiet"},
                      [&](const std::string &line) {
                        if (line.rfind("*** scheme ", 0) == 0) {
                          steps.clear();
                          scheme = line.substr(11, line.find(' ', 11) - 11);
                        } else if (line.size() > 17 && (line.compare(6, 9, "  predict") == 0 ||
                                                        line.compare(6, 9, "  update ") == 0)) {
                          steps.push_back(step_matrix(line.compare(8, 6, "update") == 0, xpoly_of_text(line.substr(17))));
                        } else if (line.rfind("  K1 = ", 0) == 0) {
                          k1 = line.substr(7, line.find(", low delay ") - 7);
                          low = std::stoi(line.substr(line.find(", low delay ") + 12));
                        } else if (line.rfind("  K2 = ", 0) == 0) {
                          k2 = line.substr(7, line.find(", high delay ") - 7);
                          const int high = std::stoi(line.substr(line.find(", high delay ") + 13));
                          table.add(relative_deviation(scheme_product(steps, scaling(k1, low, k2, high)), m), 1e-12,
                                    "scheme " + scheme);
                        } else if (line.rfind("  remaining ", 0) == 0) {
                          table.add(relative_deviation(scheme_product(steps, xmatrix_of_text(line.substr(12))), m), 1e-12,
                                    "scheme " + scheme);
                        }
                      }),
            0);
  expect_all_true(table, lines.entries);
}

TEST(WrittenDigits, EverySchemeOfDb6AndSym6) {
  expect_schemes_true("db6");
#ifndef MORVAXIN_SANITIZED
  expect_schemes_true("sym6");
#endif
}

}  // namespace
