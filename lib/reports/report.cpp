// The reports of a filter pair (text, JSON, JSON lines, a summary of
// counts) and the counts themselves, in every arithmetic.
#include <atomic>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "engine/format.hpp"
#include "engine/setup.hpp"
#include "engine/shared_search.hpp"
#include "morvaxin.h"
#include "morvaxin/repair.hpp"
#include "morvaxin/report.hpp"
#include "reports/render.hpp"
#include "reports/reporting.hpp"

namespace morvaxin::engine {

namespace {

// The callbacks in format build the entries while render_entries drives the search and writes to
// out. The header therefore goes out before that call, and the notes after it, once the tally is
// filled.
template <class A>
ReportResult text_report(Setup<A> &s, const Options &options, Sink &out,
                         const ProgressCallback &progress) {
  std::string start = std::string("*** ") + MORVAXIN_TITLE + "\n\n";
  start += "*** h(z) = [" + text_of(s.h) + "]\n";
  start += "*** g(z) = [" + text_of(s.g) + "]\n\n";
  if (s.repair) start += repair_text(*s.repair);
  out.write(start);
  constexpr bool legacy = std::is_same_v<A, LegacyArith>;
  // Outside legacy arithmetic the determinant text is settled once, before the search. Legacy
  // leaves it empty and works it out in the first callback, from the matrix at the end of the
  // first path.
  const std::string det = legacy ? std::string() : "*** determinant = [" + determinant_text(s) + "]\n\n";
  EntryFormat<A> format{
      [&](std::string &t, const Path<A> &first) {
        if (legacy)
          t += "*** determinant = [" + text_of(determinant(s.ar, first.back()->P)) + "]\n\n";
        else
          t += det;
      },
      [](std::string &t, std::int64_t number) {
        put(t, "*** ");
        put_int(t, number);
        put(t, ":\n");
      },
      [](std::string &t, const Path<A> &path, const Written &w) {
        // A null cursor means the coefficients are written as the arithmetic gives them. Otherwise
        // one cursor runs through w.decimals, across the remaining matrix and then the steps, so
        // these two calls must keep that order or the forms would land on the wrong coefficients.
        Decimals forms = w.decimals.empty() ? nullptr : w.decimals.data();
        put_text(t, path.back()->P, &forms);
        put_steps_kept(
            t, path, "",
            [](std::string &line, const Node<A> &n, Decimals *cursor) { put_step_text(line, n.kind, n.step, cursor); },
            &forms, w.digits);
        t += '\n';
      }};
  Tally tally;
  const bool complete = render_entries(make_run(s, options), format, out, tally, progress);
  // result_of copies the tally, so it has to follow render_entries; text_notes then takes its
  // numbers from that result.
  ReportResult r = result_of(s, complete, tally);
  std::string end = text_notes(r, options);
  // The closing line is left off when the search stopped early, so its absence marks a partial
  // list.
  if (complete) end += "\n*** Done.\n";
  out.write(end);
  out.flush();
  return r;
}

// The object is streamed in three pieces: the opening members, the entries, and an end that closes
// the list and adds the totals. A reader has valid JSON once the last piece is written.
template <class A>
ReportResult json_report(Setup<A> &s, const Options &options, Sink &out,
                         const ProgressCallback &progress) {
  constexpr bool legacy = std::is_same_v<A, LegacyArith>;
  std::string start = "{\"h\": ";
  put_json(start, s.h);
  start += ",\n \"g\": ";
  put_json(start, s.g);
  // Legacy reports carry neither "numerics" nor "repair", even when s.repair is set.
  if (!legacy) start += std::string(",\n \"numerics\": \"") + A::name + "\"";
  if (!legacy && s.repair) start += ",\n \"repair\": " + repair_json(*s.repair);
  out.write(start);
  std::string det;
  if (!legacy) put_determinant_json(det, s);
  EntryFormat<A> format{
      [&](std::string &t, const Path<A> &first) {
        t += ",\n \"determinant\": ";
        if (legacy)
          put_json(t, determinant(s.ar, first.back()->P));
        else
          t += det;
        t += ",\n \"factorizations\": [";
      },
      [](std::string &t, std::int64_t number) {
        // The separator leads each entry instead of trailing it, so nothing needs to know which
        // entry is last: number 1 starts with a line break, number 2 with a comma and a line
        // break.
        put(t, number == 1 ? "\n  {\"number\": " : ",\n  {\"number\": ");
        put_int(t, number);
      },
      [](std::string &t, const Path<A> &path, const Written &w) {
        Decimals forms = w.decimals.empty() ? nullptr : w.decimals.data();
        put(t, ", \"remaining\": ");
        put_json(t, path.back()->P, &forms);
        put(t, ", \"steps\": [");
        // Only the step's own coefficients have written forms.
        const auto step = [](std::string &into, const Node<A> &n, Decimals *cursor) {
          put(into, n.kind == StepKind::update ? "{\"kind\": \"upper\", \"matrix\": " : "{\"kind\": \"lower\", \"matrix\": ");
          // Builds a two by two matrix row by row with ones on the diagonal. An update gives [[
          // [[0, one]], step ], [ [], [[0, one]] ]]; a predict swaps step and the empty list. The
          // brackets opened here are balanced by the four closed after the second one.
          put(into, "[[[[0, ");
          NumberFormat<A>::json(into, A::one(), nullptr);
          put(into, "]], ");
          if (n.kind == StepKind::update) put_json(into, n.step, cursor); else into += "[]";
          put(into, "], [");
          if (n.kind == StepKind::predict) put_json(into, n.step, cursor); else into += "[]";
          put(into, ", [[0, ");
          NumberFormat<A>::json(into, A::one(), nullptr);
          put(into, "]]]]");
          into += '}';
        };
        put_steps_kept(t, path, ", ", step, &forms, w.digits);
        t += ']';
        if (!legacy) {
          put(t, ", \"bound\": ");
          put_shortest(t, w.bound);
        }
        t += '}';
      }};
  Tally tally;
  const bool complete = render_entries(make_run(s, options), format, out, tally, progress);
  ReportResult r = result_of(s, complete, tally);
  // Both forms close the list opened by the first callback; they differ in the flag alone.
  std::string end = complete ? "\n ],\n \"complete\": true" : "\n ],\n \"complete\": false";
  if (!legacy) {
    end += ",\n \"not_written\": " + std::to_string(r.not_written);
    end += ",\n \"undecided\": " + std::to_string(r.undecided);
    // What the list is complete for: certified arithmetic takes values within
    // the inputs' uncertainty of zero as zero.
    if (std::is_same_v<A, CertifiedArith>)
      end += r.within_uncertainty ? ",\n \"complete_for\": \"the pair within its uncertainty\""
                                  : ",\n \"complete_for\": \"the values as given\"";
    if (options.verify) {
      end += ",\n \"checked\": " + std::to_string(r.written) + ",\n \"largest_bound\": ";
      put_shortest(end, r.largest_bound);
    }
  } else if (options.verify) {
    // With 10 written and 2 beyond the tolerance this gives "reproduce": 8, "of": 10.
    end += ",\n \"verify\": {\"reproduce\": " + std::to_string(r.written - r.verify_failed) +
           ", \"of\": " + std::to_string(r.written) + ", \"largest_deviation\": ";
    put_shortest(end, r.verify_worst);
    end += "}";
  }
  end += "}\n";
  out.write(end);
  out.flush();
  return r;
}

// One JSON object per line and factorization, in report order, streamed:
// {"number": N, "remaining": MATRIX, "steps": [{"kind": "upper", "first": P,
// "taps": [...]}, ...], "bound": B}, the steps in the order of the JSON report.
template <class A>
ReportResult jsonl_report(Setup<A> &s, const Options &options, Sink &out,
                          const ProgressCallback &progress) {
  constexpr bool legacy = std::is_same_v<A, LegacyArith>;
  // A repair takes a line of its own ahead of the factorizations, so a reader must tell it by its
  // "repair" key. Whether the search was complete is not in the stream; the caller learns it from
  // the returned result.
  if (s.repair) out.write("{\"repair\": " + repair_json(*s.repair) + "}\n");
  EntryFormat<A> format{
      [](std::string &, const Path<A> &) {},
      [](std::string &t, std::int64_t number) {
        put(t, "{\"number\": ");
        put_int(t, number);
      },
      [](std::string &t, const Path<A> &path, const Written &w) {
        Decimals forms = w.decimals.empty() ? nullptr : w.decimals.data();
        put(t, ", \"remaining\": ");
        put_json(t, path.back()->P, &forms);
        put(t, ", \"steps\": [");
        put_steps_kept(
            t, path, ", ",
            [](std::string &text, const Node<A> &n, Decimals *cursor) {
              put(text, n.kind == StepKind::update ? "{\"kind\": \"upper\", " : "{\"kind\": \"lower\", ");
              put_taps_json(text, n.step, cursor);
              text += '}';
            },
            &forms, w.digits);
        t += ']';
        if (!legacy) {
          put(t, ", \"bound\": ");
          put_shortest(t, w.bound);
        }
        put(t, "}\n");
      }};
  Tally tally;
  const bool complete = render_entries(make_run(s, options), format, out, tally, progress);
  out.flush();
  return result_of(s, complete, tally);
}

// Counts the checked factorizations of a search, by number of lifting steps,
// the plan's parts and what their searches hand over spread over the threads.
template <class A>
Counts count(Setup<A> &s, const Options &options, const ProgressCallback &progress,
             const std::stop_token &stop = {}) {
  // Counts found before a thread tells the others, and progress.
  constexpr std::int64_t TELL_EVERY = 1024;
  const Run<A> run = make_run(s, options, false);
  std::optional<ThreadTeam> team;
  // With 4 threads the team is made with 3; with one there is no team and work runs on the calling
  // thread. The team has to exist before the plan, which is handed a pointer to it.
  if (run.threads > 1) team.emplace(run.threads - 1);
  const Plan<A> plan(run, team ? &*team : nullptr);
  SharedSearch<A> shared(run, plan, stop);
  std::vector<std::uint64_t> all;
  Tally tally;
  std::mutex lock, telling;
  std::atomic<std::int64_t> found{0};
  const auto tell = [&](std::int64_t more) {
    // The atomic addition yields the new total, so now includes what other threads have told so
    // far.
    const std::int64_t now = found += more;
    if (!progress) return;
    // A thread that finds another one inside the callback skips its report instead of waiting. No
    // count is lost, since found was raised already, and the callback does not run twice at once.
    std::unique_lock<std::mutex> hold(telling, std::try_to_lock);
    if (hold.owns_lock()) progress(Progress{now, shared.done()});
  };
  const std::function<void()> work = [&] {
    // Each thread counts into its own h and t, so visiting a path needs no lock; the merge at the
    // end takes one.
    std::vector<std::uint64_t> h;
    Tally t;
    std::int64_t untold = 0;
    auto visit = [&](const Path<A> &path, bool final) {
      if (stop.stop_requested()) return false;
      if (final) return true;
      const Written w = run.check(path);
      // Counted ahead of the test of w.ok, so that rejected factorizations reach the tally too,
      // though not the histogram.
      t.count(w);
      if (!w.ok) return true;
      // The path includes the root, which is no step: 4 nodes mean 3 steps, so h grows to at least
      // 4 entries and h[3] is raised.
      const std::size_t steps = path.size() - 1;
      if (h.size() <= steps) h.resize(steps + 1, 0);
      ++h[steps];
      // Hands over 1024 and resets the thread's count to 0 in one expression; the remainder is
      // told after shared.work returns.
      if (++untold == TELL_EVERY) tell(std::exchange(untold, 0));
      return true;
    };
    shared.work(visit);
    tell(untold);
    std::lock_guard<std::mutex> hold(lock);
    // Threads may have reached different depths, so all grows to the longest histogram before the
    // entries are added.
    if (all.size() < h.size()) all.resize(h.size(), 0);
    for (std::size_t k = 0; k < h.size(); ++k) all[k] += h[k];
    tally.add(t);
  };
  if (team)
    team->run(work);
  else
    work();
  Counts c;
  // The total is the sum of the histogram: entries 0, 0, 3, 5 give 8, with 3 of two steps and 5 of
  // three.
  for (std::uint64_t n : all) c.total += n;
  c.by_steps = all;
  c.result = result_of(s, !stop.stop_requested(), tally);
  return c;
}

// Runs count instead of rendering entries. It passes no stop token, and a default one reports no
// stop, so the result is marked complete.
template <class A>
ReportResult summary_report(Setup<A> &s, const Options &options, Sink &out, const ProgressCallback &progress) {
  std::string t = "*** h(z) = [" + text_of(s.h) + "]\n*** g(z) = [" + text_of(s.g) + "]\n\n";
  if (s.repair) t += repair_text(*s.repair);
  t += "*** determinant = [" + determinant_text(s) + "]\n\n";
  out.write(t);
  const Counts c = count(s, options, progress);
  t = "*** factorizations: " + std::to_string(c.total) + "\n*** by number of lifting steps:\n";
  // The index is the number of steps; lengths that no factorization has are left out.
  for (std::size_t k = 0; k < c.by_steps.size(); ++k)
    if (c.by_steps[k] != 0) t += std::to_string(k) + ": " + std::to_string(c.by_steps[k]) + "\n";
  if (c.result.numerics != Numerics::legacy) t += text_notes(c.result, options);
  out.write(t);
  out.flush();
  return c.result;
}

}  // namespace

}  // namespace morvaxin::engine

