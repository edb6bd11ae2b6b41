// The rate models against values computed outside the code, and the QP
// relations of the picture types.
#include <gtest/gtest.h>

#include <cmath>

#include "ratecontrol/rate_models.h"

namespace {

// Reference values from the model definitions with `bc -l` at scale 40:
//   define ie(q) { return ((((0.0000000191553546977216*q - 0.00000272619496057003)*q
//     + 0.000120300879853152)*q - 0.00152397359579126)*q + 0.0115054702906718)*q
//     + 0.452318348786207; }
//   define sf(q) { return (((((0.00000005824144444261*q - 0.00000833129501864871)*q
//     + 0.000412987406580356)*q - 0.00820661078444118)*q + 0.0564207578040623)*q
//     + 0.131591871566343)*q + 2.75659751345574; }
//   define intra(q,k) { return e(ie(q)*l(k/25322))*sf(q); }
//   define a1(q) { return (((((0.000000000644617235414177*q - 0.0000000967988489542111)*q
//     + 0.00000534966162071826)*q - 0.000121164815308994)*q + 0.000541905215989402)*q
//     + 0.0124420484152665)*q + 0.10973852617299; }
//   define b1(q) { return q*(((((0.00000000591095207592225*q - 0.000000931276406851422)*q
//     + 0.0000555793755698808)*q - 0.00147505257725555)*q + 0.0135942185173121)*q
//     + 0.0576800083965736) + 0.358332160220243; }
//   (a2/b2 and ab/bb likewise from the second and third coefficient sets)
//   define mx(a,b) { if (a > b) return a; return b; }
//   define p1(q,k) { return mx(0.001, l(k)*a1(q) - b1(q)); }
//   define qb(k,r) { auto s; if (k >= 1000) return -10*l(r) + 7.536*l(k) - 39.643;
//     s = 6.729*l(k) - 57.068; return s*l(r) + 51 + s*(51 - (7.536*l(k) - 39.643))/10; }
//   define ep(x) { return (((0.00000857836356380967*x - 0.000256677636486291)*x
//     + 0.00226586142098029)*x + 0.0327398056142556)*x + 0.2517184202203; }
//   echo "intra(26,12000)" | bc -l models.bc
struct ModelPoint {
  double q, k;
  double intra, p1, p2, b;
};

const ModelPoint kModelPoints[] = {
    {10, 3000, 1.6387545145087808978, 0.40643760618882039824, 0.65955059419589238410,
     0.51941999799589237873},
    {26, 12000, 4.2410422630908528060, 0.25546741110831384434, 0.35693018791916788654,
     0.13125155517655779175},
    {40, 40000, 26.718323954266987667, 0.37281087345596967405, 0.57201315420179731594,
     0.12481339701376839931},
    // Past the fitted range the inter models hold at their floor.
    {51, 900, 0.21713084081037574929, 0.001, 0.001, 0.001},
};

void expect_relative(double want, double got) { EXPECT_NEAR(want, got, 1e-9 * std::fabs(want)); }

TEST(RateModels, ValuesAtSomePoints) {
  for (const ModelPoint& m : kModelPoints) {
    SCOPED_TRACE(::testing::Message() << "q " << m.q << ", K " << m.k);
    expect_relative(m.intra, rc_model_intra(m.q, m.k));
    expect_relative(m.p1, rc_model_p1(m.q, m.k));
    expect_relative(m.p2, rc_model_p2(m.q, m.k));
    expect_relative(m.b, rc_model_b(m.q, m.k));
    expect_relative(m.b, rc_model(avce_code_b_near, m.q, m.k));
  }
}

TEST(RateModels, QpForBitsBothSidesOfItsBreak) {
  const struct {
    double k, r, qp;
  } points[] = {
      {3000, 0.1, 43.718836919752716299},
      {30000, 0.02, 77.165497304896848320},
      {500, 0.3, 2.5510833862709432992},
      {999, 0.05, 41.851967323408023897},
  };
  for (const auto& p : points) expect_relative(p.qp, rc_qp_for_bits(p.k, p.r));
}

TEST(RateModels, EndPolynomial) {
  const struct {
    double x, v;
  } points[] = {{0, 0.2517184202203},
                {16, 0.86645586928932643712},
                {28.5, 2.742962025063266527729375},
                {45, 18.10028151438064991875}};
  for (const auto& p : points) expect_relative(p.v, rc_end_poly(p.x));
}

TEST(RateModels, TypeQps) {
  const struct {
    double i, p, b;
  } rules[] = {
      {10, 32.0 / 3, 10},
      {11, 176.0 / 15, 11 + 12.5 / 30},
      {15, 16, 15 + 5 * 12.5 / 30},
      {16, 17, 16 + 6 * 12.5 / 30},
      {51, 51, 51},
  };
  for (const auto& r : rules) {
    SCOPED_TRACE(r.i);
    EXPECT_DOUBLE_EQ(r.p, rc_p_qp_from_i(r.i));
    EXPECT_DOUBLE_EQ(r.b, rc_b_qp_from_i(r.i));
  }
}

// A black or flat source measures 0 and a budget can run out: the models
// and the QP search still give finite values.
TEST(RateModels, ZeroComplexityAndNoRateStayFinite) {
  for (double k : {0.0, -5.0, double(NAN)})
    for (int32_t code = 0; code < avce_field_codes; ++code)
      EXPECT_TRUE(std::isfinite(rc_model(code, 26, k))) << code << " " << k;
  for (double r : {0.0, -1.0, double(NAN), double(INFINITY)}) {
    EXPECT_TRUE(std::isfinite(rc_qp_for_bits(0, r))) << r;
    EXPECT_TRUE(std::isfinite(rc_qp_for_bits(5000, r))) << r;
  }
}

}  // namespace
