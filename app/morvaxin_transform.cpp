// morvaxin-transform: lifting transforms of signals and images with a scheme,
// generated C for the scheme, and a picture of its ladder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <limits>
#include <optional>
#include <tuple>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <new>
#include <sstream>

#include "morvaxin/array_file.hpp"
#include "morvaxin/catalogue.hpp"
#include "morvaxin/dyadic.hpp"
#include "morvaxin/coefficient_info.hpp"
#include "morvaxin/emit_c.hpp"
#include "morvaxin/ladder_svg.hpp"
#include "morvaxin/lifting.hpp"
#include "morvaxin/memory.hpp"
#include "morvaxin/pair.hpp"
#include "morvaxin/reconstruction.hpp"
#include "morvaxin/repair.hpp"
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
  unsigned threads = 0;
  std::string shape;
  bool forward = false, inverse = false, integer = false, image = false, delay_free = false;
  bool sort_given = false;  // --sort "" is a sort without keys, refused as such
  // Which of the options the coefficients' description also gives were given.
  bool levels_given = false, boundary_given = false, scaling_given = false;
  // Quantized to dyadic coefficients k/2^B (--dyadic B and what goes with it).
  app::DyadicFlags dyadic;
  std::string plot;
  std::vector<std::string> given;  // the options on the command line, by every name they have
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
// pair, when given, gets the pair the scheme was chosen for (none for a scheme file).
morvaxin::LiftingScheme load_scheme(const Arguments &a, std::optional<morvaxin::Pair> *pair = nullptr) {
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
    // A typed pair that is perfect-reconstruction only within its digits
    // gives the scheme of the nearest pair that is, as morvaxin-factor
    // factors it.
    morvaxin::Pair chosen_from = read_pair_argument(a);
    try {
      chosen_from = morvaxin::repaired_if_needed(chosen_from, options);
    } catch (const morvaxin::RepairRefused &e) {
      throw NotPerfect(std::string("the pair is not perfect-reconstruction and cannot be repaired: ") + e.what());
    }
    if (chosen_from.repair)
      std::fprintf(stderr, "morvaxin-transform: %s.\n", morvaxin::repair_message(*chosen_from.repair).c_str());
    const morvaxin::PrCheck c = morvaxin::check_perfect_reconstruction(chosen_from, options);
    if (!c.decided || !c.perfect)
      throw NotPerfect(morvaxin::explain_not_perfect(chosen_from, options, c).reason +
                       ", so it has no scheme (morvaxin-factor says what mends it)");
    if (pair != nullptr) *pair = chosen_from;
    return morvaxin::to_lifting_scheme(morvaxin::chosen_scheme(chosen_from, options, order, a.scheme_index));
  }
  if (a.scheme_file == "-") return morvaxin::read_scheme_json(std::cin, "standard input", a.scheme_index);
  std::ifstream in = open_input_file(a.scheme_file, "a scheme file");
  return morvaxin::read_scheme_json(in, a.scheme_file, a.scheme_index);
}

// The scheme, quantized as --dyadic B asks: against the pair it was chosen
// for, or against its own filters when it comes from a file.
morvaxin::DyadicScheme load_dyadic(const Arguments &a) {
  const morvaxin::DyadicOptions o = app::dyadic_options(a.dyadic, a.levels, a.image);
  std::optional<morvaxin::Pair> pair;
  const morvaxin::LiftingScheme scheme = load_scheme(a, &pair);
  return pair ? morvaxin::quantize_scheme(scheme, *pair, o) : morvaxin::quantize_scheme(scheme, o);
}

// The scheme a transform runs: quantized with --dyadic B, else as loaded.
morvaxin::LiftingScheme transform_scheme(const Arguments &a) {
  return a.dyadic.bits > 0 ? morvaxin::to_lifting_scheme(load_dyadic(a)) : load_scheme(a);
}

// Exhausted memory, already reported on standard error.
struct OutOfMemory {};

// Refuses an output that is one of the inputs, so that the input is kept.
void refuse_an_input_as_output(const Arguments &a) {
  std::error_code ec;
  for (const std::string &in : {a.input, a.scheme_file, a.pair_file})
    if (a.output != "-" && !in.empty() && in != "-" && std::filesystem::equivalent(in, a.output, ec))
      throw UsageError("the output " + a.output + " is an input; choose another -o so the input is kept");
}

