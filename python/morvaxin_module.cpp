// morvaxin._morvaxin: the library's filter pairs, factorizations, lifting
// schemes and transforms for Python. Everything here converts: the work is
// the library's. Long work runs on a thread of its own while the calling
// thread waits without the GIL, looking for signals every 50 ms, so that
// Ctrl-C stops a search; the factorizations stream through a bounded queue
// from a search running in the background.
#include "binding/dyadic.hpp"
#include "binding/factorizations.hpp"
#include "binding/fault_hooks.hpp"
#include "binding/pairs.hpp"
#include "binding/schemes.hpp"
#include "binding/transforms.hpp"

#include <new>

// Module initialisation runs top to bottom, and later parts lean on earlier ones: allocators and
// thread storage are set up before other library calls, then the exception types and their
// translator, then the classes and functions. A Pair goes into _count, _factorizations, _schemes
// or _scheme. A Scheme's forward() gives Coefficients, which keep the scheme and options, so that
// inverse() can check them against its own arguments. Lambdas here mostly unwrap arguments, call a
// helper from the binding headers and shape the result as Python objects. The exception objects
// and DEFAULTS are static because lambdas without captures use them after this function has
// returned.
PYBIND11_MODULE(_morvaxin, m) {
  m.doc() = "The MORVAXIN library: lifting factorizations and schemes of two-channel filter pairs, and their transforms.";
  // FLINT and GMP get allocators that turn exhausted memory into std::bad_alloc.
  morvaxin::guard_memory();
  // The interpreter's own thread takes the libraries' thread-local storage now.
  morvaxin::prepare_thread();

  // morvaxin.Error (a ValueError) for every refusal of the library; InputError
  // and TransformError below it. A write that failed is an OSError, a stopped
  // search KeyboardInterrupt, exhausted memory MemoryError.
  static py::exception<morvaxin::Error> error(m, "Error", PyExc_ValueError);
  // Passing error.ptr() as the base makes the Python class a subclass of Error, so "except
  // morvaxin.Error" takes an InputError too, and "except ValueError" takes both.
  static py::exception<morvaxin::InputError> input_error(m, "InputError", error.ptr());
  static py::exception<morvaxin::TransformError> transform_error(m, "TransformError", error.ptr());
  // pybind11 takes a plain function pointer here, so the lambda can capture nothing and reaches
  // the three exception objects only because they are static. An exception that no clause below
  // matches leaves the lambda and is offered to the translators registered earlier, pybind11's own
  // among them.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      // Rethrowing gives the stored exception its C++ type back, which is what lets the catch
      // clauses choose the Python type.
      if (p) std::rethrow_exception(p);
    } catch (const morvaxin::InputError &e) {
      // C++ takes the first clause that matches, so the specific types stand before the clause for
      // morvaxin::Error. Moved to the top, that clause would take every type derived from it, and
      // Python would see a plain Error instead of the subclass.
      input_error(python_message(e).c_str());
    } catch (const morvaxin::TransformError &e) {
      transform_error(python_message(e).c_str());
    } catch (const morvaxin::OutputError &e) {
      // A tuple given as the value becomes the constructor's arguments, so this acts like
      // OSError(number, text): Python fills errno and strerror from it and picks the fitting
      // subclass, for example FileNotFoundError when the number is ENOENT. A single string would
      // leave errno as None.
      PyErr_SetObject(PyExc_OSError, py::make_tuple(e.error, std::string(e.what())).ptr());
    } catch (const morvaxin::SearchStopped &e) {
      // KeyboardInterrupt is not a subclass of Exception, so neither "except Exception" nor
      // "except morvaxin.Error" swallows a stopped search. When a signal handler raised during
      // run_watching_signals(), that function throws the handler's own exception and drops the one
      // from the work, so such a stop does not come through this clause.
      PyErr_SetString(PyExc_KeyboardInterrupt, e.what());
    } catch (const morvaxin::Error &e) {
      error(python_message(e).c_str());
    } catch (const std::bad_alloc &) {
      // A fixed text: building one could fail in turn.
      PyErr_SetString(PyExc_MemoryError, "out of memory; best=N, max_steps or limit bound a search's work");
    }
  });

  // Properties read from the C++ pair and have no setters. shifted_g() builds a second PyPair and
  // leaves this one as it was; its name is none, since the shifted pair is no longer the
  // catalogue's. An empty filter reports 0 as its first power, because front() must not be called
  // on an empty container.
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
                               // The arithmetic is worked out on each read, with other Python
                               // threads free to run meanwhile, so nothing in this block may touch
                               // a Python object. The guard ends with the lambda, and pybind11
                               // turns the returned name into a Python string after that, with the
                               // GIL held again.
                               py::gil_scoped_release release;
                               return morvaxin::numerics_name(morvaxin::resolve_numerics(p.pair, {}));
                             },
                             "the arithmetic numerics='auto' stands for with this pair")
      .def("shifted_g", [](const PyPair &p, Whole<int, "shift"> shift) { return PyPair{morvaxin::shifted_g(p.pair, shift), std::nullopt}; },
           py::arg("shift"), "the pair with g multiplied by z^shift")
      .def_property_readonly("repaired", [](const PyPair &p) { return p.pair.repair != nullptr; },
                             "True when the typed pair was not exactly perfect-reconstruction and these are the "
                             "taps of the nearest pair that is (held to 60 digits)")
      .def_property_readonly("repair", repair_dict,
                             "what the repair did (defect, largest_change, relative_change, structure, bound, "
                             "typed_h, typed_g), or None")
      .def_property_readonly("recognised", recognition_dict,
                             "the named pair a typed pair is within 1e-9 of (name, also, difference, note), or None")
      .def("__repr__", pair_repr)
      .def(py::pickle([](const PyPair &p) { return pair_state(p); }, [](const py::tuple &t) { return pair_from_state(t); }));

  m.def("_named_pair", make_named_pair, py::arg("name"), py::arg("shift_g") = 0);
  m.def("_pair_from_terms", make_pair_from_terms, py::arg("h"), py::arg("g"), py::arg("shift_g"), py::arg("check"),
        py::arg("repair"), py::arg("repair_tol"));
  m.def("_pair_from_taps", make_pair_from_taps, py::arg("h"), py::arg("h_first"), py::arg("g"), py::arg("g_first"),
        py::arg("shift_g"), py::arg("check"), py::arg("repair"), py::arg("repair_tol"));
  // The two pair makers above have no default for repair_tol, so Python code that wants the
  // library's own tolerance reads it here. The attribute is a copy made at import: assigning to it
  // in Python changes nothing in the library.
  m.attr("DEFAULT_REPAIR_TOL") = morvaxin::DEFAULT_REPAIR_TOL;
  m.def("catalogue", catalogue_list, "Every named pair: name, family, source, exact, h, h_first, g, g_first.");
  // Likewise a copy of the library's constant for Python code to pass on, as _schemes below gives
  // its argument best no default.
  m.attr("DEFAULT_BEST") = morvaxin::DEFAULT_BEST_SCHEMES;
  add_fault_hooks(m);
  m.def("default_order", [] {
    py::list out;
    for (morvaxin::SchemeKey k : morvaxin::default_scheme_order()) out.append(morvaxin::scheme_key_name(k));
    return out;
  }, "The keys schemes are ranked by when sort is not given.");

  // Index k stands for the power first + k: first = -1 with coefficients [a, b, c] is a z^-1 + b +
  // c z. This class has to be registered before Step, because pybind11 looks up the base class
  // while it registers the derived one.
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

  // The coefficients, their texts and the length come from Polynomial, so a Step works wherever a
  // Polynomial is expected. Only the kind is added, and __repr__ is replaced so that it shows that
  // kind.
  py::class_<PyStep, PyPolynomial>(m, "Step",
                                   "A lifting step: 'predict' ([[1, 0], [p, 1]]) or 'update' ([[1, p], [0, 1]]).")
      .def_property_readonly("kind", [](const PyStep &s) { return s.kind; })
      .def("__repr__", [](const PyStep &s) { return polynomial_repr("Step", "'" + s.kind + "', ", s); });

  // The order of steps is part of the value: they multiply remaining from the right, the first one
  // next to it, and matrix products do not commute. Both remaining and steps are built anew at
  // each read.
  py::class_<PyFactorization>(m, "Factorization", "remaining x steps[0] x steps[1] x ... is the polyphase matrix.")
      .def_property_readonly("number", [](const PyFactorization &f) { return f.f.number; })
      .def_property_readonly("remaining", [](const PyFactorization &f) { return matrix_of(f.f.remaining, f.exact); },
                             "((m00, m01), (m10, m11)) as Polynomial")
      .def_property_readonly("steps",
                             [](const PyFactorization &f) {
                               // A fresh list each time, so a caller who edits it does not change
                               // the factorization; code that loops over the steps repeatedly does
                               // better to keep the list than to read the property again.
                               py::list out;
                               for (const morvaxin::Step &s : f.f.steps) {
                                 PyStep p;
                                 p.poly = s.poly;
                                 // Exactness is one flag for the whole factorization, and each
                                 // step gets a copy of it, since a step handed to Python no longer
                                 // refers to the factorization it came from.
                                 p.exact = f.exact;
                                 p.kind = step_kind_name(s.kind);
                                 // p is not used again, and casting an rvalue lets pybind11 move
                                 // it into the new Python object instead of copying its
                                 // coefficients.
                                 out.append(py::cast(std::move(p)));
                               }
                               return out;
                             })
      .def_property_readonly("bound", [](const PyFactorization &f) { return f.f.bound; })
      .def("__repr__", [](const PyFactorization &f) {
        return "<Factorization " + std::to_string(f.f.number) + ": " + std::to_string(f.f.steps.size()) + " steps>";
      });

  // __iter__ and __enter__ return a reference to the stream itself; pybind11 recognises the
  // address of a registered instance and hands back the existing Python object, so no second
  // stream arises. __exit__ closes the stream and returns None, which lets an exception raised
  // inside the with block go on. There is no constructor for Python here: instances come from
  // _factorizations below.
  py::class_<FactorStream>(m, "Factorizations",
                           "The factorizations of a pair as the search finds them, from a search in the background.")
      .def("__iter__", [](FactorStream &s) -> FactorStream & { return s; })
      .def("__next__", &FactorStream::next)
      .def("close", &FactorStream::close, "stop the search and wait for it to end")
      .def("_start", &FactorStream::start, "start the search (the first next() does, if nothing did before)")
      .def("__enter__", [](FactorStream &s) -> FactorStream & { return s; })
      .def("__exit__", [](FactorStream &s, const py::args &) { s.close(); })
      .def_property_readonly("result", &FactorStream::result,
                             "what the search did, once it has ended (None before): numerics, complete, written, ...")
      .def_property_readonly("running", &FactorStream::running)
      .def_property_readonly("produced", &FactorStream::produced, "factorizations the search has handed over so far")
      .def_property_readonly("numerics", &FactorStream::numerics);

  // The transforms' defaults are the library's (TransformOptions), as the programs' are.
  static const morvaxin::TransformOptions DEFAULTS;
  // The lambda needs no capture because DEFAULTS is static and so still exists when Python calls
  // this after the import. The keys are argument names of Scheme.forward, and boundary and scaling
  // are given as names rather than enum values, so the dict can be passed on as keyword arguments.
  m.def("_transform_defaults", [] {
    py::dict d;
    d["levels"] = DEFAULTS.levels;
    d["boundary"] = morvaxin::boundary_name(DEFAULTS.boundary);
    d["scaling"] = morvaxin::integer_scaling_name(DEFAULTS.integer_scaling);
    return d;
  }, "The library's default transform options.");

  // Kept in a named variable because bind_dyadic() is handed the class object once the definitions
  // below are done. DEFAULTS has to exist by now too: pybind11 converts default argument values to
  // Python objects while a method is being defined, not when it is called.
  py::class_<PyScheme> scheme(m, "Scheme", "A lifting scheme: predict and update steps in the order they act, then K1, K2.");
  scheme
      .def_property_readonly("rank", [](const PyScheme &s) { return s.scheme.rank; })
      .def_property_readonly("complete", [](const PyScheme &s) { return s.scheme.complete; })
      .def_property_readonly("numerics", [](const PyScheme &s) { return morvaxin::numerics_name(s.numerics); })
      .def_property_readonly("steps", scheme_steps)
      .def_property_readonly("k1", [](const PyScheme &s) -> py::object {
        // An incomplete scheme has no final scale factors to report and gives None. Both branches
        // are wrapped in py::object because the conditional operator needs one common type.
        return s.scheme.complete ? py::object(py::float_(s.scheme.k1.value)) : py::object(py::none());
      })
      .def_property_readonly("k2", [](const PyScheme &s) -> py::object {
        return s.scheme.complete ? py::object(py::float_(s.scheme.k2.value)) : py::object(py::none());
      })
      .def_property_readonly("k1_exact", [](const PyScheme &s) -> py::object {
        // The fraction is read from the text, not from the double, which may be rounded: the
        // double nearest to 1/3 is not 1/3. It takes a complete scheme in exact arithmetic;
        // otherwise the result is None, while k1 can still give a float.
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
        // The counterpart of k1 and k2: those are None for an incomplete scheme, this is None for
        // a complete one.
        return s.scheme.complete ? py::object(py::none()) : py::object(matrix_of(s.scheme.remaining, s.exact()));
      }, "an incomplete scheme's remaining matrix, else None")
      .def_property_readonly("measures", [](const PyScheme &s) { return measures_of(s.scheme.measures); },
                             "steps, taps, max_coeff, symmetric, condition, noise, growth (inf where undefined)")
      .def_property_readonly("sources", [](const PyScheme &s) {
        // Each source becomes a (number, path) tuple in the scheme's own order. The JSON form of
        // the same information is the property from_, with an underscore because from is a
        // reserved word in Python.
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
           [](const PyScheme &s, const py::handle &x, Whole<int, "levels"> levels, const std::string &boundary, bool integer,
              const std::string &scaling, std::optional<Whole<unsigned, "threads">> threads, const py::object &dtype) {
             // Range errors are dealt with before this body runs, while pybind11 loads the Whole
             // arguments: levels=2**40 does not fit an int and threads=-1 does not fit an
             // unsigned, and both raise InputError naming the argument. A float or a bool, such as
             // levels=2.0, is a TypeError, while a NumPy integer passes through __index__.
             // threads=None stays an empty optional, and transform_options() then leaves the
             // library's default in place.
             return scheme_forward(s, x, levels, boundary, integer, scaling, unwrapped(threads), dtype);
           },
           py::arg("x"), py::arg("levels") = DEFAULTS.levels, py::arg("boundary") = morvaxin::boundary_name(DEFAULTS.boundary),
           py::arg("integer") = false, py::arg("scaling") = morvaxin::integer_scaling_name(DEFAULTS.integer_scaling),
           py::arg("threads") = py::none(), py::arg("dtype") = py::none(),
           "The forward transform of a 1-D signal or a 2-D image, as Coefficients (the array at .data, the scheme and "
           "options that made it, the bands by level). Floating: float64 coefficients (float32 and integer samples are "
           "read as they are). integer=True: the narrowest of int16, int32, int64, no narrower than the samples' own "
           "values need, whose bound the transform of these samples stays within (dtype= asks for one; a signal that "
           "could leave it is refused). threads: of a 2-D transform, None for every core; any count gives the same "
           "numbers.")
      .def("_forward_lines", scheme_forward_lines, py::arg("lines"), py::arg("heads"), py::arg("tails"),
           py::arg("threads") = py::none(),
           "The periodic forward transform (one level) of heads[i] ++ lines[i] ++ tails[i] for every row i, all one "
           "signal, read where the rows lie: the 1-D float64 coefficients (what PyWavelets' modes are computed from).")
      .def("_inverse_in_place", scheme_inverse_in_place, py::arg("c"), py::arg("threads") = py::none(),
           "The periodic inverse (one level) of a writable C-contiguous float64 array in place (what PyWavelets' "
           "syntheses are computed with).")
      .def("inverse", scheme_inverse, py::arg("c"), py::arg("levels") = py::none(), py::arg("boundary") = py::none(),
           py::arg("integer") = py::none(), py::arg("scaling") = py::none(), py::arg("threads") = py::none(),
           py::arg("dtype") = py::none(),
           "The inverse of forward. Coefficients bring their options (one given that differs is refused) and give the "
           "samples' dtype back for integer and float32 samples; a plain array takes the options given (the defaults "
           "of forward otherwise). dtype: the samples' dtype.")
      .def(py::pickle([](const PyScheme &s) { return scheme_state(s); }, [](const py::tuple &t) { return scheme_from_state(t); }))
      .def("__repr__", scheme_repr);
  bind_dyadic(m, scheme);

  m.def("_count",
        [](const PyPair &p, const std::string &numerics, std::optional<std::int64_t> max_steps,
           std::optional<std::int64_t> threads, std::optional<long> precision, std::optional<long> max_precision,
           std::optional<double> input_tol) {
          // The empty third argument is the limit, which _factorizations and _schemes let the
          // caller set; a count has no such parameter.
          const morvaxin::Options o =
              options_of(numerics, max_steps, std::nullopt, threads, precision, max_precision, input_tol);
          // The worker thread uses p and o by reference, which holds because
          // run_watching_signals() joins it before returning or throwing. The work runs without
          // the GIL, so it must stay free of Python objects: the options are built before it and
          // the dict after it, both on the calling thread. On Ctrl-C the stop is requested, the
          // worker is waited for, and no partial count is returned.
          const morvaxin::Counts c =
              run_watching_signals([&](std::stop_token stop) { return morvaxin::count_factorizations(p.pair, o, stop); });
          py::dict d = report_dict(c.result);
          d["total"] = c.total;
          py::dict by_steps;
          // The index becomes the key and zero entries are left out: counts of 0, 0, 5, 3 give {2:
          // 5, 3: 3}. A missing key therefore means none, and Python code should use get(k, 0).
          for (std::size_t k = 0; k < c.by_steps.size(); ++k)
            if (c.by_steps[k] != 0) by_steps[py::int_(k)] = c.by_steps[k];
          d["by_steps"] = by_steps;
          return d;
        },
        py::arg("pair"), py::arg("numerics"), py::arg("max_steps"), py::arg("threads"), py::arg("precision"),
        py::arg("max_precision"), py::arg("input_tol"));
  // Registering the type is also what lets scheme_inverse() tell these objects from plain arrays
  // with isinstance. data cannot be rebound from Python, but it is the array itself and not a
  // copy, and bands are views of it: writing into either changes what inverse() will read.
  py::class_<PyCoefficients>(m, "Coefficients",
                             "The coefficients of a forward transform with the scheme and options that made them.")
      .def_readonly("data", &PyCoefficients::data, "the coefficients in the library's layout, as an array")
      .def_property_readonly("scheme", [](const PyCoefficients &c) { return c.scheme; })
      .def_property_readonly("levels", [](const PyCoefficients &c) { return c.options.levels; })
      .def_property_readonly("boundary", [](const PyCoefficients &c) { return morvaxin::boundary_name(c.options.boundary); })
      .def_property_readonly("scaling",
                             [](const PyCoefficients &c) { return morvaxin::integer_scaling_name(c.options.integer_scaling); })
      .def_readonly("integer", &PyCoefficients::integer)
      .def_property_readonly("shape", [](const PyCoefficients &c) { return c.data.attr("shape"); })
      .def_property_readonly("dtype", [](const PyCoefficients &c) { return c.data.dtype(); })
      .def_readonly("sample_dtype", &PyCoefficients::sample_dtype, "the dtype of the samples transformed")
      .def_property_readonly("bands", coefficient_bands,
                             "views of the bands: 1-D [low_L, high_L, ..., high_1]; 2-D [LL_L, (HL_L, LH_L, HH_L), ..., "
                             "(HL_1, LH_1, HH_1)] (HL: high across, low down)")
      .def("__array__", [](const PyCoefficients &c, const py::object &dtype, const py::object &) {
             // Without a dtype the object's own array is returned, sharing its memory with data.
             // With one, astype makes the converted array and leaves the stored coefficients as
             // they are.
             return dtype.is_none() ? py::object(c.data) : c.data.attr("astype")(dtype);
           }, py::arg("dtype") = py::none(), py::arg("copy") = py::none())
      .def("__len__", [](const PyCoefficients &c) { return c.data.shape(0); })
      .def("__getitem__", [](const PyCoefficients &c, const py::object &key) { return c.data[key]; })
      .def("__repr__", [](const PyCoefficients &c) {
        // For eight float64 coefficients, one level and the periodic boundary this reads
        // <Coefficients (8,) float64, 1 level, periodic>; integer coefficients add ", integer"
        // before the closing bracket.
        return "<Coefficients " + py::str(c.data.attr("shape")).cast<std::string>() + " " + dtype_name(c.data.dtype()) +
               ", " + std::to_string(c.options.levels) + (c.options.levels == 1 ? " level, " : " levels, ") +
               morvaxin::boundary_name(c.options.boundary) + (c.integer ? ", integer" : "") + ">";
      })
      .def(py::pickle(
          [](const PyCoefficients &c) {
            // The order of these seven entries is the pickle format, and the function below reads
            // them by position, so the two must change together. Boundary and scaling are stored
            // as names, which keeps a pickle independent of the numeric values of the enums. The
            // thread count is left out.
            return py::make_tuple(c.data, scheme_state(c.scheme), c.options.levels, morvaxin::boundary_name(c.options.boundary),
                                  morvaxin::integer_scaling_name(c.options.integer_scaling), c.integer, c.sample_dtype);
          },
          [](const py::tuple &t) {
            // Checked first, because the lines below index the tuple up to t[6].
            if (t.size() != 7) throw morvaxin::InputError("a pickled Coefficients is a tuple of 7");
            PyCoefficients c;
            c.data = t[0].cast<py::array>();
            c.scheme = scheme_from_state(t[1].cast<py::tuple>());
            // With no thread count the options keep the library's default. Nothing is lost by
            // that: scheme_inverse() overwrites threads with the caller's value or 0 before it
            // builds the transform.
            c.options = transform_options(t[2].cast<int>(), t[3].cast<std::string>(), t[4].cast<std::string>(), std::nullopt);
            c.integer = t[5].cast<bool>();
            c.sample_dtype = t[6].cast<std::string>();
            return c;
          }));

  // Made here and handed over as a pointer, not by a constructor of the class:
  // pybind11 registers a new instance after the constructor, outside the call's
  // handling of exceptions, and exhausted memory there ends the process; here
  // it is MemoryError. The search starts with _start().
  m.def("_factorizations",
        [](const PyPair &p, const std::string &numerics, std::optional<Whole<std::int64_t, "max_steps">> max_steps,
           std::optional<Whole<std::int64_t, "limit">> limit, std::optional<Whole<long, "precision">> precision,
           std::optional<Whole<long, "max_precision">> max_precision, std::optional<double> input_tol) {
          // With take_ownership the Python object deletes the stream when it is itself destroyed.
          // Should the constructor or options_of() throw, the new expression frees the memory and
          // the exception reaches the translator above. The empty fourth argument is the thread
          // count, which this function does not offer.
          return new FactorStream(p.pair, options_of(numerics, unwrapped(max_steps), unwrapped(limit), std::nullopt,
                                                     unwrapped(precision), unwrapped(max_precision), input_tol));
        },
        py::return_value_policy::take_ownership, py::arg("pair"), py::arg("numerics") = "auto",
        py::arg("max_steps") = py::none(), py::arg("limit") = py::none(), py::arg("precision") = py::none(),
        py::arg("max_precision") = py::none(), py::arg("input_tol") = py::none());

  m.def("_schemes",
        [](const PyPair &p, std::optional<std::string> sort, std::optional<Whole<std::int64_t, "best">> best,
           bool complete_only, bool delay_free, bool prune, const std::string &numerics,
           std::optional<Whole<std::int64_t, "max_steps">> max_steps, std::optional<Whole<std::int64_t, "limit">> limit,
           std::optional<Whole<std::int64_t, "threads">> threads, std::optional<Whole<long, "precision">> precision,
           std::optional<Whole<long, "max_precision">> max_precision, std::optional<double> input_tol) {
          // The Whole arguments have been checked against 64 bits by now, so a number too large
          // for its type is refused by name before any search begins; None stays an empty optional
          // for options_of().
          const morvaxin::Options o = options_of(numerics, unwrapped(max_steps), unwrapped(limit), unwrapped(threads),
                                                 unwrapped(precision), unwrapped(max_precision), input_tol);
          return find_schemes(p, o, scheme_options_of(sort, unwrapped(best), complete_only, delay_free, prune));
        },
        py::arg("pair"), py::arg("sort"), py::arg("best"), py::arg("complete_only"), py::arg("delay_free"),
        py::arg("prune"),
        py::arg("numerics"), py::arg("max_steps"), py::arg("limit"), py::arg("threads"), py::arg("precision"),
        py::arg("max_precision"), py::arg("input_tol"));
  m.def("_scheme",
        [](const PyPair &p, Whole<std::int64_t, "rank"> rank, std::optional<std::string> sort, bool delay_free,
           const std::string &numerics, std::optional<Whole<std::int64_t, "threads">> threads,
           std::optional<Whole<long, "precision">> precision, std::optional<Whole<long, "max_precision">> max_precision,
           std::optional<double> input_tol) {
          // The two empty arguments are max_steps and limit: picking a scheme by rank offers
          // neither, so a caller cannot cut the search short through them.
          const morvaxin::Options o = options_of(numerics, std::nullopt, std::nullopt, unwrapped(threads),
                                                 unwrapped(precision), unwrapped(max_precision), input_tol);
          // The fixed arguments stand for best (none), complete_only (true) and prune (true), in
          // the order _schemes passes them. The caller still chooses the sort keys and delay_free,
          // and both affect which scheme a given rank means.
          return chosen_scheme(p, o, scheme_options_of(sort, std::nullopt, true, delay_free, true), rank);
        },
        py::arg("pair"), py::arg("rank"), py::arg("sort"), py::arg("delay_free"), py::arg("numerics"), py::arg("threads"),
        py::arg("precision"), py::arg("max_precision"), py::arg("input_tol"));
}
