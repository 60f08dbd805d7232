// morvaxin._morvaxin: the library's filter pairs, factorizations, lifting
// schemes and transforms for Python. Everything here converts: the work is
// the library's. Long work runs on a thread of its own while the calling
// thread waits without the GIL, looking for signals every 50 ms, so that
// Ctrl-C stops a search; the factorizations stream through a bounded queue
// from a search running in the background.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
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
#include "morvaxin/repair.hpp"
#include "morvaxin/lifting.hpp"
#include "morvaxin/memory.hpp"
#include "morvaxin/options.hpp"
#include "morvaxin/pair.hpp"
#include "morvaxin/reconstruction.hpp"
#include "morvaxin/report.hpp"
#include "morvaxin/scheme_file.hpp"
#include "morvaxin/schemes.hpp"
#include "morvaxin/sink.hpp"
#include "morvaxin/transform.hpp"

namespace py = pybind11;
using namespace std::chrono_literals;

namespace {

// How often a waiting call looks for signals.
constexpr auto SIGNAL_POLL = 50ms;
// Factorizations a search may run ahead of the one who reads them.
constexpr std::size_t QUEUE_CAPACITY = 64;
// Transforms of at least this many samples run on a thread of their own, so
// that Ctrl-C is seen while they run; smaller ones are done before it matters.
constexpr std::size_t THREADED_SAMPLES = std::size_t{1} << 20;

// ------------------------------------------------------------ waiting for work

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

// ------------------------------------------------------------ small conversions

// The search options from the keyword arguments; None leaves the library's default.
morvaxin::Options options_of(const std::string &numerics, std::optional<std::int64_t> max_steps,
                             std::optional<std::int64_t> limit, std::optional<std::int64_t> threads,
                             std::optional<long> precision, std::optional<long> max_precision,
                             std::optional<double> input_tol) {
  morvaxin::Options o;
  o.numerics = morvaxin::parse_numerics(numerics);
  if (max_steps) {
    if (*max_steps < 0 || *max_steps > INT_MAX) throw morvaxin::InputError("max_steps is a whole number from 0");
    o.max_steps = static_cast<int>(*max_steps);
  }
  if (limit) {
    if (*limit < 0) throw morvaxin::InputError("limit is a whole number from 0");
    o.limit = *limit;
  }
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  o.threads = cores;
  if (threads) {
    if (*threads < 1 || *threads > 1024) throw morvaxin::InputError("threads is from 1 to 1024");
    // More threads than cores are not used, as with the program.
    o.threads = std::min(cores, static_cast<unsigned>(*threads));
  }
  constexpr long LOWEST_BITS = 64, MOST_BITS = long{1} << 20;
  if (precision) {
    if (*precision < LOWEST_BITS || *precision > MOST_BITS) throw morvaxin::InputError("precision is from 64 to 2^20 bits");
    o.precision = *precision;
  }
  if (max_precision) {
    if (*max_precision < LOWEST_BITS || *max_precision > MOST_BITS)
      throw morvaxin::InputError("max_precision is from 64 to 2^20 bits");
    o.max_precision = *max_precision;
  }
  if (input_tol) {
    if (!(*input_tol >= 0) || !std::isfinite(*input_tol)) throw morvaxin::InputError("input_tol is a finite number from 0");
    o.input_tol = *input_tol;
  }
  return o;
}

// The shortest decimal that reads back to v, as Python's repr writes it.
std::string shortest(double v) {
  char text[32];
  const auto r = std::to_chars(text, text + sizeof text, v);
  return std::string(text, r.ptr);
}

py::object fraction_of(const std::string &text) {
  static py::object *fraction = nullptr;
  if (fraction == nullptr) fraction = new py::object(py::module_::import("fractions").attr("Fraction"));
  return (*fraction)(text);
}

template <class... T>
py::list list_of(T &&...items) {
  py::list out;
  (out.append(std::forward<T>(items)), ...);
  return out;
}

const char *step_kind_name(morvaxin::StepKind k) { return k == morvaxin::StepKind::predict ? "predict" : "update"; }

// ------------------------------------------------------------ pairs

struct PyPair {
  morvaxin::Pair pair;
  std::optional<std::string> name;
};

// Dense taps from the lowest power, the values as the legacy arithmetic reads them.
py::array_t<double> dense_taps(const std::vector<morvaxin::Term> &terms) {
  if (terms.empty()) return py::array_t<double>(0);
  const int first = terms.front().power;
  py::array_t<double> out(static_cast<py::ssize_t>(terms.back().power - first + 1));
  auto v = out.mutable_unchecked<1>();
  for (py::ssize_t k = 0; k < v.shape(0); ++k) v(k) = 0;
  for (const morvaxin::Term &t : terms) v(t.power - first) = morvaxin::legacy_value(t.text);
  return out;
}

py::list terms_list(const std::vector<morvaxin::Term> &terms) {
  py::list out;
  for (const morvaxin::Term &t : terms) out.append(py::make_tuple(t.power, t.text));
  return out;
}

// Refuses a pair that is not perfect-reconstruction, saying what shift of g mends it.
void check_pair(const morvaxin::Pair &pair) {
  const morvaxin::Options options;
  const morvaxin::PrCheck c = morvaxin::check_perfect_reconstruction(pair, options);
  if (!c.decided)
    throw morvaxin::InputError(
        "whether the determinant of the polyphase matrix is a single term could not be decided at the precision cap; "
        "pass check=False to use the pair anyway");
  if (c.perfect) return;
  std::string why = "h and g are not a perfect-reconstruction pair: the determinant of their polyphase matrix is [" +
                    (c.determinant.empty() ? std::string("0") : c.determinant.substr(0, 300)) +
                    (c.determinant.size() > 300 ? " ...]" : "]") + ", not a single term";
  if (const std::optional<int> shift = morvaxin::find_g_shift(pair, options))
    why += "; multiplying g by z^" + std::to_string(*shift) + " makes it one (shift_g=" + std::to_string(*shift) + ")";
  throw morvaxin::InputError(why + "; check=False uses it anyway");
}

// A repair that fails is refused as a pair that is not perfect-reconstruction.
PyPair make_pair_from_terms(const std::string &h, const std::string &g, int shift_g, bool check, bool repair,
                            double repair_tol) {
  if (!(repair_tol > 0)) throw morvaxin::InputError("repair_tol is a positive number");
  PyPair p;
  {
    py::gil_scoped_release release;
    p.pair = morvaxin::Pair{morvaxin::parse_terms(h, "h"), morvaxin::parse_terms(g, "g"), morvaxin::Origin::typed};
    if (shift_g != 0) p.pair = morvaxin::shifted_g(p.pair, shift_g);
    if (check) {
      const morvaxin::Options options;
      try {
        p.pair = morvaxin::repaired_if_needed(p.pair, options, repair_tol, repair);
      } catch (const morvaxin::RepairRefused &e) {
        throw morvaxin::InputError(std::string("h and g are not a perfect-reconstruction pair, and cannot be repaired: ") +
                                   e.what() + "; check=False uses the pair anyway");
      }
      try {
        check_pair(p.pair);
      } catch (const morvaxin::InputError &e) {
        const std::string note = morvaxin::unrepaired_note(p.pair, repair_tol, repair);
        if (note.empty()) throw;
        const std::string why = e.what();
        throw morvaxin::InputError(why + "; " +
                                   (repair ? note : note.substr(0, note.find("without --no-repair")) +
                                                       "pass repair=True to factor the nearest pair that is"));
      }
    }
  }
  return p;
}

// What the repair of a repaired pair did, or None.
py::object repair_dict(const PyPair &p) {
  if (!p.pair.repair) return py::none();
  const morvaxin::RepairRecord &r = *p.pair.repair;
  py::dict d;
  d["defect"] = r.defect;
  d["power"] = r.power;
  d["largest_change"] = r.largest_change;
  d["relative_change"] = r.relative_change;
  d["structure"] = morvaxin::structure_text(r.structure);
  d["bound"] = r.bound;
  d["typed_h"] = terms_list(r.typed_h);
  d["typed_g"] = terms_list(r.typed_g);
  return d;
}

// The named pair a typed pair is, within 1e-9, or None.
py::object recognition_dict(const PyPair &p) {
  const morvaxin::Pair &typed = p.pair.repair ? morvaxin::Pair{p.pair.repair->typed_h, p.pair.repair->typed_g} : p.pair;
  if (typed.origin != morvaxin::Origin::typed) return py::none();
  const std::optional<morvaxin::Recognition> r = morvaxin::recognise(typed);
  if (!r) return py::none();
  py::dict d;
  d["name"] = r->name;
  d["also"] = r->also;
  d["difference"] = r->difference;
  d["note"] = morvaxin::recognition_note(*r);
  return d;
}

// Taps as texts, first power given: one list in the library's "c0,c1,...@first"
// form, so that it checks them as it checks any typed list.
std::string tap_list(const std::vector<std::string> &taps, int first, const char *what) {
  std::string out;
  for (std::size_t k = 0; k < taps.size(); ++k) {
    if (taps[k].find_first_of(",:@") != std::string::npos)
      throw morvaxin::InputError(std::string(what) + " tap " + std::to_string(k) + " (\"" + taps[k] +
                                 "\") is not one number");
    if (k > 0) out += ',';
    out += taps[k];
  }
  return out + "@" + std::to_string(first);
}

PyPair make_pair_from_taps(const std::vector<std::string> &h, int h_first, const std::vector<std::string> &g,
                           int g_first, int shift_g, bool check, bool repair, double repair_tol) {
  if (h.empty() || g.empty()) throw morvaxin::InputError("h and g need at least one tap each");
  return make_pair_from_terms(tap_list(h, h_first, "h"), tap_list(g, g_first, "g"), shift_g, check, repair,
                              repair_tol);
}

PyPair make_named_pair(const std::string &name) {
  PyPair p;
  p.pair = morvaxin::named_pair(name);
  for (const morvaxin::CatalogueEntry &e : morvaxin::catalogue()) {
    std::string a = e.name, b = name;
    std::transform(a.begin(), a.end(), a.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::transform(b.begin(), b.end(), b.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (a == b) p.name = e.name;
  }
  if (!p.name) p.name = name;
  return p;
}

std::string pair_repr(const PyPair &p) {
  if (p.name) return "Pair('" + *p.name + "')";
  const auto terms = [](const std::vector<morvaxin::Term> &ts) {
    std::string t;
    for (const morvaxin::Term &x : ts) {
      if (!t.empty()) t += ',';
      t += std::to_string(x.power);
      t += ':';
      t += x.text;
    }
    if (t.size() > 120) {
      t.resize(117);
      t += "...";
    }
    return t;
  };
  return "Pair(h='" + terms(p.pair.h) + "', g='" + terms(p.pair.g) + "')";
}

py::list catalogue_list() {
  py::list out;
  for (const morvaxin::CatalogueEntry &e : morvaxin::catalogue()) {
    py::dict d;
    d["name"] = e.name;
    d["family"] = e.family;
    d["source"] = e.source;
    d["exact"] = e.exact;
    py::list h, g;
    for (const char *t : e.h) h.append(t);
    for (const char *t : e.g) g.append(t);
    d["h"] = h;
    d["h_first"] = e.h_first;
    d["g"] = g;
    d["g_first"] = e.g_first;
    out.append(d);
  }
  return out;
}

// ------------------------------------------------------------ polynomials and steps

struct PyPolynomial {
  morvaxin::Polynomial poly;
  bool exact = false;  // the texts are exact fractions
};

struct PyStep : PyPolynomial {
  std::string kind;
};

py::array_t<double> values_of(const morvaxin::Polynomial &p) {
  py::array_t<double> out(static_cast<py::ssize_t>(p.coefficients.size()));
  auto v = out.mutable_unchecked<1>();
  for (py::ssize_t k = 0; k < v.shape(0); ++k) v(k) = p.coefficients[static_cast<std::size_t>(k)].value;
  return out;
}

py::tuple texts_of(const morvaxin::Polynomial &p) {
  py::tuple out(p.coefficients.size());
  for (std::size_t k = 0; k < p.coefficients.size(); ++k) out[k] = py::str(p.coefficients[k].text);
  return out;
}

py::object exact_of(const PyPolynomial &p) {
  if (!p.exact) return py::none();
  py::tuple out(p.poly.coefficients.size());
  for (std::size_t k = 0; k < p.poly.coefficients.size(); ++k) out[k] = fraction_of(p.poly.coefficients[k].text);
  return out;
}

std::string coefficient_text(const morvaxin::Coefficient &c) { return c.text.empty() ? shortest(c.value) : c.text; }

// "Head(lead first=F, [c0, c1, ...])".
std::string polynomial_repr(const std::string &head, const std::string &lead, const PyPolynomial &p) {
  std::string t = head + "(" + lead + "first=" + std::to_string(p.poly.first) + ", [";
  for (std::size_t k = 0; k < p.poly.coefficients.size(); ++k) {
    if (k > 0) t += ", ";
    if (k == 8) {
      t += "... " + std::to_string(p.poly.coefficients.size() - k) + " more";
      break;
    }
    t += coefficient_text(p.poly.coefficients[k]);
  }
  return t + "])";
}

py::tuple matrix_of(const std::array<morvaxin::Polynomial, 4> &m, bool exact) {
  const auto entry = [&](std::size_t k) { return py::cast(PyPolynomial{m[k], exact}); };
  return py::make_tuple(py::make_tuple(entry(0), entry(1)), py::make_tuple(entry(2), entry(3)));
}

// ------------------------------------------------------------ factorizations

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
  if (r.numerics == morvaxin::Numerics::certified) d["precision"] = r.precision;
  return d;
}

// The search of a pair on a thread of its own, handing its factorizations
// over a bounded queue: it runs at most QUEUE_CAPACITY ahead of the reader,
// and stops at its next factorization once the stream is closed or dropped.
class FactorStream {
 public:
  FactorStream(const morvaxin::Pair &pair, morvaxin::Options options) : state_(std::make_shared<State>()) {
    py::gil_scoped_release release;
    options.numerics = morvaxin::resolve_numerics(pair, options);
    state_->numerics = options.numerics;
    worker_ = std::thread([state = state_, pair, options] { search(*state, pair, options); });
  }
  FactorStream(const FactorStream &) = delete;
  FactorStream &operator=(const FactorStream &) = delete;
  ~FactorStream() {
    // Dropped with the GIL held; the search needs none, so waiting for it is safe.
    stop_and_join();
  }

  PyFactorization next() {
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
  std::thread worker_;
};

// ------------------------------------------------------------ schemes

struct PyScheme {
  morvaxin::Scheme scheme;
  morvaxin::Numerics numerics = morvaxin::Numerics::exact;
  bool exact() const { return numerics == morvaxin::Numerics::exact; }
};

py::list scheme_steps(const PyScheme &s) {
  py::list out;
  for (const morvaxin::SchemeStep &step : s.scheme.steps) {
    PyStep p;
    p.poly = step.poly;
    p.exact = s.exact();
    p.kind = step_kind_name(step.kind);
    out.append(py::cast(std::move(p)));
  }
  return out;
}

// The measures as a dict with Python names, inf where undefined.
py::dict measures_of(const morvaxin::SchemeMeasures &m) {
  py::dict d;
  d["steps"] = m.steps;
  d["taps"] = m.taps;
  d["max_coeff"] = m.max_coeff;
  d["symmetric"] = m.symmetric;
  d["condition"] = m.condition;
  d["noise"] = m.noise;
  d["growth"] = m.growth;
  return d;
}

py::list sources_json(const morvaxin::Scheme &s) {
  py::list out;
  for (const morvaxin::SchemeSource &src : s.from) {
    if (src.number > 0)
      out.append(src.number);
    else
      out.append(src.path);
  }
  return out;
}

// The object morvaxin-factor --format jsonl writes for the scheme, read from
// the library's own JSON line.
py::object scheme_dict(const PyScheme &p) {
  return py::module_::import("json").attr("loads")(morvaxin::scheme_json(p.scheme, p.numerics));
}

std::string scheme_repr(const PyScheme &p) {
  const morvaxin::Scheme &s = p.scheme;
  std::string t = "<Scheme " + std::to_string(s.rank) + (s.complete ? "" : " (incomplete)") + ":";
  for (const morvaxin::SchemeStep &step : s.steps) {
    t += std::string(" ") + step_kind_name(step.kind) + " [";
    for (std::size_t k = 0; k < step.poly.coefficients.size(); ++k) {
      if (k > 0) t += ", ";
      t += coefficient_text(step.poly.coefficients[k]);
    }
    t += "]@" + std::to_string(step.poly.first) + ";";
  }
  if (s.complete) t += " k1 " + coefficient_text(s.k1) + ", k2 " + coefficient_text(s.k2);
  return t + ">";
}

struct SchemeRun {
  morvaxin::SchemeResult result;
  std::vector<morvaxin::Scheme> schemes;
};

py::dict scheme_result_dict(const morvaxin::SchemeResult &r) {
  py::dict d = report_dict(r.report);
  d["formed"] = r.formed;
  d["schemes_not_written"] = r.not_written;
  if (r.distinct > 0) d["distinct"] = r.distinct;
  d["kept"] = r.kept;
  d["complete_schemes"] = r.complete;
  d["pruning"] = r.pruning;
  d["nodes_skipped"] = r.nodes_skipped;
  d["searches"] = r.searches;
  return d;
}

morvaxin::SchemeOptions scheme_options_of(const std::optional<std::string> &sort, std::optional<std::int64_t> best,
                                          bool complete_only, bool delay_free, bool prune) {
  morvaxin::SchemeOptions so;
  if (sort) so.order = morvaxin::parse_scheme_keys(*sort);
  if (best) {
    if (*best < 1) throw morvaxin::InputError("best is a whole number from 1");
    so.best = *best;
  }
  so.complete_only = complete_only;
  so.delay_free = delay_free;
  so.prune = prune;
  return so;
}

// Every kept scheme, and what the run did.
py::tuple find_schemes(const PyPair &pair, const morvaxin::Options &options, const morvaxin::SchemeOptions &so) {
  SchemeRun run = run_watching_signals([&](std::stop_token stop) {
    morvaxin::SchemeOptions with_stop = so;
    with_stop.stop = std::move(stop);
    SchemeRun r;
    r.result = morvaxin::find_schemes(pair.pair, options, with_stop,
                                      [&](const morvaxin::Scheme &s) { r.schemes.push_back(s); });
    return r;
  });
  py::list out;
  for (morvaxin::Scheme &s : run.schemes) out.append(py::cast(PyScheme{std::move(s), run.result.report.numerics}));
  return py::make_tuple(out, scheme_result_dict(run.result));
}

PyScheme chosen_scheme(const PyPair &pair, const morvaxin::Options &options, const morvaxin::SchemeOptions &so,
                       std::int64_t k) {
  return run_watching_signals([&](std::stop_token stop) {
    morvaxin::SchemeOptions with_stop = so;
    with_stop.stop = std::move(stop);
    const morvaxin::Numerics numerics = morvaxin::resolve_numerics(pair.pair, options);
    morvaxin::Options resolved = options;
    resolved.numerics = numerics;
    return PyScheme{morvaxin::chosen_scheme(pair.pair, resolved, with_stop, k), numerics};
  });
}

// ------------------------------------------------------------ transforms

morvaxin::TransformOptions transform_options(int levels, const std::string &boundary, bool integer,
                                             const std::string &scaling) {
  morvaxin::TransformOptions o;
  o.levels = levels;
  if (boundary == "periodic")
    o.boundary = morvaxin::Boundary::periodic;
  else if (boundary == "symmetric")
    o.boundary = morvaxin::Boundary::symmetric;
  else
    throw morvaxin::InputError("boundary is 'periodic' or 'symmetric', not '" + boundary + "'");
  if (scaling == "omit")
    o.integer_scaling = morvaxin::IntegerScaling::omitted;
  else if (scaling == "lift")
    o.integer_scaling = morvaxin::IntegerScaling::lifted;
  else
    throw morvaxin::InputError("scaling is 'omit' or 'lift', not '" + scaling + "'");
  if (!integer && o.integer_scaling != morvaxin::IntegerScaling::omitted)
    throw morvaxin::InputError("scaling applies to integer transforms (integer=True)");
  return o;
}

// Runs work on a thread of its own when the array is large (it cannot be
// stopped, but Ctrl-C is raised as soon as it is done), else here without the GIL.
template <class Work>
void run_transform(std::size_t samples, Work work) {
  if (samples >= THREADED_SAMPLES) {
    run_watching_signals([&](std::stop_token) {
      work();
      return true;
    });
  } else {
    py::gil_scoped_release release;
    work();
  }
}

// The array as C-contiguous T: floats (and integers) for floating
// transforms, integers for integer ones. 1-D or 2-D.
template <class T>
py::array_t<T, py::array::c_style> samples_of(const py::handle &x, bool integer) {
  py::array a = py::array::ensure(x);
  if (!a) throw py::type_error("the signal must be an array of numbers");
  const char kind = a.dtype().kind();
  if (integer) {
    if (kind != 'i' && kind != 'u' && kind != 'b')
      throw morvaxin::InputError(std::string("an integer transform takes an integer array, not dtype ") +
                                 py::str(a.dtype()).cast<std::string>() + " (round it first, e.g. np.rint(x).astype(np.int64))");
    if (kind == 'u' && a.dtype().itemsize() >= 8)
      throw morvaxin::InputError("an integer transform takes int64 at most; uint64 does not fit");
  } else if (kind != 'f' && kind != 'i' && kind != 'u' && kind != 'b') {
    throw morvaxin::InputError(std::string("a transform takes a real array, not dtype ") +
                               py::str(a.dtype()).cast<std::string>());
  }
  if (a.ndim() != 1 && a.ndim() != 2)
    throw morvaxin::InputError("a transform takes a 1-D signal or a 2-D image, not " + std::to_string(a.ndim()) +
                               " dimensions");
  return py::array_t<T, py::array::c_style>::ensure(a);
}

template <class T>
py::array_t<T> transform_array(const morvaxin::Transform &t, const py::handle &x, bool integer, bool forward) {
  const py::array_t<T, py::array::c_style> in = samples_of<T>(x, integer);
  if (!in) throw py::error_already_set();
  std::vector<py::ssize_t> shape(in.shape(), in.shape() + in.ndim());
  py::array_t<T> out(shape);
  const std::size_t n = static_cast<std::size_t>(in.size());
  const std::span<const T> src(in.data(), n);
  const std::span<T> dst(out.mutable_data(), n);
  if (in.ndim() == 1) {
    run_transform(n, [&] { forward ? t.forward(src, dst) : t.inverse(src, dst); });
  } else {
    const auto rows = static_cast<std::size_t>(shape[0]), cols = static_cast<std::size_t>(shape[1]);
    run_transform(n, [&] { forward ? t.forward_2d(src, rows, cols, dst) : t.inverse_2d(src, rows, cols, dst); });
  }
  return out;
}

py::array scheme_transform(const PyScheme &s, const py::handle &x, int levels, const std::string &boundary,
                           bool integer, const std::string &scaling, bool forward) {
  const morvaxin::Transform t(morvaxin::to_lifting_scheme(s.scheme), transform_options(levels, boundary, integer, scaling));
  if (integer) return transform_array<std::int64_t>(t, x, true, forward);
  return transform_array<double>(t, x, false, forward);
}

py::dict scheme_filters(const PyScheme &s) {
  const morvaxin::SchemeFilters f = morvaxin::scheme_filters(morvaxin::to_lifting_scheme(s.scheme));
  const auto taps = [](const morvaxin::Taps &t) {
    py::array_t<double> a(static_cast<py::ssize_t>(t.taps.size()));
    std::copy(t.taps.begin(), t.taps.end(), a.mutable_data());
    return py::make_tuple(t.first, a);
  };
  py::dict d;
  d["h"] = taps(f.h);
  d["g"] = taps(f.g);
  return d;
}

}  // namespace

PYBIND11_MODULE(_morvaxin, m) {
  m.doc() = "The MORVAXIN library: lifting factorizations and schemes of two-channel filter pairs, and their transforms.";
  // FLINT and GMP get allocators that turn exhausted memory into std::bad_alloc.
  morvaxin::guard_memory();

  static py::exception<morvaxin::InputError> input_error(m, "InputError", PyExc_ValueError);
  static py::exception<morvaxin::TransformError> transform_error(m, "TransformError", PyExc_ValueError);
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const morvaxin::InputError &e) {
      input_error(e.what());
    } catch (const morvaxin::TransformError &e) {
      transform_error(e.what());
    } catch (const morvaxin::OutputError &e) {
      PyErr_SetObject(PyExc_OSError, py::make_tuple(e.error, std::string(e.what())).ptr());
    } catch (const morvaxin::SearchStopped &e) {
      PyErr_SetString(PyExc_KeyboardInterrupt, e.what());
    }
  });

  py::class_<PyPair>(m, "Pair", "A filter pair: the analysis low-pass h and high-pass g.")
      .def_property_readonly("name", [](const PyPair &p) { return p.name; }, "the catalogue's name, or None")
      .def_property_readonly("h_terms", [](const PyPair &p) { return terms_list(p.pair.h); },
                             "h as (power, text) terms, the texts as given")
      .def_property_readonly("g_terms", [](const PyPair &p) { return terms_list(p.pair.g); })
      .def_property_readonly("h", [](const PyPair &p) { return dense_taps(p.pair.h); },
                             "h's taps as doubles from its lowest power, h_first")
      .def_property_readonly("g", [](const PyPair &p) { return dense_taps(p.pair.g); })
      .def_property_readonly("h_first", [](const PyPair &p) { return p.pair.h.empty() ? 0 : p.pair.h.front().power; })
      .def_property_readonly("g_first", [](const PyPair &p) { return p.pair.g.empty() ? 0 : p.pair.g.front().power; })
      .def_property_readonly("rounded", [](const PyPair &p) { return p.pair.rounded; },
                             "the texts are roundings of irrational values")
      .def_property_readonly("numerics",
                             [](const PyPair &p) {
                               py::gil_scoped_release release;
                               return morvaxin::numerics_name(morvaxin::resolve_numerics(p.pair, {}));
                             },
                             "the arithmetic numerics='auto' stands for with this pair")
      .def("shifted_g", [](const PyPair &p, int shift) { return PyPair{morvaxin::shifted_g(p.pair, shift), std::nullopt}; },
           py::arg("shift"), "the pair with g multiplied by z^shift")
      .def_property_readonly("repaired", [](const PyPair &p) { return p.pair.repair != nullptr; },
                             "True when the typed pair was not exactly perfect-reconstruction and these are the "
                             "taps of the nearest pair that is (held to 60 digits)")
      .def_property_readonly("repair", repair_dict,
                             "what the repair did (defect, largest_change, relative_change, structure, bound, "
                             "typed_h, typed_g), or None")
      .def_property_readonly("recognised", recognition_dict,
                             "the named pair a typed pair is within 1e-9 of (name, also, difference, note), or None")
      .def("__repr__", pair_repr);

  m.def("_named_pair", make_named_pair, py::arg("name"));
  m.def("_pair_from_terms", make_pair_from_terms, py::arg("h"), py::arg("g"), py::arg("shift_g"), py::arg("check"),
        py::arg("repair"), py::arg("repair_tol"));
  m.def("_pair_from_taps", make_pair_from_taps, py::arg("h"), py::arg("h_first"), py::arg("g"), py::arg("g_first"),
        py::arg("shift_g"), py::arg("check"), py::arg("repair"), py::arg("repair_tol"));
  m.attr("DEFAULT_REPAIR_TOL") = morvaxin::DEFAULT_REPAIR_TOL;
  m.def("catalogue", catalogue_list, "Every named pair: name, family, source, exact, h, h_first, g, g_first.");
  m.def("default_order", [] {
    py::list out;
    for (morvaxin::SchemeKey k : morvaxin::default_scheme_order()) out.append(morvaxin::scheme_key_name(k));
    return out;
  }, "The keys schemes are ranked by when sort is not given.");

  py::class_<PyPolynomial>(m, "Polynomial", "sum_k coefficients[k] z^(first + k).")
      .def_property_readonly("first", [](const PyPolynomial &p) { return p.poly.first; })
      .def_property_readonly("coefficients", [](const PyPolynomial &p) { return values_of(p.poly); },
                             "the coefficients as float64")
      .def_property_readonly("texts", [](const PyPolynomial &p) { return texts_of(p.poly); },
                             "each coefficient's exact text where a double is not all of it, else ''")
      .def_property_readonly("coefficients_exact", exact_of,
                             "the coefficients as fractions.Fraction in exact arithmetic, else None")
      .def("__len__", [](const PyPolynomial &p) { return p.poly.coefficients.size(); })
      .def("__repr__", [](const PyPolynomial &p) { return polynomial_repr("Polynomial", "", p); });

  py::class_<PyStep, PyPolynomial>(m, "Step",
                                   "A lifting step: 'predict' ([[1, 0], [p, 1]]) or 'update' ([[1, p], [0, 1]]).")
      .def_property_readonly("kind", [](const PyStep &s) { return s.kind; })
      .def("__repr__", [](const PyStep &s) { return polynomial_repr("Step", "'" + s.kind + "', ", s); });

  py::class_<PyFactorization>(m, "Factorization", "remaining x steps[0] x steps[1] x ... is the polyphase matrix.")
      .def_property_readonly("number", [](const PyFactorization &f) { return f.f.number; })
      .def_property_readonly("remaining", [](const PyFactorization &f) { return matrix_of(f.f.remaining, f.exact); },
                             "((m00, m01), (m10, m11)) as Polynomial")
      .def_property_readonly("steps",
                             [](const PyFactorization &f) {
                               py::list out;
                               for (const morvaxin::Step &s : f.f.steps) {
                                 PyStep p;
                                 p.poly = s.poly;
                                 p.exact = f.exact;
                                 p.kind = step_kind_name(s.kind);
                                 out.append(py::cast(std::move(p)));
                               }
                               return out;
                             })
      .def_property_readonly("bound", [](const PyFactorization &f) { return f.f.bound; })
      .def("__repr__", [](const PyFactorization &f) {
        return "<Factorization " + std::to_string(f.f.number) + ": " + std::to_string(f.f.steps.size()) + " steps>";
      });

  py::class_<FactorStream>(m, "Factorizations",
                           "The factorizations of a pair as the search finds them, from a search in the background.")
      .def(py::init([](const PyPair &p, const std::string &numerics, std::optional<std::int64_t> max_steps,
                       std::optional<std::int64_t> limit, std::optional<long> precision,
                       std::optional<long> max_precision, std::optional<double> input_tol) {
             return std::make_unique<FactorStream>(
                 p.pair, options_of(numerics, max_steps, limit, std::nullopt, precision, max_precision, input_tol));
           }),
           py::arg("pair"), py::arg("numerics") = "auto", py::arg("max_steps") = py::none(),
           py::arg("limit") = py::none(), py::arg("precision") = py::none(), py::arg("max_precision") = py::none(),
           py::arg("input_tol") = py::none())
      .def("__iter__", [](FactorStream &s) -> FactorStream & { return s; })
      .def("__next__", &FactorStream::next)
      .def("close", &FactorStream::close, "stop the search and wait for it to end")
      .def("__enter__", [](FactorStream &s) -> FactorStream & { return s; })
      .def("__exit__", [](FactorStream &s, const py::args &) { s.close(); })
      .def_property_readonly("result", &FactorStream::result,
                             "what the search did, once it has ended (None before): numerics, complete, written, ...")
      .def_property_readonly("running", &FactorStream::running)
      .def_property_readonly("produced", &FactorStream::produced, "factorizations the search has handed over so far")
      .def_property_readonly("numerics", &FactorStream::numerics);

  py::class_<PyScheme>(m, "Scheme", "A lifting scheme: predict and update steps in the order they act, then K1, K2.")
      .def_property_readonly("rank", [](const PyScheme &s) { return s.scheme.rank; })
      .def_property_readonly("complete", [](const PyScheme &s) { return s.scheme.complete; })
      .def_property_readonly("numerics", [](const PyScheme &s) { return morvaxin::numerics_name(s.numerics); })
      .def_property_readonly("steps", scheme_steps)
      .def_property_readonly("k1", [](const PyScheme &s) -> py::object {
        return s.scheme.complete ? py::object(py::float_(s.scheme.k1.value)) : py::object(py::none());
      })
      .def_property_readonly("k2", [](const PyScheme &s) -> py::object {
        return s.scheme.complete ? py::object(py::float_(s.scheme.k2.value)) : py::object(py::none());
      })
      .def_property_readonly("k1_exact", [](const PyScheme &s) -> py::object {
        return s.scheme.complete && s.exact() ? fraction_of(s.scheme.k1.text) : py::object(py::none());
      })
      .def_property_readonly("k2_exact", [](const PyScheme &s) -> py::object {
        return s.scheme.complete && s.exact() ? fraction_of(s.scheme.k2.text) : py::object(py::none());
      })
      .def_property_readonly("k1_text", [](const PyScheme &s) { return s.scheme.k1.text; })
      .def_property_readonly("k2_text", [](const PyScheme &s) { return s.scheme.k2.text; })
      .def_property_readonly("low_delay", [](const PyScheme &s) { return s.scheme.low_delay; })
      .def_property_readonly("high_delay", [](const PyScheme &s) { return s.scheme.high_delay; })
      .def_property_readonly("delays", [](const PyScheme &s) { return py::make_tuple(s.scheme.low_delay, s.scheme.high_delay); })
      .def_property_readonly("remaining", [](const PyScheme &s) -> py::object {
        return s.scheme.complete ? py::object(py::none()) : py::object(matrix_of(s.scheme.remaining, s.exact()));
      }, "an incomplete scheme's remaining matrix, else None")
      .def_property_readonly("measures", [](const PyScheme &s) { return measures_of(s.scheme.measures); },
                             "steps, taps, max_coeff, symmetric, condition, noise, growth (inf where undefined)")
      .def_property_readonly("sources", [](const PyScheme &s) {
        py::list out;
        for (const morvaxin::SchemeSource &src : s.scheme.from) out.append(py::make_tuple(src.number, src.path));
        return out;
      }, "(number, path) of each factorization it came from; number 0 where a pruning run cannot know it")
      .def_property_readonly("from_", [](const PyScheme &s) { return sources_json(s.scheme); },
                             "the factorizations it came from as the JSON lines name them")
      .def_property_readonly("bound", [](const PyScheme &s) { return s.scheme.bound; })
      .def("to_dict", scheme_dict, "the object morvaxin-factor --format jsonl writes for this scheme")
      .def("filters", scheme_filters, "the analysis filters the scheme multiplies out to: {'h': (first, taps), 'g': ...}")
      .def("forward",
           [](const PyScheme &s, const py::handle &x, int levels, const std::string &boundary, bool integer,
              const std::string &scaling) { return scheme_transform(s, x, levels, boundary, integer, scaling, true); },
           py::arg("x"), py::arg("levels") = 1, py::arg("boundary") = "symmetric", py::arg("integer") = false,
           py::arg("scaling") = "omit",
           "The forward transform of a 1-D signal or a 2-D image: float64, or int64 with integer=True.")
      .def("inverse",
           [](const PyScheme &s, const py::handle &c, int levels, const std::string &boundary, bool integer,
              const std::string &scaling) { return scheme_transform(s, c, levels, boundary, integer, scaling, false); },
           py::arg("c"), py::arg("levels") = 1, py::arg("boundary") = "symmetric", py::arg("integer") = false,
           py::arg("scaling") = "omit", "The inverse of forward with the same options.")
      .def("__repr__", scheme_repr);

  m.def("_count",
        [](const PyPair &p, const std::string &numerics, std::optional<std::int64_t> max_steps,
           std::optional<std::int64_t> threads, std::optional<long> precision, std::optional<long> max_precision,
           std::optional<double> input_tol) {
          const morvaxin::Options o =
              options_of(numerics, max_steps, std::nullopt, threads, precision, max_precision, input_tol);
          const morvaxin::Counts c =
              run_watching_signals([&](std::stop_token stop) { return morvaxin::count_factorizations(p.pair, o, stop); });
          py::dict d = report_dict(c.result);
          d["total"] = c.total;
          py::dict by_steps;
          for (std::size_t k = 0; k < c.by_steps.size(); ++k)
            if (c.by_steps[k] != 0) by_steps[py::int_(k)] = c.by_steps[k];
          d["by_steps"] = by_steps;
          return d;
        },
        py::arg("pair"), py::arg("numerics"), py::arg("max_steps"), py::arg("threads"), py::arg("precision"),
        py::arg("max_precision"), py::arg("input_tol"));
  m.def("_schemes",
        [](const PyPair &p, std::optional<std::string> sort, std::optional<std::int64_t> best, bool complete_only,
           bool delay_free, bool prune, const std::string &numerics, std::optional<std::int64_t> max_steps,
           std::optional<std::int64_t> limit, std::optional<std::int64_t> threads, std::optional<long> precision,
           std::optional<long> max_precision, std::optional<double> input_tol) {
          const morvaxin::Options o = options_of(numerics, max_steps, limit, threads, precision, max_precision, input_tol);
          return find_schemes(p, o, scheme_options_of(sort, best, complete_only, delay_free, prune));
        },
        py::arg("pair"), py::arg("sort"), py::arg("best"), py::arg("complete_only"), py::arg("delay_free"),
        py::arg("prune"),
        py::arg("numerics"), py::arg("max_steps"), py::arg("limit"), py::arg("threads"), py::arg("precision"),
        py::arg("max_precision"), py::arg("input_tol"));
  m.def("_scheme",
        [](const PyPair &p, std::int64_t rank, std::optional<std::string> sort, bool delay_free,
           const std::string &numerics, std::optional<std::int64_t> threads, std::optional<long> precision, std::optional<long> max_precision,
           std::optional<double> input_tol) {
          const morvaxin::Options o =
              options_of(numerics, std::nullopt, std::nullopt, threads, precision, max_precision, input_tol);
          return chosen_scheme(p, o, scheme_options_of(sort, std::nullopt, true, delay_free, true), rank);
        },
        py::arg("pair"), py::arg("rank"), py::arg("sort"), py::arg("delay_free"), py::arg("numerics"), py::arg("threads"),
        py::arg("precision"), py::arg("max_precision"), py::arg("input_tol"));
}
