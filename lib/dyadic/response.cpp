// The response a quantization gives up: the largest deviation of the
// magnitude responses over frequency, certified by a dense scan, and the
// plot of the responses.
#include <algorithm>
#include <cmath>
#include <iomanip>
#include <numbers>
#include <ostream>
#include <sstream>

#include <flint/fmpq.h>

#include "dyadic/exact.hpp"
#include "dyadic/program.hpp"

namespace morvaxin {

using dyadic::Poly;
using dyadic::Rational;
using dyadic::ar;

namespace {

constexpr int SCAN_CELLS = 16384;  // cells of [0, pi], a point at the middle of each

Poly poly_of(const ExactTaps &t) {
  Poly p;
  p.low = t.first;
  for (const std::string &s : t.texts) p.c.push_back(dyadic::rational_of_text(s));
  engine::trim(ar, p);
  return p;
}

// sum_k p_k p_(k+j) for j >= 0: |P(w)|^2 = r_0 + 2 sum_(j>0) r_j cos(j w).
std::vector<Rational> autocorrelation(const Poly &p) {
  std::vector<Rational> r(p.c.size());
  for (std::size_t j = 0; j < p.c.size(); ++j)
    for (std::size_t k = 0; k + j < p.c.size(); ++k) fmpq_addmul(r[j].get(), p.c[k].get(), p.c[k + j].get());
  return r;
}

double cosine_sum(const std::vector<double> &r, double w) {
  double s = r.empty() ? 0 : r[0];
  for (std::size_t j = 1; j < r.size(); ++j) s += 2 * r[j] * std::cos(static_cast<double>(j) * w);
  return s;
}

// |P(w)| as a complex sum, and a bound of its derivative in w about the
// middle power.
double magnitude(const std::vector<double> &c, double w) {
  double re = 0, im = 0;
  for (std::size_t k = 0; k < c.size(); ++k) {
    re += c[k] * std::cos(static_cast<double>(k) * w);
    im -= c[k] * std::sin(static_cast<double>(k) * w);
  }
  return std::hypot(re, im);
}

double slope_bound(const std::vector<double> &c) {
  const double middle = (static_cast<double>(c.size()) - 1) / 2;
  double s = 0;
  for (std::size_t k = 0; k < c.size(); ++k) s += std::fabs(static_cast<double>(k) - middle) * std::fabs(c[k]);
  return s;
}

std::vector<double> doubles(const std::vector<Rational> &v) {
  std::vector<double> r;
  for (const Rational &x : v) r.push_back(x.to_double());
  return r;
}

// Aligned coefficient lists of a and b over the powers either reaches.
void aligned(const Poly &a, const Poly &b, std::vector<double> &ca, std::vector<double> &cb) {
  const int low = std::min(a.is_zero() ? b.low : a.low, b.is_zero() ? a.low : b.low);
  const int high = std::max(a.is_zero() ? b.high() : a.high(), b.is_zero() ? a.high() : b.high());
  ca.assign(static_cast<std::size_t>(std::max(0, high - low + 1)), 0.0);
  cb = ca;
  for (int k = 0; k <= a.degree(); ++k) ca[static_cast<std::size_t>(a.low + k - low)] = a.c[static_cast<std::size_t>(k)].to_double();
  for (int k = 0; k <= b.degree(); ++k) cb[static_cast<std::size_t>(b.low + k - low)] = b.c[static_cast<std::size_t>(k)].to_double();
}

struct Deviation {
  double bound = 0, seen = 0;
};

// max over 0 <= w <= pi of ||A(w)| - |B(w)||. With S = |A|^2 - |B|^2 (a
// cosine sum whose coefficients, differences of exact autocorrelations, are
// as small as the deviation) and T = |A| + |B|, the deviation is |S| / T. On
// each cell of half-width d about w_i: |S| <= |S(w_i)| + d sum j |2 s_j| and
// T >= T(w_i) - d (L_A + L_B); and everywhere ||A| - |B|| <= |A - B| <=
// |E(w_i)| + d L_E with E = A - B. Each cell takes the smaller bound; a
// margin covers the rounding of the sums in doubles.
Deviation response_deviation(const Poly &a, const Poly &b) {
  // Equal filters deviate by nothing, exactly.
  if (engine::sub(ar, a, b).is_zero()) return {};
  std::vector<Rational> ra = autocorrelation(a), rb = autocorrelation(b);
  const std::size_t n = std::max(ra.size(), rb.size());
  ra.resize(n);
  rb.resize(n);
  std::vector<Rational> rs(n);
  for (std::size_t j = 0; j < n; ++j) fmpq_sub(rs[j].get(), ra[j].get(), rb[j].get());
  const std::vector<double> s = doubles(rs), pa = doubles(ra), pb = doubles(rb);
  std::vector<double> ca, cb;
  aligned(a, b, ca, cb);
  std::vector<double> ce(ca.size(), 0.0);
  {
    // E's coefficients exactly, then as doubles.
    const Poly e = engine::sub(ar, a, b);
    const int low = std::min(a.is_zero() ? b.low : a.low, b.is_zero() ? a.low : b.low);
    for (int k = 0; k <= e.degree(); ++k) ce[static_cast<std::size_t>(e.low + k - low)] = e.c[static_cast<std::size_t>(k)].to_double();
  }
  double slope_s = 0, sum_s = 0, sum_e = 0, sum_ab = 0;
  for (std::size_t j = 1; j < n; ++j) slope_s += 2 * static_cast<double>(j) * std::fabs(s[j]);
  for (std::size_t j = 0; j < n; ++j) sum_s += (j ? 2 : 1) * std::fabs(s[j]);
  for (double x : ce) sum_e += std::fabs(x);
  for (std::size_t k = 0; k < ca.size(); ++k) sum_ab += std::fabs(ca[k]) + std::fabs(cb[k]);
  const double slope_t = slope_bound(ca) + slope_bound(cb), slope_e = slope_bound(ce);
  const double terms = static_cast<double>(ca.size() + n + 4);
  const double margin_s = 8 * terms * 0x1p-52 * (sum_s + 4 * sum_ab * sum_ab * 0x1p-52);
  const double margin_t = 8 * terms * 0x1p-52 * sum_ab;
  const double margin_e = 8 * terms * 0x1p-52 * (sum_e + sum_ab);
  const double half = std::numbers::pi / (2.0 * SCAN_CELLS);
  Deviation d;
  for (int i = 0; i < SCAN_CELLS; ++i) {
    const double w = (2.0 * i + 1) * half;
    const double sv = cosine_sum(s, w);
    const double ma = std::sqrt(std::max(0.0, cosine_sum(pa, w))), mb = std::sqrt(std::max(0.0, cosine_sum(pb, w)));
    const double t = ma + mb;
    if (t > 0) d.seen = std::max(d.seen, std::fabs(sv) / t);
    double bound = magnitude(ce, w) + half * slope_e + margin_e;
    const double t_low = t - half * slope_t - margin_t;
    if (t_low > 0) bound = std::min(bound, (std::fabs(sv) + half * slope_s + margin_s) / t_low);
    d.bound = std::max(d.bound, bound);
  }
  // Rounded up to a double above.
  d.bound = std::nextafter(d.bound, HUGE_VAL);
  return d;
}

std::string escaped(const std::string &s) {
  std::string r;
  for (char c : s) {
    switch (c) {
      case '&': r += "&amp;"; break;
      case '<': r += "&lt;"; break;
      case '>': r += "&gt;"; break;
      default: r += c;
    }
  }
  return r;
}

std::string fixed(double v, int digits) {
  std::ostringstream o;
  o << std::fixed << std::setprecision(digits) << v;
  return o.str();
}

std::string sci(double v) {
  std::ostringstream o;
  o << std::setprecision(3) << v;
  return o.str();
}

}  // namespace

namespace dyadic {

void measure_response(DyadicScheme &q) {
  const Deviation low = response_deviation(poly_of(q.h), poly_of(q.pair_h));
  const Deviation high = response_deviation(poly_of(q.g), poly_of(q.pair_g));
  q.measures.low_response_deviation = low.bound;
  q.measures.high_response_deviation = high.bound;
  q.measures.response_deviation = std::max(low.bound, high.bound);
  q.measures.response_deviation_seen = std::max(low.seen, high.seen);
}

}  // namespace dyadic

void response_svg(const DyadicScheme &q, std::ostream &out, const std::string &title) {
  // Plot area and the dB range: from 0 dB down to below the deepest stopband
  // sample either filter reaches, at most 120 dB.
  const double left = 80, top = 60, width = 720, height = 420, right_pad = 40, bottom_pad = 110;
  const int samples = 720;
  struct Curve {
    const ExactTaps *taps;
    const char *colour;
    const char *dash;
    std::string label;
  };
  const std::string bits = std::to_string(q.options.bits) + " bits" +
                           (q.options.csd_digits > 0 ? ", " + std::to_string(q.options.csd_digits) + " signed digits" : "");
  const Curve curves[4] = {
      {&q.pair_h, "#1f4e9c", "", "low-pass h, pair"},
      {&q.h, "#6fa8ff", "6,4", "low-pass h, " + bits},
      {&q.pair_g, "#a33b00", "", "high-pass g, pair"},
      {&q.g, "#ffa060", "6,4", "high-pass g, " + bits},
  };
  // Magnitudes relative to the pair's low-pass at w = 0 (its DC gain).
  double reference = 0;
  for (double v : q.pair_h.values) reference += v;
  reference = std::fabs(reference) > 0 ? std::fabs(reference) : 1;
  double floor_db = -20;
  std::vector<std::vector<double>> db(4);
  for (int c = 0; c < 4; ++c) {
    for (int i = 0; i <= samples; ++i) {
      const double w = std::numbers::pi * i / samples;
      const double m = magnitude(curves[c].taps->values, w) / reference;
      const double v = 20 * std::log10(std::max(m, 1e-6));
      db[static_cast<std::size_t>(c)].push_back(v);
      floor_db = std::min(floor_db, v);
    }
  }
  floor_db = std::max(-120.0, std::floor(floor_db / 20) * 20);
  double ceiling_db = 0;
  for (const auto &curve : db)
    for (double v : curve) ceiling_db = std::max(ceiling_db, v);
  ceiling_db = std::ceil(ceiling_db / 10) * 10;
  const double span = ceiling_db - floor_db;
  auto x_of = [&](double w) { return left + width * w / std::numbers::pi; };
  auto y_of = [&](double v) { return top + height * (ceiling_db - std::max(v, floor_db)) / span; };

  std::ostringstream s;
  const double total_w = left + width + right_pad, total_h = top + height + bottom_pad;
  s << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << total_w << "\" height=\"" << total_h
    << "\" viewBox=\"0 0 " << total_w << " " << total_h << "\" font-family=\"DejaVu Sans, sans-serif\">\n";
  s << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  s << "<text x=\"" << left << "\" y=\"30\" font-size=\"18\" font-weight=\"bold\">" << escaped(title) << "</text>\n";
  s << "<text x=\"" << left << "\" y=\"50\" font-size=\"12\" fill=\"#444\">magnitude responses of the analysis filters, "
    << "pair (solid) and quantized (dashed), in dB of the pair's DC gain</text>\n";
  // Grid and axes.
  for (double v = floor_db; v <= ceiling_db + 1e-9; v += 10) {
    const double y = y_of(v);
    const bool major = std::fmod(std::fabs(v), 20) < 1e-9;
    s << "<line x1=\"" << left << "\" y1=\"" << y << "\" x2=\"" << left + width << "\" y2=\"" << y << "\" stroke=\""
      << (major ? "#ccc" : "#eee") << "\"/>\n";
    if (major)
      s << "<text x=\"" << left - 8 << "\" y=\"" << y + 4 << "\" font-size=\"12\" text-anchor=\"end\">" << fixed(v, 0)
        << "</text>\n";
  }
  const char *ticks[] = {"0", "π/4", "π/2", "3π/4", "π"};
  for (int t = 0; t <= 4; ++t) {
    const double x = x_of(std::numbers::pi * t / 4);
    s << "<line x1=\"" << x << "\" y1=\"" << top << "\" x2=\"" << x << "\" y2=\"" << top + height
      << "\" stroke=\"#ddd\"/>\n";
    s << "<text x=\"" << x << "\" y=\"" << top + height + 18 << "\" font-size=\"12\" text-anchor=\"middle\">" << ticks[t]
      << "</text>\n";
  }
  s << "<rect x=\"" << left << "\" y=\"" << top << "\" width=\"" << width << "\" height=\"" << height
    << "\" fill=\"none\" stroke=\"#333\"/>\n";
  s << "<text x=\"" << left + width / 2 << "\" y=\"" << top + height + 38
    << "\" font-size=\"13\" text-anchor=\"middle\">frequency ω (radians per sample; π is half the sampling rate)</text>\n";
  s << "<text transform=\"translate(" << 24 << "," << top + height / 2
    << ") rotate(-90)\" font-size=\"13\" text-anchor=\"middle\">magnitude (dB)</text>\n";
  for (int c = 0; c < 4; ++c) {
    s << "<polyline fill=\"none\" stroke=\"" << curves[c].colour << "\" stroke-width=\"" << (curves[c].dash[0] ? 2 : 2.5)
      << "\"";
    if (curves[c].dash[0]) s << " stroke-dasharray=\"" << curves[c].dash << "\"";
    s << " points=\"";
    for (int i = 0; i <= samples; ++i)
      s << fixed(x_of(std::numbers::pi * i / samples), 1) << "," << fixed(y_of(db[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)]), 1)
        << (i < samples ? " " : "");
    s << "\"/>\n";
  }
  // Legend below the plot, with the deviations.
  const double ly = top + height + 62;
  for (int c = 0; c < 4; ++c) {
    const double lx = left + (c % 2) * 360, y = ly + (c / 2) * 20;
    s << "<line x1=\"" << lx << "\" y1=\"" << y - 4 << "\" x2=\"" << lx + 30 << "\" y2=\"" << y - 4 << "\" stroke=\""
      << curves[c].colour << "\" stroke-width=\"2.5\"" << (curves[c].dash[0] ? " stroke-dasharray=\"6,4\"" : "")
      << "/>\n";
    s << "<text x=\"" << lx + 38 << "\" y=\"" << y << "\" font-size=\"12\">" << escaped(curves[c].label) << "</text>\n";
  }
  const DyadicMeasures &m = q.measures;
  s << "<text x=\"" << left << "\" y=\"" << ly + 42 << "\" font-size=\"12\" fill=\"#333\">largest |ΔH|: low "
    << sci(m.low_response_deviation) << ", high " << sci(m.high_response_deviation) << "; tap deviation "
    << sci(m.tap_deviation) << "; moments " << m.moments << " of " << m.pair_moments << "; " << m.adders
    << " adders, " << m.shifts << " shifts per pair of samples</text>\n";
  s << "</svg>\n";
  out << s.str();
}

}  // namespace morvaxin
