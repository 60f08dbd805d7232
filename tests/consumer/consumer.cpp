// Factors db2 and writes a report through the installed library.
#include <morvaxin/morvaxin.hpp>

#include <cstdio>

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
  return seen == 17 && r.written == 17 ? 0 : 1;
}
