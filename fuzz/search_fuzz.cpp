// Bytes decoded into a small pair (a few terms at small powers, coefficients
// from a set of exact decimals and fractions), run through the search in each
// arithmetic with a cap on steps and factorizations, through the count, and
// through every report into a string. Nothing may crash or throw but an
// InputError, and the search, the count and the reports must agree on what
// they found.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "morvaxin/factorize.hpp"
#include "morvaxin/reconstruction.hpp"
#include "morvaxin/report.hpp"

namespace {

// Coefficients exact in binary and not, with the small quotients that lifting
// steps of wavelet pairs have.
constexpr const char *COEFFICIENTS[] = {"0",     "1",    "-1",   "2",     "-2",   "0.5",  "-0.5", "0.25",
                                        "-0.25", "0.75", "-0.75", "0.125", "-0.125", "3",   "1/3",  "-1/3",
                                        "2/3",   "3/8",  "-3/8", "0.1",   "-0.1", "1.5",  "7/16", "1e-3"};
constexpr std::size_t COEFFICIENT_COUNT = sizeof COEFFICIENTS / sizeof COEFFICIENTS[0];

[[noreturn]] void fail(const char *what, std::int64_t a, std::int64_t b) {
  std::fprintf(stderr, "search_fuzz: %s (%lld, %lld)\n", what, static_cast<long long>(a), static_cast<long long>(b));
  std::abort();
}

// Reads the bytes in order; zeros past the end.
struct Bytes {
  const std::uint8_t *data;
  std::size_t size, at = 0;
  unsigned next() { return at < size ? data[at++] : 0; }
};

// Taps "c0,c1,...@first" of 1 to 6 coefficients, the first at -3..3.
std::string taps(Bytes &in) {
  const unsigned count = 1 + in.next() % 6;
  const int first = static_cast<int>(in.next() % 7) - 3;
  std::string text;
  for (unsigned k = 0; k < count; ++k) {
    if (k > 0) text += ',';
    text += COEFFICIENTS[in.next() % COEFFICIENT_COUNT];
  }
  return text + "@" + std::to_string(first);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  Bytes in{data, size};
  try {
    const std::string h = taps(in), g = taps(in);
    const unsigned flags = in.next();
    const morvaxin::Pair pair{morvaxin::parse_terms(h, "--h"), morvaxin::parse_terms(g, "--g"),
                              morvaxin::Origin::typed};
    const morvaxin::ReportFormat format = flags % 3 == 0   ? morvaxin::ReportFormat::text
                                          : flags % 3 == 1 ? morvaxin::ReportFormat::json
                                                           : morvaxin::ReportFormat::summary;
    for (const morvaxin::Numerics numerics :
         {morvaxin::Numerics::exact, morvaxin::Numerics::certified, morvaxin::Numerics::legacy}) {
      morvaxin::Options options{.numerics = numerics, .max_steps = 4, .limit = 50, .threads = 1};
      options.verify = (flags & 4) != 0;
      morvaxin::check_perfect_reconstruction(pair, options);
      std::int64_t visits = 0;
      const morvaxin::ReportResult found = morvaxin::factorize(pair, options, [&](const morvaxin::Factorization &f) {
        if (f.number != ++visits) fail("factorizations out of order", f.number, visits);
        if (f.steps.size() > 4) fail("more steps than max_steps", static_cast<std::int64_t>(f.steps.size()), 4);
        return true;
      });
      if (visits > 50) fail("more factorizations than the limit", visits, 50);
      if (found.written != visits) fail("factorize counts other than it visits", found.written, visits);
      const morvaxin::Counts counts = morvaxin::count_factorizations(pair, options);
      if (found.complete ? counts.total != static_cast<std::uint64_t>(found.written)
                         : counts.total < static_cast<std::uint64_t>(found.written))
        fail("the count differs from the factorizations found", static_cast<std::int64_t>(counts.total),
             found.written);
      morvaxin::StringSink sink;
      // A summary counts everything: it takes no limit.
      morvaxin::Options report_options = options;
      if (format == morvaxin::ReportFormat::summary) report_options.limit = -1;
      const morvaxin::ReportResult written = morvaxin::write_report(pair, report_options, format, sink);
      if (format != morvaxin::ReportFormat::summary && written.written != found.written)
        fail("the report writes other than the search finds", written.written, found.written);
      if (sink.text.empty()) fail("an empty report", 0, 0);
    }
  } catch (const morvaxin::InputError &) {
  }
  return 0;
}
