// Internal to the interface library: writing every numbered factorization of
// a pair in report order, on one thread or on several.
#ifndef MORVAXIN_RENDER_HPP
#define MORVAXIN_RENDER_HPP

#include <cstdint>
#include <functional>

#include "morvaxin.hpp"

namespace morvaxin::detail {

// How a report writes its entries; all three write through the core's output
// stream and may run on any thread (body and before_first into a capture).
struct EntryFormat {
  // Writes what comes before the first entry, given that entry.
  std::function<void(const factor_list *first)> before_first;
  // Writes the start of numbered entry `number`.
  std::function<void(std::int64_t number)> head;
  // Writes the rest of a numbered entry.
  std::function<void(const factor_list *entry)> body;
};

// Writes before_first, then head and body of every numbered factorization in
// report order. With options.threads > 1 (and no limit) workers render
// subtrees of the search into memory while this thread writes them out in
// order; the bytes are the same either way. Returns false when options.limit
// stopped it.
bool render_entries(const FilterPair &pair, const Options &options, const EntryFormat &format,
                    const std::function<void(std::int64_t)> &progress);

}  // namespace morvaxin::detail

#endif
