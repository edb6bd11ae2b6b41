#pragma once
// The empirical rate models: bits per sample predicted from a QP and a
// source complexity, the QP that gives a wanted rate, the QP relations of
// the picture types, and the curve that turns a coded picture's mean QP and
// rate into a learned complexity. All in double precision.
#include <cstdint>

// Field codes of the models: an I field, a P frame or a P field after a
// non-reference picture, another P field, a B field next to a reference,
// another B field or a B frame.
enum avce_field_code : int32_t {
  avce_code_intra = 0,
  avce_code_p1 = 1,
  avce_code_p2 = 2,
  avce_code_b_near = 3,
  avce_code_b = 4,
};
constexpr int32_t avce_field_codes = 5;

// K is a source complexity; values below 1 count as 1.
double rc_model_intra(double q, double k);
double rc_model_p1(double q, double k);
double rc_model_p2(double q, double k);
double rc_model_b(double q, double k);
// The model of a field code.
double rc_model(int32_t code, double q, double k);

// The QPs of P and B pictures that go with an I picture's QP q.
double rc_p_qp_from_i(double q);
double rc_b_qp_from_i(double q);

// The QP that codes a source of complexity k at r bits per sample. A rate
// at or below 0 counts as a tiny positive rate.
double rc_qp_for_bits(double k, double r);

// The learned-complexity curve at x (a mean QP mapped per picture type).
double rc_end_poly(double x);
