// The catalogue of named filter pairs: the built-in pairs of the legacy core
// and the table of orthogonal and biorthogonal wavelets, each held to 60
// significant digits (exactly where the taps are rational).
#ifndef MORVAXIN_CATALOGUE_HPP
#define MORVAXIN_CATALOGUE_HPP

#include <string>
#include <vector>

#include "morvaxin/pair.hpp"

namespace morvaxin {

struct CatalogueEntry {
  const char *name;
  const char *family;  // "orthogonal", "biorthogonal" or "built-in"
  const char *source;
  bool exact;          // every tap is exactly the rational number written
  int h_first;
  std::vector<const char *> h;
  int g_first;
  std::vector<const char *> g;
};
// Every named pair, in the catalogue's order.
const std::vector<CatalogueEntry> &catalogue();
// The entry of that name (names are case-insensitive); throws InputError
// (field "name") for an unknown name, with the nearest names of the
// catalogue when some are near.
const CatalogueEntry &catalogue_entry(const std::string &name);
// The named pair: catalogue_entry(name)'s taps as a Pair.
Pair named_pair(const std::string &name);

}  // namespace morvaxin

#endif
