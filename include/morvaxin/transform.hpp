// Forward and inverse lifting transforms of 1-D signals and 2-D images, in
// floating point or integer to integer, with periodic or symmetric
// boundaries, over several levels.
//
// Layouts. 1-D: [low_L, high_L, high_{L-1}, ..., high_1], each level
// transforming the low band of the one before. 2-D: on each level the rows of
// the LL band are transformed, then its columns (the inverse undoes columns,
// then rows); the result is in Mallat layout, LL top-left, HL (high across,
// low down) top-right, LH bottom-left, HH bottom-right. A band of odd length n
// splits into ceil(n/2) low and floor(n/2) high samples; every band of every
// level must keep at least one sample.
//
// Boundaries. Before each step the channel the step reads is continued past
// its ends, so the inverse, which continues the same channel the same way, is
// exact whatever the continuation.
// - periodic: each channel wraps around on its own length. For even lengths
//   that is the periodic signal of period N, and the transform is filtering
//   with h and g, keeping every second sample; for odd lengths it is still
//   exactly invertible.
// - symmetric: the signal is extended symmetrically, whole-sample for pairs
//   of odd-length symmetric filters (and for pairs that are not symmetric),
//   half-sample for even-length symmetric ones; each channel is continued by
//   the symmetry that this extension gives it at that step (found once per
//   scheme by running it on a long extended signal), and by half-sample
//   symmetry where it has none. For symmetric pairs whose steps keep the
//   symmetry (the usual schemes) the result is the symmetric-extension
//   transform. Delays need periodic boundaries.
// Delays are circular shifts of the bands (periodic boundaries).
//
// Integer to integer. Each step adds round(p(source)) with
// round(v) = floor(v + 1/2), p(source) computed in double in the order of
// ascending powers; the inverse subtracts the same values, so it restores the
// input bit for bit. The scaling is omitted by default; IntegerScaling::lifted
// replaces it by a reversible form (see below). Integers are kept in the
// caller's type; a signal whose coefficients could exceed it (for 64-bit,
// 2^53, the range in which doubles hold integers exactly) is refused before
// anything is computed from the samples that would exceed it: in place, before
// anything is written; a large signal or image (64 Ki samples and more) into
// other memory is checked as the first level splits it (an image row by
// row): it is read once, not twice, so a refusal may leave that output
// partly written, the input as it was.
//
// Lifted integer scaling: with c = |k1 k2|, a1 = k1 / sqrt(c), a2 = k2 / sqrt(c)
// (so |a1 a2| = 1) and K = |a1|, the four rounded steps o += e,
// e += (K - 1) o, o += (-1/K) e, e += (K - K^2) o scale e by about K and o by
// about 1/K, then the signs of a1 and a2 are applied. The bands come out scaled
// by k1 and k2 up to the common factor sqrt(c). Those steps pair e[n] with
// o[n]; the last low sample of an odd length has no partner and passes as it is.
#ifndef MORVAXIN_TRANSFORM_HPP
#define MORVAXIN_TRANSFORM_HPP

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "morvaxin/error.hpp"  // TransformError
#include "morvaxin/lifting.hpp"

namespace morvaxin {

enum class Boundary { periodic, symmetric };
enum class IntegerScaling { omitted, lifted };

// The defaults are every front end's: periodic boundaries run every scheme
// (symmetric ones need a scheme without delays), so that every named pair's
// best scheme transforms with the default options.
inline constexpr unsigned max_transform_threads = 1024;

struct TransformOptions {
  int levels = 1;  // at least 1: InputError otherwise
  Boundary boundary = Boundary::periodic;
  // Integer transforms only (InputError for a floating one otherwise).
  IntegerScaling integer_scaling = IntegerScaling::omitted;
  // Threads of a transform: 0 (the default) is one per core (fewer for
  // signals and images under a million samples, one per 64 Ki samples).
  // Each thread lifts a band of samples (2-D: of rows), reading its
  // neighbours' samples from snapshots computed with the same kernels, so the
  // coefficients are the same bit for bit at any count. Every transform,
  // forward and inverse, 1-D and 2-D, uses them. Above
  // max_transform_threads: InputError.
  unsigned threads = 0;
};

// "periodic", "symmetric"; parse_boundary throws InputError (field
// "boundary") for any other name.
const char *boundary_name(Boundary b);
Boundary parse_boundary(const std::string &name);
// "omit", "lift"; parse_integer_scaling throws InputError (field
// "integer_scaling") for any other name.
const char *integer_scaling_name(IntegerScaling s);
IntegerScaling parse_integer_scaling(const std::string &name);

// The most levels a band of this length allows (0 for a length below 2).
int max_levels(std::size_t length);
// The 1-D band lengths in layout order, [low_L, high_L, ..., high_1]; throws
// InputError for fewer than one level, TransformError when the levels do not
// fit the length.
std::vector<std::size_t> band_lengths(std::size_t length, int levels);

// A row-major matrix of samples.
template <class T>
struct Grid {
  std::size_t rows = 0, cols = 0;
  std::vector<T> values;
};

// A scheme and options checked and prepared once, to transform any number of
// signals, from any number of threads. Outputs must be as large as the inputs;
// they may be the same memory. Each thread keeps its largest scratch buffer
// (up to the size of the input) for its next call.
class Transform {
 public:
  Transform(const LiftingScheme &scheme, const TransformOptions &options);

  const LiftingScheme &scheme() const;
  const TransformOptions &options() const;

