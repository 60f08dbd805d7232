#include "gcd.h"

#include <initializer_list>

#include "redir.h"

namespace {

// One node of the division tree: the step (quotient term, remainder) that
// leads to it from its parent, null in the root and after a step that was not
// possible. A node has both children or none; the tree owns everything in it.
struct gcd_tree {
  zpoly_pair divmod;
  gcd_tree *left;   // reached by the first-power step
  gcd_tree *right;  // reached by the last-power step
};

gcd_tree *gcd_create_tree() {
  auto *node = static_cast<gcd_tree *>(zpoly_alloc(sizeof(gcd_tree)));
  if (node == nullptr) {
    redir_printf("gcd_create_tree() : ");
    zpoly_error(1);
  }
  *node = gcd_tree{{nullptr, nullptr}, nullptr, nullptr};
  return node;
}

void free_node(gcd_tree *node) {
  zpoly_destroy(node->divmod.p1);
  zpoly_destroy(node->divmod.p2);
  zpoly_free(node, sizeof(gcd_tree));
}

// Releases everything below root, but not root itself.
void __gcd_destroy_tree(gcd_tree *root) {
  if (root == nullptr) return;
  if (root->left != nullptr) {
    __gcd_destroy_tree(root->left);
    free_node(root->left);
  }
  if (root->right != nullptr) {
    __gcd_destroy_tree(root->right);
    free_node(root->right);
  }
}

void gcd_destroy_tree(gcd_tree *root) {
  if (root == nullptr) return;
  __gcd_destroy_tree(root);
  free_node(root);
}

// A step whose remainder does not lower the dividend's degree (its end term
// survived through rounding) counts as not possible, so that every path of the
// tree ends.
zpoly_pair possible_step(zpoly_pair step, int dividend_degree) {
  if (step.p1 != nullptr && zpoly_degree(step.p2) >= dividend_degree) {
    zpoly_destroy(step.p1);
    zpoly_destroy(step.p2);
    return {nullptr, nullptr};
  }
  return step;
}

// Builds the whole tree of first-power (left) and last-power (right) steps of
// poly1 by poly2; the operands are untouched. Never returns null.
gcd_tree *gcd_divmod_tree(const zpoly *poly1, const zpoly *poly2) {
  const int d1 = zpoly_degree(poly1);
  gcd_tree *node = gcd_create_tree();
  if (d1 > 0 && d1 >= zpoly_degree(poly2)) {
    zpoly_pair first = possible_step(zpoly_divmod_fp_step(poly1, poly2), d1);
    node->left = gcd_divmod_tree(first.p2, poly2);
    node->left->divmod = first;
    zpoly_pair last = possible_step(zpoly_divmod_lp_step(poly1, poly2), d1);
    node->right = gcd_divmod_tree(last.p2, poly2);
    node->right->divmod = last;
  }
  return node;
}

// Appends new entries at *tail and advances tail.
struct list_builder {
  gcd_list *first = nullptr;
  gcd_list **tail = &first;

