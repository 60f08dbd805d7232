// Polyphase components of filters and the 2x2 polynomial matrices built
// from them.
//
// A polyphase_matrix is a plain value of four list pointers; copying the value
// copies the pointers, never the lists, and the one holder of the lists frees
// them once with polyphase_matrix_destroy.
#ifndef MORVAXIN_POLYPHAS_H
#define MORVAXIN_POLYPHAS_H

#include "zpoly.h"  // zpoly, zpoly_pair

// Entries (0,0) = row1.p1, (0,1) = row1.p2, (1,0) = row2.p1, (1,1) = row2.p2.
struct polyphase_matrix {
  zpoly_pair row1;
  zpoly_pair row2;
};

// Returns the split form of a filter: p1 its even-power terms, p2 its
// odd-power terms with each power raised by one; poly untouched.
zpoly_pair polyphase_split(const zpoly *poly);
// Returns p1(z) + z^-1 p2(z) as a new list; evenodd untouched.
zpoly *polyphase_merge(zpoly_pair evenodd);
// Halves every power in place (rounding toward minus infinity); returns poly.
zpoly *polyphase_halve_degree(zpoly *poly);
// Doubles every power in place; returns poly.
zpoly *polyphase_double_degree(zpoly *poly);
// Writes "{ p1} + z^(-1) { p2}" and a line end.
void polyphase_write(zpoly_pair evenodd);
// Returns the polyphase matrix [[h_e, h_o], [g_e, g_o]] of the pair (h, g) =
// (evenodd.p1, evenodd.p2) as new lists; the pair untouched.
polyphase_matrix polyphase_matrix_build(zpoly_pair evenodd);
// Returns the filter pair (h, g) of a polyphase matrix; m untouched.
zpoly_pair polyphase_matrix_decompose(polyphase_matrix m);

// Frees the four entries.
void polyphase_matrix_destroy(polyphase_matrix m);
// Returns 1 when the four entries are pairwise zpoly_equal, else 0.
int polyphase_matrix_equal(polyphase_matrix m1, polyphase_matrix m2);
// Returns a matrix of four new copies; m untouched.
polyphase_matrix polyphase_matrix_copy(polyphase_matrix m);
// Returns m with (0,1) and (1,0) exchanged: the result shares m's lists.
polyphase_matrix polyphase_matrix_transpose(polyphase_matrix m);
// Returns the determinant (0,0)(1,1) - (1,0)(0,1) as a new list.
zpoly *polyphase_matrix_determinant(polyphase_matrix m);
// Returns the inverse of the transpose of m as new lists, or the zero matrix
// when the determinant is not a single term; m untouched.
polyphase_matrix polyphase_matrix_inverse(polyphase_matrix m);
// Returns the product m1 m2 as new lists; both untouched.
polyphase_matrix polyphase_matrix_mul(polyphase_matrix m1, polyphase_matrix m2);
// Returns every entry times poly; frees m's lists, poly untouched.
polyphase_matrix polyphase_matrix_scale(polyphase_matrix m, const zpoly *poly);
// Reverses every entry in place with zpoly_reverse; the result takes m's lists.
polyphase_matrix polyphase_matrix_reverse(polyphase_matrix m, int reverse_time);
// Writes "(0,0)=[..], (0,1)=[..], (1,0)=[..], (1,1)=[..]" and a line end.
void polyphase_matrix_write(polyphase_matrix m);

#endif