namespace morvaxin {

using namespace engine;

// Every entry point ends by checking that the arithmetic libraries had all the
// memory they asked for: a shortage they survived on the reserve is still
// reported as std::bad_alloc.
ReportResult write_report(const Pair &pair, const Options &options, ReportFormat format, Sink &out,
                          const ProgressCallback &progress) {
  // Zero is a limit as well, and a negative value means none. The refusal comes before anything is
  // written to out.
  if (format == ReportFormat::summary && options.limit >= 0)
    throw InputError("limit", "limit does not apply to the summary, which counts every factorization (max_steps "
                              "bounds it)");
  // The generic lambda is instantiated for each arithmetic with_arithmetic may choose, so all four
  // report functions must compile with every one of them.
  const ReportResult r = with_arithmetic(pair, options, [&](auto &s) {
    switch (format) {
      case ReportFormat::text: return text_report(s, options, out, progress);
      case ReportFormat::json: return json_report(s, options, out, progress);
      case ReportFormat::jsonl: return jsonl_report(s, options, out, progress);
      default: return summary_report(s, options, out, progress);
    }
  });
  // Runs after the report has been written and flushed, so out may hold a whole report when this
  // throws.
  check_memory();
  return r;
}

Counts count_factorizations(const Pair &pair, const Options &options, std::stop_token stop) {
  // The empty callback makes tell return after adding to found.
  const Counts c = with_arithmetic(pair, options, [&](auto &s) { return count(s, options, {}, stop); });
  check_memory();
  return c;
}

}  // namespace morvaxin
