// Laurent polynomials in z as singly linked lists of terms.
//
// Representation invariant (the normal form): the terms of a polynomial stand
// in strictly ascending order of power and no coefficient counts as zero.
// The null pointer is the zero polynomial and a valid argument everywhere.
// Every term is a heap allocation of its own; a list owns its terms and no two
// lists share a term.
//
// Naming: the plain forms (zpoly_add, zpoly_sub, zpoly_mul) leave their
// arguments untouched and return a new list; the forms ending in _to, _from
// and _by free their first argument after forming the result, which the caller
// stores in place of the consumed pointer.
#ifndef MORVAXIN_ZPOLY_H
#define MORVAXIN_ZPOLY_H

#include <cstddef>  // std::size_t
#include <cstdint>  // std::int32_t

// One term coeff * z^power of a polynomial.
struct zpoly {
  std::int32_t power;
  double coeff;
  zpoly *next;
};

// Two polynomials carried by value: a filter pair (h, g), the even and odd
// components of a filter, a (quotient, remainder) result or a matrix row.
struct zpoly_pair {
  zpoly *p1;
  zpoly *p2;
};

// A coefficient whose magnitude is below this counts as zero; exactly this
// magnitude does not.
constexpr double ZPOLY_TOLERANCE = 1e-7;

// True when |c| < ZPOLY_TOLERANCE.
bool zpoly_counts_as_zero(double c);

// The one allocator of the program. Returns null on exhausted memory (or when
// the test countdown below says so); the caller reports and calls zpoly_error.
void *zpoly_alloc(std::size_t size);
// Releases what zpoly_alloc(size) gave, with the same size; null is a no-op.
void zpoly_free(void *block, std::size_t size);
// Test seam: the n-th call of zpoly_alloc from now on fails (n >= 1); n = 0
// switches the countdown off.
void zpoly_fail_allocation(long n);

// Returns a new one-term list; the coefficient is stored as given, 0 included.
zpoly *zpoly_create(int power, double coeff);
// Frees every term of poly; null is a no-op.
void zpoly_destroy(zpoly *poly);
// Returns a new list with the terms of poly that do not count as zero.
zpoly *zpoly_copy(const zpoly *poly);
// Returns poly1 + poly2 as a new list; both arguments untouched.
zpoly *zpoly_add(const zpoly *poly1, const zpoly *poly2);
// Returns poly1 + poly2; frees poly1, leaves poly2 untouched (poly2 may be poly1).
zpoly *zpoly_add_to(zpoly *poly1, const zpoly *poly2);
// Returns poly + coeff * z^power; frees poly.
zpoly *zpoly_add_element_to(zpoly *poly, int power, double coeff);
// Multiplies every coefficient by s in place and returns poly1; removes nothing.
zpoly *zpoly_scale(zpoly *poly1, double s);

// Returns 1 when the lists match term by term within the tolerance, else 0.
int zpoly_equal(const zpoly *poly1, const zpoly *poly2);
// Returns 1 when every coefficient counts as zero (null included), else 0.
int zpoly_equals_zero(const zpoly *poly);
// Returns |last power - first power|, or -1 for the zero polynomial.
int zpoly_degree(const zpoly *poly);
// Relinks the terms in reverse order, negating the powers when reverse_time is
// 1; returns the new first term. The old pointer then names the last term.
zpoly *zpoly_reverse(zpoly *poly, int reverse_time);
// Returns a reversed copy of every term (no tolerance applied); poly untouched.
zpoly *zpoly_copy_reverse(const zpoly *poly, int reverse_time);
// Frees the terms that count as zero and returns the first kept term.
zpoly *zpoly_remove_zeroes(zpoly *poly);

// Returns poly1 - poly2 as a new list; both arguments untouched.
zpoly *zpoly_sub(const zpoly *poly1, const zpoly *poly2);
// Returns poly1 - poly2; frees poly1, leaves poly2 untouched.
zpoly *zpoly_sub_from(zpoly *poly1, const zpoly *poly2);
// Returns poly1 * poly2 as a new list; both untouched. The tolerance applies to
// every product and every running sum in the order of the loops, so the
// operand order can matter.
zpoly *zpoly_mul(const zpoly *poly1, const zpoly *poly2);
// Returns poly1 * poly2; frees poly1, leaves poly2 untouched.
zpoly *zpoly_mul_by(zpoly *poly1, const zpoly *poly2);

// One division step cancelling the dividend's lowest-power term. Returns
// (quotient term, remainder) as new lists, or (null, null) when no step is
// possible; the operands are untouched.
zpoly_pair zpoly_divmod_fp_step(const zpoly *poly1, const zpoly *poly2);
// The same step at the highest-power end.
zpoly_pair zpoly_divmod_lp_step(const zpoly *poly1, const zpoly *poly2);
// Repeated steps of one kind (first-power when match is 0) until the remainder
// is zero or a single term. Stops early, returning what it has, when a step
// yields no quotient or does not lower the remainder's degree.
zpoly_pair zpoly_divmod(const zpoly *poly1, const zpoly *poly2, int match);

// Writes the text form of poly to the output stream, without a line end.
void zpoly_write(const zpoly *poly);
// Writes "(degree=N) : " when show_degree is set, the text form and a line end.
void zpoly_writeln(const zpoly *poly, int show_degree);

// Writes "Exiting due to error N." to the output stream and ends the program
// with exit status 1.
[[noreturn]] void zpoly_error(int error);

#endif
