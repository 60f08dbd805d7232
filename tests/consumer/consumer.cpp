// Counts the factorizations of db2 through the installed library.
#include <morvaxin/morvaxin.hpp>

#include <cstdio>

int main() {
  const morvaxin::FilterPair pair = morvaxin::named_pair("db2");
  long long seen = 0;
  morvaxin::factorize(pair, {}, [&seen](const morvaxin::Factorization &f) {
    seen += f.number() > 0;
    return true;
  });
  std::printf("db2: %lld factorizations\n", seen);
  return seen == 17 ? 0 : 1;
}
