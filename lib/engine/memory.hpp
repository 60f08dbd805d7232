// Exhausted memory as an exception the caller can catch.
//
// C++ allocations throw std::bad_alloc by themselves. FLINT and GMP, which the
// exact and certified arithmetics use, end the process when an allocation
// fails; the guard gives them allocators that do not: when the system refuses
// memory they give up an emergency reserve, mark the shortage and carry on,
// and the search throws std::bad_alloc at its next node (check_memory), after
// which everything unwinds and is freed.
#ifndef MORVAXIN_ENGINE_MEMORY_HPP
#define MORVAXIN_ENGINE_MEMORY_HPP

namespace morvaxin::engine {

// Installs the allocators (once per process, chaining to those it replaces)
// and takes the reserve again if it was given up.
void install_memory_guard();

// Throws std::bad_alloc when an allocation of FLINT or GMP failed since the
// last call (or an injected failure fired).
void check_memory();

// Test seam: makes the n-th allocation from now on (of FLINT, GMP, and of C++
// where the program replaces operator new with one that asks
// allocation_fails) fail; 0 switches it off, n < 0 only counts.
void fail_allocation(long n);
// The same from the first install_memory_guard on: a program calls that
// first thing in main, so that its whole run is counted, but not the
// allocations before main, which no program could survive.
void fail_allocation_from_install(long n);
// True when the injected failure fires for this allocation; counts it.
bool allocation_fails();
// Allocations counted since fail_allocation(n) with n < 0 started counting.
long allocations_counted();

}  // namespace morvaxin::engine

#endif
