// The measures of a lifting scheme, and the names of the keys schemes are
// ranked by.
#include "morvaxin/measures.hpp"

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "morvaxin/error.hpp"
#include "schemes/step_measures.hpp"

namespace morvaxin {

using namespace engine;

namespace {

constexpr SchemeKey ALL_KEYS[] = {SchemeKey::steps,     SchemeKey::taps,  SchemeKey::max_coeff, SchemeKey::symmetric,
                                  SchemeKey::condition, SchemeKey::noise, SchemeKey::growth};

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
  }
  return "?";
}

std::vector<SchemeKey> parse_scheme_keys(const std::string &text) {
  std::vector<SchemeKey> keys;
  std::set<SchemeKey> seen;
  std::string known;
  for (SchemeKey k : ALL_KEYS) known += std::string(known.empty() ? "" : ", ") + scheme_key_name(k);
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    const std::string name = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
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
  }
  return 0;
}

int scheme_steps(const LiftingScheme &s) { return measure(s, false).steps; }
int scheme_multiplications(const LiftingScheme &s) { return measure(s, false).taps; }
double scheme_largest_coefficient(const LiftingScheme &s) { return measure(s, false).max_coeff; }
double unit_circle_max(const Taps &p) { return engine::unit_circle_max(float_poly(p)); }
double step_condition(double t) {
  const double root = (t + std::sqrt(t * t + 4)) / 2;
  return root * root;
}
double scheme_condition(const LiftingScheme &s) { return measure(s, false).condition; }
double scheme_noise_gain(const LiftingScheme &s) { return measure(s, false).noise; }
double scheme_growth_bits(const LiftingScheme &s) { return measure(s, false).growth; }

}  // namespace morvaxin
