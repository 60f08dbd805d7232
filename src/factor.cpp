/*
 * Searches for ways to split triangular lifting steps off a 2x2 polynomial matrix by division with
 * remainder, and collects or reports the paths found. factor_extract_lifting_step turns one matrix
 * into a chain of children, each holding a remaining matrix and the step taken.
 * factor_this_baby_now grows two whole trees from it, and factor_collect walks them with a path
 * stack, appending copied paths to a module-wide list. factor_search instead goes depth first,
 * hands each path to a visitor and leaves that stack and list alone. Both routes give a node's
 * entry after those of its descendants.
 */
#include "factor.h"

#include "gcd.h"
#include "redir.h"

int factorizations = 1;

namespace {

// Serial number of the next node. Each thread counts its own nodes, so that
// searches can run side by side without sharing a counter; a single-threaded
// run numbers its nodes 0, 1, 2, ...
thread_local int factor_list_count = 0;

// Unlike the counter above, these three are shared by all threads, so collecting must stay on one
// thread at a time.
factor_list *stack_pointer = nullptr;  // top of the path stack
factor_list *factor_root = nullptr;    // first entry of the factorization list
factor_list *last = nullptr;           // last entry of the factorization list

// Null off-diagonal entries stand for zero, which makes a root's F a step that changes nothing.
polyphase_matrix identity_matrix() {
  return {{zpoly_create(0, 1.0), nullptr}, {nullptr, zpoly_create(0, 1.0)}};
}

// A new node holding copies of fl's P and F, links null.
factor_list *copy_node(const factor_list *fl) {
  factor_list *copy = factor_list_create();
  copy->P = polyphase_matrix_copy(fl->P);
  copy->F = polyphase_matrix_copy(fl->F);
  return copy;
}

// Frees a whole search tree: every sibling of the chain and all below them.
void destroy_search_tree(factor_list *fl) {
  while (fl != nullptr) {
    // Recursion goes down only; the loop handles siblings, so call depth follows the number of
    // lifting steps and not the number of siblings.
    destroy_search_tree(fl->lift);
    factor_list *next = fl->next;
    factor_list_destroy_one(fl);
    fl = next;
  }
}

// Frees one entry of a factorization list: its chain through lift.
void destroy_entry(factor_list *entry) {
  while (entry != nullptr) {
    factor_list *up = entry->lift;
    factor_list_destroy_one(entry);
    entry = up;
  }
}

}  // namespace

factor_list *factor_list_create() {
  auto *fl = static_cast<factor_list *>(zpoly_alloc(sizeof(factor_list)));
  if (fl == nullptr) {
    redir_printf("factor_list_create() : ");
    zpoly_error(1);
  }
  *fl = factor_list{};
  fl->tag = factor_list_count++;
  return fl;
}

void factor_list_destroy_one(factor_list *fl) {
  if (fl == nullptr) return;
  polyphase_matrix_destroy(fl->P);
  polyphase_matrix_destroy(fl->F);
  // The size has to match the one factor_list_create passed to zpoly_alloc.
  zpoly_free(fl, sizeof(factor_list));
}

void factor_list_destroy(factor_list *fl) {
  while (fl != nullptr) {
    factor_list *next = fl->next;
    factor_list_destroy_one(fl);
    fl = next;
  }
}

factor_list *factor_list_copy(const factor_list *fl) {
  factor_list *first = nullptr;
  // tail points at the link to fill next, so the first node needs no special case and an empty
  // chain gives null.
  factor_list **tail = &first;
  for (; fl != nullptr; fl = fl->next) {
    *tail = copy_node(fl);
    tail = &(*tail)->next;
  }
  return first;
}

factor_list *factor_list_goto_end(factor_list *fl) {
  if (fl == nullptr) return nullptr;
  while (fl->next != nullptr) fl = fl->next;
  return fl;
}

