/*
 * Splits filters into even and odd parts, holds two split filters as a 2x2 matrix of polynomials
 * and does the matrix algebra on them. Building a matrix splits each filter and halves the powers;
 * decomposing doubles them and merges the parts again. Matrices travel by value but carry list
 * pointers, so ownership differs by function: some return new lists, while transpose, scale and
 * reverse take over or share those of their argument.
 */
#include "polyphas.h"

#include <utility>  // std::swap

#include "redir.h"

namespace {

// Unlinks and frees the terms of poly for which keep(power) is false; returns
// the new first term.
template <typename Keep>
zpoly *filter_by_power(zpoly *poly, Keep keep) {
  // The head moves forward until a term is kept; after that, dropped terms are bypassed through
  // last_kept. If nothing is kept, the result is null.
  zpoly *first = poly;
  zpoly *last_kept = nullptr;
  while (poly != nullptr) {
    zpoly *next = poly->next;
    if (keep(poly->power)) {
      last_kept = poly;
    } else {
      if (last_kept == nullptr)
        first = next;
      else
        last_kept->next = next;
      zpoly_free(poly, sizeof(zpoly));
    }
    poly = next;
  }
  return first;
}

// Testing the low bit also works for negative powers: -3 & 1 is 1, whereas -3 % 2 is -1.
bool is_odd(int power) { return (power & 1) != 0; }

// Returns the filter of one matrix row: its copies doubled, merged, released.
zpoly *merge_row(zpoly_pair row) {
  // Doubling changes powers in place, so it runs on copies and the row keeps its own.
  zpoly_pair doubled{polyphase_double_degree(zpoly_copy(row.p1)),
                     polyphase_double_degree(zpoly_copy(row.p2))};
  zpoly *filter = polyphase_merge(doubled);
  zpoly_destroy(doubled.p1);
  zpoly_destroy(doubled.p2);
  return filter;
}

// Returns a*b + c*d with the products in that operand order.
zpoly *sum_of_products(const zpoly *a, const zpoly *b, const zpoly *c, const zpoly *d) {
  zpoly *first = zpoly_mul(a, b);
  zpoly *second = zpoly_mul(c, d);
  // The sum takes over the first product; the second is only read and must still be freed here.
  first = zpoly_add_to(first, second);
  zpoly_destroy(second);
  return first;
}

void write_entry(const zpoly *entry) {
  if (zpoly_degree(entry) < 0)
    redir_write_text("0");
  else
    zpoly_write(entry);
}

}  // namespace

zpoly_pair polyphase_split(const zpoly *poly) {
  zpoly *even = zpoly_copy(poly);
  zpoly *odd = zpoly_copy(poly);
  odd = filter_by_power(odd, is_odd);
  // Raising comes after filtering and makes each odd power even, so halving later is exact: powers
  // -1 and 1 become 0 and 2, then 0 and 1.
  for (zpoly *t = odd; t != nullptr; t = t->next) t->power += 1;
  even = filter_by_power(even, [](int power) { return !is_odd(power); });
  return {even, odd};
}

zpoly *polyphase_merge(zpoly_pair evenodd) {
  zpoly *odd = zpoly_copy(evenodd.p2);
  for (zpoly *t = odd; t != nullptr; t = t->next) t->power -= 1;
  return zpoly_add_to(odd, evenodd.p1);
}

zpoly *polyphase_halve_degree(zpoly *poly) {
  // The shift loses nothing on the even powers that polyphase_split yields, but neighbours such as
  // 2 and 3 would both become 1.
  for (zpoly *t = poly; t != nullptr; t = t->next) t->power >>= 1;
  return poly;
}

zpoly *polyphase_double_degree(zpoly *poly) {
  // Shifting as unsigned keeps an overflowing power from being signed overflow; it wraps instead.
  for (zpoly *t = poly; t != nullptr; t = t->next)
    t->power = static_cast<int>(static_cast<unsigned>(t->power) << 1);
  return poly;
}

void polyphase_write(zpoly_pair evenodd) {
  redir_write_text("{ ");
  zpoly_write(evenodd.p1);
  redir_write_text("} + z^(-1) { ");
  zpoly_write(evenodd.p2);
  redir_write_text("}");
  redir_write_text("\n");
}

polyphase_matrix polyphase_matrix_build(zpoly_pair evenodd) {
  zpoly_pair h = polyphase_split(evenodd.p1);
  zpoly_pair g = polyphase_split(evenodd.p2);
  polyphase_halve_degree(h.p1);
  polyphase_halve_degree(h.p2);
  polyphase_halve_degree(g.p1);
  polyphase_halve_degree(g.p2);
  return {h, g};
}

zpoly_pair polyphase_matrix_decompose(polyphase_matrix m) {
  zpoly *h = merge_row(m.row1);
  zpoly *g = merge_row(m.row2);
  return {h, g};
}

