// morvaxin-factor: the lifting factorizations of any filter pair, as
// morvaxin's text report, as JSON or as a summary of counts.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <thread>

#include "morvaxin.h"
#include "morvaxin.hpp"
#include "redir.h"

namespace {

// Exit statuses besides 0 (success) and 1 (a failed write, exhausted memory).
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_INCOMPLETE = 3;
constexpr int EXIT_NOT_PERFECT = 4;
constexpr int EXIT_VERIFY_FAILED = 5;

constexpr const char *PROGRAM = "morvaxin-factor";

struct Arguments {
  std::string name, h_terms, g_terms, file, output = "-", format = "text";
  bool list = false, no_pr_check = false, verify = false, quiet = false, literal = false;
  double verify_tol = 1e-9;
  int shift_g = 0;
  morvaxin::Options options;
};

void list_catalogue() {
  std::printf("%-10s %-13s %5s %5s  %s\n", "name", "family", "h", "g", "source");
  for (const morvaxin::CatalogueEntry &e : morvaxin::catalogue())
    std::printf("%-10s %-13s %5zu %5zu  %s\n", e.name, e.family, e.h.size(), e.g.size(), e.source);
}

morvaxin::FilterPair read_input(const Arguments &a) {
  const int sources = !a.name.empty() + !a.file.empty() + (!a.h_terms.empty() || !a.g_terms.empty());
  if (sources != 1) throw morvaxin::InputError("give exactly one of NAME, --file F, or --h TERMS --g TERMS");
  if (!a.name.empty()) return morvaxin::named_pair(a.name);
  if (!a.file.empty()) {
    if (a.file == "-") return morvaxin::read_pair(std::cin, "standard input");
    std::ifstream in(a.file);
    if (!in) throw morvaxin::InputError(a.file + ": cannot be opened");
    return morvaxin::read_pair(in, a.file);
  }
  if (a.h_terms.empty() || a.g_terms.empty()) throw morvaxin::InputError("--h and --g go together");
  return morvaxin::FilterPair{morvaxin::parse_terms(a.h_terms, "--h"), morvaxin::parse_terms(a.g_terms, "--g")};
}

// A progress line on standard error, when it is a terminal.
class ProgressLine {
 public:
  explicit ProgressLine(bool wanted) : wanted_(wanted && isatty(STDERR_FILENO) == 1) {}
  ~ProgressLine() {
    if (shown_) std::fprintf(stderr, "\r\033[K");
  }
  std::function<void(std::int64_t)> callback() {
    if (!wanted_) return {};
    return [this](std::int64_t found) {
      const auto now = std::chrono::steady_clock::now();
      if (now - last_ < std::chrono::milliseconds(250)) return;
      last_ = now;
      const double seconds = std::chrono::duration<double>(now - start_).count();
      std::fprintf(stderr, "\r%s: %lld factorizations (%.0f/s)\033[K", PROGRAM, static_cast<long long>(found),
                   seconds > 0 ? static_cast<double>(found) / seconds : 0.0);
      shown_ = true;
    };
  }

