/*
 * Draws a lifting scheme as an SVG ladder: two horizontal rails, even samples above and odd below,
 * joined by one box per lifting step. A first pass turns each step's taps into lines of text and
 * measures them; a second places and paints everything from those sizes. The layout rests on an
 * estimated character width, since no font is consulted. The markup gathers in a string stream and
 * reaches the caller's stream only once it is complete.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <ostream>
#include <sstream>
#include <vector>

#include "morvaxin/ladder_svg.hpp"
#include "morvaxin/lifting.hpp"

namespace morvaxin {

namespace {

// Works in one pass over the bytes, so the ampersands it inserts are not escaped again. The bytes
// of multi-byte UTF-8 characters never equal these ASCII ones and pass unchanged.
std::string escaped(const std::string &s) {
  std::string r;
  for (char c : s) {
    switch (c) {
      case '&': r += "&amp;"; break;
      case '<': r += "&lt;"; break;
      case '>': r += "&gt;"; break;
      case '"': r += "&quot;"; break;
      default: r += c;
    }
  }
  return r;
}

// z^k as people write it: "", "z", "z⁻¹", "z²".
std::string power_text(int k) {
  // A zero exponent gives no text, so a caller that needs a visible factor must supply it.
  if (k == 0) return "";
  if (k == 1) return "z";
  static const char *const digits[] = {"⁰", "¹", "²", "³", "⁴", "⁵", "⁶", "⁷", "⁸", "⁹"};
  std::string r = "z";
  if (k < 0) r += "⁻";
  // std::abs keeps the sign out of this loop, where it would index outside the table: -12 gives
  // "z⁻¹²".
  for (char c : std::to_string(std::abs(k))) r += digits[c - '0'];
  return r;
}

// A coefficient with a typographic minus.
std::string coefficient_text(std::string s) {
  // The ASCII hyphen is a single byte, so substr(1) drops exactly the sign.
  if (!s.empty() && s[0] == '-') s = "−" + s.substr(1);
  return s;
}

// Display width of UTF-8 text in characters.
std::size_t width_of(const std::string &s) {
  std::size_t n = 0;
  // Continuation bytes have the form 10xxxxxx and are not counted: "z⁻¹" takes six bytes but
  // counts as 3.
  for (unsigned char c : s) n += (c & 0xc0) != 0x80;
  return n;
}

// A coordinate to one decimal.
std::string number(double v) {
  std::ostringstream o;
  o << std::round(v * 10) / 10;
  // A string stream that went bad ran out of memory (it throws nothing itself).
  if (o.bad()) throw std::bad_alloc();
  return o.str();
}

// x and y give the top left corner; y grows downwards, as in SVG.
struct Box {
  double x, y, w, h;
};

}  // namespace

void ladder_svg(const LiftingScheme &scheme, std::ostream &out, const std::string &title) {
  validate_scheme(scheme);
  const double char_w = 7.6, line_h = 18, pad = 10;
  // One column per step, as wide as its longest line.
  struct Column {
    std::vector<std::string> lines;
    double w, h;
    bool predict;
  };
  std::vector<Column> cols;
  // A floor for the rail spacing, which also serves a scheme without steps.
  double tallest = 60;
  for (std::size_t i = 0; i < scheme.steps.size(); ++i) {
    const LiftingStep &s = scheme.steps[i];
    Column c;
    c.predict = s.kind == StepKind::predict;
    for (std::size_t k = 0; k < s.poly.taps.size(); ++k) {
      // Taps are stored by ascending power from poly.first: with first = -1, tap 0 belongs to z⁻¹
      // and tap 1 to z⁰, which shows the coefficient alone.
      const int power = s.poly.first + static_cast<int>(k);
      const std::string t = tap_text(s, k);
      std::string line;
      // The first term keeps its sign attached; later ones show it as a spaced operator, so "-1/2"
      // then "-1/4" read "−1/2" and "− 1/4".
      if (k == 0) line = coefficient_text(t);
      else if (!t.empty() && t[0] == '-') line = "− " + t.substr(1);
      else line = "+ " + t;
      if (power != 0) {
        line += ' ';
        line += power_text(power);
      }
      c.lines.push_back(line);
    }
    // A step without taps adds nothing, shown as "0" so that its box is not blank.
    if (c.lines.empty()) c.lines.push_back("0");
    std::size_t widest = 12;
    for (const std::string &l : c.lines) widest = std::max(widest, width_of(l));
    // With the minimum of 12 characters this gives 12 * 7.6 + 20 = 111.2.
    c.w = std::max(110.0, static_cast<double>(widest) * char_w + 2 * pad);
    c.h = 30 + static_cast<double>(c.lines.size()) * line_h + pad;
    tallest = std::max(tallest, c.h);
    cols.push_back(std::move(c));
  }
  const std::string k1 = "× " + coefficient_text(k1_text(scheme)), k2 = "× " + coefficient_text(k2_text(scheme));
  // Both scaling boxes share the width of the longer text, which keeps the two rows aligned.
  const double scale_w = std::max(90.0, static_cast<double>(std::max(width_of(k1), width_of(k2))) * char_w + 2 * pad);
  const bool delays = scheme.low_delay != 0 || scheme.high_delay != 0;

  // Boxes are centred between the rails, so even the tallest keeps 45 units clear on either side
  // for its arrows.
  const double top = 110, gap = tallest + 90;
  const double even_y = top, odd_y = top + gap, mid_y = (even_y + odd_y) / 2;
  const double split_x = 40, split_w = 150;
  double x = split_x + split_w + 50;
  std::vector<double> centres;
  // Fills centres in step with cols; the drawing loop indexes both by i. The first column starts
  // at 240, so a width of 111.2 puts its centre at 295.6 and the next column at 391.2.
  for (const Column &c : cols) {
    centres.push_back(x + c.w / 2);
    x += c.w + 40;
  }
  const double scale_x = x;
  x += scale_w + 40;
  const double delay_x = x;
  if (delays) x += 90;
  const double out_x = x, width = out_x + 110;
  const double height = odd_y + 95;

  std::ostringstream o;
  o << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << number(width) << "\" height=\"" << number(height)
    << "\" viewBox=\"0 0 " << number(width) << ' ' << number(height) << "\" font-family=\"DejaVu Sans, sans-serif\">\n"
    << "<defs><marker id=\"arrow\" viewBox=\"0 0 10 10\" refX=\"9\" refY=\"5\" markerWidth=\"7\" markerHeight=\"7\" "
       "orient=\"auto-start-reverse\"><path d=\"M0,0 L10,5 L0,10 z\" fill=\"#334155\"/></marker></defs>\n"
    << "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n"
    << "<text x=\"" << split_x << "\" y=\"34\" font-size=\"20\" font-weight=\"bold\" fill=\"#0f172a\">" << escaped(title)
    << "</text>\n"
    << "<text x=\"" << split_x << "\" y=\"58\" font-size=\"13\" fill=\"#475569\" xml:space=\"preserve\">"
       "predict: o[n] += Σ p_k e[n−k]     update: e[n] += Σ p_k o[n−k]     z is a delay by one sample</text>\n";

  auto line = [&](double x1, double y1, double x2, double y2, bool arrow) {
    o << "<line x1=\"" << number(x1) << "\" y1=\"" << number(y1) << "\" x2=\"" << number(x2) << "\" y2=\""
      << number(y2) << "\" stroke=\"#334155\" stroke-width=\"2\"" << (arrow ? " marker-end=\"url(#arrow)\"" : "")
      << "/>\n";
  };
  auto rect = [&](const Box &b, const char *fill, const char *stroke) {
    o << "<rect x=\"" << number(b.x) << "\" y=\"" << number(b.y) << "\" width=\"" << number(b.w) << "\" height=\""
      << number(b.h) << "\" rx=\"8\" fill=\"" << fill << "\" stroke=\"" << stroke << "\" stroke-width=\"2\"/>\n";
  };
  // Escapes s but writes extra as it stands, so extra must be well-formed attributes.
  auto text = [&](double tx, double ty, const std::string &s, const char *extra) {
    o << "<text x=\"" << number(tx) << "\" y=\"" << number(ty) << "\" " << extra << ">" << escaped(s) << "</text>\n";
  };

  // Input and split.
  text(split_x - 12, mid_y + 5, "x", "font-size=\"16\" font-style=\"italic\" text-anchor=\"end\" fill=\"#0f172a\"");
  // The right edge falls at split_x + split_w, where the rails begin.
  const Box split{split_x + 18, even_y - 24, split_w - 18, odd_y - even_y + 48};
  line(split_x - 8, mid_y, split.x, mid_y, true);
  rect(split, "#f1f5f9", "#64748b");
  text(split.x + split.w / 2, mid_y - 4, "split", "font-size=\"15\" text-anchor=\"middle\" fill=\"#0f172a\"");
  text(split.x + split.w / 2, mid_y + 16, "even / odd", "font-size=\"12\" text-anchor=\"middle\" fill=\"#475569\"");
  text(split.x + 10, even_y + 5, "e[n] = x[2n]", "font-size=\"13\" fill=\"#0f172a\"");
  text(split.x + 10, odd_y + 5, "o[n] = x[2n+1]", "font-size=\"13\" fill=\"#0f172a\"");

  // The rails.
  line(split.x + split.w, even_y, out_x, even_y, true);
  line(split.x + split.w, odd_y, out_x, odd_y, true);

  for (std::size_t i = 0; i < cols.size(); ++i) {
    const Column &c = cols[i];
    const double cx = centres[i];
    const Box b{cx - c.w / 2, mid_y - c.h / 2, c.w, c.h};
    // A predict step reads the even rail and adds into the odd one; an update step goes the other
    // way, so its arrows run upwards.
    const double from_y = c.predict ? even_y : odd_y, to_y = c.predict ? odd_y : even_y;
    // Pick-off dot, into the box, out of it into the adder.
    o << "<circle cx=\"" << number(cx) << "\" cy=\"" << number(from_y) << "\" r=\"4.5\" fill=\"#334155\"/>\n";
    line(cx, from_y, cx, c.predict ? b.y : b.y + b.h, true);
    // Stops 13 short of the rail: the adder's radius of 12 plus half its stroke, so the arrowhead
    // stays visible.
    line(cx, c.predict ? b.y + b.h : b.y, cx, to_y + (c.predict ? -13 : 13), true);
    o << "<circle cx=\"" << number(cx) << "\" cy=\"" << number(to_y) << "\" r=\"12\" fill=\"#ffffff\" stroke=\"#334155\" "
         "stroke-width=\"2\"/>\n";
    line(cx - 7, to_y, cx + 7, to_y, false);
    line(cx, to_y - 7, cx, to_y + 7, false);
    rect(b, c.predict ? "#dbeafe" : "#fef3c7", c.predict ? "#2563eb" : "#d97706");
    std::string heading = c.predict ? "P" : "U";
    // The number is the step's place in the whole scheme, not among its own kind: P1, U2, P3.
    heading += std::to_string(i + 1);
    heading += c.predict ? "  predict" : "  update";
    text(b.x + pad, b.y + 21, heading,
         c.predict ? "font-size=\"13\" font-weight=\"bold\" fill=\"#1d4ed8\""
                   : "font-size=\"13\" font-weight=\"bold\" fill=\"#b45309\"");
    for (std::size_t k = 0; k < c.lines.size(); ++k)
      text(b.x + pad, b.y + 42 + static_cast<double>(k) * line_h, c.lines[k],
           "font-size=\"13\" font-family=\"DejaVu Sans Mono, monospace\" fill=\"#0f172a\"");
  }

  // Scaling and delays.
  for (int row = 0; row < 2; ++row) {
    const double y = row == 0 ? even_y : odd_y;
    const Box b{scale_x, y - 17, scale_w, 34};
    rect(b, "#e2e8f0", "#475569");
    text(b.x + b.w / 2, y + 5, row == 0 ? k1 : k2,
         "font-size=\"13\" font-family=\"DejaVu Sans Mono, monospace\" text-anchor=\"middle\" fill=\"#0f172a\"");
    // Both rows get a delay box when either has a delay; the row without one shows "1", as
    // power_text(0) is empty.
    if (delays) {
      const int d = row == 0 ? scheme.low_delay : scheme.high_delay;
      const Box db{delay_x, y - 17, 60, 34};
      rect(db, "#ede9fe", "#7c3aed");
      text(db.x + db.w / 2, y + 5, d == 0 ? "1" : power_text(d),
           "font-size=\"13\" text-anchor=\"middle\" fill=\"#0f172a\"");
    }
  }
  text(out_x + 8, even_y + 5, "low", "font-size=\"15\" font-weight=\"bold\" fill=\"#0f172a\"");
  text(out_x + 8, odd_y + 5, "high", "font-size=\"15\" font-weight=\"bold\" fill=\"#0f172a\"");
  text(split_x, odd_y + 62,
       std::to_string(scheme.steps.size()) + (scheme.steps.size() == 1 ? " step" : " steps") +
           "; the scaling is omitted in integer-to-integer mode",
       "font-size=\"12\" fill=\"#64748b\"");
  o << "</svg>\n";
  // Checked before anything is written, so running out of memory here leaves out untouched.
  if (o.bad()) throw std::bad_alloc();
  out << o.str();
}

}  // namespace morvaxin
