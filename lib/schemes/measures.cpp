// The names of the keys schemes are ranked by, and a measure's value as it
// is ranked (the measures themselves are step_measures.cpp's).
#include "morvaxin/measures.hpp"

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "morvaxin/error.hpp"

namespace morvaxin {

namespace {

// Turns a comma-separated list of key names into a ranking order, and a scheme's measures into
// numbers of which the smaller ranks first. The switch in scheme_key_name holds the spellings, and
// parse_scheme_keys compares against them through this array, so an enumerator missing here cannot
// be asked for by name. rank_key in rank.hpp calls key_value for each key of the order, and the
// resulting vectors are compared from the front.
constexpr SchemeKey ALL_KEYS[] = {SchemeKey::steps,     SchemeKey::taps,  SchemeKey::max_coeff, SchemeKey::symmetric,
                                  SchemeKey::condition, SchemeKey::noise, SchemeKey::growth, SchemeKey::moments,
                                  SchemeKey::deviation, SchemeKey::adders, SchemeKey::widths};

}  // namespace

const char *scheme_key_name(SchemeKey key) {
  switch (key) {
    case SchemeKey::steps: return "steps";
    case SchemeKey::taps: return "taps";
    case SchemeKey::max_coeff: return "max-coeff";
    case SchemeKey::symmetric: return "symmetric";
    case SchemeKey::condition: return "condition";
    case SchemeKey::noise: return "noise";
    case SchemeKey::growth: return "growth";
    case SchemeKey::moments: return "moments";
    case SchemeKey::deviation: return "deviation";
    case SchemeKey::adders: return "adders";
    case SchemeKey::widths: return "widths";
  }
  return "?";
}

// Names must match exactly, with no trimming: in "steps, taps" the second name is " taps" and is
// refused. The result keeps the order given, as the first key weighs most.
std::vector<SchemeKey> parse_scheme_keys(const std::string &text) {
  std::vector<SchemeKey> keys;
  std::set<SchemeKey> seen;
  std::string known;
  for (SchemeKey k : ALL_KEYS) known += std::string(known.empty() ? "" : ", ") + scheme_key_name(k);
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    const std::string name = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // Also catches empty text and a leading, doubled or trailing comma: "steps," leaves start at
    // the end of the text, where substr gives "".
    if (name.empty()) throw InputError("sort", "an empty key in \"" + text + "\"; the keys are " + known);
    bool found = false;
    for (SchemeKey k : ALL_KEYS)
      if (name == scheme_key_name(k)) {
        if (!seen.insert(k).second) throw InputError("sort", "\"" + name + "\" is given twice");
        keys.push_back(k);
        found = true;
      }
    if (!found) throw InputError("sort", "no key is named \"" + name + "\"; the keys are " + known);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return keys;
}

const std::vector<SchemeKey> &default_scheme_order() {
  static const std::vector<SchemeKey> order{SchemeKey::symmetric, SchemeKey::max_coeff, SchemeKey::steps,
                                            SchemeKey::condition, SchemeKey::taps, SchemeKey::noise,
                                            SchemeKey::growth};
  return order;
}

double key_value(const SchemeMeasures &m, SchemeKey key) {
  switch (key) {
    case SchemeKey::steps: return m.steps;
    case SchemeKey::taps: return m.taps;
    case SchemeKey::max_coeff: return m.max_coeff;
    case SchemeKey::symmetric: return m.symmetric ? 0 : 1;
    case SchemeKey::condition: return m.condition;
    case SchemeKey::noise: return m.noise;
    case SchemeKey::growth: return m.growth;
    // More moments rank better, so the sign is flipped: 4 becomes -4 and comes before -2. A value
    // that is not finite becomes NONE, since a negated infinity would rank ahead of every finite
    // value.
    case SchemeKey::moments: return std::isfinite(m.moments) ? -m.moments : SchemeMeasures::NONE;
    case SchemeKey::deviation: return m.deviation;
    case SchemeKey::adders: return m.adders;
    case SchemeKey::widths: return m.widths;
  }
  return 0;
}

bool is_dyadic_key(SchemeKey key) {
  return key == SchemeKey::moments || key == SchemeKey::deviation || key == SchemeKey::adders ||
         key == SchemeKey::widths;
}

}  // namespace morvaxin
