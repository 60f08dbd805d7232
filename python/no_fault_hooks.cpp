// The module without the fault build's functions (binding/fault_hooks.hpp).
#include "binding/fault_hooks.hpp"

void add_fault_hooks(pybind11::module_ &) {}
