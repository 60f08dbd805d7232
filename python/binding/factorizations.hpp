// The factorizations of a pair streamed from a search in the background.
// Part of the module (morvaxin_module.cpp includes it, once).
#ifndef MORVAXIN_PY_FACTORIZATIONS_HPP
#define MORVAXIN_PY_FACTORIZATIONS_HPP

#include "binding/polynomials.hpp"
#include "binding/signals.hpp"

namespace {

// The search hands its factorizations over in batches of BATCH, at most
// BATCHES of them waiting. When the reader waits, a batch goes early, once it
// holds EARLY_BATCH or its first has waited EARLY_AFTER.
constexpr std::size_t BATCH = 64, BATCHES = 4, EARLY_BATCH = 16;
constexpr std::chrono::milliseconds EARLY_AFTER{2};

struct PyFactorization {
  morvaxin::Factorization f;
  bool exact = false;
};

// Factorizations in flat storage, a handful of arrays for all of them, which
// keep their room when the batch is cleared: batches go back and forth
// between the search and the reader without allocating, and what one thread
// allocates no other frees.
class FactorBatch {
 public:
  std::size_t size() const { return entries_.size(); }
  void clear() {
    entries_.clear();
    polys_.clear();
    kinds_.clear();
    values_.clear();
    text_ends_.clear();
    texts_.clear();
  }
  void add(const morvaxin::Factorization &f) {
    entries_.push_back({f.number, f.bound, polys_.size(), kinds_.size()});
    for (const morvaxin::Polynomial &p : f.remaining) add(p);
    for (const morvaxin::Step &s : f.steps) {
      kinds_.push_back(s.kind);
      add(s.poly);
    }
  }
  // Sets f to factorization k of the batch.
  void get(std::size_t k, morvaxin::Factorization &f) const {
    const Entry &e = entries_[k];
    const std::size_t steps = (k + 1 < entries_.size() ? entries_[k + 1].first_kind : kinds_.size()) - e.first_kind;
    f.number = e.number;
    f.bound = e.bound;
    for (std::size_t i = 0; i < 4; ++i) get_poly(e.first_poly + i, f.remaining[i]);
    f.steps.resize(steps);
    for (std::size_t i = 0; i < steps; ++i) {
      f.steps[i].kind = kinds_[e.first_kind + i];
      get_poly(e.first_poly + 4 + i, f.steps[i].poly);
    }
  }

 private:
  struct Entry {
    std::int64_t number;
    double bound;
    std::size_t first_poly, first_kind;  // its remaining matrix's four, then a polynomial per step
  };
  struct Poly {
    int first;
    std::size_t first_value;  // its coefficients: values_ and text_ends_ from here up to the next's
  };

  void add(const morvaxin::Polynomial &p) {
    polys_.push_back({p.first, values_.size()});
    for (const morvaxin::Coefficient &c : p.coefficients) {
      values_.push_back(c.value);
      texts_ += c.text;
      text_ends_.push_back(texts_.size());
    }
  }
  void get_poly(std::size_t k, morvaxin::Polynomial &p) const {
    const std::size_t from = polys_[k].first_value;
    const std::size_t to = k + 1 < polys_.size() ? polys_[k + 1].first_value : values_.size();
    p.first = polys_[k].first;
    p.coefficients.resize(to - from);
    for (std::size_t i = from; i < to; ++i) {
      const std::size_t text_from = i > 0 ? text_ends_[i - 1] : 0;
      p.coefficients[i - from].value = values_[i];
      p.coefficients[i - from].text.assign(texts_, text_from, text_ends_[i] - text_from);
    }
  }

