// Factors db2, writes a report, saves its best scheme as a scheme file, reads
// it back and transforms a signal with it, through the installed libraries.
#include <morvaxin/morvaxin.hpp>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <vector>

int main() {
  const morvaxin::Pair pair = morvaxin::named_pair("db2");
  long long seen = 0;
  morvaxin::factorize(pair, {}, [&seen](const morvaxin::Factorization &f) {
    seen += f.number > 0;
    return true;
  });
  morvaxin::StringSink out;
  const morvaxin::ReportResult r = morvaxin::write_report(pair, {}, morvaxin::ReportFormat::summary, out);
  std::printf("db2: %lld factorizations in %s arithmetic\n%s", seen, morvaxin::numerics_name(r.numerics),
              out.text.c_str());

  // The best scheme as a scheme file, read back by morvaxin::scheme_json.
  const morvaxin::Scheme best = morvaxin::chosen_scheme(pair, {}, {});
  std::istringstream file(morvaxin::scheme_json(best, r.numerics) + "\n");
  const morvaxin::LiftingScheme scheme = morvaxin::read_scheme_json(file, "db2.jsonl");
  std::vector<double> x(16);
  for (std::size_t k = 0; k < x.size(); ++k) x[k] = std::sin(0.7 * static_cast<double>(k));
  const std::vector<double> c = morvaxin::forward(scheme, x);
  const std::vector<double> back = morvaxin::inverse(scheme, c);
  double worst = 0;
  for (std::size_t k = 0; k < x.size(); ++k) worst = std::fmax(worst, std::fabs(back[k] - x[k]));
  std::printf("db2's best scheme: %zu steps; a transform and its inverse restore the signal within %g\n",
              scheme.steps.size(), worst);
  return seen == 17 && r.written == 17 && worst < 1e-12 ? 0 : 1;
}
