// Exhausted memory and the arithmetic libraries' caches: what a program or a
// thread of its own may call around the library's searches.
#ifndef MORVAXIN_MEMORY_HPP
#define MORVAXIN_MEMORY_HPP

namespace morvaxin {

// The library catches exhausted memory in FLINT and GMP (which would end the
// process) by giving them its own allocators, installed at the first search;
// a program may install them first thing instead. Either way a search that
// runs out of memory throws std::bad_alloc.
void guard_memory();

// FLINT keeps caches per thread that only the thread itself can free. A
// thread of the caller's that ran searches calls this before it ends (the
// library's own helper threads do); the thread may search again afterwards.
void release_thread_caches();

// Takes, in the calling thread, the thread-local storage of the library and
// of the libraries it uses (FLINT, Arb, the C++ runtime). In a program they
// come with the thread; in a module loaded at run time (a Python extension)
// each library's storage is allocated at its first use in each thread, and
// a failure there ends the process, whatever catches exhausted memory. A
// thread that will search calls this first thing, while memory is to be had
// (the library's own threads do, and so does the Python module's).
void prepare_thread();

}  // namespace morvaxin

#endif
