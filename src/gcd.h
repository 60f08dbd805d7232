// Every way of dividing one Laurent polynomial by another through sequences of
// one-term steps from the low-power and the high-power end.
#ifndef MORVAXIN_GCD_H
#define MORVAXIN_GCD_H

#include "zpoly.h"  // zpoly, zpoly_pair

// One division result: divmod.p1 the quotient, divmod.p2 the remainder.
// A list owns its entries and every polynomial in them.
struct gcd_list {
  zpoly_pair divmod;
  gcd_list *next;
};

// Returns the distinct results (quotient, remainder) of dividing poly1 by
// poly2, in the order of the division tree's paths (first-power steps before
// last-power steps, the step nearest the top deciding first). Each result
// satisfies poly1 = quotient * poly2 + remainder within the tolerance. The
// operands are untouched; the caller releases the list with gcd_destroy_list.
gcd_list *gcd_euclides(const zpoly *poly1, const zpoly *poly2);
// Releases every entry and its polynomials; null is a no-op.
void gcd_destroy_list(gcd_list *root);
// Returns one new entry holding two zero polynomials.
gcd_list *gcd_create_list();
// Unlinks and releases every entry equal (quotient and remainder, within the
// tolerance) to an earlier kept entry; returns l.
gcd_list *gcd_remove_multiples(gcd_list *l);
// Writes "{div} quotient" and "{mod} remainder" lines for every entry.
void gcd_write_list(const gcd_list *list);
// Writes the division tree of poly1 by poly2 in pre-order, two lines a node.
void gcd_write_tree_of(const zpoly *poly1, const zpoly *poly2);

#endif
