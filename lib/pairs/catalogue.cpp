// The catalogue of named pairs: the legacy core's built-in pairs and the
// generated table (catalogue_table.inc, scripts/gen_catalogue.py).
#include "morvaxin/catalogue.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string>
#include <utility>

#include "morvaxin.h"
#include "morvaxin/names.hpp"

namespace morvaxin {

namespace {

// The shortest decimal that reads back to the double; exact for the short
// binary fractions of the built-in pairs.
std::string decimal(double value) {
  char text[32];
  const auto r = std::to_chars(text, text + sizeof text, value);
  return std::string(text, r.ptr);
}

// A built-in pair of the core as a catalogue entry. The texts live as long as
// the process, like the table's literals.
CatalogueEntry built_in(const char *name, zpoly_pair (*make)()) {
  static std::vector<std::string> texts;
  texts.reserve(64);
  const zpoly_pair both = make();
  CatalogueEntry e{name, "built-in", "built into morvaxin", true, both.p1->power, {}, both.p2->power, {}};
  for (auto [filter, taps] : {std::pair{both.p1, &e.h}, std::pair{both.p2, &e.g}}) {
    int power = filter->power;
    for (const zpoly *t = filter; t != nullptr; t = t->next, ++power) {
      for (; power < t->power; ++power) taps->push_back("0");
      texts.push_back(decimal(t->coeff));
      taps->push_back(texts.back().c_str());
    }
  }
  zpoly_destroy(both.p1);
  zpoly_destroy(both.p2);
  return e;
}

bool same_name(const std::string &a, const char *b) {
  const std::string lower_b = b;
  return a.size() == lower_b.size() &&
         std::equal(a.begin(), a.end(), lower_b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::vector<Term> from_taps(int first, const std::vector<const char *> &taps) {
  std::vector<Term> terms;
  for (std::size_t k = 0; k < taps.size(); ++k) terms.push_back({first + static_cast<int>(k), taps[k]});
  return terms;
}

}  // namespace

const std::vector<CatalogueEntry> &catalogue() {
  static const std::vector<CatalogueEntry> entries = [] {
    std::vector<CatalogueEntry> all{built_in("DD22", DD22), built_in("CDF42", CDF42)};
    const CatalogueEntry table[] = {
#include "catalogue_table.inc"
    };
    all.insert(all.end(), std::begin(table), std::end(table));
    return all;
  }();
  return entries;
}

const CatalogueEntry &catalogue_entry(const std::string &name) {
  for (const CatalogueEntry &e : catalogue())
    if (same_name(name, e.name)) return e;
  std::vector<std::string> names;
  for (const CatalogueEntry &e : catalogue()) names.push_back(e.name);
  const std::vector<std::string> near = nearest_names(name, names);
  throw InputError("name", "no pair is named \"" + name + "\"" +
                               (near.empty() ? "" : ": did you mean " + either_of(near) + "?"));
}

Pair named_pair(const std::string &name) {
  const CatalogueEntry &e = catalogue_entry(name);
  return Pair{from_taps(e.h_first, e.h), from_taps(e.g_first, e.g), Origin::catalogue, !e.exact};
}

}  // namespace morvaxin
