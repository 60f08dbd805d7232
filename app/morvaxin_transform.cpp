// morvaxin-transform: lifting transforms of signals and images with a scheme,
// generated C for the scheme, and a picture of its ladder.
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <new>
#include <sstream>

#include "morvaxin/catalogue.hpp"
#include "morvaxin/emit_c.hpp"
#include "morvaxin/ladder_svg.hpp"
#include "morvaxin/lifting.hpp"
#include "morvaxin/memory.hpp"
#include "morvaxin/pair.hpp"
#include "morvaxin/reconstruction.hpp"
#include "morvaxin/scheme_file.hpp"
#include "morvaxin/schemes.hpp"
#include "morvaxin/signal_io.hpp"
#include "morvaxin/sink.hpp"
#include "morvaxin/transform.hpp"
#include "cli.hpp"
#include "output_file.hpp"

namespace {

using namespace app;

constexpr const char *PROGRAM = "morvaxin-transform";

// The flags that set the library's options, as its messages name them.
const FlagNames FLAGS = {{"numerics", "--numerics"},     {"sort", "--sort"},     {"rank", "--scheme"},
                         {"delay_free", "--delay-free"}, {"levels", "--levels"}, {"boundary", "--boundary"},
                         {"integer_scaling", "--integer-scaling"}};

// A file that cannot be opened, read or written.
class IoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// A command line that does not make sense; reported with status 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// A pair that has no scheme; reported with status 4.
class NotPerfect : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Arguments {
  std::string pair_name, pair_file, sort, numerics = "auto", scheme_file, input, output, boundary = "periodic",
      dtype = "text", out_format, emit, format, name, title, integer_scaling = "omit";
  int scheme_index = 1, levels = 1, maxval = 0;
  bool forward = false, inverse = false, integer = false, image = false, delay_free = false;
  bool sort_given = false;  // --sort "" is a sort without keys, refused as such
};

// What parse() gives, its refusal naming the flag its text came from.
template <class Parse>
auto flagged(const char *flag, Parse parse) -> decltype(parse()) {
  try {
    return parse();
  } catch (const morvaxin::InputError &e) {
    throw UsageError(std::string(flag) + ": " + e.what());
  }
}

// The pair a scheme is chosen for.
morvaxin::Pair read_pair_argument(const Arguments &a) {
  if (!a.pair_name.empty()) return morvaxin::named_pair(a.pair_name);
  if (a.pair_file == "-") return morvaxin::read_pair(std::cin, "standard input");
  std::ifstream in = open_input_file(a.pair_file, "a pair file");
  return morvaxin::read_pair(in, a.pair_file);
}

// Where the scheme comes from: the K-th best complete scheme of a pair, in
// the scheme view's order (morvaxin-factor --format scheme; with --delay-free
// of the schemes that delay no band, which symmetric boundaries can run), or
// a file that morvaxin-factor saved.
morvaxin::LiftingScheme load_scheme(const Arguments &a) {
  const int sources = !a.pair_name.empty() + !a.pair_file.empty() + !a.scheme_file.empty();
  if (sources != 1) throw UsageError("give the scheme by exactly one of NAME, --pair-file F or --scheme-file S.json");
  if (!a.scheme_file.empty() && (a.delay_free || a.sort_given))
    throw UsageError("--sort and --delay-free choose among the schemes of a pair; a scheme file holds its own");
  if (a.scheme_file.empty()) {
    morvaxin::Options options;
    options.numerics = morvaxin::parse_numerics(a.numerics);
    morvaxin::SchemeOptions order;
    if (a.sort_given) order.order = morvaxin::parse_scheme_keys(a.sort);
    order.delay_free = a.delay_free;
    const morvaxin::Pair pair = read_pair_argument(a);
    const morvaxin::PrCheck c = morvaxin::check_perfect_reconstruction(pair, options);
    if (!c.decided || !c.perfect)
      throw NotPerfect(morvaxin::explain_not_perfect(pair, options, c).reason +
                       ", so it has no scheme (morvaxin-factor says what mends it)");
    return morvaxin::to_lifting_scheme(morvaxin::chosen_scheme(pair, options, order, a.scheme_index));
  }
  if (a.scheme_file == "-") return morvaxin::read_scheme_json(std::cin, "standard input", a.scheme_index);
  std::ifstream in = open_input_file(a.scheme_file, "a scheme file");
  return morvaxin::read_scheme_json(in, a.scheme_file, a.scheme_index);
}

// The input file's bytes as a stream.
std::unique_ptr<std::istream> open_input(const std::string &path) {
  if (path == "-") {
    auto s = std::make_unique<std::stringstream>();
    *s << std::cin.rdbuf();
    return s;
  }
  return std::make_unique<std::ifstream>(open_input_file(path, "a signal or an image"));
}

// Exhausted memory, already reported on standard error.
struct OutOfMemory {};

// Writes what write(stream) produces into the output, streamed: a file under
// a temporary name renamed into place once it is whole, never over one of
// the inputs.
template <class Write>
void write_output(const Arguments &a, Write write) {
  std::error_code ec;
  for (const std::string &in : {a.input, a.scheme_file, a.pair_file})
    if (a.output != "-" && !in.empty() && in != "-" && std::filesystem::equivalent(in, a.output, ec))
      throw UsageError("the output " + a.output + " is an input; choose another -o so the input is kept");
  try {
    app::OutputFile output(a.output);
    morvaxin::FdSink sink(output.fd(), output.shown());
    try {
      app::SinkStream stream(sink);
      write(static_cast<std::ostream &>(stream));
      stream.flush();
      sink.flush();
      output.keep();
    } catch (const std::bad_alloc &) {
      // What went straight to standard output or a pipe stays there: say that it is cut.
      try {
        sink.flush();
      } catch (const morvaxin::OutputError &) {
      }
      app::report_out_of_memory(PROGRAM, output.shown().c_str(), output.direct(), sink.sent(), "");
      throw OutOfMemory{};
    }
  } catch (const morvaxin::OutputError &e) {
    throw IoError(std::string("could not write ") + e.what());
  }
}

morvaxin::TransformOptions transform_options(const Arguments &a) {
  morvaxin::TransformOptions o;
  o.levels = a.levels;
  o.boundary = morvaxin::parse_boundary(a.boundary);
  o.integer_scaling = morvaxin::parse_integer_scaling(a.integer_scaling);
  return o;
}

std::vector<double> run(const morvaxin::Transform &t, const Arguments &a, std::vector<double> values,
                        std::size_t rows, std::size_t cols) {
  const bool image = rows != 0;
  if (!a.integer) {
    std::vector<double> out(values.size());
    if (image && a.forward) t.forward_2d(std::span<const double>(values), rows, cols, std::span<double>(out));
    else if (image) t.inverse_2d(std::span<const double>(values), rows, cols, std::span<double>(out));
    else if (a.forward) t.forward(std::span<const double>(values), std::span<double>(out));
    else t.inverse(std::span<const double>(values), std::span<double>(out));
    return out;
  }
  // The readers took integers of at most 2^53 only, exactly as written.
  std::vector<std::int64_t> in(values.begin(), values.end()), out(values.size());
  values = {};
  if (image && a.forward) t.forward_2d(std::span<const std::int64_t>(in), rows, cols, std::span<std::int64_t>(out));
  else if (image) t.inverse_2d(std::span<const std::int64_t>(in), rows, cols, std::span<std::int64_t>(out));
  else if (a.forward) t.forward(std::span<const std::int64_t>(in), std::span<std::int64_t>(out));
  else t.inverse(std::span<const std::int64_t>(in), std::span<std::int64_t>(out));
  return std::vector<double>(out.begin(), out.end());
}

// The formats that can hold what `format` could not: the result's integers
// (at most 2^53) fit float64 and text, and int32 what int16 cannot; other
// values float64 and text.
std::string formats_that_hold(const Arguments &a, const char *format) {
  const std::string f = format;
  if (a.integer && f == "int16") return "int32, float64 or text";
  if (f == "pgm") return "text";
  return "float64 or text";
}

int transform(const Arguments &a) {
  if (a.input.empty()) throw UsageError("give the input with -i IN (- for standard input)");
  if (a.input == "-" && a.scheme_file == "-")
    throw UsageError("the scheme and the input cannot both come from standard input; name one as a file");
  const morvaxin::LiftingScheme scheme = load_scheme(a);
  const morvaxin::Transform t(scheme, transform_options(a));
  const std::string name = a.input == "-" ? "standard input" : a.input;
  const auto in = open_input(a.input);
  const morvaxin::ReadAs as = a.integer ? morvaxin::ReadAs::integers : morvaxin::ReadAs::reals;
  const std::string hint = "; choose a format that can hold it with --out-format ";
  if (a.image) {
    morvaxin::Image img = morvaxin::read_image(*in, name, as);
    const morvaxin::ImageFormat format =
        a.out_format.empty() ? img.format : flagged("--out-format", [&] { return morvaxin::image_format(a.out_format); });
    img.grid.values = run(t, a, std::move(img.grid.values), img.grid.rows, img.grid.cols);
    // write_pgm checks every value before it writes the first; a text matrix can hold anything.
    try {
      write_output(a, [&](std::ostream &out) {
        if (format == morvaxin::ImageFormat::pgm) morvaxin::write_pgm(out, img.grid, a.maxval > 0 ? a.maxval : img.maxval);
        else morvaxin::write_matrix(out, img.grid);
      });
    } catch (const morvaxin::UnrepresentableError &e) {
      throw morvaxin::UnrepresentableError(std::string(e.what()) + hint + formats_that_hold(a, "pgm"));
    }
  } else {
    const morvaxin::SampleFormat in_format = flagged("--dtype", [&] { return morvaxin::sample_format(a.dtype); });
    const morvaxin::SampleFormat format =
        a.out_format.empty() ? in_format : flagged("--out-format", [&] { return morvaxin::sample_format(a.out_format); });
    const std::vector<double> values = morvaxin::read_samples(*in, in_format, name, as);
    const std::vector<double> result = run(t, a, values, 0, 0);
    // write_samples checks every value before it writes the first.
    try {
      write_output(a, [&](std::ostream &out) { morvaxin::write_samples(out, result, format); });
    } catch (const morvaxin::UnrepresentableError &e) {
      throw morvaxin::UnrepresentableError(std::string(e.what()) + hint + formats_that_hold(a, morvaxin::format_name(format)));
    }
  }
  return 0;
}

// The picture's title when --title is not given: where the scheme comes from.
std::string default_title(const Arguments &a) {
  const std::string rank = "scheme " + std::to_string(a.scheme_index);
  if (!a.pair_name.empty()) return a.pair_name + ": " + rank + " of the scheme view";
  if (!a.pair_file.empty())
    return (a.pair_file == "-" ? std::string("the pair") : a.pair_file) + ": " + rank + " of the scheme view";
  return (a.scheme_file == "-" ? std::string("standard input") : a.scheme_file) + ": " + rank;
}

int run_command(const Arguments &a) {
  const int actions = a.forward + a.inverse + !a.emit.empty() + !a.format.empty();
  if (actions != 1) throw UsageError("give exactly one of --forward, --inverse, --emit c, --format svg");
  if (a.output.empty()) throw UsageError("give the output with -o OUT (- for standard output)");
  if (a.forward || a.inverse) return transform(a);
  const morvaxin::LiftingScheme scheme = load_scheme(a);
  if (!a.emit.empty()) {
    if (a.emit != "c") throw UsageError("--emit writes c, not '" + a.emit + "'");
    std::string name = a.name;
    if (name.empty()) {
      name = a.output == "-" ? "scheme" : std::filesystem::path(a.output).stem().string();
      for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) name = "scheme_" + name;
    }
    write_output(a, [&](std::ostream &out) { morvaxin::emit_c(scheme, out, name); });
  } else {
    if (a.format != "svg") throw UsageError("--format writes svg, not '" + a.format + "'");
    write_output(a, [&](std::ostream &out) {
      morvaxin::ladder_svg(scheme, out, a.title.empty() ? default_title(a) : a.title);
    });
  }
  return 0;
}

