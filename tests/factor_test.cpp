/*
 * Checks the list, stack, search and report functions of the factoring module, first on small
 * hand-made nodes and then on the built-in pairs. A node holds a matrix P and a step F whose
 * product P x F is its parent's P. In a search tree next leads to siblings and lift to children,
 * while in a collected entry lift leads from a node back towards the root. Tags, the stack and the
 * count of factorizations are state shared across calls, so the fixtures reset the module around
 * each test. The last tests compare the list built in memory with the entries the streaming search
 * hands to a visitor.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "factor.h"
#include "morvaxin.h"
#include "test_util.h"

namespace {

// Every test starts from the module state of program start.
struct Factor : ::testing::Test {
  void SetUp() override { factor_reset(); }
  void TearDown() override { factor_reset(); }
};

// Owns a pair built by DD22 or CDF42.
struct Pair {
  zpoly_pair p;
  // Takes over both polynomials of the value, which the destructor frees, so a built pair should
  // be held by one object only.
  explicit Pair(zpoly_pair value) : p(value) {}
  ~Pair() {
    zpoly_destroy(p.p1);
    zpoly_destroy(p.p2);
  }
};

// The four terms fill P. With no quotient given F is the identity, and the caller frees the node.
factor_list *node_with(const Terms &a, const Terms &b, const Terms &c, const Terms &d) {
  factor_list *fl = factor_list_create();
  Poly pa = poly(a), pb = poly(b), pc = poly(c), pd = poly(d);
  return factor_build(fl, pa.get(), pb.get(), pc.get(), pd.get(), nullptr, nullptr);
}

// The text shows P and F but not the tag, so a copy compares equal to its source although their
// tags differ.
std::string text_of_node(const factor_list *fl) {
  return capture([fl] { factor_list_write_one(fl); });
}

TEST_F(Factor, CreateNumbersNodesInOrderCopiesIncluded) {
  factor_list *a = factor_list_create();
  factor_list *b = factor_list_create();
  // A copy takes the next tag from the same counter and does not repeat the tag of its source.
  factor_list *c = factor_list_copy(a);
  EXPECT_EQ(a->tag, 0);
  EXPECT_EQ(b->tag, 1);
  EXPECT_EQ(c->tag, 2);
  EXPECT_EQ(a->lift, nullptr);
  EXPECT_EQ(a->P.row1.p1, nullptr);
  for (factor_list *n : {a, b, c}) factor_list_destroy_one(n);
}

TEST_F(Factor, NullChainsAreHarmless) {
  EXPECT_EQ(factor_list_goto_end(nullptr), nullptr);
  EXPECT_EQ(factor_list_copy(nullptr), nullptr);
  factor_list_destroy(nullptr);
  factor_list_destroy_one(nullptr);
  EXPECT_EQ(capture([] { factor_list_write_one(nullptr); }), "");
}

TEST_F(Factor, CopyOfChainIsDeepAndOrdered) {
  factor_list *chain = node_with({{0, 1}}, {}, {}, {{0, 1}});
  chain->next = node_with({{0, 2}}, {}, {}, {{0, 1}});
  chain->next->next = node_with({{0, 3}}, {}, {}, {{0, 1}});
  factor_list *copy = factor_list_copy(chain);
  const std::string before = capture([chain] { factor_list_write_list(chain); });
  EXPECT_EQ(capture([copy] { factor_list_write_list(copy); }), before);
  EXPECT_EQ(factor_list_goto_end(copy), copy->next->next);
  factor_list_destroy(copy);
  // Printing the original after its copy is destroyed shows that the two share no polynomials.
  EXPECT_EQ(capture([chain] { factor_list_write_list(chain); }), before);
  factor_list_destroy(chain);
}

TEST_F(Factor, RemoveMultiplesKeepsFirstOccurrences) {
  // Builds one node per value, with the value at (0,0) of P and the step as the upper quotient of
  // F. tail points at the link to fill next, so the first node needs no special case.
  auto chain_of = [](const std::vector<double> &values, const std::vector<double> &steps) {
    factor_list *first = nullptr;
    factor_list **tail = &first;
    for (std::size_t k = 0; k < values.size(); ++k) {
      Poly a = poly({{0, values[k]}}), one = poly({{0, 1}}), q = poly({{0, steps[k]}});
      *tail = factor_build(factor_list_create(), a.get(), nullptr, nullptr, one.get(), q.get(), nullptr);
      tail = &(*tail)->next;
    }
    return first;
  };
  auto values_of = [](const factor_list *fl) {
    std::vector<double> out;
    for (; fl != nullptr; fl = fl->next) out.push_back(fl->P.row1.p1->coeff);
    return out;
  };
  struct Case {
    // Two nodes are duplicates only when both P and F agree within a tolerance. In the last case
    // 1.00000005 differs from 1 by 5e-8 and is dropped, and the exact comparison with 1 shows that
    // the earlier node stays.
    std::vector<double> values, steps, kept;
  } cases[] = {
      {{1, 2, 1}, {5, 5, 5}, {1, 2}},               // A, B, A2
      {{1, 1, 1}, {5, 5, 5}, {1}},                  // A, A2, A3
      {{1, 1}, {5, 6}, {1, 1}},                     // equal P, different F
      {{1, 1.00000005}, {5, 5}, {1}},               // within the tolerance
  };
  for (const Case &c : cases) {
    factor_list *chain = factor_list_remove_multiples(chain_of(c.values, c.steps));
    EXPECT_EQ(values_of(chain), c.kept);
    factor_list_destroy(chain);
  }
}

TEST_F(Factor, BuildCopiesIntoPAndF) {
  // The coefficients of 5e-8 must vanish: p2 is left with its constant 2 and p3 becomes zero.
  Poly p1 = poly({{0, 1}}), p2 = poly({{0, 2}, {1, 5e-8}}), p3 = poly({{0, 5e-8}}), p4 = poly({{0, 4}});
  Poly q = poly({{0, -0.25}});
  factor_list *fl = factor_build(factor_list_create(), p1.get(), p2.get(), p3.get(), p4.get(), q.get(), nullptr);
  EXPECT_EQ(text_of(fl->F), "(0,0)=[1.000000], (0,1)=[-0.250000], (1,0)=[0], (1,1)=[1.000000]\n");
  EXPECT_EQ(text_of(fl->P), "(0,0)=[1.000000], (0,1)=[2.000000], (1,0)=[0], (1,1)=[4.000000]\n");
  // The node holds its own copy of the quotient, so q can be freed independently.
  EXPECT_NE(fl->F.row1.p2, q.get());
  factor_list *identity = factor_build(factor_list_create(), p1.get(), p2.get(), p3.get(), p4.get(), nullptr, nullptr);
  EXPECT_EQ(text_of(identity->F), "(0,0)=[1.000000], (0,1)=[0], (1,0)=[0], (1,1)=[1.000000]\n");
  factor_list_destroy_one(fl);
  factor_list_destroy_one(identity);
}

TEST_F(Factor, WriteTreeIsChildrenThenSiblingsThenNode) {
  factor_list *r = node_with({{0, 1}}, {}, {}, {});
  factor_list *a = node_with({{0, 2}}, {}, {}, {});
  factor_list *b = node_with({{0, 3}}, {}, {}, {});
  factor_list *c = node_with({{0, 4}}, {}, {}, {});
  r->lift = a;
  a->next = b;
  a->lift = c;
  // At a the writer goes first to its child c, then to its sibling b, then writes a itself; r
  // comes last.
  EXPECT_EQ(capture([r] { factor_list_write_tree(r); }),
            text_of_node(c) + text_of_node(b) + text_of_node(a) + text_of_node(r));
  // factor_list_destroy_one does not follow the links, so linked nodes are freed one at a time.
  for (factor_list *n : {r, a, b, c}) factor_list_destroy_one(n);
}

// The polyphase matrix of the built-in pair and the steps extracted from it.
struct BuiltInSearch : Factor {
  // fir must stay declared before M, because members are initialized in order and M is built from
  // fir.p.
  Pair fir{DD22()};
  Matrix M{polyphase_matrix_build(fir.p)};
};

// A lower step has its quotient at (1,0) of F and an upper step at (0,1).
std::vector<std::string> step_texts(const factor_list *chain, bool lower) {
  std::vector<std::string> out;
  for (; chain != nullptr; chain = chain->next) out.push_back(text_of(lower ? chain->F.row2.p1 : chain->F.row1.p2));
  return out;
}

TEST_F(BuiltInSearch, NoUpperStepAtTheRoot) { EXPECT_EQ(factor_extract_lifting_step(M.m, 0), nullptr); }

// Type 3 asks for lower steps and type 0 for upper ones.
TEST_F(BuiltInSearch, FiveLowerStepsInOrder) {
  factor_list *steps = factor_extract_lifting_step(M.m, 3);
  EXPECT_EQ(step_texts(steps, true),
            (std::vector<std::string>{"-0.500000 z^(-1) + 3.500000", "-0.500000 z^(-1) - 0.500000",
                                      "3.500000 z^(-1) - 0.500000", "-0.500000 z^(-1)", "-0.500000"}));
  ASSERT_NE(steps, nullptr);
  // Multiplying back at (1,0) with the quotient -0.5 z^(-1) + 3.5: 2 - 0.5 (-0.5 z^(-1) + 3.5) =
  // 0.25 z^(-1) + 0.25, the entry of M.
  EXPECT_EQ(text_of(steps->P), "(0,0)=[-z], (0,1)=[0.250000 + 0.250000 z], (1,0)=[2.000000], (1,1)=[-0.500000]\n");
  // The second quotient divides the bottom row without remainder, and a zero entry is kept as a
  // null pointer.
  EXPECT_EQ(steps->next->P.row2.p1, nullptr);
  factor_list_destroy(steps);
}

TEST_F(BuiltInSearch, RejectedAndAcceptedQuotient) {
  // This is P after the first lower step above. The quotient -0.25 leaves 0.25 at (0,1) and 0 at
  // (1,1). The top row's other candidate, -0.25 z^(-1), would make (1,1) the longer -0.5 + 0.5
  // z^(-1) and is not in the chain.
  Matrix p({{1, -1}}, {{0, 0.25}, {1, 0.25}}, {{0, 2}}, {{0, -0.5}});
  factor_list *steps = factor_extract_lifting_step(p.m, 0);
  ASSERT_NE(steps, nullptr);
  EXPECT_EQ(steps->next, nullptr);
  EXPECT_EQ(text_of(steps->P), "(0,0)=[-z], (0,1)=[0.250000], (1,0)=[2.000000], (1,1)=[0]\n");
  EXPECT_EQ(text_of(steps->F), "(0,0)=[1.000000], (0,1)=[-0.250000], (1,0)=[0], (1,1)=[1.000000]\n");
  factor_list_destroy(steps);
}

TEST_F(Factor, EqualStepsFromBothRowsKeepTheTopRow) {
  Pair fir(CDF42());
  Matrix m(polyphase_matrix_build(fir.p));
  const std::vector<std::string> quotients = {"-0.250000 - 1.250000 z", "-0.250000 - 0.250000 z",
                                              "-1.250000 - 0.250000 z"};
  const zpoly *a = m.m.row1.p1, *b = m.m.row1.p2, *c = m.m.row2.p1, *d = m.m.row2.p2;
  // The row to divide comes first, dividend before divisor, followed by the other row in the same
  // order.
  factor_list *top = factor_extract_step(b, a, d, c, 1);
  factor_list *bottom = factor_extract_step(d, c, b, a, 2);
  EXPECT_EQ(step_texts(top, false), quotients);
  EXPECT_EQ(step_texts(bottom, false), quotients);
  // Both rows give the same three steps, so the merged chain must hold them once, as the top row
  // wrote them.
  factor_list *both = factor_extract_lifting_step(m.m, 0);
  EXPECT_EQ(step_texts(both, false), quotients);
  EXPECT_EQ(capture([both] { factor_list_write_list(both); }), capture([top] { factor_list_write_list(top); }));
  for (factor_list *chain : {top, bottom, both}) factor_list_destroy(chain);
}

TEST_F(Factor, CollectIsPostOrderWithStackEmptyAfterwards) {
  factor_list *r = node_with({{0, 1}}, {}, {}, {});
  factor_list *a = node_with({{0, 2}}, {}, {}, {});
  factor_list *b = node_with({{0, 3}}, {}, {}, {});
  r->lift = a;
  a->lift = b;
  factor_list *list = factor_collect(r);
  std::vector<std::vector<double>> entries;
  for (const factor_list *e = list; e != nullptr; e = e->next) {
    std::vector<double> nodes;
    for (const factor_list *n = e; n != nullptr; n = n->lift) nodes.push_back(n->P.row1.p1->coeff);
    entries.push_back(nodes);
  }
  // Each node yields one entry, children before parents, and an entry lists the nodes from that
  // one back to the root. For the chain 1, 2, 3 this gives 3 2 1, then 2 1, then 1.
  EXPECT_EQ(entries, (std::vector<std::vector<double>>{{3, 2, 1}, {2, 1}, {1}}));
  EXPECT_EQ(list->next->prev, list);
  EXPECT_EQ(factor_list_dump_stack(), nullptr);
  for (factor_list *n : {r, a, b}) factor_list_destroy_one(n);
}

TEST_F(Factor, StackPushPopDump) {
  // Popping an empty stack must do nothing.
  factor_list_pop();
  factor_list *a = node_with({{0, 1}}, {}, {}, {});
  factor_list *b = node_with({{0, 2}}, {}, {}, {});
  factor_list_push(a);
  factor_list_push(b);
  // The dump copies the stack with its top first and leaves the stack as it is, so two pops are
  // still needed to empty it.
  factor_list *entry = factor_list_dump_stack();
  EXPECT_EQ(text_of_node(entry), text_of_node(b));
  EXPECT_EQ(text_of_node(entry->lift), text_of_node(a));
  EXPECT_EQ(entry->lift->lift, nullptr);
  factor_list_pop();
  factor_list_pop();
  EXPECT_EQ(factor_list_dump_stack(), nullptr);
  // The braced list is filled before the loop starts, so entry->lift is read while entry still
  // exists.
  for (factor_list *n : {entry->lift, entry, a, b}) factor_list_destroy_one(n);
}

TEST_F(Factor, ReportNumbersEveryEntryButTheLast) {
  EXPECT_EQ(capture([] { gimme_my_lifting_steps(nullptr); }), "");
  EXPECT_EQ(factorizations, 0);

  const std::string p_line = "(0,0)=[1.000000], (0,1)=[0], (1,0)=[0], (1,1)=[2.000000]\n";
  const std::string f_line = "(0,0)=[1.000000], (0,1)=[0], (1,0)=[3.000000], (1,1)=[1.000000]\n";
  // A one-step entry: P is diag(1, 2), hence the determinant 2, and the step is lower with
  // quotient 3.
  auto entry = [] {
    Poly one = poly({{0, 1}}), two = poly({{0, 2}}), three = poly({{0, 3}});
    factor_list *deep = factor_build(factor_list_create(), one.get(), nullptr, nullptr, two.get(), nullptr, three.get());
    deep->lift = factor_build(factor_list_create(), one.get(), nullptr, nullptr, two.get(), nullptr, nullptr);
    return deep;
  };
  factor_list *one = entry();
  factorizations = 1;
  // The last entry gets no number and no P line, so a list of one leaves the count at 0.
  EXPECT_EQ(capture([one] { gimme_my_lifting_steps(one); }), "*** determinant = [2.000000]\n\n" + f_line);
  EXPECT_EQ(factorizations, 0);

  factor_list *two = entry();
  // The entries are linked in both directions, as factor_collect links its list.
  two->next = one;
  one->prev = two;
  factorizations = 1;
  EXPECT_EQ(capture([two] { gimme_my_lifting_steps(two); }),
            "*** determinant = [2.000000]\n\n*** 1:\n" + p_line + f_line + "\n" + f_line);
  EXPECT_EQ(factorizations, 1);
  for (factor_list *e : {one, two}) {
    factor_list_destroy_one(e->lift);
    factor_list_destroy_one(e);
  }
}

// The product of an entry's matrices in report order: P of the deepest node,
// then the F of every node but the root's.
polyphase_matrix entry_product(const factor_list *entry) {
  polyphase_matrix product = polyphase_matrix_copy(entry->P);
  // Since P x F is the P of the node one step nearer the root, the product moves up one node each
  // time round and ends as the root's P. The root itself is left out, as its F is the identity.
  for (const factor_list *n = entry; n->lift != nullptr; n = n->lift) {
    polyphase_matrix next = polyphase_matrix_mul(product, n->F);
    polyphase_matrix_destroy(product);
    product = next;
  }
  return product;
}

// Check P x F = the parent's P at every node of a search tree.
void check_tree(const factor_list *parent, const factor_list *children, int &nodes) {
  // parent->P is the matrix before the step was split off, so the product is compared with it at
  // each level. The count in nodes lets the caller see that something was checked.
  for (const factor_list *c = children; c != nullptr; c = c->next) {
    Matrix product(polyphase_matrix_mul(c->P, c->F));
    EXPECT_TRUE(polyphase_matrix_equal(product.m, parent->P))
        << text_of(product.m) << " vs parent " << text_of(parent->P);
    ++nodes;
    check_tree(c, c->lift, nodes);
  }
}

struct EntryCollector {
  std::string text;
  int count = 0;
  int lasts = 0;
};

int collect_entry(const factor_list *entry, int last, void *context) {
  auto *c = static_cast<EntryCollector *>(context);
  c->text += capture([entry] { factor_list_write_one(entry); });
  ++c->count;
  // Adding up the flags lets the test require that exactly one entry was marked as last.
  c->lasts += last;
  // Zero tells the search to go on.
  return 0;
}

struct BuiltInPair {
  const char *name;
  zpoly_pair (*make)();
};

class BothPairs : public ::testing::TestWithParam<BuiltInPair> {
 protected:
  void SetUp() override { factor_reset(); }
  void TearDown() override { factor_reset(); }
};

TEST_P(BothPairs, EveryStepAndEveryEntryMultipliesBackToM) {
  Pair fir(GetParam().make());
  Matrix M(polyphase_matrix_build(fir.p));
  int nodes = 0;
  // The two trees start from the same matrix, one with upper steps first and the other with lower
  // ones.
  for (int type : {0, 3}) {
    factor_list *root = factor_build(factor_list_create(), M.m.row1.p1, M.m.row1.p2, M.m.row2.p1, M.m.row2.p2,
                                     nullptr, nullptr);
    factor_extract_lifting_steps(root, type);
    check_tree(root, root->lift, nodes);
    // Free the tree level by level.
    std::vector<factor_list *> pending{root};
    while (!pending.empty()) {
      factor_list *chain = pending.back();
      pending.pop_back();
      // The children are noted before the chain is destroyed, because factor_list_destroy frees
      // the nodes along next and not those below lift.
      for (factor_list *n = chain; n != nullptr; n = n->next)
        if (n->lift != nullptr) pending.push_back(n->lift);
      factor_list_destroy(chain);
    }
  }
  EXPECT_GT(nodes, 0);
  factor_list *list = factor_this_baby_now(fir.p);
  EntryCollector literal;
  for (const factor_list *e = list; e != nullptr; e = e->next) {
    Matrix product(entry_product(e));
    EXPECT_TRUE(polyphase_matrix_equal(product.m, M.m)) << text_of(product.m);
    collect_entry(e, e->next == nullptr, &literal);
  }
  // The streaming search hands over the same entries in the same order.
  EntryCollector streamed;
  // A maximum of -1 sets no cap on the steps, and the result 0 means the visitor did not stop the
  // search.
  EXPECT_EQ(factor_search(M.m, -1, collect_entry, &streamed), 0);
  EXPECT_EQ(streamed.count, literal.count);
  EXPECT_EQ(streamed.lasts, 1);
  EXPECT_EQ(streamed.text, literal.text);
}

INSTANTIATE_TEST_SUITE_P(BuiltInPairs, BothPairs,
                         ::testing::Values(BuiltInPair{"DD22", DD22}, BuiltInPair{"CDF42", CDF42}),
                         [](const auto &param_info) { return std::string(param_info.param.name); });

TEST_F(BuiltInSearch, FirstTreeIsItsRootAndSecondHasNineteenNodes) {
  factor_list *list = factor_this_baby_now(fir.p);
  int entries = 0;
  for (const factor_list *e = list; e != nullptr; e = e->next) ++entries;
  // One entry for the first root, then 20 for the second tree, its root and 19 nodes below it.
  EXPECT_EQ(entries, 21);
  EXPECT_EQ(list->lift, nullptr);  // the first root alone comes first
}

int stop_after_three(const factor_list *, int, void *context) {
  return ++*static_cast<int *>(context) == 3;
}

TEST_F(BuiltInSearch, SearchStopsWhenTheVisitorSaysSo) {
  int seen = 0;
  // The visitor returns nonzero at its third entry, and the search must report this with 1 and not
  // call it again.
  EXPECT_EQ(factor_search(M.m, -1, stop_after_three, &seen), 1);
  EXPECT_EQ(seen, 3);
}

// The roots count as entries with no steps, so a maximum of 0 still yields them.
TEST_F(BuiltInSearch, MaxStepsCutsEveryPath) {
  EntryCollector none, one;
  factor_search(M.m, 0, collect_entry, &none);
  EXPECT_EQ(none.count, 2);  // the two roots
  factor_search(M.m, 1, collect_entry, &one);
  EXPECT_EQ(one.count, 7);  // the two roots and the five children of the second
}

}  // namespace
