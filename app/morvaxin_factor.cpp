// morvaxin-factor: the lifting factorizations of any filter pair, as a text
// report, as JSON or as a summary of counts, in exact, certified or legacy
// arithmetic.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <algorithm>
#include <iostream>
#include <limits>
#include <new>
#include <optional>
#include <sstream>

#include "morvaxin.h"
#include "morvaxin/catalogue.hpp"
#include "morvaxin/factorize.hpp"
#include "morvaxin/ladder_svg.hpp"
#include "morvaxin/lifting.hpp"  // shortest_decimal
#include "morvaxin/memory.hpp"
#include "morvaxin/names.hpp"
#include "morvaxin/reconstruction.hpp"
#include "morvaxin/report.hpp"
#include "morvaxin/dyadic.hpp"
#include "morvaxin/repair.hpp"
#include "morvaxin/schemes.hpp"
#include "cli.hpp"
#include "output_file.hpp"
#include "redir.h"

namespace {

using namespace app;

// Begins the messages on standard error and the version line, and is the name CLI11 shows in the
// help.
constexpr const char *PROGRAM = "morvaxin-factor";
// The options that bound a run's memory, as the message of exhausted memory names them.
constexpr const char *OUT_OF_MEMORY_BOUND = "--best, --max-steps or --limit";

// The flags that set the library's options, as its messages name them.
const FlagNames FLAGS = {{"numerics", "--numerics"},   {"max_steps", "--max-steps"},   {"limit", "--limit"},
                         {"threads", "--threads"},     {"precision", "--precision"}, {"max_precision", "--max-precision"},
                         {"input_tol", "--input-tol"}, {"verify_tol", "--verify-tol"}, {"sort", "--sort"},
                         {"best", "--best"},           {"rank", "--scheme"},          {"delay_free", "--delay-free"},
                         {"repair_tol", "--repair-tol"}};

// The command line as typed. program() binds CLI11 options to these members by reference, so the
// object has to stay in place until parsing is over; run() then reads it. An empty name, file,
// h_terms or g_terms means that source was not given.
struct Arguments {
  std::string name, h_terms, g_terms, file, output = "-", format = "text", numerics = "auto", sort;
  bool list = false, no_pr_check = false, quiet = false, literal = false, no_repair = false;
  bool schemes = false, complete_only = false, delay_free = false, no_prune = false, all = false;
  std::int64_t best = -1;  // -1: not given (the default of the scheme view, or --all)
  bool sort_given = false;
  std::int64_t scheme = 1;  // --format svg: the rank of the scheme drawn
  int shift_g = 0;
  morvaxin::Options options;
  // Quantized to dyadic coefficients (--dyadic B and what goes with it).
  app::DyadicFlags dyadic;
  int levels = 1;  // of the register widths
  bool image = false;
  // Empty when not given. Only "response" is tested for, so "ladder" and no --plot draw the same
  // picture.
  std::string plot;
};

// The scheme view: --format scheme, or --format jsonl with a scheme option.
bool scheme_view(const Arguments &a) {
  // sort_given is tested and not the text of sort, so an empty --sort "" also asks for the scheme
  // view. Dyadic bits are 0 unless --dyadic was given.
  const bool asked =
      a.schemes || a.sort_given || a.best >= 0 || a.all || a.complete_only || a.delay_free || a.no_prune ||
      a.dyadic.bits > 0;
  if (a.format == "scheme" || a.format == "svg") return true;
  // Plain --format jsonl gives one line per factorization, and with --best 5, say, one per scheme.
  // The text, json and summary formats have no scheme form, so there a scheme option is an error
  // and is not silently dropped.
  if (asked && a.format != "jsonl")
    throw morvaxin::InputError("--schemes, --sort, --best, --all, --complete-only, --delay-free, --no-prune and --dyadic "
                               "apply to the scheme view: "
                               "add --format scheme (lifting tables) or --format jsonl (one JSON line per scheme)");
  return asked;
}

// The h and g columns hold the number of terms of each filter.
void list_catalogue() {
  std::printf("%-10s %-13s %5s %5s  %s\n", "name", "family", "h", "g", "source");
  for (const morvaxin::CatalogueEntry &e : morvaxin::catalogue())
    std::printf("%-10s %-13s %5zu %5zu  %s\n", e.name, e.family, e.h.size(), e.g.size(), e.source);
}

morvaxin::Pair read_input(const Arguments &a) {
  // Counts the sources given, with --h and --g together as one. A name and a file make 2 and are
  // refused, and so is nothing at all. A lone --h makes 1, passes here and is caught by the last
  // test below.
  const int sources = !a.name.empty() + !a.file.empty() + (!a.h_terms.empty() || !a.g_terms.empty());
  if (sources != 1) throw morvaxin::InputError("give exactly one of NAME, --file F, or --h TERMS --g TERMS");
  if (!a.name.empty()) return morvaxin::named_pair(a.name);
  if (!a.file.empty()) {
    // A file name of "-" means standard input, so a file really called that has to be given as ./-
    // instead.
    if (a.file == "-") return morvaxin::read_pair(std::cin, "standard input");
    std::ifstream in = open_input_file(a.file, "a pair file");
    return morvaxin::read_pair(in, a.file);
  }
  if (a.h_terms.empty() || a.g_terms.empty()) throw morvaxin::InputError("--h and --g go together");
  // The mark as typed matters later: refuse_not_perfect looks for a named pair behind the
  // coefficients only when the origin is typed.
  return morvaxin::Pair{morvaxin::parse_terms(a.h_terms, "--h"), morvaxin::parse_terms(a.g_terms, "--g"),
                        morvaxin::Origin::typed};
}

// A progress line on standard error, when it is a terminal.
class ProgressLine {
 public:
  // A redirected standard error gets no progress, which would fill a log with carriage returns and
  // escape codes.
  explicit ProgressLine(bool wanted) : wanted_(wanted && isatty(STDERR_FILENO) == 1) {}
  // Goes back to column 0 and erases to the end of the line, so that the next message does not
  // start behind the remains of the progress text. Nothing is sent when no progress was shown.
  ~ProgressLine() {
    if (shown_) std::fprintf(stderr, "\r\033[K");
  }
  // The count, the rate, and how much of the search is done where that is known.
  morvaxin::ProgressCallback callback() {
    // An empty callback when no progress is wanted. The other one captures this, so it must not be
    // called after the ProgressLine is gone.
    if (!wanted_) return {};
    return [this](const morvaxin::Progress &p) {
      // The first count at once, then one every 250 ms.
      const auto now = std::chrono::steady_clock::now();
      if (shown_ && now - last_ < std::chrono::milliseconds(250)) return;
      last_ = now;
      // The rate is the average since the object was made, not since the last update.
      const double seconds = std::chrono::duration<double>(now - start_).count();
      char done[96] = "";
      // A negative done means that the share is not known; the text then stays empty and only
      // count and rate are shown.
      if (p.done >= 0)
        std::snprintf(done, sizeof done, ", %.0f%% of the search's top subtrees done", 100 * p.done);
      // The escape code at the end clears what is left of a longer line written before. No newline
      // is sent, so the next update overwrites this one.
      std::fprintf(stderr, "\r%s: %lld factorizations (%.0f/s)%s\033[K", PROGRAM, static_cast<long long>(p.found),
                   seconds > 0 ? static_cast<double>(p.found) / seconds : 0.0, done);
      shown_ = true;
    };
  }