// The program, apart from exhausted memory while it sets up.
int program(int argc, char **argv) {
  // FLINT and GMP, which a pair's scheme search uses, get allocators that
  // turn exhausted memory into std::bad_alloc.
  morvaxin::guard_memory();
  Arguments a;
  CLI::App app{"Lifting transforms with a scheme saved by morvaxin-factor, generated C for it, and a picture of "
               "its ladder.",
               PROGRAM};
  app.set_version_flag("--version", std::string(PROGRAM) + " " + MORVAXIN_VERSION);
  app.add_option("NAME", a.pair_name, "a named pair (morvaxin-factor --list): its best complete scheme");
  app.add_option("--pair-file", a.pair_file, "a pair file (lines \"h: TERMS\", \"g: TERMS\"): its best complete scheme");
  app.add_option("--scheme-file", a.scheme_file, "the scheme: a JSON object, or one per line (- for standard input)");
  app.add_option("--scheme", a.scheme_index,
                 "which scheme: of a pair, its rank in the scheme view's order; of a file, its line or its place in "
                 "a list (default 1)");
  // Its count after parsing tells an empty --sort "" from none (get_option,
  // which allocates, may not throw).
  const CLI::Option *sort_option = app.add_option("--sort", a.sort, "with a pair: the order of its schemes, as morvaxin-factor --sort")
      ->check(CLI::TypeValidator<std::string>());
  app.add_option("--numerics", a.numerics, "with a pair: the arithmetic of its search (auto, exact, certified, legacy)")
      ->check(CLI::IsMember({"auto", "exact", "certified", "legacy"}));
  app.add_flag("--forward", a.forward, "transform the input");
  app.add_flag("--inverse", a.inverse, "undo the transform of the input");
  app.add_option("--levels", a.levels, "levels, each on the low band of the one before (default 1)");
  app.add_option("--boundary", a.boundary, "periodic (default) or symmetric (needs a scheme without delays)");
  app.add_flag("--delay-free", a.delay_free,
               "with a pair: choose among its schemes that delay no band (morvaxin-factor --delay-free lists them)");
  app.add_flag("--integer", a.integer, "integer to integer: each step rounds, floor(v + 1/2); exact inverse");
  app.add_option("--integer-scaling", a.integer_scaling,
                 "with --integer: omit the scaling (default) or lift it into four rounded steps");
  app.add_option("--dtype", a.dtype, "1-D input: text (default), float64, int32 or int16 (raw little-endian)");
  app.add_flag("--image", a.image, "2-D input: binary PGM (P5) or a text matrix, told apart by the content");
  app.add_option("--out-format", a.out_format,
                 "output format, by default the input's: text, float64, int32, int16 (1-D); pgm, text (2-D)");
  app.add_option("--maxval", a.maxval, "the maxval of a PGM output, 1..65535 (default: the input's, or 255 or 65535 by the data)")
      ->check(CLI::Range(1, 65535));
  app.add_option("--emit", a.emit, "write C for the scheme: --emit c -o F.c");
  app.add_option("--name", a.name, "with --emit c: the prefix of the C functions (default: from the output name)");
  app.add_option("--format", a.format, "write a picture of the ladder: --format svg -o F.svg");
  app.add_option("--title", a.title, "with --format svg: the picture's title");
  app.add_option("-i,--input", a.input, "the input signal or image (- for standard input)");
  app.add_option("-o,--output", a.output, "the output, written under a temporary name and renamed (- for standard output)");
  app.footer(std::string("Examples:\n"
                         "  morvaxin-transform cdf97 --forward --levels 3 -i signal.txt -o coefficients.txt\n"
                         "  morvaxin-transform cdf53 --forward --integer --image --boundary symmetric -i photo.pgm \\\n"
                         "      --out-format text -o coefficients.txt\n"
                         "  morvaxin-transform --scheme-file cdf53.json --forward --integer --image --boundary symmetric \\\n"
                         "      --levels 3 -i photo.pgm --out-format text -o coefficients.txt\n"
                         "  morvaxin-transform --scheme-file cdf53.json --inverse --integer --image --boundary symmetric \\\n"
                         "      --levels 3 -i coefficients.txt --out-format pgm -o restored.pgm\n"
                         "  morvaxin-transform --scheme-file cdf97.json --emit c -o cdf97.c\n"
                         "  morvaxin-transform --scheme-file cdf97.json --format svg -o cdf97.svg\n"
                         "\n") +
             EXIT_STATUS_HELP);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    // --help and --version: standard output must take them whole.
    if (e.get_exit_code() == 0) return app::finish_standard_output(PROGRAM, app.exit(e));
    std::cerr << PROGRAM << ": " << e.what() << " (see --help)\n";
    return EXIT_USAGE;
  }
  a.sort_given = sort_option->count() > 0;
  app::remove_output_on_signals();
  try {
    return run_command(a);
  } catch (const OutOfMemory &) {
    return EXIT_IO;
  } catch (const UsageError &e) {
    std::cerr << PROGRAM << ": " << e.what() << "\n";
    return EXIT_USAGE;
  } catch (const IoError &e) {
    std::cerr << PROGRAM << ": " << e.what() << "\n";
    return EXIT_IO;
  } catch (const NotPerfect &e) {
    std::cerr << PROGRAM << ": " << e.what() << "\n";
    return EXIT_REFUSED;
  } catch (const morvaxin::InputError &e) {
    std::string message = message_for(e, FLAGS);
    if (e.field == "name") message += " (morvaxin-factor --list shows the names)";
    std::cerr << PROGRAM << ": " << message << "\n";
    return EXIT_USAGE;
  } catch (const morvaxin::OutputError &e) {
    std::cerr << PROGRAM << ": could not write " << e.what() << "\n";
    return EXIT_IO;
  } catch (const morvaxin::Error &e) {  // TransformError, UnrepresentableError: refused as asked
    std::cerr << PROGRAM << ": " << message_for(e, FLAGS) << "\n";
    return EXIT_REFUSED;
  } catch (const std::bad_alloc &) {
    throw;
  } catch (const std::exception &e) {
    std::cerr << PROGRAM << ": " << e.what() << "\n";
    return EXIT_IO;
  }
}

}  // namespace

int main(int argc, char **argv) {
  try {
    return program(argc, argv);
  } catch (const std::bad_alloc &) {
    app::report_out_of_memory(PROGRAM, "", false, 0, "");
    return EXIT_IO;
  }
}