  void append(gcd_list *entry) {
    *tail = entry;
    tail = &entry->next;
  }
};

// Lists the paths below node, whose quotient sum down to its parent is
// `above`. Below `depth` only right children are followed. A path that ends
// in a step that was not possible is left out: its quotient and remainder
// would not satisfy dividend = quotient * divisor + remainder.
void list_paths(const gcd_tree *node, int level, int depth, const zpoly *above,
                list_builder &out) {
  zpoly *quotient = above == nullptr ? zpoly_copy(node->divmod.p1)
                                     : zpoly_add(above, node->divmod.p1);
  if (node->left == nullptr) {
    if (node->divmod.p1 != nullptr) {
      gcd_list *entry = gcd_create_list();
      entry->divmod.p1 = quotient;
      entry->divmod.p2 = zpoly_copy(node->divmod.p2);
      out.append(entry);
      return;
    }
  } else {
    if (level < depth) list_paths(node->left, level + 1, depth, quotient, out);
    list_paths(node->right, level + 1, depth, quotient, out);
  }
  zpoly_destroy(quotient);
}

// The paths of one subtree in the order of the path numbers 2^depth - 1 down
// to 0, where depth is the length of the subtree's leftmost chain. Each path
// is listed once: the repeats that a short path would get from the unused low
// bits of its numbers are dropped here, as removing repetitions would drop
// them anyway.
gcd_list *__gcd_tree_to_list(const gcd_tree *root) {
  if (root == nullptr) return nullptr;
  int depth = 0;
  for (const gcd_tree *n = root->left; n != nullptr; n = n->left) ++depth;
  list_builder out;
  list_paths(root, 0, depth, nullptr, out);
  return out.first;
}

// The root's own entry, then the paths of its left and right subtrees.
gcd_list *gcd_tree_to_list(const gcd_tree *root) {
  if (root == nullptr) return nullptr;
  list_builder out;
  gcd_list *own = gcd_create_list();
  own->divmod = {zpoly_copy(root->divmod.p1), zpoly_copy(root->divmod.p2)};
  out.append(own);
  for (const gcd_tree *half : {root->left, root->right}) {
    gcd_list *paths = __gcd_tree_to_list(half);
    if (paths == nullptr) continue;
    out.append(paths);
    while (*out.tail != nullptr) out.tail = &(*out.tail)->next;
  }
  return out.first;
}

void gcd_write_tree(const gcd_tree *root) {
  if (root == nullptr) return;
  redir_printf("{div} ");
  zpoly_writeln(root->divmod.p1, 0);
  redir_printf("{mod} ");
  zpoly_writeln(root->divmod.p2, 0);
  gcd_write_tree(root->left);
  gcd_write_tree(root->right);
}

}  // namespace

gcd_list *gcd_create_list() {
  auto *entry = static_cast<gcd_list *>(zpoly_alloc(sizeof(gcd_list)));
  if (entry == nullptr) {
    redir_printf("gcd_create_list() : ");
    zpoly_error(1);
  }
  *entry = gcd_list{{nullptr, nullptr}, nullptr};
  return entry;
}

void gcd_destroy_list(gcd_list *root) {
  while (root != nullptr) {
    gcd_list *next = root->next;
    zpoly_destroy(root->divmod.p1);
    zpoly_destroy(root->divmod.p2);
    zpoly_free(root, sizeof(gcd_list));
    root = next;
  }
}

gcd_list *gcd_remove_multiples(gcd_list *l) {
  for (gcd_list *kept = l; kept != nullptr; kept = kept->next) {
    gcd_list *before = kept;
    while (before->next != nullptr) {
      gcd_list *later = before->next;
      if (zpoly_equal(kept->divmod.p1, later->divmod.p1) &&
          zpoly_equal(kept->divmod.p2, later->divmod.p2)) {
        before->next = later->next;
        later->next = nullptr;
        gcd_destroy_list(later);
      } else {
        before = later;
      }
    }
  }
  return l;
}

gcd_list *gcd_euclides(const zpoly *poly1, const zpoly *poly2) {
  gcd_tree *tree = gcd_divmod_tree(poly1, poly2);
  gcd_list *list = gcd_tree_to_list(tree);
  gcd_destroy_tree(tree);
  gcd_list *results = list->next;
  list->next = nullptr;
  gcd_destroy_list(list);
  return gcd_remove_multiples(results);
}

void gcd_write_list(const gcd_list *list) {
  for (; list != nullptr; list = list->next) {
    redir_printf("{div} ");
    zpoly_writeln(list->divmod.p1, 0);
    redir_printf("{mod} ");
    zpoly_writeln(list->divmod.p2, 0);
  }
}

void gcd_write_tree_of(const zpoly *poly1, const zpoly *poly2) {
  gcd_tree *tree = gcd_divmod_tree(poly1, poly2);
  gcd_write_tree(tree);
  gcd_destroy_tree(tree);
}