factor_list *factor_list_remove_multiples(factor_list *fl) {
  for (factor_list *kept = fl; kept != nullptr; kept = kept->next) {
    factor_list *before = kept;
    while (before->next != nullptr) {
      factor_list *later = before->next;
      // Tags are ignored. After a removal, before stays put so that the new neighbour is compared
      // too. Only next is relinked, which suits fresh child chains, whose prev is null.
      if (polyphase_matrix_equal(kept->P, later->P) && polyphase_matrix_equal(kept->F, later->F)) {
        before->next = later->next;
        factor_list_destroy_one(later);
      } else {
        before = later;
      }
    }
  }
  return fl;
}

void factor_list_write_one(const factor_list *fl) {
  if (fl == nullptr) return;
  polyphase_matrix_write(fl->P);
  polyphase_matrix_write(fl->F);
}

void factor_list_write_list(const factor_list *fl) {
  for (; fl != nullptr; fl = fl->next) factor_list_write_one(fl);
}

void factor_list_write_tree(const factor_list *fl) {
  if (fl == nullptr) return;
  // With siblings A and B and a child A1 of A, the order is A1, B, A, unlike the A1, A, B of
  // factor_collect.
  factor_list_write_tree(fl->lift);
  factor_list_write_tree(fl->next);
  factor_list_write_one(fl);
}

factor_list *factor_build(factor_list *fl, const zpoly *p1, const zpoly *p2, const zpoly *p3,
                          const zpoly *p4, const zpoly *p5, const zpoly *p6) {
  fl->P = {{zpoly_copy(p1), zpoly_copy(p2)}, {zpoly_copy(p3), zpoly_copy(p4)}};
  fl->F = {{zpoly_create(0, 1.0), zpoly_copy(p5)}, {zpoly_copy(p6), zpoly_create(0, 1.0)}};
  return fl;
}

// p1 is divided by p2, its neighbour in the same row; p3 and p4 stand in the
// same columns of the other row. With m = [[a, b], [c, d]]:
//   type 1: p1..p4 = b, a, d, c   P = [[a, mod], [c, temp]]  F = [[1, div], [0, 1]]
//   type 2: p1..p4 = d, c, b, a   P = [[a, temp], [c, mod]]  F = [[1, div], [0, 1]]
//   type 4: p1..p4 = a, b, c, d   P = [[mod, b], [temp, d]]  F = [[1, 0], [div, 1]]
//   type 5: p1..p4 = c, d, a, b   P = [[temp, b], [mod, d]]  F = [[1, 0], [div, 1]]
// where p1 = div * p2 + mod and temp = p3 - p4 * div, so that P * F = m.
factor_list *factor_extract_step(const zpoly *p1, const zpoly *p2, const zpoly *p3,
                                 const zpoly *p4, int type) {
  gcd_list *gcds = gcd_euclides(p1, p2);
  factor_list *first = nullptr;
  factor_list **tail = &first;
  // mod takes the place of p1 and temp that of p3, so these two degrees are the upper bounds for a
  // step: one that would raise either is dropped.
  const int p1_degree = zpoly_degree(p1);
  const int p3_degree = zpoly_degree(p3);
  for (const gcd_list *g = gcds; g != nullptr; g = g->next) {
    const zpoly *div = g->divmod.p1;
    const zpoly *mod = g->divmod.p2;
    // A zero quotient would leave the matrix as it was, and the search could then descend through
    // identity steps without end.
    if (zpoly_equals_zero(div)) continue;
    if (zpoly_degree(mod) > p1_degree) continue;
    zpoly *product = zpoly_mul(p4, div);
    zpoly *temp = zpoly_sub(p3, product);
    if (zpoly_degree(temp) <= p3_degree) {
      factor_list *node = factor_list_create();
      *tail = node;
      tail = &node->next;
      switch (type) {
        case 1: factor_build(node, p2, mod, p4, temp, div, nullptr); break;
        case 2: factor_build(node, p4, temp, p2, mod, div, nullptr); break;
        case 4: factor_build(node, mod, p2, temp, p4, nullptr, div); break;
        default: factor_build(node, temp, p4, mod, p2, nullptr, div); break;
      }
    }
    zpoly_destroy(product);
    zpoly_destroy(temp);
  }
  // factor_build stored copies of div and mod, so the nodes outlive this list.
  gcd_destroy_list(gcds);
  return first;
}

