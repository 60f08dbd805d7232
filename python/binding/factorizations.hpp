// The factorizations of a pair streamed from a search in the background.
// Part of the module (morvaxin_module.cpp includes it, once).
#ifndef MORVAXIN_PY_FACTORIZATIONS_HPP
#define MORVAXIN_PY_FACTORIZATIONS_HPP

#include "binding/polynomials.hpp"
#include "binding/signals.hpp"

namespace {

// Factorizations a search may run ahead of the one who reads them.
constexpr std::size_t QUEUE_CAPACITY = 64;

struct PyFactorization {
  morvaxin::Factorization f;
  bool exact = false;
};

py::dict report_dict(const morvaxin::ReportResult &r) {
  py::dict d;
  d["numerics"] = morvaxin::numerics_name(r.numerics);
  d["complete"] = r.complete;
  d["written"] = r.written;
  d["not_written"] = r.not_written;
  d["undecided"] = r.undecided;
  d["largest_bound"] = r.largest_bound;
  if (r.numerics == morvaxin::Numerics::certified) {
    d["precision"] = r.precision;
    d["complete_for"] = r.within_uncertainty ? "the pair within its uncertainty" : "the values as given";
  }
  return d;
}

// The search of a pair on a thread of its own, handing its factorizations
// over a bounded queue: it runs at most QUEUE_CAPACITY ahead of the reader,
// and stops at its next factorization once the stream is closed or dropped.
class FactorStream {
 public:
  // The search starts with start() (or the first next()): a stream whose
  // Python object cannot be made (exhausted memory as pybind11 registers it,
  // which then frees it without destroying it) has no thread to leave behind.
  FactorStream(const morvaxin::Pair &pair, morvaxin::Options options)
      : state_(std::make_shared<State>()), pair_(pair), options_(options) {
    py::gil_scoped_release release;
    options_.numerics = morvaxin::resolve_numerics(pair, options);
    state_->numerics = options_.numerics;
  }

  void start() {
    if (started_) return;
    py::gil_scoped_release release;
    worker_ = std::thread([state = state_, pair = pair_, options = options_] { search(*state, pair, options); });
    started_ = true;
  }
  FactorStream(const FactorStream &) = delete;
  FactorStream &operator=(const FactorStream &) = delete;
  ~FactorStream() {
    // Dropped with the GIL held; the search needs none, so waiting for it is safe.
    stop_and_join();
  }

  PyFactorization next() {
    start();
    // Ctrl-C between factorizations: list() and other C loops call next()
    // without running the interpreter's signal handlers, and the queue is
    // rarely empty enough for the wait below to see the signal.
    if (PyErr_CheckSignals() != 0) {
      stop_and_join();
      throw py::error_already_set();
    }
    std::optional<morvaxin::Factorization> got;
    bool raised = false;
    std::exception_ptr failure;
    {
      py::gil_scoped_release release;
      std::unique_lock<std::mutex> hold(state_->lock);
      State &s = *state_;
      const bool ok = wait_watching_signals(
          hold, s.ready, [&] { return !s.queue.empty() || s.done; }, [&] { s.stop = true; });
      if (!ok) {
        raised = true;
      } else if (!s.queue.empty()) {
        got.emplace(std::move(s.queue.front()));
        s.queue.pop_front();
        s.space.notify_one();
      } else if (s.failure) {
        failure = std::exchange(s.failure, nullptr);
      }
    }
    if (raised) {
      // An interrupted stream is over: the search is told to stop and waited for.
      stop_and_join();
      throw py::error_already_set();
    }
    if (failure) std::rethrow_exception(failure);
    if (!got) throw py::stop_iteration();
    return PyFactorization{std::move(*got), state_->numerics == morvaxin::Numerics::exact};
  }

  // Stops the search (at its next factorization) and waits for it to end.
  void close() { stop_and_join(); }

  py::object result() const {
    std::lock_guard<std::mutex> hold(state_->lock);
    if (!state_->done || !state_->result) return py::none();
    return report_dict(*state_->result);
  }
  bool running() const {
    std::lock_guard<std::mutex> hold(state_->lock);
    return !state_->done;
  }
  std::int64_t produced() const {
    std::lock_guard<std::mutex> hold(state_->lock);
    return state_->produced;
  }
  const char *numerics() const { return morvaxin::numerics_name(state_->numerics); }

 private:
  struct State {
    std::mutex lock;
    std::condition_variable ready, space;
    std::deque<morvaxin::Factorization> queue;
    bool stop = false, done = false;
    std::int64_t produced = 0;
    std::exception_ptr failure;
    std::optional<morvaxin::ReportResult> result;
    morvaxin::Numerics numerics = morvaxin::Numerics::automatic;
  };

  static void search(State &s, const morvaxin::Pair &pair, const morvaxin::Options &options) {
    std::optional<morvaxin::ReportResult> result;
    std::exception_ptr failure;
    try {
      morvaxin::prepare_thread();
      result = morvaxin::factorize(pair, options, [&s](const morvaxin::Factorization &f) {
        std::unique_lock<std::mutex> hold(s.lock);
        s.space.wait(hold, [&] { return s.stop || s.queue.size() < QUEUE_CAPACITY; });
        if (s.stop) return false;
        s.queue.push_back(f);
        ++s.produced;
        s.ready.notify_one();
        return true;
      });
    } catch (...) {
      failure = std::current_exception();
    }
    morvaxin::release_thread_caches();
    std::lock_guard<std::mutex> hold(s.lock);
    s.result = result;
    s.failure = failure;
    s.done = true;
    s.ready.notify_all();
  }

  void stop_and_join() {
    {
      std::lock_guard<std::mutex> hold(state_->lock);
      state_->stop = true;
      state_->queue.clear();
    }
    state_->space.notify_all();
    if (!worker_.joinable()) return;
    // The search needs no GIL; it is handed back while waiting, but for when
    // the interpreter is ending and an iterator is dropped with it.
    if (finalizing()) {
      worker_.join();
      return;
    }
    py::gil_scoped_release release;
    worker_.join();
  }

  std::shared_ptr<State> state_;
  morvaxin::Pair pair_;
  morvaxin::Options options_;
  bool started_ = false;
  std::thread worker_;
};

}  // namespace

#endif