// Writes what write(stream) produces into the output, streamed: a file under
// a temporary name renamed into place once it is whole, never over one of
// the inputs.
template <class Write>
void write_output(const Arguments &a, Write write) {
  refuse_an_input_as_output(a);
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

// Writes the pieces in order into the output, as write_output above.
void write_output(const Arguments &a, std::initializer_list<std::string_view> pieces) {
  write_output(a, [&](std::ostream &out) {
    for (const std::string_view piece : pieces) out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
  });
}

morvaxin::TransformOptions transform_options(const Arguments &a) {
  morvaxin::TransformOptions o;
  o.levels = a.levels;
  o.boundary = morvaxin::parse_boundary(a.boundary);
  o.integer_scaling = morvaxin::parse_integer_scaling(a.integer_scaling);
  o.threads = a.threads;
  return o;
}

std::vector<double> run(const morvaxin::Transform &t, const Arguments &a, std::vector<double> values,
                        std::size_t rows, std::size_t cols) {
  // In place: a transform's output may be its input's memory, so that a
  // large image is held once (twice while an integer one is converted).
  const auto transform = [&](auto &x) {
    using T = typename std::remove_reference_t<decltype(x)>::value_type;
    const std::span<const T> in(x);
    const std::span<T> out(x);
    if (rows != 0 && a.forward) t.forward_2d(in, rows, cols, out);
    else if (rows != 0) t.inverse_2d(in, rows, cols, out);
    else if (a.forward) t.forward(in, out);
    else t.inverse(in, out);
  };
  if (!a.integer) {
    transform(values);
    return values;
  }
  // The readers took integers of at most 2^53 only, exactly as written.
  std::vector<std::int64_t> integers(values.begin(), values.end());
  values = {};
  transform(integers);
  return std::vector<double>(integers.begin(), integers.end());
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

// ---------------------------------------------------------------- arrays: raw samples and .npy

bool is_element_name(const std::string &name) {
  try {
    morvaxin::parse_element_type(name);
    return true;
  } catch (const morvaxin::InputError &) {
    return false;
  }
}

// "ROWS,COLS" of --shape.
std::pair<std::size_t, std::size_t> parse_shape(const std::string &text) {
  std::size_t rows = 0, cols = 0;
  const std::size_t comma = text.find(',');
  const auto number = [&](std::string_view t, std::size_t &v) {
    const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    return r.ec == std::errc() && r.ptr == t.data() + t.size() && v > 0;
  };
  if (comma == std::string::npos || !number(std::string_view(text).substr(0, comma), rows) ||
      !number(std::string_view(text).substr(comma + 1), cols))
    throw UsageError("--shape is ROWS,COLS, two whole numbers from 1, not '" + text + "'");
  return {rows, cols};
}

// Calls f(T{}) with the C++ type of an element type.
template <class F>
auto with_element(morvaxin::ElementType t, F f) {
  using morvaxin::ElementType;
  switch (t) {
    case ElementType::float32: return f(float{});
    case ElementType::float64: return f(double{});
    case ElementType::uint8: return f(std::uint8_t{});
    case ElementType::int8: return f(std::int8_t{});
    case ElementType::uint16: return f(std::uint16_t{});
    case ElementType::int16: return f(std::int16_t{});
    case ElementType::int32: return f(std::int32_t{});
    case ElementType::int64: break;
  }
  return f(std::int64_t{});
}

template <class T>
constexpr morvaxin::ElementType element_of() {
  using morvaxin::ElementType;
  if constexpr (std::is_same_v<T, float>) return ElementType::float32;
  else if constexpr (std::is_same_v<T, double>) return ElementType::float64;
  else if constexpr (std::is_same_v<T, std::uint8_t>) return ElementType::uint8;
  else if constexpr (std::is_same_v<T, std::int8_t>) return ElementType::int8;
  else if constexpr (std::is_same_v<T, std::uint16_t>) return ElementType::uint16;
  else if constexpr (std::is_same_v<T, std::int16_t>) return ElementType::int16;
  else if constexpr (std::is_same_v<T, std::int32_t>) return ElementType::int32;
  else return ElementType::int64;
}

morvaxin::SampleArray like(const morvaxin::SampleArray &shape, morvaxin::ElementType type) {
  morvaxin::SampleArray out;
  out.type = type;
  out.rows = shape.rows;
  out.cols = shape.cols;
  out.two_d = shape.two_d;
  out.allocate();
  return out;
}

// The array's values as doubles (a copy, for the paths that need one).
std::vector<double> values_of(const morvaxin::SampleArray &a) {
  return with_element(a.type, [&](auto zero) {
    using T = decltype(zero);
    const std::span<const T> v = a.as<T>();
    return std::vector<double>(v.begin(), v.end());
  });
}

// The array converted to another element type; a value it cannot hold is
// refused naming the sample (UnrepresentableError).
morvaxin::SampleArray converted(const morvaxin::SampleArray &a, morvaxin::ElementType type) {
  if (a.type == type) return a;
  morvaxin::SampleArray out = like(a, type);
  with_element(a.type, [&](auto from_zero) {
    using F = decltype(from_zero);
    with_element(type, [&](auto to_zero) {
      using T = decltype(to_zero);
      const std::span<const F> from = a.as<F>();
      const std::span<T> to = out.as<T>();
      for (std::size_t i = 0; i < from.size(); ++i) {
        const F v = from[i];
        if constexpr (std::is_integral_v<T>) {
          const double d = static_cast<double>(v);
          if (d != std::nearbyint(d) || d < static_cast<double>(std::numeric_limits<T>::min()) ||
              d > static_cast<double>(std::numeric_limits<T>::max()))
            throw morvaxin::UnrepresentableError("sample " + std::to_string(i + 1) + " is " + morvaxin::shortest_decimal(d) +
                                                 ", which " + morvaxin::element_name(type) + " cannot hold");
        }
        to[i] = static_cast<T>(v);
      }
      return 0;
    });
    return 0;
  });
  return out;
}

// Storage for the results: an array of the shape's rows and columns of the type.
using Allocate = std::function<morvaxin::SampleArray(const morvaxin::SampleArray &shape, morvaxin::ElementType type)>;

// The forward transform of the samples: float64 coefficients, or integer
// ones of the narrowest width (no narrower than the samples') the bound admits.
morvaxin::SampleArray forward_array(const morvaxin::Transform &t, const morvaxin::SampleArray &x, bool integer,
                                    const std::string &name, const Allocate &allocate = like) {
  using morvaxin::ElementType;
  const std::size_t rows = x.rows, cols = x.cols;
  if (!integer) {
    morvaxin::SampleArray out = allocate(x, ElementType::float64);
    const auto run = [&](auto zero) {
      using S = decltype(zero);
      const std::span<const S> in = x.as<S>();
      if (x.two_d) t.forward_2d_as<S, double>(in, rows, cols, out.as<double>());
      else t.forward_as<S, double>(in, out.as<double>());
    };
    if (x.type == ElementType::float32) run(float{});
    else if (x.type == ElementType::float64) run(double{});
    else {
      const morvaxin::SampleArray wide = converted(x, ElementType::float64);
      if (x.two_d) t.forward_2d(wide.as<double>(), rows, cols, out.as<double>());
      else t.forward(wide.as<double>(), out.as<double>());
    }
    return out;
  }
  if (!morvaxin::is_integer_element(x.type)) {
    morvaxin::require_integers(x.type == ElementType::float64 ? x.as<double>() : std::span<const double>(values_of(x)), name);
    return forward_array(t, converted(x, ElementType::int64), true, name, allocate);
  }
  return with_element(x.type, [&](auto zero) -> morvaxin::SampleArray {
    using S = decltype(zero);
    if constexpr (std::is_floating_point_v<S>) {
      return {};
    } else {
      const std::span<const S> in = x.as<S>();
      S lo = 0, hi = 0;
      for (S v : in) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
      const int least = sizeof(S) <= 1 || std::is_same_v<S, std::int16_t> ? 2 : sizeof(S) <= 4 ? 4 : 8;
      int bytes = t.integer_bytes_needed(std::max(-static_cast<double>(lo), static_cast<double>(hi)), true, x.two_d, least);
      if (bytes == 0) bytes = 8;  // the int64 transform says why it cannot
      const auto into = [&](auto coefficient) {
        using C = decltype(coefficient);
        morvaxin::SampleArray out = allocate(x, element_of<C>());
        if (x.two_d) t.forward_2d_as<S, C>(in, rows, cols, out.as<C>());
        else t.forward_as<S, C>(in, out.as<C>());
        return out;
      };
      // Coefficients the inverse could not undo in the type chosen go to the next wider one.
      if constexpr (sizeof(S) <= 2 && !std::is_same_v<S, std::uint16_t>)
        if (bytes == 2) try {
            return into(std::int16_t{});
          } catch (const morvaxin::OutputNotInvertible &) {
            bytes = 4;
          }
      if constexpr (sizeof(S) <= 4)
        if (bytes <= 4) try {
            return into(std::int32_t{});
          } catch (const morvaxin::OutputNotInvertible &) {
          }
      return into(std::int64_t{});
    }
  });
}

// The inverse of coefficients into samples of the given element type.
morvaxin::SampleArray inverse_array(const morvaxin::Transform &t, const morvaxin::SampleArray &c, bool integer,
                                    morvaxin::ElementType sample_type, const Allocate &allocate = like) {
  using morvaxin::ElementType;
  const std::size_t rows = c.rows, cols = c.cols;
  if (!integer) {
    const morvaxin::SampleArray wide = converted(c, ElementType::float64);
    const ElementType type = sample_type == ElementType::float32 ? ElementType::float32 : ElementType::float64;
    morvaxin::SampleArray out = allocate(c, type);
    const auto run = [&](auto zero) {
      using S = decltype(zero);
      if (c.two_d) t.inverse_2d_as<double, S>(wide.as<double>(), rows, cols, out.as<S>());
      else t.inverse_as<double, S>(wide.as<double>(), out.as<S>());
    };
    if (type == ElementType::float32) run(float{});
    else run(double{});
    return type == sample_type ? out : converted(out, sample_type);
  }
  const ElementType ctype =
      c.type == ElementType::int16 || c.type == ElementType::int32 ? c.type : ElementType::int64;
  const morvaxin::SampleArray coefficients = converted(c, ctype);
  const auto from = [&](auto coefficient) -> morvaxin::SampleArray {
    using C = decltype(coefficient);
    return with_element(sample_type, [&](auto sample) -> morvaxin::SampleArray {
      using S = decltype(sample);
      if constexpr (std::is_integral_v<C> && std::is_integral_v<S> && sizeof(S) <= sizeof(C) &&
                    !(std::is_same_v<S, std::uint16_t> && sizeof(C) == 2) &&
                    !(std::is_same_v<S, std::int32_t> && sizeof(C) == 2) && !(sizeof(S) == 8 && sizeof(C) < 8)) {
        morvaxin::SampleArray out = allocate(c, sample_type);
        if (c.two_d) t.inverse_2d_as<C, S>(coefficients.as<C>(), rows, cols, out.as<S>());
        else t.inverse_as<C, S>(coefficients.as<C>(), out.as<S>());
        return out;
      } else {
        const morvaxin::SampleArray wide = converted(coefficients, ElementType::int64);
        morvaxin::SampleArray out = like(c, ElementType::int64);
        if (c.two_d) t.inverse_2d(wide.as<std::int64_t>(), rows, cols, out.as<std::int64_t>());
        else t.inverse(wide.as<std::int64_t>(), out.as<std::int64_t>());
        return converted(out, sample_type);
      }
    });
  };
  if (ctype == ElementType::int16) return from(std::int16_t{});
  if (ctype == ElementType::int32) return from(std::int32_t{});
  return from(std::int64_t{});
}

// The samples of an image read as PGM or a text matrix, as an array.
morvaxin::SampleArray image_array(const morvaxin::Image &img) {
  morvaxin::SampleArray a;
  a.rows = img.grid.rows;
  a.cols = img.grid.cols;
  a.two_d = true;
  a.type = img.format == morvaxin::ImageFormat::pgm ? (img.maxval < 256 ? morvaxin::ElementType::uint8 : morvaxin::ElementType::uint16)
                                                    : morvaxin::ElementType::float64;
  morvaxin::SampleArray d = like(a, morvaxin::ElementType::float64);
  std::copy(img.grid.values.begin(), img.grid.values.end(), d.as<double>().begin());
  return converted(d, a.type);
}

std::string sidecar_of(const std::string &path) { return path + ".json"; }

// The description of coefficients: the note of a .npy header, else the
// sidecar beside a raw file; none for samples.
std::optional<morvaxin::CoefficientInfo> coefficient_info(const Arguments &a, const morvaxin::SampleArray &in,
                                                          const std::string &name) {
  if (!in.note.empty()) return morvaxin::parse_coefficient_info(in.note, name + " (its .npy header)");
  if (a.input == "-") return std::nullopt;
  const std::string sidecar = sidecar_of(a.input);
  std::error_code ec;
  if (!std::filesystem::exists(sidecar, ec)) return std::nullopt;
  std::ifstream f = open_input_file(sidecar, "the description of the coefficients");
  const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  return morvaxin::parse_coefficient_info(text, sidecar);
}

// The options of an inverse of described coefficients: theirs, with any
// given that differs refused.
void take_described(const Arguments &a, const morvaxin::CoefficientInfo &info, const std::string &name,
                    morvaxin::TransformOptions &o, bool &integer) {
  const auto differs = [&](const char *flag, const std::string &given, const std::string &made) {
    if (given != made)
      throw UsageError(std::string(flag) + " " + given + ", but " + name + " holds coefficients made with " + made +
                       "; leave " + flag + " out: the coefficients say it");
  };
  if (a.levels_given) differs("--levels", std::to_string(a.levels), std::to_string(info.options.levels));
  if (a.boundary_given) differs("--boundary", a.boundary, morvaxin::boundary_name(info.options.boundary));
  if (a.scaling_given)
    differs("--integer-scaling", a.integer_scaling, morvaxin::integer_scaling_name(info.options.integer_scaling));
  if (a.integer && !info.integer)
    throw UsageError("--integer, but " + name + " holds the coefficients of a floating transform; leave --integer out");
  o = info.options;
  o.threads = a.threads;
  integer = info.integer;
}

// What a raw file of coefficients cannot hold goes beside it, in OUT.json.
void write_sidecar(const Arguments &a, const morvaxin::CoefficientInfo &made) {
  try {
    app::OutputFile side(sidecar_of(a.output));
    morvaxin::FdSink sink(side.fd(), side.shown());
    sink.write(morvaxin::coefficient_info_json(made) + "\n");
    sink.flush();
    side.keep();
  } catch (const morvaxin::OutputError &e) {
    throw IoError(std::string("could not write ") + e.what());
  }
}

int array_transform(const Arguments &a, morvaxin::SampleArray in, const std::string &name, bool from_npy) {
  std::optional<morvaxin::CoefficientInfo> info;
  if (a.inverse) info = coefficient_info(a, in, name);
  morvaxin::LiftingScheme scheme;
  morvaxin::TransformOptions o = transform_options(a);
  bool integer = a.integer;
  const bool scheme_given = !a.pair_name.empty() || !a.pair_file.empty() || !a.scheme_file.empty();
  if (info) {
    scheme = scheme_given ? transform_scheme(a) : info->scheme;
    if (scheme_given && !morvaxin::same_lifting(scheme, info->scheme))
      throw UsageError(name + " holds coefficients made by another scheme (" + morvaxin::lifting_scheme_json(info->scheme) +
                       "); leave the scheme out: the coefficients say it");
    take_described(a, *info, name, o, integer);
    const std::vector<std::size_t> shape = in.two_d ? std::vector<std::size_t>{in.rows, in.cols} : std::vector<std::size_t>{in.cols};
    if (shape != info->shape)
      throw morvaxin::FormatError(name + ": the coefficients' shape is not that of the samples they describe");
  } else {
    scheme = transform_scheme(a);
  }
  const morvaxin::Transform t(scheme, o);
  morvaxin::SampleArray out;
  std::string note;
  morvaxin::CoefficientInfo made;
  if (a.forward) {
    made = morvaxin::CoefficientInfo{scheme, o, integer,
                                     in.two_d ? std::vector<std::size_t>{in.rows, in.cols} : std::vector<std::size_t>{in.cols},
                                     in.type, std::nullopt};
    note = morvaxin::coefficient_info_json(made);
  }
  // By default: .npy for .npy; raw float64 for float64 samples (as the
  // samples were); otherwise the type the results are in.
  const auto format_for = [&](morvaxin::ElementType type) {
    std::string f = a.out_format;
    if (f.empty() && a.output.size() > 4 && a.output.compare(a.output.size() - 4, 4, ".npy") == 0) f = "npy";
    if (f.empty())
      f = from_npy ? "npy" : a.forward && in.type == morvaxin::ElementType::float64 ? "float64" : morvaxin::element_name(type);
    return f;
  };
  // Results written as they are (npy, or raw of their own type) to a regular
  // file go straight into a mapping of it: no copy in fresh memory, no write.
  std::optional<app::OutputFile> mapped;
  const void *mapped_data = nullptr;
  bool tried = false;
  const Allocate allocate = [&](const morvaxin::SampleArray &shape, morvaxin::ElementType type) {
    const std::string f = format_for(type);
    if (tried || a.output == "-" || (f != "npy" && f != morvaxin::element_name(type))) return like(shape, type);
    tried = true;
    morvaxin::SampleArray r;
    r.type = type;
    r.rows = shape.rows;
    r.cols = shape.cols;
    r.two_d = shape.two_d;
    if (f == "npy" && a.forward) r.note = note;
    const std::string header = f == "npy" ? morvaxin::npy_header(r) : std::string();
    refuse_an_input_as_output(a);
    try {
      mapped.emplace(a.output);
      if (char *p = mapped->map(header.size() + r.bytes())) {
        std::memcpy(p, header.data(), header.size());
        r.storage = std::shared_ptr<std::max_align_t[]>(reinterpret_cast<std::max_align_t *>(p), [](std::max_align_t *) {});
        r.offset = header.size();
        mapped_data = r.data();
        return r;
      }
    } catch (const morvaxin::OutputError &e) {
      throw IoError(std::string("could not write ") + e.what());
    }
    mapped.reset();
    return like(shape, type);
  };
  const auto keep_mapped = [&] {
    try {
      mapped->keep();
    } catch (const morvaxin::OutputError &e) {
      throw IoError(std::string("could not write ") + e.what());
    }
  };
  if (a.forward) out = forward_array(t, in, integer, name, allocate);
  else out = inverse_array(t, in, integer, info ? info->sample_type : in.type, allocate);
  const std::string format = format_for(out.type);
  const char *hint = "; choose a format that can hold it with --out-format (npy, or a wider type)";
  try {
    if (format == "npy") {
      if (a.forward) out.note = note;
      if (mapped_data != nullptr && mapped_data == out.data()) {
        keep_mapped();
      } else {
        mapped.reset();
        const std::string header = morvaxin::npy_header(out);
        write_output(a, {header, std::string_view(static_cast<const char *>(out.data()), out.bytes())});
      }
    } else if (is_element_name(format)) {
      const morvaxin::SampleArray written = converted(out, morvaxin::parse_element_type(format));
      if (mapped_data != nullptr && mapped_data == written.data()) {
        keep_mapped();
      } else {
        mapped.reset();
        write_output(a, {std::string_view(static_cast<const char *>(written.data()), written.bytes())});
      }
      if (a.forward && a.output != "-") {
        made.coefficient_type = written.type;
        write_sidecar(a, made);
      }
    } else if (format == "text" || format == "pgm") {
      const morvaxin::Grid<double> grid{out.rows, out.cols, values_of(out)};
      if (format == "pgm" && !out.two_d)
        throw UsageError("--out-format pgm writes images; a 1-D signal is written as npy, text or raw");
      // Streamed: write_pgm checks every value before it writes the first.
      write_output(a, [&](std::ostream &text) {
        if (format == "pgm") morvaxin::write_pgm(text, grid, a.maxval);
        else if (out.two_d) morvaxin::write_matrix(text, grid);
        else morvaxin::write_samples(text, grid.values, morvaxin::SampleFormat::text);
      });
    } else {
      throw UsageError("--out-format '" + format + "' is not a format: npy, text, pgm or a sample type (" +
                       "float32, float64, uint8, int8, uint16, int16, int32, int64)");
    }
  } catch (const morvaxin::UnrepresentableError &e) {
    throw morvaxin::UnrepresentableError(std::string(e.what()) + hint);
  }
  return 0;
}

// Closes a descriptor when it goes.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// The forward transform of raw floating samples in a regular file of 4 MiB
// and more (the size from which files are read whole in one read, below it
// they are read in a moment) into float64 or .npy coefficients in a regular
// file, read and written piece by piece by the transform's threads, so that
// neither the samples nor the coefficients are ever whole in memory: each
// byte is read once and written once, as a copy of the file would.
// false, with nothing done, for any other command.
bool streamed_forward(const Arguments &a) {
  if (!a.forward || a.integer || a.input == "-" || !a.shape.empty() || a.image || a.output == "-") return false;
  if (a.dtype != "float64" && a.dtype != "float32") return false;
  std::string format = a.out_format;
  if (format.empty())
    format = a.output.size() > 4 && a.output.compare(a.output.size() - 4, 4, ".npy") == 0 ? "npy" : "float64";
  if (format != "float64" && format != "npy") return false;
  struct stat st {};
  // An output that is a device or a pipe is written in order, as it comes.
  if (::stat(a.output.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return false;
  const Descriptor in{::open(a.input.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0 || ::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < (off_t{4} << 20)) return false;
  const auto size = static_cast<std::size_t>(st.st_size);
  const auto read_at = [&](char *to, std::size_t count, std::size_t at) {
    morvaxin::read_file_piece(in.fd, a.input, size, to, count, at);
  };
  char magic[6];
  read_at(magic, sizeof magic, 0);
  if (std::memcmp(magic, "\x93NUMPY", 6) == 0) return false;  // a .npy file says its own type
  const morvaxin::ElementType type = morvaxin::parse_element_type(a.dtype);
  // The checks of the samples' count the whole file would have (no storage is taken).
  morvaxin::Bytes layout;
  layout.size = size;
  const std::size_t count = morvaxin::read_raw_array(layout, type, 0, 0, a.input).count();
  const morvaxin::LiftingScheme scheme = transform_scheme(a);
  const morvaxin::TransformOptions o = transform_options(a);
  const morvaxin::Transform t(scheme, o);
  morvaxin::CoefficientInfo made{scheme, o, false, {count}, type, std::nullopt};
  std::string header;
  if (format == "npy") {
    morvaxin::SampleArray r;
    r.type = morvaxin::ElementType::float64;
    r.cols = count;
    r.note = morvaxin::coefficient_info_json(made);
    header = morvaxin::npy_header(r);
  }
  refuse_an_input_as_output(a);
  try {
    app::OutputFile output(a.output);
    const auto write_at = [&](const char *from, std::size_t bytes, std::size_t at) {
      for (std::size_t put = 0; put < bytes;) {
        const ssize_t n = ::pwrite(output.fd(), from + put, bytes - put, static_cast<off_t>(at + put));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw morvaxin::OutputError(output.shown(), errno);
        put += static_cast<std::size_t>(n);
      }
    };
    // The file's blocks reserved first: a full disk is said before anything is computed.
    const std::size_t total = header.size() + count * sizeof(double);
    if (const int err = ::posix_fallocate(output.fd(), 0, static_cast<off_t>(total)); err != 0 && err != EOPNOTSUPP && err != EINVAL)
      throw morvaxin::OutputError(output.shown(), err);
    write_at(header.data(), header.size(), 0);
    const morvaxin::Transform::CoefficientWriter write = [&](std::size_t first, std::span<const double> from) {
      write_at(reinterpret_cast<const char *>(from.data()), from.size_bytes(), header.size() + first * sizeof(double));
    };
    const auto run = [&](auto zero) {
      using S = decltype(zero);
      t.forward_streamed<S>(count, [&](std::size_t first, std::span<S> to) {
        read_at(reinterpret_cast<char *>(to.data()), to.size_bytes(), first * sizeof(S));
      }, write);
    };
    if (type == morvaxin::ElementType::float32) run(float{});
    else run(double{});
    output.keep();
  } catch (const morvaxin::OutputError &e) {
    throw IoError(std::string("could not write ") + e.what());
  }
  if (format != "npy") {
    made.coefficient_type = morvaxin::ElementType::float64;
    write_sidecar(a, made);
  }
  return true;
}

// Raw samples of the types the text formats' path does not take, or any raw
// samples with a shape, go through the array path; so do float64 samples
// written raw (read and written in one pass).
bool array_path(const Arguments &a) {
  if (!a.shape.empty()) return true;
  if (a.image || !is_element_name(a.dtype)) return false;
  if (a.dtype == "int32" || a.dtype == "int16") return !a.out_format.empty() && a.out_format != "int32" && a.out_format != "int16" && a.out_format != "text" && a.out_format != "float64";
  return a.out_format.empty() || a.out_format != "text";
}

int transform(const Arguments &a) {
  if (a.input.empty()) throw UsageError("give the input with -i IN (- for standard input)");
  if (a.input == "-" && a.scheme_file == "-")
    throw UsageError("the scheme and the input cannot both come from standard input; name one as a file");
  if (streamed_forward(a)) return 0;
  const std::string name = a.input == "-" ? "standard input" : a.input;
  morvaxin::Bytes bytes;
  if (a.input == "-") {
    bytes = morvaxin::read_bytes(std::cin, name);
  } else {
    bytes = morvaxin::read_file(a.input);
    if (!bytes.storage) {
      std::ifstream f = open_input_file(a.input, "a signal or an image");
      bytes = morvaxin::read_bytes(f, name);
    }
  }
  if (morvaxin::is_npy(bytes)) return array_transform(a, morvaxin::read_npy(bytes, name), name, true);
  // Raw coefficients with their description beside them need no --dtype.
  if (a.inverse && a.input != "-" && a.dtype == "text" && a.shape.empty()) {
    std::error_code ec;
    if (std::filesystem::exists(sidecar_of(a.input), ec)) {
      std::ifstream f = open_input_file(sidecar_of(a.input), "the description of the coefficients");
      const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      const morvaxin::CoefficientInfo info = morvaxin::parse_coefficient_info(text, sidecar_of(a.input));
      if (info.coefficient_type) {
        const std::size_t rows = info.shape.size() == 2 ? info.shape[0] : 0, cols = info.shape.back();
        return array_transform(a, morvaxin::read_raw_array(bytes, *info.coefficient_type, rows, cols, name), name, false);
      }
    }
  }
  if (array_path(a)) {
    if (a.image) throw UsageError("--image reads PGM or a text matrix; raw samples of an image take --dtype TYPE --shape ROWS,COLS");
    if (!is_element_name(a.dtype))
      throw UsageError("--shape reads raw samples: give their type with --dtype (float32, float64, uint8, int8, uint16, int16, int32, int64)");
    std::size_t rows = 0, cols = 0;
    if (!a.shape.empty()) std::tie(rows, cols) = parse_shape(a.shape);
    return array_transform(a, morvaxin::read_raw_array(bytes, morvaxin::parse_element_type(a.dtype), rows, cols, name), name,
                           false);
  }
  const auto in = std::make_unique<std::istringstream>(std::string(bytes.data(), bytes.size));
  if (a.image && a.out_format == "npy") return array_transform(a, image_array(morvaxin::read_image(*in, name)), name, false);
  const morvaxin::LiftingScheme scheme = transform_scheme(a);
  const morvaxin::Transform t(scheme, transform_options(a));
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
  const auto given = [&](const char *name) { return std::find(a.given.begin(), a.given.end(), name) != a.given.end(); };
  if (a.dyadic.bits == 0)
    for (const char *name : {"--csd", "--rounding", "--window", "--input-bits", "--input-signed", "--plot"})
      if (given(name)) throw UsageError(std::string(name) + " applies to schemes quantized with --dyadic B");
  if (!a.plot.empty() && a.format.empty()) throw UsageError("--plot chooses the picture of --format svg");
  if (a.dyadic.bits > 0 && a.integer_scaling != "omit")
    throw UsageError("--dyadic runs the integer transform without its scaling (K1, K2 stay as they are, for a "
                     "quantizer to take up); --integer-scaling lift would round irrational steps: leave it out");
  if (a.forward || a.inverse) return transform(a);
  std::optional<morvaxin::DyadicScheme> quantized;
  if (a.dyadic.bits > 0) quantized = load_dyadic(a);
  const morvaxin::LiftingScheme scheme = quantized ? morvaxin::to_lifting_scheme(*quantized) : load_scheme(a);
  if (!a.emit.empty()) {
    if (a.emit != "c") throw UsageError("--emit writes c, not '" + a.emit + "'");
    std::string name = a.name;
    if (name.empty()) {
      name = a.output == "-" ? "scheme" : std::filesystem::path(a.output).stem().string();
      for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) name = "scheme_" + name;
    }
    write_output(a, [&](std::ostream &out) {
      if (quantized) morvaxin::emit_dyadic_c(*quantized, out, name);
      else morvaxin::emit_c(scheme, out, name);
    });
  } else {
    if (a.format != "svg") throw UsageError("--format writes svg, not '" + a.format + "'");
    const std::string title = a.title.empty() ? default_title(a) : a.title;
    write_output(a, [&](std::ostream &out) {
      if (a.plot == "response") morvaxin::response_svg(*quantized, out, title);
      else if (quantized) morvaxin::ladder_svg(morvaxin::to_lifting_scheme(*quantized, morvaxin::DyadicLabels::power), out, title);
      else morvaxin::ladder_svg(scheme, out, title);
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
  app.add_option("--dtype", a.dtype,
                 "raw input: text (default), or raw little-endian float32, float64, uint8, int8, uint16, int16, int32, "
                 "int64 (a .npy file is told by its content and says its own)");
  app.add_option("--shape", a.shape, "raw input of an image: ROWS,COLS (with --dtype)");
  app.add_option("--threads", a.threads, "threads of a transform (default 0: one per core; any count gives the same numbers)");
  app.add_flag("--image", a.image, "2-D input: binary PGM (P5) or a text matrix, told apart by the content");
  app.add_option("--out-format", a.out_format,
                 "output format: npy (the default for .npy input; coefficients carry their scheme and options), a raw sample "
                 "type (raw coefficients get a description beside them, OUT.json), text; pgm, text for images");
  app.add_option("--maxval", a.maxval, "the maxval of a PGM output, 1..65535 (default: the input's, or 255 or 65535 by the data)")
      ->check(CLI::Range(1, 65535));
  app.add_option("--emit", a.emit, "write C for the scheme: --emit c -o F.c");
  app.add_option("--name", a.name, "with --emit c: the prefix of the C functions (default: from the output name)");
  app.add_option("--format", a.format, "write a picture of the ladder: --format svg -o F.svg");
  app.add_option("--title", a.title, "with --format svg: the picture's title");
  app.add_option("--dyadic", a.dyadic.bits,
                 "quantize the scheme's steps to dyadic coefficients k/2^B (B = 1..30): the transform is then the "
                 "integer one (exactly reversible), --emit c writes integer-only C (shifts and adds)")
      ->check(CLI::Range(1, 30));
  app.add_option("--csd", a.dyadic.csd, "with --dyadic: at most D non-zero signed digits per coefficient")->check(CLI::Range(1, 32));
  app.add_option("--rounding", a.dyadic.rounding,
                 "with --dyadic: search (default: down or up, most vanishing moments kept, then least deviation) or "
                 "nearest")
      ->check(CLI::IsMember({"search", "nearest"}));
  app.add_option("--window", a.dyadic.window, "with --dyadic: the search tries every k within W units of the last bit (default 1)")
      ->check(CLI::Range(1, 64));
  app.add_option("--input-bits", a.dyadic.input_bits,
                 "with --dyadic: the samples' bits, 0..2^b-1, that the registers of the generated C are sized for "
                 "(default 8)")
      ->check(CLI::Range(1, 32));
  app.add_flag("--input-signed", a.dyadic.input_signed, "with --dyadic: the samples are signed, -2^(b-1)..2^(b-1)-1");
  app.add_option("--plot", a.plot,
                 "with --format svg --dyadic B: response (the magnitude responses, pair and quantized) or ladder "
                 "(the default)")
      ->check(CLI::IsMember({"response", "ladder"}));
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
                         "  morvaxin-transform cdf97 --dyadic 10 --forward --image -i photo.pgm --out-format text -o c.txt\n"
                         "  morvaxin-transform cdf97 --dyadic 10 --emit c -o cdf97_10.c\n"
                         "  morvaxin-transform cdf97 --dyadic 8 --format svg --plot response -o response.svg\n"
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
  // The options given, by every name they have (App::count allocates where it may not throw).
  for (const CLI::Option *option : app.get_options())
    if (option->count() > 0)
      for (const std::string &n : option->get_lnames()) a.given.push_back("--" + n);
  const auto given = [&](const char *name) { return std::find(a.given.begin(), a.given.end(), name) != a.given.end(); };
  a.levels_given = given("--levels");
  a.boundary_given = given("--boundary");
  a.scaling_given = given("--integer-scaling");
  // A quantized scheme runs integer to integer.
  if (a.dyadic.bits > 0) a.integer = true;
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