  // Floating point. An input that is not finite, or an output that
  // overflows, is refused (TransformError) naming its first such sample; in
  // place the input is left as it was. A large image (64 Ki samples and
  // more) into other memory is checked as its rows are split: a refusal then
  // leaves that output written, the input as it was.
  void forward(std::span<const double> x, std::span<double> out) const;
  void inverse(std::span<const double> coefficients, std::span<double> x) const;
  void forward_2d(std::span<const double> x, std::size_t rows, std::size_t cols, std::span<double> out) const;
  void inverse_2d(std::span<const double> coefficients, std::size_t rows, std::size_t cols,
                  std::span<double> x) const;
  // Integer to integer.
  void forward(std::span<const std::int64_t> x, std::span<std::int64_t> out) const;
  void inverse(std::span<const std::int64_t> coefficients, std::span<std::int64_t> x) const;
  void forward_2d(std::span<const std::int64_t> x, std::size_t rows, std::size_t cols,
                  std::span<std::int64_t> out) const;
  void inverse_2d(std::span<const std::int64_t> coefficients, std::size_t rows, std::size_t cols,
                  std::span<std::int64_t> x) const;
  void forward(std::span<const std::int32_t> x, std::span<std::int32_t> out) const;
  void inverse(std::span<const std::int32_t> coefficients, std::span<std::int32_t> x) const;
  void forward_2d(std::span<const std::int32_t> x, std::size_t rows, std::size_t cols,
                  std::span<std::int32_t> out) const;
  void inverse_2d(std::span<const std::int32_t> coefficients, std::size_t rows, std::size_t cols,
                  std::span<std::int32_t> x) const;

  // Samples of one type, coefficients of another, read and written in
  // place of a converted copy:
  // - floating: float samples, double coefficients;
  // - integer to integer: Sample one of int8, uint8, int16, uint16, int32,
  //   int64 and Coefficient one of int16, int32, int64 that holds every
  //   Sample value. The bound of the integer transform is that of
  //   Coefficient: signals that could leave it are refused (TransformError)
  //   as integer transforms refuse them (above). An inverse into a Sample type that cannot
  //   hold a restored value is refused (TransformError) as it meets it.
  // Only those pairs are defined (a link error names any other).
  template <class Sample, class Coefficient>
  void forward_as(std::span<const Sample> x, std::span<Coefficient> out) const;
  template <class Coefficient, class Sample>
  void inverse_as(std::span<const Coefficient> coefficients, std::span<Sample> x) const;
  template <class Sample, class Coefficient>
  void forward_2d_as(std::span<const Sample> x, std::size_t rows, std::size_t cols, std::span<Coefficient> out) const;
  template <class Coefficient, class Sample>
  void inverse_2d_as(std::span<const Coefficient> coefficients, std::size_t rows, std::size_t cols,
                     std::span<Sample> x) const;

  // The floating forward transform of the signal that pieces make laid end
  // to end (out holds their total length), read where they lie: a signal
  // extended at its ends, or many lines made one signal, without a copy of
  // it. The same coefficients as forward of the whole signal. Sample is
  // float or double.
  template <class Sample>
  void forward_joined(std::span<const std::span<const Sample>> pieces, std::span<double> out) const;

  // The floating forward transform of a signal of `length` samples that is
  // never whole in memory: read(first, to) fills `to` with the samples from
  // place `first` on, and write(first, from) takes the coefficients from
  // place `first` of forward's output on. Each runs on several threads at
  // once, in no particular order, on pieces of a few hundred KiB (read is
  // also asked for a few samples around the places where the threads' shares
  // meet); each place of the output is written once. A file is transformed
  // into another through small buffers, one read and one write of each byte.
  // The same coefficients and the same refusals as forward (more than one
  // level keeps the low band, half the signal, in memory); a refusal, or an
  // exception of read or write (the first one thrown is rethrown), may come
  // after some coefficients were written. Sample is float or double.
  template <class Sample>
  using SampleReader = std::function<void(std::size_t first, std::span<Sample> to)>;
  using CoefficientWriter = std::function<void(std::size_t first, std::span<const double> from)>;
  template <class Sample>
  void forward_streamed(std::size_t length, const SampleReader<Sample> &read, const CoefficientWriter &write) const;

  // The narrowest of int16, int32, int64 (2, 4 or 8 bytes), no narrower than
  // min_bytes, whose bound admits the integer transform (forward, or the
  // inverse) of a 1-D signal (or, two_d, an image) whose samples reach
  // max_magnitude; 0 when none does. A forward in that type may still refuse
  // its output (OutputNotInvertible) where its inverse could not undo it in
  // that type: the next wider one then holds it.
  int integer_bytes_needed(double max_magnitude, bool forward, bool two_d, int min_bytes = 2) const;

  struct Prepared;

 private:
  std::shared_ptr<const Prepared> prepared_;
};

// One-call forms that return new vectors.
std::vector<double> forward(const LiftingScheme &scheme, std::span<const double> x, const TransformOptions &options = {});
std::vector<double> inverse(const LiftingScheme &scheme, std::span<const double> coefficients,
                            const TransformOptions &options = {});
std::vector<std::int64_t> forward(const LiftingScheme &scheme, std::span<const std::int64_t> x,
                                  const TransformOptions &options = {});
std::vector<std::int64_t> inverse(const LiftingScheme &scheme, std::span<const std::int64_t> coefficients,
                                  const TransformOptions &options = {});
Grid<double> forward_2d(const LiftingScheme &scheme, const Grid<double> &x, const TransformOptions &options = {});
Grid<double> inverse_2d(const LiftingScheme &scheme, const Grid<double> &coefficients,
                        const TransformOptions &options = {});
Grid<std::int64_t> forward_2d(const LiftingScheme &scheme, const Grid<std::int64_t> &x,
                              const TransformOptions &options = {});
Grid<std::int64_t> inverse_2d(const LiftingScheme &scheme, const Grid<std::int64_t> &coefficients,
                              const TransformOptions &options = {});

}  // namespace morvaxin

#endif
