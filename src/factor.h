// Lifting factorization: the search for every way of writing a polyphase
// matrix M as a remaining matrix times a sequence of lifting steps, the
// collection of the paths of that search, and the report.
//
// One record, factor_list, forms three structures through its links:
//   search tree          next = next sibling, lift = first child
//   path stack           next = node above, prev = node below
//   factorization list   an entry is a chain through lift from the deepest
//                        node to the root; entries are linked through next
//                        and prev of their first nodes
// A node owns the eight lists of its P and F; the links own nothing, and only
// factor_list_destroy follows next.
#ifndef MORVAXIN_FACTOR_H
#define MORVAXIN_FACTOR_H

#include "polyphas.h"  // polyphase_matrix
#include "zpoly.h"     // zpoly, zpoly_pair

struct factor_list {
  polyphase_matrix P;  // the matrix still to be factored at this node
  polyphase_matrix F;  // the lifting step: the parent's P equals P * F
  factor_list *prev;
  factor_list *next;
  factor_list *lift;
  int tag;  // serial number of the node
};

// The number the next numbered entry of a report gets; 1 at program start.
extern int factorizations;

// Returns a new node with every field zero and the next serial number.
factor_list *factor_list_create();
// Frees fl's P, F and the node; follows no link. Null is a no-op.
void factor_list_destroy_one(factor_list *fl);
// Frees every node of the chain through next; lift is not followed.
void factor_list_destroy(factor_list *fl);
// Returns a new chain of copies of the chain's nodes (P and F only).
factor_list *factor_list_copy(const factor_list *fl);
// Returns the last node of the chain through next; null for null.
factor_list *factor_list_goto_end(factor_list *fl);
// Unlinks and frees every node equal in P and F to an earlier kept one;
// returns fl.
factor_list *factor_list_remove_multiples(factor_list *fl);
// Writes P and F of one node, a line each; null writes nothing.
void factor_list_write_one(const factor_list *fl);
// Writes every node of the chain.
void factor_list_write_list(const factor_list *fl);
// Writes a search tree: children first, then later siblings, then the node.
void factor_list_write_tree(const factor_list *fl);
// Fills the fresh node fl with copies: P = [[p1, p2], [p3, p4]] and
// F = [[1, p5], [p6, 1]]; returns fl.
factor_list *factor_build(factor_list *fl, const zpoly *p1, const zpoly *p2, const zpoly *p3,
                          const zpoly *p4, const zpoly *p5, const zpoly *p6);

// Returns the accepted lifting steps of dividing p1 by p2 (one row) while
// updating p3 (the other row) as a new chain; type 1, 2, 4 or 5 says where
// the polynomials stand (see factor.cpp). Arguments untouched.
factor_list *factor_extract_step(const zpoly *p1, const zpoly *p2, const zpoly *p3,
                                 const zpoly *p4, int type);
// Returns every upper-triangular (type 0) or lower-triangular (otherwise) step
// of m, top row first, without duplicates, as a new chain.
factor_list *factor_extract_lifting_step(polyphase_matrix m, int type);
// Grows the search tree below every node of the chain, alternating the kind of
// step from level to level; returns fl.
factor_list *factor_extract_lifting_steps(factor_list *fl, int type);

// Pushes a copy of the node fl alone onto the path stack.
void factor_list_push(const factor_list *fl);
// Frees the top of the path stack; an empty stack is left alone.
void factor_list_pop();
// Returns the entry of the path on the stack (copies, top first through lift).
factor_list *factor_list_dump_stack();
// Appends the entries of the chain's nodes and all their descendants to the
// factorization list in post-order; returns its first entry.
factor_list *factor_collect(const factor_list *fl);
// Searches both trees of the polyphase matrix of filters (p1 = h, p2 = g) and
// returns the factorization list, which the caller owns; filters untouched.
// The list is kept in module state, so a second call appends to it.
factor_list *factor_this_baby_now(zpoly_pair filters);
// Writes the determinant and every factorization of the list but the last,
// numbered from the value of factorizations.
void gimme_my_lifting_steps(const factor_list *fl);

// Writes "*** determinant = [det P of the entry's first node]" and an empty line.
void factor_write_determinant(const factor_list *entry);
// Writes one entry of a factorization list: "*** number:" and its remaining
// matrix when number > 0, then the step of every node but the last, then an
// empty line when number > 0.
void factor_write_entry(const factor_list *entry, int number);
// The same without the "*** number:" line: what follows it.
void factor_write_entry_lines(const factor_list *entry, int numbered);
// Writes the "*** number:" line of an entry.
void factor_write_entry_number(int number);

// Frees the factorization list and restores the module state of program
// start, so that a process can factor again.
void factor_reset();

// Receives each factorization of factor_search in report order as an entry of
// the factorization list's layout (a chain through lift, deepest node first);
// `last` is 1 for the final one, the second root alone. The entry is valid only
// during the call. Returns 0 to go on, anything else to stop the search.
using factor_visitor = int (*)(const factor_list *entry, int last, void *context);

// Runs the search of factor_this_baby_now on m and hands every factorization
// to visit as soon as it is found, keeping only the current path and the
// untried siblings along it. Paths stop after max_steps lifting steps when
// max_steps >= 0. Returns 1 when the visitor stopped the search, else 0.
int factor_search(polyphase_matrix m, int max_steps, factor_visitor visit, void *context);
// The part of factor_search below one node: the subtree of node (whose lift
// names the entry chain above it, null at a root) in report order, its own
// entry last, passed to the visitor with `final_entry` as its `last`. `type`
// is the kind of node's children (0 upper, 3 lower) and `steps` the lifting
// steps above node. Returns 1 when the visitor stopped it, else 0.
int factor_search_subtree(factor_list *node, int type, int steps, int max_steps, int final_entry, factor_visitor visit,
                          void *context);
// The kind of step below a node whose children are of kind type: 3 after 0, 0 otherwise.
int factor_next_type(int type);

#endif