factor_list *factor_extract_lifting_step(polyphase_matrix m, int type) {
  const zpoly *a = m.row1.p1;
  const zpoly *b = m.row1.p2;
  const zpoly *c = m.row2.p1;
  const zpoly *d = m.row2.p2;
  // Both rows can yield the same quotient. P is then the same as well, because div and m determine
  // it, and that is why the joined chain goes through factor_list_remove_multiples.
  factor_list *top = type == 0 ? factor_extract_step(b, a, d, c, 1) : factor_extract_step(a, b, c, d, 4);
  factor_list *bottom = type == 0 ? factor_extract_step(d, c, b, a, 2) : factor_extract_step(c, d, a, b, 5);
  if (top == nullptr) return factor_list_remove_multiples(bottom);
  factor_list_goto_end(top)->next = bottom;
  return factor_list_remove_multiples(top);
}

factor_list *factor_extract_lifting_steps(factor_list *fl, int type) {
  for (factor_list *node = fl; node != nullptr; node = node->next) {
    node->lift = factor_extract_lifting_step(node->P, type);
    // The kind alternates because two neighbouring steps of one kind merge into a single one:
    // upper steps x and y multiply to x + y. There is no depth limit here; a branch ends when no
    // step is accepted.
    factor_extract_lifting_steps(node->lift, factor_next_type(type));
  }
  return fl;
}

void factor_list_push(const factor_list *fl) {
  factor_list *copy = copy_node(fl);
  if (stack_pointer != nullptr) {
    stack_pointer->next = copy;
    copy->prev = stack_pointer;
  }
  stack_pointer = copy;
}

void factor_list_pop() {
  if (stack_pointer == nullptr) return;
  factor_list *below = stack_pointer->prev;
  // The top's next is null, so this frees one node.
  factor_list_destroy(stack_pointer);
  stack_pointer = below;
  // Without this the new top would still point at the freed node, and the next pop would follow
  // that link.
  if (stack_pointer != nullptr) stack_pointer->next = nullptr;
}

factor_list *factor_list_dump_stack() {
  factor_list *entry = nullptr;
  factor_list **tail = &entry;
  // For a stack of root, A, B this builds B -> A -> root, the order in which the steps multiply: M
  // = P(B) * F(B) * F(A).
  for (const factor_list *node = stack_pointer; node != nullptr; node = node->prev) {
    *tail = copy_node(node);
    tail = &(*tail)->lift;
  }
  return entry;
}

factor_list *factor_collect(const factor_list *fl) {
  for (; fl != nullptr; fl = fl->next) {
    factor_list_push(fl);
    // The node must be on the stack before its children are collected, since each of their entries
    // copies the whole path. Its own entry is dumped only afterwards.
    factor_collect(fl->lift);
    factor_list *entry = factor_list_dump_stack();
    if (factor_root == nullptr) {
      factor_root = entry;
    } else {
      last->next = entry;
      entry->prev = last;
    }
    last = entry;
    factor_list_pop();
  }
  return factor_root;
}

factor_list *factor_this_baby_now(zpoly_pair filters) {
  factor_list *fl1 = factor_list_create();
  fl1->P = polyphase_matrix_build(filters);
  fl1->F = identity_matrix();
  // One root is needed per tree, as growing a tree stores its children in the root's lift.
  factor_list *fl2 = factor_list_copy(fl1);
  factor_extract_lifting_steps(fl1, 0);
  factor_extract_lifting_steps(fl2, 3);
  factor_collect(fl1);
  factor_list *list = factor_collect(fl2);
  // The list holds copies, so both trees can go.
  destroy_search_tree(fl1);
  destroy_search_tree(fl2);
  return list;
}

