// The fault build's functions (binding/fault_hooks.hpp).
#include <pybind11/pybind11.h>

#include "binding/fault_hooks.hpp"
#include "engine/memory.hpp"

void add_fault_hooks(pybind11::module_ &m) {
  // The n-th allocation from now on fails (0: none; n < 0 counts).
  m.def("_fail_allocation", [](long n) { morvaxin::engine::fail_allocation(n); });
  m.def("_allocations_counted", [] { return morvaxin::engine::allocations_counted(); });
}