  std::vector<Entry> entries_;
  std::vector<Poly> polys_;
  std::vector<morvaxin::StepKind> kinds_;
  std::vector<double> values_;
  std::vector<std::size_t> text_ends_;
  std::string texts_;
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
// over in batches through a bounded queue: it runs at most BATCH x BATCHES
// ahead of the reader, and stops at its next factorization once the stream
// is closed or dropped. The reader takes a whole batch at a time, and the
// search hands a smaller batch over when the reader waits for one, so that
// neither waits for the other item by item, and a slow search still delivers
// its first factorizations soon.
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
    // without running the interpreter's signal handlers, and the batches are
    // rarely late enough for the wait of take_batch to see the signal.
    if (PyErr_CheckSignals() != 0) {
      stop_and_join();
      throw py::error_already_set();
    }
    if (taken_ == batch_.size()) take_batch();
    if (taken_ == batch_.size()) throw py::stop_iteration();
    PyFactorization f;
    batch_.get(taken_++, f.f);
    f.exact = state_->numerics == morvaxin::Numerics::exact;
    return f;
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
  using Batch = FactorBatch;
  struct State {
    std::mutex lock;  // guards what follows but stop
    std::condition_variable ready, space;
    std::deque<Batch> queue;
    std::vector<Batch> spare;  // read batches, for the search to fill again
    bool done = false;
    std::int64_t produced = 0;  // handed over in batches
    std::exception_ptr failure;
    std::optional<morvaxin::ReportResult> result;
    morvaxin::Numerics numerics = morvaxin::Numerics::automatic;
    std::atomic<bool> stop{false};
    std::atomic<bool> reader_waits{false};
  };

  // Replaces the batch being read with the next one; leaves it empty at the
  // end, raising the search's failure or a signal's exception.
  void take_batch() {
    batch_.clear();
    taken_ = 0;
    Batch read = std::move(batch_);
    bool raised = false;
    std::exception_ptr failure;
    {
      py::gil_scoped_release release;
      std::unique_lock<std::mutex> hold(state_->lock);
      State &s = *state_;
      s.reader_waits.store(true);
      const bool ok = wait_watching_signals(
          hold, s.ready, [&] { return !s.queue.empty() || s.done; }, [&] { s.stop.store(true); });
      s.reader_waits.store(false);
      if (!ok) {
        raised = true;
      } else if (!s.queue.empty()) {
        batch_ = std::move(s.queue.front());
        s.queue.pop_front();
        if (s.spare.size() < BATCHES) s.spare.push_back(std::move(read));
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
  }

  static void search(State &s, const morvaxin::Pair &pair, const morvaxin::Options &options) {
    std::optional<morvaxin::ReportResult> result;
    std::exception_ptr failure;
    Batch batch;
    std::chrono::steady_clock::time_point opened;  // when the batch got its first
    // Hands the batch over, waiting for room; false once the stream is closed.
    const auto hand_over = [&s, &batch] {
      std::unique_lock<std::mutex> hold(s.lock);
      s.space.wait(hold, [&] { return s.stop.load() || s.queue.size() < BATCHES; });
      if (s.stop.load()) return false;
      s.produced += static_cast<std::int64_t>(batch.size());
      s.queue.push_back(std::move(batch));
      s.ready.notify_one();
      if (!s.spare.empty()) {
        batch = std::move(s.spare.back());
        s.spare.pop_back();
      } else {
        batch = Batch();
      }
      return true;
    };
    try {
      morvaxin::prepare_thread();
      result = morvaxin::factorize(pair, options, [&](morvaxin::Factorization &f) {
        if (s.stop.load(std::memory_order_relaxed)) return false;
        if (batch.size() == 0) opened = std::chrono::steady_clock::now();
        batch.add(f);
        if (batch.size() < BATCH) {
          if (!s.reader_waits.load(std::memory_order_relaxed)) return true;
          if (batch.size() < EARLY_BATCH && std::chrono::steady_clock::now() - opened < EARLY_AFTER) return true;
        }
        return hand_over();
      });
      if (batch.size() > 0) hand_over();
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
      state_->stop.store(true);
      state_->queue.clear();
    }
    batch_.clear();
    taken_ = 0;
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
  Batch batch_;            // the batch being read
  std::size_t taken_ = 0;  // of its factorizations
};

}  // namespace

#endif