void polyphase_matrix_destroy(polyphase_matrix m) {
  zpoly_destroy(m.row1.p1);
  zpoly_destroy(m.row1.p2);
  zpoly_destroy(m.row2.p1);
  zpoly_destroy(m.row2.p2);
}

int polyphase_matrix_equal(polyphase_matrix m1, polyphase_matrix m2) {
  return zpoly_equal(m1.row1.p1, m2.row1.p1) && zpoly_equal(m1.row1.p2, m2.row1.p2) &&
         zpoly_equal(m1.row2.p1, m2.row2.p1) && zpoly_equal(m1.row2.p2, m2.row2.p2);
}

polyphase_matrix polyphase_matrix_copy(polyphase_matrix m) {
  return {{zpoly_copy(m.row1.p1), zpoly_copy(m.row1.p2)},
          {zpoly_copy(m.row2.p1), zpoly_copy(m.row2.p2)}};
}

polyphase_matrix polyphase_matrix_transpose(polyphase_matrix m) {
  // Only the local value is changed, but both matrices then hold the same lists, so just one of
  // them may be destroyed.
  std::swap(m.row1.p2, m.row2.p1);
  return m;
}

zpoly *polyphase_matrix_determinant(polyphase_matrix m) {
  zpoly *first = zpoly_mul(m.row1.p1, m.row2.p2);
  zpoly *second = zpoly_mul(m.row2.p1, m.row1.p2);
  first = zpoly_sub_from(first, second);
  zpoly_destroy(second);
  return first;
}

polyphase_matrix polyphase_matrix_inverse(polyphase_matrix m) {
  zpoly *det = polyphase_matrix_determinant(m);
  // Degree 0 means a single term of whatever power, the only kind of determinant with a Laurent
  // polynomial as its reciprocal.
  if (zpoly_degree(det) != 0) {
    zpoly_destroy(det);
    return {{nullptr, nullptr}, {nullptr, nullptr}};
  }
  polyphase_matrix minv = polyphase_matrix_copy(m);
  // For [[a, b], [c, d]] the two swaps and sign changes give [[d, -c], [-b, a]], the cofactor
  // matrix, which divided by the determinant is the transposed inverse.
  std::swap(minv.row1.p1, minv.row2.p2);
  std::swap(minv.row1.p2, minv.row2.p1);
  zpoly_scale(minv.row1.p2, -1.0);
  zpoly_scale(minv.row2.p1, -1.0);
  // The determinant is turned into its own reciprocal: 2z^3 becomes 0.5z^-3.
  det->power = -det->power;
  det->coeff = 1.0 / det->coeff;
  minv = polyphase_matrix_scale(minv, det);
  zpoly_destroy(det);
  return minv;
}

polyphase_matrix polyphase_matrix_mul(polyphase_matrix m1, polyphase_matrix m2) {
  return {{sum_of_products(m1.row1.p1, m2.row1.p1, m1.row1.p2, m2.row2.p1),
           sum_of_products(m1.row1.p1, m2.row1.p2, m1.row1.p2, m2.row2.p2)},
          {sum_of_products(m1.row2.p1, m2.row1.p1, m1.row2.p2, m2.row2.p1),
           sum_of_products(m1.row2.p1, m2.row1.p2, m1.row2.p2, m2.row2.p2)}};
}

// The old entries are used up, so the caller must go on with the returned matrix, and poly must
// not be one of the entries of m.
polyphase_matrix polyphase_matrix_scale(polyphase_matrix m, const zpoly *poly) {
  m.row1.p1 = zpoly_mul_by(m.row1.p1, poly);
  m.row1.p2 = zpoly_mul_by(m.row1.p2, poly);
  m.row2.p1 = zpoly_mul_by(m.row2.p1, poly);
  m.row2.p2 = zpoly_mul_by(m.row2.p2, poly);
  return m;
}

polyphase_matrix polyphase_matrix_reverse(polyphase_matrix m, int reverse_time) {
  m.row1.p1 = zpoly_reverse(m.row1.p1, reverse_time);
  m.row1.p2 = zpoly_reverse(m.row1.p2, reverse_time);
  m.row2.p1 = zpoly_reverse(m.row2.p1, reverse_time);
  m.row2.p2 = zpoly_reverse(m.row2.p2, reverse_time);
  return m;
}

void polyphase_matrix_write(polyphase_matrix m) {
  redir_write_text("(0,0)=[");
  write_entry(m.row1.p1);
  redir_write_text("], (0,1)=[");
  write_entry(m.row1.p2);
  redir_write_text("], (1,0)=[");
  write_entry(m.row2.p1);
  redir_write_text("], (1,1)=[");
  write_entry(m.row2.p2);
  redir_write_text("]\n");
}