void factor_write_determinant(const factor_list *entry) {
  // Each step has determinant 1, so the first entry's P has the same determinant as the matrix
  // being factored.
  zpoly *d = polyphase_matrix_determinant(entry->P);
  redir_write_text("*** determinant = [");
  zpoly_write(d);
  redir_write_text("]\n\n");
  zpoly_destroy(d);
}

void factor_write_entry(const factor_list *entry, int number) {
  if (number > 0) factor_write_entry_number(number);
  factor_write_entry_lines(entry, number > 0);
}

void factor_write_entry_number(int number) {
  redir_write_text("*** ");
  redir_write_int(number);
  redir_write_text(":\n");
}

void factor_write_entry_lines(const factor_list *entry, int numbered) {
  if (numbered != 0) polyphase_matrix_write(entry->P);
  for (const factor_list *node = entry; node != nullptr; node = node->lift)
    if (node->lift != nullptr) polyphase_matrix_write(node->F);
  if (numbered != 0) redir_write_text("\n");
}

void gimme_my_lifting_steps(const factor_list *fl) {
  if (fl != nullptr) factor_write_determinant(fl);
  for (const factor_list *entry = fl; entry != nullptr; entry = entry->next) {
    // The last entry is the second root alone, which repeats the first root's entry; passed as
    // number 0, it prints nothing. A list of three entries starting at 1 prints 1 and 2 and leaves
    // factorizations at 2.
    if (entry->next != nullptr) {
      factor_write_entry(entry, factorizations);
      ++factorizations;
    } else {
      factor_write_entry(entry, 0);
    }
  }
  --factorizations;
}

void factor_reset() {
  while (factor_root != nullptr) {
    factor_list *next = factor_root->next;
    // An entry's nodes hang together through lift, so factor_list_destroy, which follows next,
    // would not free them properly.
    destroy_entry(factor_root);
    factor_root = next;
  }
  last = nullptr;
  while (stack_pointer != nullptr) factor_list_pop();
  factorizations = 1;
  factor_list_count = 0;
}

int factor_next_type(int type) { return type == 0 ? 3 : 0; }

int factor_search_subtree(factor_list *node, int type, int steps, int max_steps, int final_entry,
                          factor_visitor visit, void *context) {
  int stopped = 0;
  // With max_steps 0 no children are made and the visitor sees just the root; with 1 it sees each
  // child, then the root.
  if (max_steps < 0 || steps < max_steps) {
    factor_list *children = factor_extract_lifting_step(node->P, type);
    for (factor_list *child = children; child != nullptr && stopped == 0; child = child->next) {
      // lift points up to the parent here, not down to a child as in the grown tree, so a node is
      // already a finished entry for the visitor.
      child->lift = node;
      stopped = factor_search_subtree(child, factor_next_type(type), steps + 1, max_steps, 0, visit, context);
    }
    // Follows next only, so the parents reached through lift survive. It also runs after a stop.
    factor_list_destroy(children);
  }
  if (stopped != 0) return 1;
  return visit(node, final_entry, context) != 0 ? 1 : 0;
}

int factor_search(polyphase_matrix m, int max_steps, factor_visitor visit, void *context) {
  factor_list *root = factor_list_create();
  root->P = polyphase_matrix_copy(m);
  root->F = identity_matrix();
  int stopped = factor_search_subtree(root, 0, 0, max_steps, 0, visit, context);
  // The root can be reused because the first pass changes neither its P nor its null lift. This
  // pass starts with lower steps and marks the root's own visit as the final one.
  if (stopped == 0) stopped = factor_search_subtree(root, 3, 0, max_steps, 1, visit, context);
  factor_list_destroy_one(root);
  return stopped;
}
