// Long work on a thread of its own while the calling thread waits without
// the GIL and runs the interpreter's signal handlers, so that Ctrl-C stops it.
// Part of the module (morvaxin_module.cpp includes it, once).
#ifndef MORVAXIN_PY_SIGNALS_HPP
#define MORVAXIN_PY_SIGNALS_HPP

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "morvaxin/catalogue.hpp"
#include "morvaxin/factorize.hpp"
#include "morvaxin/lifting.hpp"
#include "morvaxin/memory.hpp"
#include "morvaxin/options.hpp"
#include "morvaxin/pair.hpp"
#include "morvaxin/reconstruction.hpp"
#include "morvaxin/repair.hpp"
#include "morvaxin/report.hpp"
#include "morvaxin/scheme_file.hpp"
#include "morvaxin/schemes.hpp"
#include "morvaxin/sink.hpp"
#include "morvaxin/transform.hpp"
#include "binding/whole.hpp"

namespace py = pybind11;
using namespace std::chrono_literals;

namespace {

// How often a waiting call looks for signals.
constexpr auto SIGNAL_POLL = 50ms;

// Waits on cv (with lock held) until done() holds, handing the GIL back while
// it waits and taking it every SIGNAL_POLL to run the interpreter's signal
// handlers. Returns false when a handler raised (the Python error is then
// set); on_signal() has been called by then, still under lock, so that the
// work can be told to stop.
template <class Done, class OnSignal>
bool wait_watching_signals(std::unique_lock<std::mutex> &lock, std::condition_variable &cv, Done done,
                           OnSignal on_signal) {
  while (!cv.wait_for(lock, SIGNAL_POLL, done)) {
    // Never wait for the GIL while holding the lock: a thread that holds the
    // GIL may be waiting for the lock.
    lock.unlock();
    bool raised;
    {
      py::gil_scoped_acquire gil;
      raised = PyErr_CheckSignals() != 0;
    }
    lock.lock();
    if (raised) {
      on_signal();
      return false;
    }
  }
  return true;
}

// Runs work(stop) on a thread of its own and returns what it returns, while
// this thread waits without the GIL and watches for signals. A signal handler
// that raises (Ctrl-C: KeyboardInterrupt) requests the stop, and once the work
// has ended its exception is raised here; otherwise an exception of the work
// is rethrown here.
template <class Work>
auto run_watching_signals(Work work) -> decltype(work(std::stop_token{})) {
  using Result = decltype(work(std::stop_token{}));
  std::stop_source stop;
  std::mutex lock;
  std::condition_variable cv;
  bool done = false;
  std::optional<Result> result;
  std::exception_ptr failure;
  bool raised = false;
  {
    py::gil_scoped_release release;
    std::thread worker([&] {
      try {
        morvaxin::prepare_thread();
        result.emplace(work(stop.get_token()));
      } catch (...) {
        failure = std::current_exception();
      }
      morvaxin::release_thread_caches();
      {
        std::lock_guard<std::mutex> hold(lock);
        done = true;
      }
      cv.notify_one();
    });
    {
      std::unique_lock<std::mutex> hold(lock);
      if (!wait_watching_signals(hold, cv, [&] { return done; }, [&] { stop.request_stop(); })) {
        raised = true;
        // The work stops at its next check; wait for it without watching.
        cv.wait(hold, [&] { return done; });
      }
    }
    worker.join();
  }
  if (raised) throw py::error_already_set();
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

bool finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
  return Py_IsFinalizing() != 0;
#else
  return _Py_IsFinalizing() != 0;
#endif
}

}  // namespace

#endif