 private:
  bool wanted_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now(), last_ = start_;
};

// Multiplies out every factorization; returns whether all reproduce M.
bool verify(const morvaxin::FilterPair &pair, const Arguments &a) {
  morvaxin::Matrix m = pair.polyphase();
  std::int64_t total = 0, good = 0;
  double worst = 0;
  morvaxin::factorize(pair, a.options, [&](const morvaxin::Factorization &f) {
    if (f.number() == 0) return true;
    const double d = morvaxin::relative_deviation(f, m.get());
    ++total;
    good += d <= a.verify_tol;
    worst = std::max(worst, d);
    return true;
  });
  std::fprintf(stderr, "%s: verify: %lld of %lld factorizations reproduce the polyphase matrix; "
               "largest relative deviation %.3g (tolerance %.3g)\n",
               PROGRAM, static_cast<long long>(good), static_cast<long long>(total), worst, a.verify_tol);
  return good == total;
}

int run(const Arguments &a) {
  if (a.list) {
    list_catalogue();
    return 0;
  }
  morvaxin::FilterPair pair = read_input(a);
  if (a.shift_g != 0) pair.g = morvaxin::shifted(pair.g, a.shift_g);
  if (!a.no_pr_check && !morvaxin::is_perfect_reconstruction(pair)) {
    std::fprintf(stderr,
                 "%s: h and g are not a perfect-reconstruction pair: the determinant of their polyphase matrix "
                 "is [%s], not a single term.\n",
                 PROGRAM, morvaxin::determinant(pair).text().c_str());
    int shift = 0;
    const int reach = static_cast<int>(pair.h.terms().size() + pair.g.terms().size()) + 2;
    if (morvaxin::find_g_shift(pair, reach, shift)) {
      const morvaxin::FilterPair mended{morvaxin::shifted(pair.h, 0), morvaxin::shifted(pair.g, shift)};
      std::fprintf(stderr, "%s: multiplying g by z^%d makes it one (determinant [%s]): add --shift-g %d.\n",
                   PROGRAM, shift, morvaxin::determinant(mended).text().c_str(), shift);
    } else {
      std::fprintf(stderr, "%s: no shift of g makes it one.\n", PROGRAM);
    }
    std::fprintf(stderr, "%s: --no-pr-check runs the search anyway.\n", PROGRAM);
    return EXIT_NOT_PERFECT;
  }
  if (a.verify) return verify(pair, a) ? 0 : EXIT_VERIFY_FAILED;

  if (redir_open(a.output.c_str(), "w") != 0) return 1;
  if (a.literal) {
    // The reference path: the whole factorization list, every write flushed.
    morvaxin_write_report(pair.get());
    redir_close();
    return 0;
  }
  redir_set_flush_each(0);
  bool complete = true;
  {
    ProgressLine progress(!a.quiet);
    if (a.format == "text")
      complete = morvaxin::write_text_report(pair, a.options, progress.callback());
    else if (a.format == "json")
      complete = morvaxin::write_json_report(pair, a.options, progress.callback());
    else
      morvaxin::write_summary(pair, a.options);
  }
  redir_close();
  if (!complete) {
    std::fprintf(stderr, "%s: the report is incomplete: it stops after %lld factorizations (--limit).\n", PROGRAM,
                 static_cast<long long>(a.options.limit));
    return EXIT_INCOMPLETE;
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  Arguments a;
  a.options.threads = std::max(1u, std::thread::hardware_concurrency());
  CLI::App app{"Factors a wavelet filter pair h(z), g(z) into lifting steps: every factorization of its polyphase "
               "matrix that the division search finds.",
               PROGRAM};
  app.add_option("NAME", a.name, "a named pair (see --list), e.g. cdf97, db4, bior2.2");
  app.add_option("--h", a.h_terms, "analysis low-pass: power:coefficient,... or c0,c1,...@first_power");
  app.add_option("--g", a.g_terms, "analysis high-pass, in the same form");
  app.add_option("--file", a.file, "a file with lines \"h: TERMS\" and \"g: TERMS\" (- for standard input)");
  app.add_flag("--list", a.list, "list the named pairs and exit");
  app.add_option("--format", a.format, "text (default), json or summary")
      ->check(CLI::IsMember({"text", "json", "summary"}));
  app.add_option("-o,--output", a.output, "write the report to FILE (default standard output)");
  app.add_option("--max-steps", a.options.max_steps, "stop every path after N lifting steps")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--limit", a.options.limit, "stop after N factorizations (exit status 3)")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--threads", a.options.threads, "worker threads (default: the number of cores)")
      ->check(CLI::Range(1u, 1024u));
  app.add_option("--shift-g", a.shift_g, "multiply g by z^K before factoring");
  app.add_flag("--no-pr-check", a.no_pr_check, "search even when the pair is not perfect-reconstruction");
  app.add_flag("--verify", a.verify, "multiply out every factorization and compare it with the polyphase matrix");
  app.add_option("--verify-tol", a.verify_tol, "largest relative deviation --verify accepts (default 1e-9)")
      ->check(CLI::PositiveNumber);
  app.add_flag("-q,--quiet", a.quiet, "no progress line on standard error");
  app.add_flag("--literal", a.literal,
               "text report through the reference path (whole factorization list in memory, every write "
               "flushed), for comparisons");
  app.footer(
      "Exit status: 0 success; 1 write failure or exhausted memory; 2 bad arguments or input; 3 stopped by "
      "--limit; 4 not a perfect-reconstruction pair; 5 --verify found a deviation above --verify-tol.");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    const int status = app.exit(e);
    return status == 0 ? 0 : EXIT_USAGE;
  }
  try {
    return run(a);
  } catch (const morvaxin::InputError &e) {
    std::fprintf(stderr, "%s: %s\n", PROGRAM, e.what());
    return EXIT_USAGE;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "%s: %s\n", PROGRAM, e.what());
    return 1;
  }
}