 private:
  bool wanted_;
  bool shown_ = false;
  // last_ is initialised from start_, so start_ has to be declared first.
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now(), last_ = start_;
};

// The named pair a typed pair that is not exactly perfect-reconstruction
// stands for, on standard error.
void note_recognised(const morvaxin::Pair &typed) {
  // Prints nothing when the pair is not recognised.
  if (const std::optional<morvaxin::Recognition> known = morvaxin::recognise(typed))
    std::fprintf(stderr, "%s: %s.\n", PROGRAM, morvaxin::recognition_note(*known).c_str());
}

// Says why the pair is refused and what would mend it; returns the status.
int refuse_not_perfect(const morvaxin::Pair &pair, const morvaxin::Options &options, const morvaxin::PrCheck &c,
                       int given_shift) {
  // The messages go from the reason to the remedies: why the pair fails, whether it could be
  // repaired, a named pair it may stand for, a shift of g, and last the flag that skips the check.
  // Each path returns EXIT_REFUSED.
  const morvaxin::NotPerfect why = morvaxin::explain_not_perfect(pair, options, c);
  // Here it is not known whether the pair is perfect-reconstruction, so no shift or repair is
  // proposed.
  if (!why.decided) {
    // The reason is wrapped in an InputError with the field max_precision just to let message_for
    // put --max-precision in place of the library's option name.
    std::fprintf(stderr, "%s: %s; give the coefficients' uncertainty with --input-tol, or use --no-pr-check.\n",
                 PROGRAM, message_for(morvaxin::InputError("max_precision", why.reason), FLAGS).c_str());
    return EXIT_REFUSED;
  }
  std::fprintf(stderr, "%s: %s.\n", PROGRAM, why.reason.c_str());
  if (morvaxin::repair_applies(pair, options))
    if (const std::optional<morvaxin::Unrepaired> u = morvaxin::unrepaired(pair, options)) {
      // Beyond the tolerance the text names it (repair_tol): the flag instead.
      const std::string text = u->within ? u->text : message_for(morvaxin::InputError("repair_tol", u->text), FLAGS);
      // The addition about --no-repair appears only if the pair lies within the tolerance and
      // repair was switched off, for then dropping that flag is enough.
      std::fprintf(stderr, "%s: %s%s.\n", PROGRAM, text.c_str(),
                   u->within && !options.repair
                       ? ": without --no-repair the nearest exactly perfect-reconstruction pair would be factored"
                       : "");
    }
  if (pair.origin == morvaxin::Origin::typed) note_recognised(pair);
  if (why.shift) {
    // why.shift counts from the pair as already shifted by --shift-g, while the flag counts from
    // the pair as typed, so the two are added. With --shift-g 2 given and a further shift of -3,
    // the advice is to use --shift-g -1 instead.
    const long total = static_cast<long>(given_shift) + *why.shift;
    if (given_shift == 0)
      std::fprintf(stderr, "%s: multiplying g by z^%d makes it one (determinant [%s]): add --shift-g %d.\n", PROGRAM,
                   *why.shift, why.shifted_determinant.c_str(), *why.shift);
    else
      std::fprintf(stderr, "%s: multiplying g by z^%ld instead makes it one (determinant [%s]): use --shift-g %ld.\n",
                   PROGRAM, total, why.shifted_determinant.c_str(), total);
  } else {
    std::fprintf(stderr, "%s: no shift of g makes it one.\n", PROGRAM);
  }
  std::fprintf(stderr, "%s: --no-pr-check runs the search anyway.\n", PROGRAM);
  return EXIT_REFUSED;
}

// A report this large is told of on standard error, once, as it passes the size.
constexpr unsigned long long LARGE_REPORT = 1ULL << 30;

// The text speaks of 1 GB for LARGE_REPORT, 2^30 bytes, so the two have to change together. The
// argument is not used.
void note_large_report(unsigned long long) {
  std::fprintf(stderr,
               "%s: the report has passed 1 GB and goes on (it grows with the factorizations, of which there may be "
               "millions); --limit N or --max-steps N bound it, --format summary counts them without writing them, "
               "--format scheme ranks the best schemes\n",
               PROGRAM);
}

// What a scheme run kept and skipped, on standard error.
void report_schemes(const morvaxin::SchemeResult &r, const morvaxin::SchemeOptions &so) {
  std::fprintf(stderr, "%s: %lld factorizations", PROGRAM, static_cast<long long>(r.visited));
  // The numbered count is given only when nothing was pruned and it differs from the number
  // visited.
  if (!r.pruning && r.report.written != r.visited)
    std::fprintf(stderr, " (%lld numbered)", static_cast<long long>(r.report.written));
  std::fprintf(stderr, ", %lld schemes formed", static_cast<long long>(r.formed));
  // The distinct count is shown only when no bound on the schemes kept was set (best below 0,
  // which --all gives).
  if (so.best < 0) std::fprintf(stderr, ", %lld distinct", static_cast<long long>(r.distinct));
  std::fprintf(stderr, "; %lld written (%lld complete)", static_cast<long long>(r.kept),
               static_cast<long long>(r.complete));
  // Pruning that was on but skipped nothing is reported as well, so that it can be told from a run
  // without pruning.
  if (r.pruning && r.nodes_skipped == 0)
    std::fprintf(stderr, "; pruning could skip no subtree");
  else if (r.pruning)
    std::fprintf(stderr, "; pruning left out the subtrees below %lld nodes", static_cast<long long>(r.nodes_skipped));
  std::fprintf(stderr, "\n");
}

// What a run left out, as it bears on what it writes: factorizations, or in
// the scheme view the schemes that could rank among those written; "" when
// nothing was.
std::string left_out_message(const morvaxin::ReportResult &r, const std::optional<morvaxin::SchemeResult> &schemes,
                             const morvaxin::SchemeOptions &so) {
  std::string m;
  // Joins the parts with "; ", so either part can be missing without a stray separator.
  const auto add = [&m](const std::string &part) { m += (m.empty() ? "" : "; ") + part; };
  const auto count = [](std::int64_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  // The counts of the factorization report are the starting values; the scheme view replaces both
  // with its own, which refer to schemes.
  std::int64_t written_out = r.not_written, undecided = r.undecided;
  std::string among, above;
  if (schemes) {
    written_out = schemes->schemes_left_out;
    undecided = schemes->subtrees_left_out;
    // With a bound of 10, say, only what could have entered the best 10 matters, and the wording
    // says so. Without a bound both additions stay empty.
    if (so.best >= 0) {
      among = " that could rank among the best " + std::to_string(so.best);
      above = ", above schemes that could rank among the best " + std::to_string(so.best) + ",";
    }
  }
  // One left out reads "1 factorization was left out because its", two read "2 factorizations were
  // left out because their"; the scheme view puts its own noun in the same sentence.
  if (written_out > 0)
    add(count(written_out, schemes ? "scheme" : "factorization", schemes ? "schemes" : "factorizations") + among +
        (written_out == 1 ? " was left out because its" : " were left out because their") +
        " written coefficients could not be shown to multiply back within 1e-12");
  if (undecided > 0)
    add("the steps below " + count(undecided, "matrix", "matrices") + above +
        " were not searched: their zero tests stayed undecided at the precision cap (--max-precision)");
  // The caller takes an empty string as nothing left out and goes on to the next check, so no text
  // may be added for zero counts.
  return m;
}

// The report through the legacy core, as morvaxin writes it.
int literal_report(const morvaxin::Pair &pair, const Arguments &a) {
  zpoly *h = nullptr, *g = nullptr;
  // The list returned by each call replaces the old one, because adding a term can change its
  // head. Each value is made from the term's text by legacy_value.
  for (const morvaxin::Term &t : pair.h) h = zpoly_add_element_to(h, t.power, morvaxin::legacy_value(t.text));
  for (const morvaxin::Term &t : pair.g) g = zpoly_add_element_to(g, t.power, morvaxin::legacy_value(t.text));
  if (redir_open(a.output.c_str(), "w") != 0) return EXIT_IO;
  // The report reads h and g through the pair of pointers, so they are destroyed only after it is
  // written and the output closed.
  morvaxin_write_report({h, g});
  redir_close();
  zpoly_destroy(h);
  zpoly_destroy(g);
  return 0;
}

// Goes from cheap to costly: options, input, repair and check of the pair, then the search.
// Outside --literal the output is opened only after all refusals, so a refused run does not touch
// an existing file. The return value is the exit status; errors not handled here go to program().
int run(Arguments &a) {
  if (a.list) {
    list_catalogue();
    return 0;
  }
  // The options first, so that a wrong one is told before any input is read.
  a.options.numerics = morvaxin::parse_numerics(a.numerics);
  // The legacy core takes none of these options, so a literal run does not have them checked.
  if (!a.literal) morvaxin::validate_options(a.options);
  // The order of the operands matters: scheme_view can throw, and is not asked in a literal run.
  const bool schemes = !a.literal && scheme_view(a);
  morvaxin::SchemeOptions scheme_options;
  if (a.sort_given) scheme_options.order = morvaxin::parse_scheme_keys(a.sort);
  // --all becomes -1, no bound; --best 5 becomes 5; with neither, a.best is still -1 and the
  // library's default applies.
  scheme_options.best = a.all ? -1 : a.best >= 0 ? a.best : morvaxin::DEFAULT_BEST_SCHEMES;
  scheme_options.complete_only = a.complete_only;
  scheme_options.delay_free = a.delay_free;
  scheme_options.prune = !a.no_prune;
  morvaxin::validate_scheme_options(scheme_options);
  if (a.dyadic.bits > 0) {
    app::dyadic_options(a.dyadic, a.levels, a.image);  // refuses wrong flags before the search
  } else if (std::any_of(scheme_options.order.begin(), scheme_options.order.end(), morvaxin::is_dyadic_key)) {
    // These keys rank by properties of a quantized scheme, and without --dyadic there is none to
    // measure.
    throw morvaxin::InputError("--sort moments, deviation, adders and widths rank schemes quantized with --dyadic B: "
                               "add --dyadic 8, say");
  }
  morvaxin::Pair pair = read_input(a);
  // The shift comes before the repair and the check, so both judge the pair that will be factored.
  if (a.shift_g != 0) pair = morvaxin::shifted_g(pair, a.shift_g);
  if (a.literal) return literal_report(pair, a);
  if (!a.no_pr_check) {
    try {
      // May put another pair in place of the typed one; pair.repair then holds the typed filters
      // and what the message needs.
      pair = morvaxin::repaired_if_needed(pair, a.options);
    } catch (const morvaxin::RepairRefused &e) {
      // Handled here and not in program() because the pair is needed for the recognition. The
      // assignment did not take place, so pair is still the one read.
      std::fprintf(stderr, "%s: h and g are not a perfect-reconstruction pair, and cannot be repaired: %s.\n",
                   PROGRAM, message_for(e, FLAGS).c_str());
      note_recognised(pair);
      return EXIT_REFUSED;
    }
    if (pair.repair) {
      // A repair changes what is factored, so it is announced even with --quiet.
      std::fprintf(stderr, "%s: %s (--no-repair refuses instead).\n", PROGRAM,
                   morvaxin::repair_message(*pair.repair).c_str());
      // Recognition is tried on the filters as typed, since pair now holds the repaired ones.
      note_recognised(morvaxin::Pair{pair.repair->typed_h, pair.repair->typed_g});
    }
    const morvaxin::PrCheck c = morvaxin::check_perfect_reconstruction(pair, a.options);
    // An undecided check is refused like a failed one; refuse_not_perfect tells the two apart in
    // its messages.
    if (!c.decided || !c.perfect) return refuse_not_perfect(pair, a.options, c, a.shift_g);
  }
  if (a.dyadic.bits > 0) {
    // A quantized scheme is a finished one, measured against the pair
    // factored (the repaired one, when it was repaired).
    scheme_options.complete_only = true;
    // Done after the repair, since the pair passed here is the one the quantized schemes are
    // measured against.
    morvaxin::rank_by_dyadic(scheme_options, {app::dyadic_options(a.dyadic, a.levels, a.image), pair});
  }

  morvaxin::ReportResult r;
  std::optional<morvaxin::SchemeResult> scheme_result;
  {
    // Made only now, after all checks. It is declared outside the try block, as is the sink, so
    // that the handlers can still ask for the shown name and the bytes sent.
    app::OutputFile output(a.output);
    morvaxin::FdSink out(output.fd(), output.shown());
    try {
      // Inside the try block, so an exception destroys it, and with that erases the progress line,
      // before a handler prints its message.
      ProgressLine progress(!a.quiet);
      if (a.format == "svg") {
        // The picture of one complete scheme.
        const morvaxin::Scheme chosen = morvaxin::chosen_scheme(pair, a.options, scheme_options, a.scheme);
        // The picture is built in memory first, so an error while drawing it leaves the output
        // without half a picture.
        std::ostringstream svg;
        // The title uses the catalogue name when there is one, and otherwise says whether the pair
        // was repaired.
        const std::string title = (a.name.empty() ? std::string(pair.repair ? "the repaired pair" : "the pair")
                                                  : a.name) +
                                  ": scheme " + std::to_string(a.scheme) + " of the scheme view";
        if (a.dyadic.bits > 0) {
          // The quantized scheme: its ladder (taps as k/2^B) or its response.
          const morvaxin::DyadicScheme q =
              morvaxin::quantize_scheme(chosen, pair, app::dyadic_options(a.dyadic, a.levels, a.image));
          const std::string what = title + ", " + std::to_string(a.dyadic.bits) + " fractional bits";
          if (a.plot == "response") morvaxin::response_svg(q, svg, what);
          else morvaxin::ladder_svg(morvaxin::to_lifting_scheme(q, morvaxin::DyadicLabels::power), svg, what);
        } else {
          morvaxin::ladder_svg(morvaxin::to_lifting_scheme(chosen), svg, title);
        }
        if (svg.bad()) throw std::bad_alloc();  // a string stream goes bad only when memory runs out
        out.write(svg.str());
        out.flush();
        r.written = 1;
      } else if (schemes) {
        // The table is for --format scheme; the only other format that gets here is jsonl, as
        // scheme_view throws for the rest and svg was handled above.
        const morvaxin::SchemeResult sr = morvaxin::write_scheme_report(
            pair, a.options, scheme_options,
            a.format == "scheme" ? morvaxin::SchemeFormat::table : morvaxin::SchemeFormat::jsonl, out,
            progress.callback());
        // The common part goes to r, so the checks after the block serve every format.
        // scheme_result being set makes left_out_message use the scheme counts.
        r = sr.report;
        scheme_result = sr;
        out.flush();
        if (!a.quiet) report_schemes(sr, scheme_options);
      } else {
        // Text is what remains when no other name matches. A new format name has to be added here,
        // in scheme_view and in the check of --format, or it would come out as text.
        const morvaxin::ReportFormat format = a.format == "json"      ? morvaxin::ReportFormat::json
                                              : a.format == "jsonl"   ? morvaxin::ReportFormat::jsonl
                                              : a.format == "summary" ? morvaxin::ReportFormat::summary
                                                                      : morvaxin::ReportFormat::text;
        // Sits between the report and the sink to count the bytes. With --quiet a null callback is
        // passed, so the note is not printed.
        app::CountingSink counted(out, LARGE_REPORT, a.quiet ? nullptr : note_large_report);
        r = morvaxin::write_report(pair, a.options, format, counted, progress.callback());
        out.flush();
      }
      // A report cut short by --limit is kept: it says that it is incomplete.
      output.keep();
    } catch (const morvaxin::OutputError &e) {
      // The reader closed the pipe, as head does once it has enough. The status alone tells of it,
      // with no message.
      if (e.error == EPIPE) return EXIT_PIPE;
      std::fprintf(stderr, "%s: could not write %s\n", PROGRAM, e.what());
      return EXIT_IO;
    } catch (const std::bad_alloc &) {
      // What went straight to standard output or a pipe stays there: say that it is cut.
      try {
        // Sends what is still buffered, so that sent() below includes it. A second failure is
        // swallowed: the run already ends with EXIT_IO, and the message about memory says more.
        out.flush();
      } catch (const morvaxin::OutputError &) {
      }
      app::report_out_of_memory(PROGRAM, output.shown().c_str(), output.direct(), out.sent(), OUT_OF_MEMORY_BOUND);
      return EXIT_IO;
    }
  }
  // The checks from here on are in order of precedence, since one status has to be chosen. A
  // report that was stopped by --limit and also left something out returns EXIT_INCOMPLETE, and
  // the later messages are not printed.
  if (!r.complete) {
    std::fprintf(stderr, "%s: the report is incomplete: it stops after %lld factorization%s (--limit).\n", PROGRAM,
                 static_cast<long long>(a.options.limit), a.options.limit == 1 ? "" : "s");
    return EXIT_INCOMPLETE;
  }
  if (const std::string left = left_out_message(r, scheme_result, scheme_options); !left.empty()) {
    std::fprintf(stderr, "%s: %s (the report says so at its end).\n", PROGRAM, left.c_str());
    // Only undecided zero tests can gain from more precision, so the hint is withheld when nothing
    // but written coefficients was the trouble.
    if (r.undecided > 0 || (scheme_result && scheme_result->subtrees_left_out > 0))
      std::fprintf(stderr,
                   "%s: --max-precision (now %ld bits) raises the precision those zero tests may go to; --input-tol "
                   "gives the coefficients a smaller uncertainty.\n",
                   PROGRAM, a.options.max_precision);
    return EXIT_LEFT_OUT;
  }
  // Reached only when the report is complete and nothing was left out. The report itself was
  // written and kept; only the status and this message tell of the deviations.
  if (r.verify_failed > 0) {
    std::fprintf(stderr, "%s: verify: %lld factorizations deviate more than %.3g from the polyphase matrix.\n",
                 PROGRAM, static_cast<long long>(r.verify_failed), a.options.verify_tol);
    return EXIT_VERIFY_FAILED;
  }
  return 0;
}

// Why the options given cannot be honoured together, or "".
std::string conflicting_options(const CLI::App &app, const Arguments &a) {
  // The options given, by every name they have (App::count allocates where
  // it may not throw).
  std::vector<std::string> names;
  // An option with two long names, such as --lowpass and --h, enters under both, so the tests
  // below can ask for either. Defaults do not count as given.
  for (const CLI::Option *option : app.get_options())
    if (option->count() > 0)
      for (const std::string &n : option->get_lnames()) names.push_back("--" + n);
  const auto given = [&](const char *name) { return std::find(names.begin(), names.end(), name) != names.end(); };
  // The first option in this list that was given is named; without this test it would have no
  // effect on the literal report.
  if (a.literal) {
    for (const char *name : {"--format", "--limit", "--max-steps", "--numerics", "--verify", "--threads",
                             "--input-tol", "--precision", "--max-precision", "--no-pr-check",
                             "--no-repair", "--repair-tol"})
      if (given(name))
        return std::string("--literal writes the legacy core's whole text report as it is; ") + name +
               " does not apply to it";
  }
  // Zero bits mean that --dyadic was not given, as its range starts at 1. The flags listed only
  // refine a quantization.
  if (a.dyadic.bits == 0)
    for (const char *name : {"--csd", "--rounding", "--window", "--input-bits", "--input-signed", "--levels", "--image",
                             "--plot"})
      if (given(name)) return std::string(name) + " applies to schemes quantized with --dyadic B";
  if (given("--plot") && a.format != "svg") return "--plot chooses the picture of --format svg";
  // The picture shows a single scheme, so a number of schemes to keep has no meaning for it.
  if (a.format == "svg" && (given("--best") || given("--all")))
    return std::string(given("--best") ? "--best" : "--all") +
           " does not apply to --format svg, which draws one scheme: --scheme K chooses it by its rank";
  if (given("--all") && given("--best"))
    return "--all keeps every distinct scheme and --best N the best N: give one of them";
  // Without a bound there is no N-th best scheme to compare a subtree with, so there is no pruning
  // to switch off.
  if (given("--all") && given("--no-prune"))
    return "--no-prune applies to --best (whose default is " + std::to_string(morvaxin::DEFAULT_BEST_SCHEMES) +
           "); --all searches every subtree anyway";
  // Written as a negation so that NaN, for which each comparison is false, is refused along with
  // negative values.
  if (given("--input-tol") && !(a.options.input_tol >= 0))
    return "--input-tol is a finite number from 0, not " + morvaxin::shortest_decimal(a.options.input_tol);
  if (a.format != "svg" && given("--scheme"))
    return "--scheme applies to --format svg, which draws the scheme of that rank";
  // run() skips the repair together with the check, so the tolerance would have no effect.
  if (given("--repair-tol") && a.no_pr_check)
    return "--no-pr-check factors the typed pair as it is, so --repair-tol does not apply";
  return "";
}

// The program, apart from exhausted memory.
int program(int argc, char **argv) {
  Arguments a;
  CLI::App app{"Factors a wavelet filter pair h(z), g(z) into lifting steps: every factorization of its polyphase "
               "matrix that the division search finds, each checked before it is written.",
               PROGRAM};
  app.add_option("NAME", a.name, "a named pair (see --list), e.g. cdf97, db4, bior2.2");
  app.set_version_flag("--version", std::string(PROGRAM) + " " + MORVAXIN_VERSION);
  app.add_option("--lowpass,--h", a.h_terms, "analysis low-pass: power:coefficient,... or c0,c1,...@first_power");
  app.add_option("--highpass,--g", a.g_terms, "analysis high-pass, in the same form");
  app.add_option("--file", a.file, "a file with lines \"h: TERMS\" and \"g: TERMS\" (- for standard input)");
  app.add_flag("--list", a.list, "list the named pairs and exit");
  // The names accepted here are compared as strings in scheme_view, conflicting_options and run(),
  // so all of them have to agree.
  app.add_option("--format", a.format,
                 "text (default), json, summary, scheme (a lifting table per distinct scheme, best first), "
                 "jsonl (one JSON object per line: per factorization, or per scheme with --schemes or any "
                 "scheme option) or svg (a picture of the lifting ladder of the best complete scheme, or of "
                 "--scheme K)")
      ->check(CLI::IsMember({"text", "json", "summary", "scheme", "jsonl", "svg"}));
  app.add_option("--scheme", a.scheme, "--format svg: draw the scheme of this rank (default 1)")->check(CLI::Range(1L, 1L << 40));
  app.add_flag("--schemes", a.schemes, "--format jsonl: one line per distinct scheme instead of per factorization");
  // The default order in the help is built from the library's own list, joined with commas, so it
  // cannot differ from what is used.
  std::string default_order;
  for (morvaxin::SchemeKey k : morvaxin::default_scheme_order())
    default_order += std::string(default_order.empty() ? "" : ",") + morvaxin::scheme_key_name(k);
  // Its count after parsing tells an empty --sort "" from none (get_option,
  // which allocates, may not throw).
  const CLI::Option *sort_option = app.add_option("--sort", a.sort,
                 "rank schemes by KEY[,KEY...]: steps, taps, max-coeff, symmetric, condition, noise, growth "
                 "(each ascending; symmetric ranks symmetric schemes first), then by where they were found; "
                 "default " + default_order);
  // Accepts digits only; an empty result means valid. At most 18 digits are allowed, and
  // 999999999999999999 still fits in 64 signed bits. A minus sign is refused, so -1 stays free to
  // mean "not given" for --best.
  const CLI::Validator whole(
      [](std::string &text) -> std::string {
        return !text.empty() && text.size() <= 18 && text.find_first_not_of("0123456789") == std::string::npos
                   ? std::string()
                   : "\"" + text + "\" is not a whole number from 0 to 10^18";
      },
      "N >= 0");
  app.add_option("--best", a.best,
                 "keep only the best N schemes (memory bounded by N; default " +
                     std::to_string(morvaxin::DEFAULT_BEST_SCHEMES) +
                     "); subtrees that cannot beat the N-th best found so far are not searched")
      ->check(whole);
  app.add_flag("--complete-only", a.complete_only,
               "leave out schemes whose remaining matrix has no monomial entry to finish on");
  app.add_flag("--delay-free", a.delay_free,
               "leave out schemes that delay a band (those morvaxin-transform --boundary symmetric can use)");
  app.add_flag("--all", a.all,
               "keep every distinct scheme instead of the best " + std::to_string(morvaxin::DEFAULT_BEST_SCHEMES) +
                   ": memory grows with them (gigabytes from db10 on; out of memory ends the run with status 1), "
                   "and every subtree is searched");
  app.add_flag("--no-prune", a.no_prune,
               "with --best, search every subtree (slower; every factorization then keeps its report number)");
  // Starts at 1, which leaves 0 to mean that no quantization was asked for.
  app.add_option("--dyadic", a.dyadic.bits,
                 "the scheme view of schemes quantized to dyadic coefficients k/2^B (B = 1..30 fractional bits): "
                 "rounded steps, filters, moments kept, deviations, adders and shifts, register widths")
      ->check(CLI::Range(1, 30));
  app.add_option("--csd", a.dyadic.csd, "with --dyadic: at most D non-zero signed digits per coefficient")
      ->check(CLI::Range(1, 32));
  app.add_option("--rounding", a.dyadic.rounding,
                 "with --dyadic: search (default: each coefficient down or up, most vanishing moments kept, then "
                 "least deviation) or nearest")
      ->check(CLI::IsMember({"search", "nearest"}));
  app.add_option("--window", a.dyadic.window,
                 "with --dyadic: the search tries every k within W units of the last bit of each coefficient (default 1)")
      ->check(CLI::Range(1, 64));
  app.add_option("--input-bits", a.dyadic.input_bits,
                 "with --dyadic: the register widths are for b-bit samples, 0..2^b-1 (default 8)")
      ->check(CLI::Range(1, 32));
  app.add_flag("--input-signed", a.dyadic.input_signed, "with --dyadic: the samples are signed, -2^(b-1)..2^(b-1)-1");
  app.add_option("--levels", a.levels, "with --dyadic: the register widths cover this many levels (default 1)")
      ->check(CLI::Range(1, 30));
  app.add_flag("--image", a.image, "with --dyadic: the register widths cover images (rows, then columns)");
  app.add_option("--plot", a.plot, "--format svg --dyadic B --plot response: the magnitude responses, pair and quantized")
      ->check(CLI::IsMember({"response", "ladder"}));
  app.add_option("-o,--output", a.output, "write the report to FILE (default standard output)");
  app.add_option("--numerics", a.numerics,
                 "auto (default: exact when the pair is exactly perfect-reconstruction in rationals, certified "
                 "otherwise), exact, certified or legacy (doubles with the absolute tolerance 1e-7)")
      ->check(CLI::IsMember({"auto", "exact", "certified", "legacy"}));
  app.add_option("--input-tol", a.options.input_tol,
                 "certified: every input coefficient is known within this absolute amount (default: typed "
                 "coefficients are exact, the named pairs of irrational filters known to their 60 digits)");
  app.add_option("--precision", a.options.precision,
                 "certified: working precision in bits to start at, 64 to 2^20 (default: from the input's "
                 "uncertainty)");
  app.add_option("--max-precision", a.options.max_precision,
                 "certified: the most bits an undecided zero test may raise the precision to, 64 to 2^20 (default "
                 "4096)");
  app.add_option("--max-steps", a.options.max_steps, "stop every path after N lifting steps")->check(whole);
  app.add_option("--limit", a.options.limit, "stop after N factorizations (exit status 3)")->check(whole);
  app.add_option("--threads", a.options.threads,
                 "threads, 1 to 1024 (default: one per core; more than the cores are not used)");
  app.add_option("--shift-g", a.shift_g, "multiply g by z^K before factoring");
  app.add_flag("--no-pr-check", a.no_pr_check, "search even when the pair is not perfect-reconstruction");
  app.add_flag("--no-repair", a.no_repair,
               "refuse a typed pair that is not exactly perfect-reconstruction instead of factoring the nearest "
               "pair that is");
  app.add_option("--repair-tol", a.options.repair_tol,
                 "repair a typed pair whose determinant is within this of a single term, relative to its largest "
                 "coefficient, and whose taps change by at most this of the largest (default 1e-6)");
  app.add_flag("--verify", a.options.verify,
               "add to the report how many factorizations were checked and the largest deviation bound (legacy: "
               "multiply each out in doubles and compare within --verify-tol)");
  app.add_option("--verify-tol", a.options.verify_tol,
                 "legacy --verify: largest relative deviation accepted (default 1e-9)");
  app.add_flag("-q,--quiet", a.quiet, "no progress line, no closing counts of a scheme view and no note of a report past 1 GB, on standard error");
  app.add_flag("--literal", a.literal,
               "text report through the legacy core (whole factorization list in memory, every write flushed), "
               "for comparisons");
  app.footer(EXIT_STATUS_HELP);
  try {
    // CLI11 also reports --help and --version by throwing, with exit code 0, so the handler below
    // serves success as well as errors.
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    // CLI11 has different codes for different errors; all of them become the one status for a
    // wrong command line.
    int status = e.get_exit_code() == 0 ? 0 : EXIT_USAGE;
    if (status == 0) {
      // Prints the help or version text that was asked for.
      app.exit(e);
    } else {
      std::fprintf(stderr, "%s: %s\n", PROGRAM, e.what());
      // A mistyped option: the nearest ones.
      std::vector<std::string> options;
      for (const CLI::Option *option : app.get_options())
        for (const std::string &name : option->get_lnames()) options.push_back("--" + name);
      // The exception is not searched for the wrong word; all arguments are gone through, and each
      // long option that is not known gets its own hint.
      for (int k = 1; k < argc; ++k) {
        const std::string word = argv[k];
        // Passes over short options, plain values and a bare "--". rfind from position 0 tests
        // only the start of the word.
        if (word.size() < 3 || word.rfind("--", 0) != 0) continue;
        // The value is cut off: "--formt=json" is looked up as "--formt". Without "=" find returns
        // npos and the whole word is kept.
        const std::string bare = word.substr(0, word.find('='));
        if (std::find(options.begin(), options.end(), bare) != options.end()) continue;
        const std::vector<std::string> near = morvaxin::nearest_names(bare, options);
        // No hint when nothing is close enough to the word.
        if (!near.empty())
          std::fprintf(stderr, "%s: %s: did you mean %s?\n", PROGRAM, bare.c_str(), morvaxin::either_of(near).c_str());
      }
      std::fprintf(stderr, "%s: --help lists the options.\n", PROGRAM);
    }
    return app::finish_standard_output(PROGRAM, status);
  }
  // An empty --sort "" is a sort without keys, refused as such, not the default.
  a.sort_given = sort_option->count() > 0;
  a.options.repair = !a.no_repair;
  // Looks at combinations that are valid one by one, so it has to wait until all options are
  // parsed; it comes before any input is read.
  if (const std::string why = conflicting_options(app, a); !why.empty()) {
    std::fprintf(stderr, "%s: %s\n", PROGRAM, why.c_str());
    return EXIT_USAGE;
  }
  // In place before run() can open an output file.
  app::remove_output_on_signals();
  try {
    // The handlers below go from special to general. InputError and Undecidable are also Errors,
    // so behind the handler for Error they would not be reached and would return EXIT_REFUSED.
    return app::finish_standard_output(PROGRAM, run(a));
  } catch (const morvaxin::InputError &e) {
    std::string message = message_for(e, FLAGS);
    // A wrong pair name is the one error that a look at the catalogue can mend.
    if (e.field == "name") message += " (morvaxin-factor --list shows the names)";
    std::fprintf(stderr, "%s: %s\n", PROGRAM, message.c_str());
    return EXIT_USAGE;
  } catch (const morvaxin::OutputError &e) {
    // Same silent end as in run(), for a pipe that breaks outside the writing of the report.
    if (e.error == EPIPE) return EXIT_PIPE;
    std::fprintf(stderr, "%s: %s\n", PROGRAM, e.what());
    return EXIT_IO;
  } catch (const morvaxin::Undecidable &e) {
    std::fprintf(stderr, "%s: %s\n", PROGRAM, message_for(e, FLAGS).c_str());
    // A question that stayed undecided counts as something left out, not as a refusal of the pair.
    return EXIT_LEFT_OUT;
  } catch (const morvaxin::Error &e) {
    std::fprintf(stderr, "%s: %s\n", PROGRAM, message_for(e, FLAGS).c_str());
    return EXIT_REFUSED;
  } catch (const std::bad_alloc &) {
    // Passed on to main(). Otherwise the handler for std::exception, its base class, would take it
    // and print only its bare text.
    throw;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "%s: %s\n", PROGRAM, e.what());
    return EXIT_IO;
  }
}

}  // namespace

// The last place where exhausted memory is caught. guard_memory comes first, before anything else
// in main allocates, and inside the try block so that a failure in it is reported too.
int main(int argc, char **argv) {
  try {
    morvaxin::guard_memory();
    return program(argc, argv);
  } catch (const std::bad_alloc &) {
    // Called without an output name or a byte count: memory that runs out while a report is being
    // written is already dealt with in run(), which knows both.
    app::report_out_of_memory(PROGRAM, "", false, 0, OUT_OF_MEMORY_BOUND);
    return EXIT_IO;
  }
}
