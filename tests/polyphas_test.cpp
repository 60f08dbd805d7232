/*
 * Checks the splitting of filters, Laurent polynomials given as {degree, coefficient} terms, into
 * even and odd parts, and the 2 by 2 matrices built from two such splits. Expected results are
 * spelled out as terms or text, or follow from a round trip or a product that must give the
 * identity. The fixture's tests share the pair H and G; the others build small inputs of their
 * own, some with a negligible 5e-8 term.
 */
#include <gtest/gtest.h>

#include "morvaxin.h"
#include "polyphas.h"
#include "test_util.h"

namespace {

const Terms H = {{-2, -0.125}, {-1, 0.25}, {0, 0.75}, {1, 0.25}, {2, -0.125}};
const Terms G = {{-2, 0.25}, {-1, -0.5}, {0, 0.25}};
// Rows are filters and columns are parities, with degrees halved: H's odd part 0.25 + 0.25 z^2
// appears as 0.25 + 0.25 z in (0,1).
const char *const M_TEXT =
    "(0,0)=[-0.125000 z^(-1) + 0.750000 - 0.125000 z], (0,1)=[0.250000 + 0.250000 z], "
    "(1,0)=[0.250000 z^(-1) + 0.250000], (1,1)=[-0.500000]\n";

// The polyphase matrix of the built-in pair.
struct BuiltInMatrix : ::testing::Test {
  Poly h = poly(H), g = poly(G);
  // Members are initialised in declaration order, so h and g must stay above M, which is built
  // from them.
  Matrix M{polyphase_matrix_build({h.get(), g.get()})};
};

// A filter is even(z) + z^(-1) odd(z), so an odd degree k is stored as k + 1: in the third case
// -3, -1 and 1 become -2, 0 and 2.
TEST(PolyphaseSplit, ComponentsAndWrittenLine) {
  struct Case {
    Terms filter, even, odd;
    const char *line;
  } cases[] = {
      {H, {{-2, -0.125}, {0, 0.75}, {2, -0.125}}, {{0, 0.25}, {2, 0.25}},
       "{ -0.125000 z^(-2) + 0.750000 - 0.125000 z^2} + z^(-1) { 0.250000 + 0.250000 z^2}\n"},
      {G, {{-2, 0.25}, {0, 0.25}}, {{0, -0.5}}, "{ 0.250000 z^(-2) + 0.250000} + z^(-1) { -0.500000}\n"},
      {{{-3, 1}, {-1, 2}, {0, 3}, {1, 4}, {4, 5}}, {{0, 3}, {4, 5}}, {{-2, 1}, {0, 2}, {2, 4}}, nullptr},
      {{{0, 1}, {2, 3}}, {{0, 1}, {2, 3}}, {}, "{ 1.000000 + 3.000000 z^2} + z^(-1) { }\n"},
      {{{0, 1}, {3, 5e-8}}, {{0, 1}}, {}, nullptr},
      {{}, {}, {}, "{ } + z^(-1) { }\n"},
  };
  for (const auto &c : cases) {
    Poly f = poly(c.filter);
    zpoly_pair split = polyphase_split(f.get());
    Poly even(split.p1), odd(split.p2);
    EXPECT_EQ(terms_of(even.get()), c.even);
    EXPECT_EQ(terms_of(odd.get()), c.odd);
    EXPECT_EQ(terms_of(f.get()), c.filter);
    if (c.line != nullptr) {
      EXPECT_EQ(capture([&] { polyphase_write(split); }), c.line);
    }
    // Merging the split form gives the filter back, less its negligible terms.
    Poly merged(polyphase_merge(split));
    // The split drops the 5e-8 term of the fifth case, so the merge is compared with a copy, which
    // drops it too.
    Poly clean(zpoly_copy(f.get()));
    EXPECT_TRUE(identical(merged.get(), clean.get())) << show(merged.get());
  }
}

TEST(PolyphaseHalveDegree, ShiftsTowardMinusInfinity) {
  // Halving rounds down: -3 goes to -2, beside the -2 that came from -4, and the two terms are not
  // merged. Doubling therefore does not bring -3 back.
  Poly p = poly({{-4, 1}, {-3, 1}, {-2, 1}, {2, 1}});
  polyphase_halve_degree(p.get());
  EXPECT_EQ(terms_of(p.get()), (Terms{{-2, 1}, {-2, 1}, {-1, 1}, {1, 1}}));
  polyphase_double_degree(p.get());
  EXPECT_EQ(terms_of(p.get()), (Terms{{-4, 1}, {-4, 1}, {-2, 1}, {2, 1}}));
}

TEST_F(BuiltInMatrix, BuildAndDecompose) {
  EXPECT_EQ(text_of(M.m), M_TEXT);
  zpoly_pair back = polyphase_matrix_decompose(M.m);
  Poly h2(back.p1), g2(back.p2);
  EXPECT_TRUE(identical(h2.get(), h.get()));
  EXPECT_TRUE(identical(g2.get(), g.get()));
  EXPECT_EQ(text_of(M.m), M_TEXT);
}

TEST(PolyphaseMatrixBuild, PairOneAndZInverseIsIdentity) {
  Poly one = poly({{0, 1}}), zinv = poly({{-1, 1}});
  Matrix m(polyphase_matrix_build({one.get(), zinv.get()}));
  EXPECT_EQ(text_of(m.m), "(0,0)=[1.000000], (0,1)=[0], (1,0)=[0], (1,1)=[1.000000]\n");
  zpoly_pair back = polyphase_matrix_decompose(m.m);
  Poly a(back.p1), b(back.p2);
  EXPECT_EQ(terms_of(a.get()), (Terms{{0, 1}}));
  EXPECT_EQ(terms_of(b.get()), (Terms{{-1, 1}}));
}

TEST(PolyphaseMatrixWrite, ZeroEntriesAndNegligibleTerms) {
  Matrix zero;
  EXPECT_EQ(text_of(zero.m), "(0,0)=[0], (0,1)=[0], (1,0)=[0], (1,1)=[0]\n");
  Matrix tiny({{0, 1}}, {{0, 5e-8}}, {}, {{0, 1}});
  EXPECT_EQ(text_of(tiny.m), "(0,0)=[1.000000], (0,1)=[], (1,0)=[0], (1,1)=[1.000000]\n");
}

TEST_F(BuiltInMatrix, DeterminantIsOneTerm) {
  // The products at z^(-1) and z are 0.0625 on both diagonals and cancel; the constants leave
  // -0.375 - 0.125 = -0.5.
  Poly det(polyphase_matrix_determinant(M.m));
  EXPECT_EQ(terms_of(det.get()), (Terms{{0, -0.5}}));
  EXPECT_EQ(text_of(det.get()), "-0.500000");
}

TEST_F(BuiltInMatrix, InverseIsOfTheTranspose) {
  // Entry (0,1) is -M(1,0) / det = (0.25 z^(-1) + 0.25) / 0.5; a plain inverse would use M(0,1)
  // there. Hence the products below give the identity with mt but not with M.
  Matrix inv(polyphase_matrix_inverse(M.m));
  EXPECT_EQ(text_of(inv.m),
            "(0,0)=[1.000000], (0,1)=[0.500000 z^(-1) + 0.500000], (1,0)=[0.500000 + 0.500000 z], "
            "(1,1)=[0.250000 z^(-1) - 1.500000 + 0.250000 z]\n");
  Matrix identity({{0, 1}}, {}, {}, {{0, 1}});
  polyphase_matrix mt = polyphase_matrix_transpose(M.m);  // a view: not destroyed
  Matrix left(polyphase_matrix_mul(mt, inv.m)), right(polyphase_matrix_mul(inv.m, mt));
  EXPECT_TRUE(polyphase_matrix_equal(left.m, identity.m)) << text_of(left.m);
  EXPECT_TRUE(polyphase_matrix_equal(right.m, identity.m)) << text_of(right.m);
  Matrix plain(polyphase_matrix_mul(M.m, inv.m));
  EXPECT_FALSE(polyphase_matrix_equal(plain.m, identity.m));
  EXPECT_FALSE(polyphase_matrix_equal(M.m, mt));
}

TEST(PolyphaseMatrixInverse, LiftingStepAndSingularMatrices) {
  Matrix step({{0, 1}}, {}, {{-1, -0.5}, {0, -0.5}}, {{0, 1}});
  Poly det(polyphase_matrix_determinant(step.m));
  EXPECT_EQ(terms_of(det.get()), (Terms{{0, 1}}));
  Matrix inv(polyphase_matrix_inverse(step.m));
  EXPECT_EQ(terms_of(inv.m.row1.p2), (Terms{{-1, 0.5}, {0, 0.5}}));
  EXPECT_EQ(inv.m.row2.p1, nullptr);

  // The determinant is 1 * 2 - z * 1 = 2 - z. With two terms it has no Laurent polynomial as
  // reciprocal, so the result is the zero matrix.
  Matrix singular({{0, 1}}, {{1, 1}}, {{0, 1}}, {{0, 2}});
  Poly det2(polyphase_matrix_determinant(singular.m));
  EXPECT_EQ(terms_of(det2.get()), (Terms{{0, 2}, {1, -1}}));
  Matrix none(polyphase_matrix_inverse(singular.m));
  Matrix zero;
  EXPECT_TRUE(polyphase_matrix_equal(none.m, zero.m));
  Matrix none2(polyphase_matrix_inverse(zero.m));
  EXPECT_TRUE(polyphase_matrix_equal(none2.m, zero.m));
}

TEST_F(BuiltInMatrix, ProductWithIdentityAndScaling) {
  Matrix identity({{0, 1}}, {}, {}, {{0, 1}});
  Matrix a(polyphase_matrix_mul(M.m, identity.m)), b(polyphase_matrix_mul(identity.m, M.m));
  EXPECT_TRUE(polyphase_matrix_equal(a.m, M.m));
  EXPECT_TRUE(polyphase_matrix_equal(b.m, M.m));

  Poly twoz = poly({{1, 2.0}});
  // Scaling gets a copy because M is needed again below; -0.5 * 2z gives -z.
  Matrix scaled(polyphase_matrix_scale(polyphase_matrix_copy(M.m), twoz.get()));
  EXPECT_EQ(text_of(scaled.m.row2.p2), "-z");
  Matrix zeroed(polyphase_matrix_scale(polyphase_matrix_copy(M.m), nullptr));
  Matrix zero;
  EXPECT_TRUE(polyphase_matrix_equal(zeroed.m, zero.m));
}

TEST(PolyphaseMatrixReverse, TimeReversalIsAnInvolution) {
  Matrix s({{0, 1}}, {}, {{-1, -0.5}, {0, -0.5}}, {{0, 1}});
  s.m = polyphase_matrix_reverse(s.m, 1);
  EXPECT_EQ(terms_of(s.m.row2.p1), (Terms{{0, -0.5}, {1, -0.5}}));
  s.m = polyphase_matrix_reverse(s.m, 1);
  EXPECT_EQ(terms_of(s.m.row2.p1), (Terms{{-1, -0.5}, {0, -0.5}}));
}

TEST(PolyphaseMatrixEqual, WithinTolerance) {
  Matrix a({{0, 1}}, {{1, 2}}, {}, {{0, 3}});
  // b is 5e-8 away from a and c is 2e-7 away, so the tolerance must lie between the two.
  Matrix b({{0, 1.00000005}}, {{1, 2}}, {}, {{0, 3}});
  Matrix c({{0, 1.0000002}}, {{1, 2}}, {}, {{0, 3}});
  EXPECT_TRUE(polyphase_matrix_equal(a.m, b.m));
  EXPECT_FALSE(polyphase_matrix_equal(a.m, c.m));
}

TEST(PolyphaseMatrixCopy, IsDeepAndIndependent) {
  Matrix a({{0, 1}, {1, 5e-8}}, {{1, 2}}, {}, {{0, 3}});
  // Copying leaves out the negligible 5e-8 term, so a copy can have fewer terms than its source.
  Matrix copy(polyphase_matrix_copy(a.m));
  EXPECT_NE(copy.m.row1.p1, a.m.row1.p1);
  EXPECT_EQ(terms_of(copy.m.row1.p1), (Terms{{0, 1}}));
  EXPECT_EQ(terms_of(a.m.row1.p1), (Terms{{0, 1}, {1, 5e-8}}));
}

}  // namespace
