// The module's test seam, which only its fault build (python-fault/) fills.
#ifndef MORVAXIN_PY_FAULT_HOOKS_HPP
#define MORVAXIN_PY_FAULT_HOOKS_HPP

namespace pybind11 {
class module_;
}

// Adds the fault build's functions to the module (fault_hooks.cpp); the
// module itself adds none (no_fault_hooks.cpp). The rest of the module is
// compiled once for both.
void add_fault_hooks(pybind11::module_ &m);

#endif
