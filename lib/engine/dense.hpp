// Dense polynomials of the checks: the coefficients of the powers low,
// low + 1, ... in one vector.
#ifndef MORVAXIN_ENGINE_DENSE_HPP
#define MORVAXIN_ENGINE_DENSE_HPP

#include <cstddef>
#include <vector>

namespace morvaxin::engine {

template <class T>
struct Dense {
  int low = 0;
  std::vector<T> c;
};

// Makes room in `to` for the powers low..low + size - 1, the new ones T().
template <class T>
void cover(Dense<T> &to, int low, std::size_t size) {
  if (to.c.empty()) {
    to.low = low;
    to.c.resize(size);
    return;
  }
  if (low < to.low) {
    to.c.insert(to.c.begin(), static_cast<std::size_t>(to.low - low), T());
    to.low = low;
  }
  const auto end = static_cast<std::size_t>(low - to.low) + size;
  if (to.c.size() < end) to.c.resize(end);
}

}  // namespace morvaxin::engine

#endif
