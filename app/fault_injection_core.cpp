// Linked into the test build of morvaxin: MORVAXIN_FAIL_ALLOCATION=N makes the
// N-th allocation of the core fail (zpoly_fail_allocation).
#include <cstdlib>

#include "zpoly.h"

namespace {

[[maybe_unused]] const bool armed = [] {
  if (const char *n = std::getenv("MORVAXIN_FAIL_ALLOCATION")) zpoly_fail_allocation(std::atol(n));
  return true;
}();

}  // namespace
