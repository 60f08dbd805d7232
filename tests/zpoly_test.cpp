/*
 * Pins down the arithmetic of a linked-list polynomial with integer, possibly negative powers,
 * mostly through tables of inputs and exact expected terms. A null pointer is the zero polynomial,
 * and a coefficient smaller than 1e-7 in magnitude counts as zero, while 1e-7 itself does not.
 * Tests build operands from term lists, call an operation, then compare the resulting list and
 * often check that the operands are unchanged. Poly owns a list; raw pointers appear where an
 * operation consumes its argument, and must then be replaced by the returned pointer. A seeded
 * random test cross-checks the operations against each other.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "test_util.h"
#include "zpoly.h"

namespace {

// Normal-form check applied to every result of the operations that establish it.
void expect_normal(const zpoly *p) { EXPECT_TRUE(in_normal_form(p)) << show(p); }

// EXPECT_EQ adds no tolerance of its own, so expected values are spelled as the sums that produce
// them, such as 0.5 + 1e-9.
void expect_terms(const zpoly *p, const Terms &want) {
  EXPECT_EQ(terms_of(p), want) << show(p);
}

// Creation applies no tolerance: a 0.0 term is really stored, and only the writer skips it, which
// gives the empty text.
TEST(ZpolyCreate, StoresCoefficientAsGiven) {
  Poly zero(zpoly_create(0, 0.0));
  expect_terms(zero.get(), {{0, 0.0}});
  EXPECT_EQ(text_of(zero.get()), "");
}

struct TextCase {
  Terms terms;
  const char *text;
};

// A coefficient within the tolerance of 1 or -1 is left out before a power of z: 0.99999995 gives
// "z^3", but 0.9999999 is too far off and prints as "1.000000 z^3". A constant term keeps its
// digits even when it is 1. Skipping follows the tolerance and not the printed digits, so 1e-7
// still appears as "0.000000".
TEST(ZpolyWrite, TextFormTable) {
  const TextCase cases[] = {
      {{{-2, -0.125}, {-1, 0.25}, {0, 0.75}, {1, 0.25}, {2, -0.125}},
       "-0.125000 z^(-2) + 0.250000 z^(-1) + 0.750000 + 0.250000 z - 0.125000 z^2"},
      {{{0, 1.0}, {1, 1.0}}, "1.000000 + z"},
      {{{-2, 0.25}, {-1, -1.0}, {0, -0.5}, {1, 1.0}, {2, 3.0}},
       "0.250000 z^(-2) - z^(-1) - 0.500000 + z + 3.000000 z^2"},
      {{{1, -2.5}}, "-2.500000 z"},
      {{{0, -1.0}}, "-1.000000"},
      {{{-1, -1.00000005}, {2, 1.0}}, "-z^(-1) + z^2"},
      {{{3, 0.99999995}}, "z^3"},
      {{{3, 0.9999999}}, "1.000000 z^3"},
      {{{3, 1.0000001}}, "1.000000 z^3"},
      {{{0, 1e-7}}, "0.000000"},
      {{{5, -12.5}}, "-12.500000 z^5"},
      // Skipped terms keep their separators.
      {{{0, 2.0}, {1, 1e-9}, {2, -3.0}}, "2.000000  - 3.000000 z^2"},
      {{{0, 1e-9}, {1, -1.0}}, " -z"},
      {{{0, 2.0}, {1, 0.0}}, "2.000000 "},
      {{}, ""},
  };
  for (const TextCase &c : cases) {
    Poly p = poly(c.terms);
    EXPECT_EQ(text_of(p.get()), c.text) << show(p.get());
  }
}

// The degree is the span of the powers, 1 - (-1) = 2 here. A null polynomial prints "0" only
// together with the degree prefix; without it just the newline remains.
TEST(ZpolyWriteln, DegreePrefix) {
  Poly p = poly({{-1, 1.0}, {1, 1.0}});
  EXPECT_EQ(capture([&] { zpoly_writeln(p.get(), 1); }), "(degree=2) : z^(-1) + z\n");
  EXPECT_EQ(capture([] { zpoly_writeln(nullptr, 1); }), "(degree=-1) : 0\n");
  EXPECT_EQ(capture([] { zpoly_writeln(nullptr, 0); }), "\n");
}

struct BinaryCase {
  Terms a, b, want;
};

// The tolerance is tested on the sum and not on the addends: 6e-8 + 6e-8 = 1.2e-7 stays, though
// either addend alone would be dropped. A term with no partner is tested too, so 5e-8 added to
// null gives null.
TEST(ZpolyAdd, MergesAndAppliesToleranceToSums) {
  const BinaryCase cases[] = {
      {{{0, 1}, {2, 1}}, {{1, 1}, {2, -1}}, {{0, 1}, {1, 1}}},
      {{{2, 1e-9}}, {{2, 0.5}}, {{2, 0.5 + 1e-9}}},
      {{}, {{0, 5e-8}}, {}},
      {{}, {{0, 1e-7}}, {{0, 1e-7}}},
      {{{0, 6e-8}}, {{0, 6e-8}}, {{0, 1.2e-7}}},  // two addends below the tolerance, a kept sum
  };
  for (const BinaryCase &c : cases) {
    Poly a = poly(c.a), b = poly(c.b);
    Poly sum(zpoly_add(a.get(), b.get()));
    expect_terms(sum.get(), c.want);
    expect_normal(sum.get());
    expect_terms(a.get(), c.a);
    expect_terms(b.get(), c.b);
  }
}

// With both arguments the same list, an implementation must not free or overwrite a node before
// reading it as the second operand. Only the returned pointer is destroyed, since the first
// argument was consumed.
TEST(ZpolyAddTo, ConsumesFirstArgumentAndAcceptsItselfAsSecond) {
  zpoly *p = make_poly({{0, 1.0}, {3, -2.0}});
  p = zpoly_add_to(p, p);
  expect_terms(p, {{0, 2.0}, {3, -4.0}});
  zpoly_destroy(p);
}

// Covers a negligible term on an empty list, a cancellation (2 - 2 at power 1) that removes the
// node, and an insertion between powers 0 and 2 that keeps them ascending.
TEST(ZpolyAddElementTo, AddsOneTerm) {
  Poly a(zpoly_add_element_to(nullptr, 3, 5e-8));
  EXPECT_EQ(a.get(), nullptr);
  Poly b(zpoly_add_element_to(make_poly({{0, 1}, {1, 2}}), 1, -2));
  expect_terms(b.get(), {{0, 1}});
  Poly c(zpoly_add_element_to(make_poly({{0, 1}, {2, 2}}), 1, 4));
  expect_terms(c.get(), {{0, 1}, {1, 4}, {2, 2}});
}

// Copying also filters, so a list made only of negligible terms copies to null and those
// expectations leave nothing to free.
TEST(ZpolyCopy, DropsTermsThatCountAsZero) {
  Poly p = poly({{0, 5e-8}, {1, 2.0}, {3, -4e-8}});
  Poly copy(zpoly_copy(p.get()));
  expect_terms(copy.get(), {{1, 2.0}});
  Poly small = poly({{0, 5e-8}});
  EXPECT_EQ(zpoly_copy(small.get()), nullptr);
  EXPECT_EQ(zpoly_copy(nullptr), nullptr);
}

TEST(ZpolyScale, KeepsEveryTerm) {
  Poly p = poly({{0, 1}, {1, 2}});
  EXPECT_EQ(zpoly_scale(p.get(), 0.0), p.get());
  expect_terms(p.get(), {{0, 0.0}, {1, 0.0}});
  EXPECT_EQ(text_of(p.get()), " ");
}

// The tolerance covers differences between paired coefficients, not a missing term: 1.0 matches
// 1.00000005, but an extra 1e-9 term makes the lists unequal. Lists that may hold negligible terms
// therefore need cleaning before this comparison.
TEST(ZpolyEqual, ComparesWithinToleranceTermByTerm) {
  struct Case {
    Terms a, b;
    int equal;
  } cases[] = {
      {{}, {}, 1},
      {{}, {{0, 1e-9}}, 0},
      {{{0, 1.0}}, {{0, 1.00000005}}, 1},
      {{{0, 1.0}}, {{0, 1.0000002}}, 0},
      {{{0, 1.0}}, {{1, 1.0}}, 0},
      {{{0, 1.0}}, {{0, 1.0}, {1, 1e-9}}, 0},
  };
  for (const Case &c : cases) {
    Poly a = poly(c.a), b = poly(c.b);
    EXPECT_EQ(zpoly_equal(a.get(), b.get()), c.equal) << show(a.get()) << " vs " << show(b.get());
    EXPECT_EQ(zpoly_equal(b.get(), a.get()), c.equal);
  }
}

// The 1e-7 case fixes the comparison as strict: a coefficient exactly at the tolerance is nonzero.
TEST(ZpolyEqualsZero, TestsEveryCoefficient) {
  EXPECT_EQ(zpoly_equals_zero(nullptr), 1);
  Poly small = poly({{0, 5e-8}, {3, -5e-8}});
  EXPECT_EQ(zpoly_equals_zero(small.get()), 1);
  Poly boundary = poly({{0, 1e-7}});
  EXPECT_EQ(zpoly_equals_zero(boundary.get()), 0);
  Poly tiny = poly({{0, 1e-9}});
  EXPECT_EQ(zpoly_equals_zero(tiny.get()), 1);
}

// The span ignores list direction, so powers -2 and 3 give 5 either way round. Null gives -1,
// which keeps it apart from a single term's 0.
TEST(ZpolyDegree, IsSpanOfPowers) {
  EXPECT_EQ(zpoly_degree(nullptr), -1);
  Poly single = poly({{7, 3.0}});
  EXPECT_EQ(zpoly_degree(single.get()), 0);
  Poly up = poly({{-2, 1}, {3, 1}});
  EXPECT_EQ(zpoly_degree(up.get()), 5);
  Poly down = poly({{3, 1}, {-2, 1}});
  EXPECT_EQ(zpoly_degree(down.get()), 5);
}

// Mode 1 negates the powers as it reverses the list, so they stay ascending: -1, 0, 2 become -2,
// 0, 1. Mode 0 reverses only the links and leaves the powers descending. Either mode applied twice
// restores the list.
TEST(ZpolyReverse, BothModesAndInvolution) {
  const Terms original = {{-1, 1.5}, {0, 2.5}, {2, 3.5}};
  zpoly *p = make_poly(original);
  p = zpoly_reverse(p, 1);
  expect_terms(p, {{-2, 3.5}, {0, 2.5}, {1, 1.5}});
  p = zpoly_reverse(p, 1);
  expect_terms(p, original);
  p = zpoly_reverse(p, 0);
  expect_terms(p, {{2, 3.5}, {0, 2.5}, {-1, 1.5}});
  p = zpoly_reverse(p, 0);
  expect_terms(p, original);
  zpoly_destroy(p);
  EXPECT_EQ(zpoly_reverse(nullptr, 1), nullptr);
}

// Unlike zpoly_copy, this copy keeps the 1e-9 term in both modes.
TEST(ZpolyCopyReverse, CopiesEveryTermAndLeavesInput) {
  Poly p = poly({{0, 1e-9}, {1, 2.0}});
  Poly r(zpoly_copy_reverse(p.get(), 1));
  expect_terms(r.get(), {{-1, 2.0}, {0, 1e-9}});
  expect_terms(p.get(), {{0, 1e-9}, {1, 2.0}});
  Poly kept(zpoly_copy_reverse(p.get(), 0));
  expect_terms(kept.get(), {{1, 2.0}, {0, 1e-9}});
}

// The cases remove a node in the middle, a run at the head, and the whole list. The head can
// change, so callers must go on with the returned pointer.
TEST(ZpolyRemoveZeroes, UnlinksSmallTerms) {
  struct Case {
    Terms in, out;
  } cases[] = {
      {{{0, 5}, {1, 0}, {2, 3}}, {{0, 5}, {2, 3}}},
      {{{0, 0}, {1, 0}, {2, 3}}, {{2, 3}}},
      {{{0, 0}, {1, 0}}, {}},
      {{{0, 1}, {1, 2}}, {{0, 1}, {1, 2}}},
  };
  for (const Case &c : cases) {
    Poly p(zpoly_remove_zeroes(make_poly(c.in)));
    expect_terms(p.get(), c.out);
  }
}

// Terms found only in the second operand are negated, and the tolerance applies to unpaired terms
// on either side: 5e-8 disappears while 1e-7 stays.
TEST(ZpolySub, DifferencesAndTolerance) {
  const BinaryCase cases[] = {
      {{{0, 1}, {1, 2}, {2, 4}}, {{0, 1}, {1, 1}}, {{1, 1}, {2, 4}}},
      {{{0, 1}, {1, 1}}, {{0, 1}, {1, 2}, {2, 4}}, {{1, -1}, {2, -4}}},
      {{}, {{0, 2}, {1, 5e-8}}, {{0, -2}}},
      {{{0, 2}, {1, 5e-8}}, {}, {{0, 2}}},
      {{{0, 5e-8}, {1, 1}}, {{1, 3}}, {{1, -2}}},
      {{{0, 1e-7}}, {{1, 1}}, {{0, 1e-7}, {1, -1}}},
  };
  for (const BinaryCase &c : cases) {
    Poly a = poly(c.a), b = poly(c.b);
    Poly d(zpoly_sub(a.get(), b.get()));
    expect_terms(d.get(), c.want);
    expect_normal(d.get());
    expect_terms(a.get(), c.a);
    // zpoly_sub_from consumes its first argument, so it gets a fresh list instead of the one owned
    // by a.
    Poly consumed(zpoly_sub_from(make_poly(c.a), b.get()));
    EXPECT_TRUE(identical(consumed.get(), d.get()));
  }
}

// A sum that falls below the tolerance midway is forgotten, so the order in which products arrive
// affects the result. The two swapped cases differ at z^2, 1 against 1.00000005, and
// multiplication is thus not exactly commutative.
TEST(ZpolyMul, ProductsAndRunningSums) {
  const BinaryCase cases[] = {
      {{{0, 1}, {1, 2}, {2, 4}}, {{0, 1}, {1, 1}}, {{0, 1}, {1, 3}, {2, 6}, {3, 4}}},
      {{{0, 1}, {1, 1}}, {{0, 1}, {1, -1}}, {{0, 1}, {2, -1}}},
      {{{0, 1}, {1, 1}}, {{0, 1}, {1, 5e-8}}, {{0, 1}, {1, 1}}},
      // z^2 gets 1.00000005, -1, 1: the running sum 5e-8 is dropped, then 1 starts afresh.
      {{{0, 1}, {1, 1}, {2, 1}}, {{0, 1}, {1, -1}, {2, 1.00000005}}, {{0, 1}, {2, 1}, {4, 1.00000005}}},
      // Operands swapped: 1, -1, 1.00000005.
      {{{0, 1}, {1, -1}, {2, 1.00000005}}, {{0, 1}, {1, 1}, {2, 1}}, {{0, 1}, {2, 1.00000005}, {4, 1.00000005}}},
      {{}, {{0, 1}}, {}},
      {{{0, 1}}, {}, {}},
  };
  for (const BinaryCase &c : cases) {
    Poly a = poly(c.a), b = poly(c.b);
    Poly product(zpoly_mul(a.get(), b.get()));
    expect_terms(product.get(), c.want);
    expect_normal(product.get());
    expect_terms(a.get(), c.a);
    expect_terms(b.get(), c.b);
    Poly consumed(zpoly_mul_by(make_poly(c.a), b.get()));
    EXPECT_TRUE(identical(consumed.get(), product.get()));
  }
}

// A random polynomial in normal form with coefficients near the tolerance now
// and then, so that cancellations and dropped running sums happen.
zpoly *random_poly(std::mt19937 &rng, int max_terms, int spread) {
  std::uniform_int_distribution<int> count(0, max_terms), gap(1, 3), kind(0, 9);
  std::uniform_real_distribution<double> value(-2.0, 2.0);
  zpoly *p = nullptr;
  int power = std::uniform_int_distribution<int>(-spread, spread)(rng);
  for (int n = count(rng); n > 0; --n) {
    // About one draw in ten is a coefficient of at most 2.4e-7 in magnitude, on either side of the
    // tolerance; the others are multiples of 1/8 from -2 to 2.
    double c = kind(rng) == 0 ? 1.2e-7 * value(rng) : std::round(value(rng) * 8) / 8;
    // Negligible coefficients add no term, so the result can have fewer terms than drawn, or be
    // null. The gap of at least 1 keeps powers distinct and ascending.
    p = zpoly_add_element_to(p, power, c);
    power += gap(rng);
  }
  return p;
}

TEST(ZpolyProperties, RandomizedIdentities) {
  // The fixed seed repeats the same generator sequence on each run, so a failing round can be
  // reproduced.
  std::mt19937 rng(20261222);
  for (int round = 0; round < 2000; ++round) {
    Poly a(random_poly(rng, 6, 4)), b(random_poly(rng, 6, 4)), c(random_poly(rng, 6, 4));
    SCOPED_TRACE("a = " + show(a.get()) + " b = " + show(b.get()) + " c = " + show(c.get()));
    // Check (a + b) - b = a within the tolerance.
    Poly sum(zpoly_add(a.get(), b.get()));
    // If a sum was dropped, a and -b differ by less than 1e-7 at that power; subtracting b then
    // leaves -b there, which still matches a within the tolerance.
    Poly back(zpoly_sub(sum.get(), b.get()));
    Poly clean_a(zpoly_copy(a.get()));
    EXPECT_EQ(zpoly_equal(back.get(), clean_a.get()), 1) << show(back.get());
    // Check a - a = 0.
    Poly self(zpoly_sub(a.get(), a.get()));
    EXPECT_EQ(self.get(), nullptr);
    // Check a(b + c) = ab + ac on coefficients that are multiples of 1/8.
    Poly bc(zpoly_add(b.get(), c.get()));
    Poly left(zpoly_mul(a.get(), bc.get()));
    Poly ab(zpoly_mul(a.get(), b.get())), ac(zpoly_mul(a.get(), c.get()));
    Poly right(zpoly_add(ab.get(), ac.get()));
    Poly gap(zpoly_sub(left.get(), right.get()));
    // Dropped products and partial sums can differ between the two sides, so the gap is bounded
    // loosely instead of being required to vanish.
    for (const zpoly *t = gap.get(); t != nullptr; t = t->next) EXPECT_LT(std::fabs(t->coeff), 1e-5);
    // Check the dense running sums against merging every product into the partial result.
    zpoly *merged = nullptr;
    // The loops must keep a outside and b inside: the order of products decides which running sums
    // get dropped.
    for (const zpoly *x = a.get(); x != nullptr; x = x->next)
      for (const zpoly *y = b.get(); y != nullptr; y = y->next) {
        const double prod = x->coeff * y->coeff;
        // Needed before zpoly_create, which would store a negligible product as given.
        if (zpoly_counts_as_zero(prod)) continue;
        merged = merged == nullptr ? zpoly_create(x->power + y->power, prod)
                                   : zpoly_add_element_to(merged, x->power + y->power, prod);
      }
    EXPECT_TRUE(identical(ab.get(), merged)) << show(ab.get()) << " vs " << show(merged);
    zpoly_destroy(merged);
    for (const zpoly *r : {sum.get(), back.get(), left.get(), right.get(), ab.get()}) expect_normal(r);
  }
}

TEST(ZpolyMul, WideProductMatchesNarrow) {
  // A product wider than the dense scratch takes the merging path; shifting
  // one operand far away must give the same coefficients, shifted.
  Poly a = poly({{0, 1}, {1, 1}, {2, 1}});
  Poly far = poly({{0, 1}, {1, -1}, {2, 1.00000005}, {2000, 3.0}});
  Poly wide(zpoly_mul(a.get(), far.get()));
  // At z^3 the products 1.00000005 and -1 leave 5e-8, which is dropped, so no such term is
  // expected.
  expect_terms(wide.get(), {{0, 1}, {2, 1}, {4, 1.00000005}, {2000, 3}, {2001, 3}, {2002, 3}});
}

// When possible is false, the quotient and remainder fields are not read.
struct StepCase {
  Terms dividend, divisor;
  bool possible;
  Terms quotient, remainder;
};

void check_step(zpoly_pair (*step)(const zpoly *, const zpoly *), const StepCase &c) {
  Poly a = poly(c.dividend), b = poly(c.divisor);
  zpoly_pair r = step(a.get(), b.get());
  // The pair hands over two lists, quotient in p1 and remainder in p2, and these owners free them.
  Poly q(r.p1), m(r.p2);
  SCOPED_TRACE(show(a.get()) + " / " + show(b.get()));
  expect_terms(a.get(), c.dividend);
  expect_terms(b.get(), c.divisor);
  // A refused step returns null for both, whereas an exact division has a quotient and only the
  // remainder is null.
  if (!c.possible) {
    EXPECT_EQ(q.get(), nullptr);
    EXPECT_EQ(m.get(), nullptr);
    return;
  }
  expect_terms(q.get(), c.quotient);
  expect_terms(m.get(), c.remainder);
}

// Divides the lowest terms: for 1 + 2z + 4z^2 by 1 + z the quotient is 1 and z + 4z^2 remains. The
// step is refused when the dividend spans less than the divisor, an operand is null, the divisor's
// leading coefficient is 0.0, or the quotient is negligible, as in 1e-7 / 2 = 5e-8. A divisor of
// 1e-12 is still accepted.
TEST(ZpolyDivmodSteps, FirstPowerStep) {
  const StepCase cases[] = {
      {{{0, 1}, {1, 2}, {2, 4}}, {{0, 1}, {1, 1}}, true, {{0, 1}}, {{1, 1}, {2, 4}}},
      {{{-1, 1}, {0, 2}, {1, 1}}, {{0, 1}, {1, 1}}, true, {{-1, 1}}, {{0, 1}, {1, 1}}},
      {{{0, 2}, {1, 2}}, {{0, 1}, {1, 1}}, true, {{0, 2}}, {}},
      {{{3, 6}}, {{1, 2}}, true, {{2, 3}}, {}},
      {{{0, 1}, {1, 1}}, {{0, 1}, {1, 1}, {2, 1}}, false, {}, {}},
      {{}, {{0, 1}}, false, {}, {}},
      {{{0, 1}}, {}, false, {}, {}},
      {{{0, 1e-7}, {1, 1}}, {{0, 2}, {1, 1}}, false, {}, {}},
      {{{0, 1}, {1, 1}}, {{0, 0.0}}, false, {}, {}},
      {{{0, 1}, {1, 1}}, {{0, 1e-12}}, true, {{0, 1e12}}, {{1, 1}}},
  };
  for (const StepCase &c : cases) check_step(zpoly_divmod_fp_step, c);
}

// Divides the highest terms instead: 4z^2 / z = 4z, leaving 1 - 2z. The dividend starting with
// 1e-7, refused by the other step, works here because 1 / 1 is not negligible.
TEST(ZpolyDivmodSteps, LastPowerStep) {
  const StepCase cases[] = {
      {{{0, 1}, {1, 2}, {2, 4}}, {{0, 1}, {1, 1}}, true, {{1, 4}}, {{0, 1}, {1, -2}}},
      {{{-1, 1}, {0, 2}, {1, 1}}, {{0, 1}, {1, 1}}, true, {{0, 1}}, {{-1, 1}, {0, 1}}},
      {{{0, 2}, {1, 2}}, {{0, 1}, {1, 1}}, true, {{0, 2}}, {}},
      {{{3, 6}}, {{1, 2}}, true, {{2, 3}}, {}},
      {{{0, 1}, {1, 1}}, {{0, 1}, {1, 1}, {2, 1}}, false, {}, {}},
      {{{0, 1e-7}, {1, 1}}, {{0, 2}, {1, 1}}, true, {{0, 1}}, {{0, 1e-7 - 2}}},
  };
  for (const StepCase &c : cases) check_step(zpoly_divmod_lp_step, c);
}

// Match 0 removes terms from the low end and 1 from the high end, so one division has two answers:
// 1 + z remainder 3z^2, or -2 + 4z remainder 3. A single-term dividend comes back undivided, even
// by a single-term divisor. A dividend spanning less than the divisor gives null for both results,
// while a null divisor returns the dividend as remainder.
TEST(ZpolyDivmod, RepeatedSteps) {
  struct Case {
    Terms dividend, divisor;
    int match;
    Terms quotient, remainder;
  } cases[] = {
      {{{0, 1}, {1, 2}, {2, 4}}, {{0, 1}, {1, 1}}, 0, {{0, 1}, {1, 1}}, {{2, 3}}},
      {{{0, 1}, {1, 2}, {2, 4}}, {{0, 1}, {1, 1}}, 1, {{0, -2}, {1, 4}}, {{0, 3}}},
      {{{-1, 1}, {0, 2}, {1, 1}}, {{1, 1}}, 0, {{-2, 1}, {-1, 2}}, {{1, 1}}},
      {{{-1, 1}, {0, 2}, {1, 1}}, {{1, 1}}, 1, {{-1, 2}, {0, 1}}, {{-1, 1}}},
      {{{3, 6}}, {{1, 2}}, 0, {}, {{3, 6}}},
      {{{3, 6}}, {{1, 2}}, 7, {}, {{3, 6}}},
      {{{0, 1}, {1, 1}}, {{0, 1}, {1, 2}, {2, 4}}, 0, {}, {}},
      // A step that yields no quotient ends the loop with what it has.
      {{{0, 1}, {4, 1}}, {{0, 1}, {1, 1}, {2, 1}}, 0, {{0, 1}, {1, -1}}, {{3, 1}, {4, 1}}},
      {{{0, 1}, {1, 1}}, {}, 0, {}, {{0, 1}, {1, 1}}},
  };
  for (const auto &c : cases) {
    Poly a = poly(c.dividend), b = poly(c.divisor);
    zpoly_pair r = zpoly_divmod(a.get(), b.get(), c.match);
    Poly q(r.p1), m(r.p2);
    SCOPED_TRACE(show(a.get()) + " / " + show(b.get()));
    expect_terms(q.get(), c.quotient);
    expect_terms(m.get(), c.remainder);
    expect_terms(a.get(), c.dividend);
  }
}

}  // namespace
