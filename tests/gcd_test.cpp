/*
 * Checks the division lists that gcd_euclides builds, and the list and tree routines around them,
 * with fixed cases and random input. Test data is plain Terms; poly and make_poly turn it into
 * library polynomials, and results_of reads a list back as Result values, so whole lists compare
 * at once. Lists stay raw pointers that each test passes to gcd_destroy_list after its last read,
 * while operands sit in Poly holders. The random test needs no expected lists, since it multiplies
 * back.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "gcd.h"
#include "test_util.h"

namespace {

struct Result {
  Terms quotient, remainder;
  bool operator==(const Result &) const = default;
};

// Keeps list order, so a comparison also pins the order of the paths. A null list gives an empty
// vector, which is what an empty want expects.
std::vector<Result> results_of(const gcd_list *list) {
  std::vector<Result> out;
  for (; list != nullptr; list = list->next) out.push_back({terms_of(list->divmod.p1), terms_of(list->divmod.p2)});
  return out;
}

// Lets a failed comparison print polynomials; q and m own the temporaries built for it.
std::ostream &operator<<(std::ostream &os, const Result &r) {
  Poly q = poly(r.quotient), m = poly(r.remainder);
  return os << "(" << show(q.get()) << ", " << show(m.get()) << ")";
}

struct EuclidesCase {
  const char *name;
  Terms dividend, divisor;
  std::vector<Result> want;
};

// In "halves of one step", 1 + z + z^2 by 1 + z has two answers: cancelling the lowest term takes
// quotient 1 and leaves z^2, cancelling the highest takes z and leaves 1.
TEST(GcdEuclides, KnownDivisionLists) {
  const EuclidesCase cases[] = {
      {"third path repeats the second",
       {{0, 1}, {1, 2}, {2, 4}},
       {{0, 1}, {1, 1}},
       {{{{0, 1}, {1, 1}}, {{2, 3}}}, {{{0, 1}, {1, 4}}, {{1, -3}}}, {{{0, -2}, {1, 4}}, {{0, 3}}}}},
      {"eight paths",
       {{0, 1}, {1, 2}, {2, 3}, {3, 4}},
       {{0, 1}, {1, 1}},
       {{{{0, 1}, {1, 1}, {2, 2}}, {{3, 2}}},
        {{{0, 1}, {1, 1}, {2, 4}}, {{2, -2}}},
        {{{0, 1}, {1, -1}, {2, 4}}, {{1, 2}}},
        {{{0, 3}, {1, -1}, {2, 4}}, {{0, -2}}}}},
      {"entry (0,0) of the built-in pair by its neighbour",
       {{-1, -0.125}, {0, 0.75}, {1, -0.125}},
       {{0, 0.25}, {1, 0.25}},
       {{{{-1, -0.5}, {0, 3.5}}, {{1, -1}}},
        {{{-1, -0.5}, {0, -0.5}}, {{0, 1}}},
        {{{-1, 3.5}, {0, -0.5}}, {{-1, -1}}}}},
      {"exact division", {{0, 1}, {1, 2}, {2, 1}}, {{0, 1}, {1, 1}}, {{{{0, 1}, {1, 1}}, {}}}},
      {"halves of one step", {{0, 1}, {1, 1}, {2, 1}}, {{0, 1}, {1, 1}}, {{{{0, 1}}, {{2, 1}}}, {{{1, 1}}, {{0, 1}}}}},
      {"single-term divisor",
       {{-1, 1}, {0, 2}, {1, 1}},
       {{1, 1}},
       {{{{-2, 1}, {-1, 2}}, {{1, 1}}}, {{{-2, 1}, {0, 1}}, {{0, 2}}}, {{{-1, 2}, {0, 1}}, {{-1, 1}}}}},
      {"incomplete tree: the path last, last, first is absent",
       {{0, 1}, {1, 1}, {3, 2}},
       {{0, 1}, {1, 1}},
       {{{{0, 1}}, {{3, 2}}}, {{{0, 1}, {2, 2}}, {{2, -2}}}, {{{0, 3}, {1, -2}, {2, 2}}, {{0, -2}}}}},
      {"single-term dividend", {{3, 6}}, {{0, 1}, {1, 1}}, {}},
      {"dividend of lower degree", {{0, 1}, {1, 1}}, {{0, 1}, {1, 1}, {2, 1}}, {}},
      {"zero dividend", {}, {{0, 1}}, {}},
      // Every step by zero is impossible; such paths are left out entirely.
      {"zero divisor", {{0, 1}, {1, 1}}, {}, {}},
  };
  for (const EuclidesCase &c : cases) {
    SCOPED_TRACE(c.name);
    Poly a = poly(c.dividend), b = poly(c.divisor);
    gcd_list *list = gcd_euclides(a.get(), b.get());
    EXPECT_EQ(results_of(list), c.want);
    // Division must leave both operands as they were.
    EXPECT_EQ(terms_of(a.get()), c.dividend);
    EXPECT_EQ(terms_of(b.get()), c.divisor);
    gcd_destroy_list(list);
  }
}

TEST(GcdRemoveMultiples, KeepsFirstOccurrenceAndComparesWithKeptOnly) {
  auto entry = [](const Terms &q, const Terms &m) {
    gcd_list *e = gcd_create_list();
    e->divmod = {make_poly(q), make_poly(m)};
    return e;
  };
  gcd_list *l = entry({{0, 1}, {1, 1}}, {});
  l->next = entry({{0, 2}}, {{1, 1}});
  l->next->next = entry({{0, 1}, {1, 1.00000005}}, {});
  // The list is read again through l, so the first entry must stay the head. The third goes, as
  // 1.00000005 counts as equal to 1.
  gcd_remove_multiples(l);
  EXPECT_EQ(results_of(l), (std::vector<Result>{{{{0, 1}, {1, 1}}, {}}, {{{0, 2}}, {{1, 1}}}}));
  gcd_destroy_list(l);

  // 1.00000008 equals the removed 1.00000004 but not the kept 1.0: it stays.
  gcd_list *chain = entry({{0, 1.0}}, {});
  chain->next = entry({{0, 1.00000004}}, {});
  // This entry is 8e-8 from the second and 1.2e-7 from the first. Only the first is still in the
  // list when it is compared, so it survives.
  chain->next->next = entry({{0, 1.00000012}}, {});
  gcd_remove_multiples(chain);
  EXPECT_EQ(results_of(chain), (std::vector<Result>{{{{0, 1.0}}, {}}, {{{0, 1.00000012}}, {}}}));
  gcd_destroy_list(chain);
}

TEST(GcdWriteList, TwoLinesPerEntry) {
  gcd_list *e = gcd_create_list();
  e->divmod = {make_poly({{0, 1}, {1, 1}}), make_poly({{2, 3}})};
  EXPECT_EQ(capture([&] { gcd_write_list(e); }), "{div} 1.000000 + z\n{mod} 3.000000 z^2\n");
  zpoly_destroy(e->divmod.p2);
  // The pointer is cleared because the next write reads it; a null remainder still gets its {mod}
  // line.
  e->divmod.p2 = nullptr;
  EXPECT_EQ(capture([&] { gcd_write_list(e); }), "{div} 1.000000 + z\n{mod} \n");
  gcd_destroy_list(e);
}

TEST(GcdWriteTree, PreOrderTwoLinesPerNode) {
  Poly a = poly({{0, 1}, {1, 1}, {2, 1}}), b = poly({{0, 1}, {1, 1}});
  // The root holds no quotient or remainder yet, so its two lines are blank; one child per way to
  // divide follows.
  EXPECT_EQ(capture([&] { gcd_write_tree_of(a.get(), b.get()); }),
            "{div} \n{mod} \n"
            "{div} 1.000000\n{mod} z^2\n"
            "{div} z\n{mod} 1.000000\n");
}

// Random dividends and divisors with small integer coefficients.
zpoly *random_poly(std::mt19937 &rng, int terms) {
  // Powers start at -(terms / 2): five terms cover -2 to 2.
  std::uniform_int_distribution<int> value(-4, 4);
  zpoly *p = nullptr;
  for (int k = 0; k < terms; ++k) p = zpoly_add_element_to(p, k - terms / 2, value(rng));
  return p;
}

TEST(GcdEuclidesProperty, EveryResultDividesExactly) {
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    // Dividends get 2 to 7 terms and divisors 1 to 3. An empty list passes, as the loop below then
    // has nothing to check.
    Poly a(random_poly(rng, 2 + round % 6)), b(random_poly(rng, 1 + round % 3));
    gcd_list *list = gcd_euclides(a.get(), b.get());
    for (const gcd_list *e = list; e != nullptr; e = e->next) {
      // Check dividend = quotient * divisor + remainder.
      Poly qb(zpoly_mul(e->divmod.p1, b.get()));
      Poly back(zpoly_add(qb.get(), e->divmod.p2));
      EXPECT_EQ(zpoly_equal(back.get(), a.get()), 1)
          << show(a.get()) << " / " << show(b.get()) << " gave q = " << show(e->divmod.p1)
          << " r = " << show(e->divmod.p2);
      EXPECT_NE(e->divmod.p1, nullptr);
      // No two results are equal.
      for (const gcd_list *f = e->next; f != nullptr; f = f->next)
        EXPECT_FALSE(zpoly_equal(e->divmod.p1, f->divmod.p1) && zpoly_equal(e->divmod.p2, f->divmod.p2));
    }
    gcd_destroy_list(list);
  }
}

}  // namespace
