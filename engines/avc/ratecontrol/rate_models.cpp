/*
 * Evaluates fitted polynomials in the QP and combines them with a logarithm or power of the source
 * complexity to predict bits per sample; rc_model picks the curve by field code. Other functions
 * go from a rate back to a QP or relate the picture types' QPs. Results depend on the arguments
 * and constant tables alone, so no lock or call order is needed.
 */
#include "ratecontrol/rate_models.h"

#include <algorithm>
#include <cmath>

namespace {

// Coefficients from the highest power down.
constexpr double kIntraExp[6] = {1.91553546977216e-8,  -2.72619496057003e-6, 0.000120300879853152,
                                 -0.00152397359579126, 0.0115054702906718,   0.452318348786207};
constexpr double kIntraScale[7] = {5.824144444261e-8,    -8.33129501864871e-6, 0.000412987406580356,
                                   -0.00820661078444118, 0.0564207578040623,   0.131591871566343,
                                   2.75659751345574};

// An inter model: ln(K) x A(q) - (q x Bq(q) + b0), at least 0.001.
struct InterModel {
  double a[7];
  double bq[6];
  double b0;
};

constexpr InterModel kP1 = {
    {6.44617235414177e-10, -9.67988489542111e-8, 5.34966162071826e-6, -0.000121164815308994,
     0.000541905215989402, 0.0124420484152665, 0.10973852617299},
    {5.91095207592225e-9, -9.31276406851422e-7, 5.55793755698808e-5, -0.00147505257725555,
     0.0135942185173121, 0.0576800083965736},
    0.358332160220243};
constexpr InterModel kP2 = {
    {4.8537305018969e-10, -7.15465890512891e-8, 4.01412188047456e-6, -0.000101250390788898,
     0.000935265209811575, 0.00476647147871745, 0.0529147819076172},
    {3.96088955541664e-9, -6.31109795760226e-7, 4.00032721639132e-5, -0.00123852628643562,
     0.0175182355122843, -0.0247758993036769},
    -0.254546619592247};
constexpr InterModel kB = {
    {4.30261883580306e-10, -7.6409846794202e-8, 5.03742483649872e-6, -0.000139528034030834,
     0.00106571934591848, 0.00902877540865177, 0.0772980552626663},
    {2.96873580454365e-9, -5.98896649604483e-7, 4.53529716842871e-5, -0.00151309838323854,
     0.0185266664050232, 0.0156926632897125},
    0.0109543184456697};

constexpr double kEndPoly[5] = {8.57836356380967e-6, -0.000256677636486291, 0.00226586142098029,
                                0.0327398056142556, 0.2517184202203};

// Coefficients {a, b, c} give (a * x + b) * x + c, so the tables must keep the constant term last.
template <int N>
double horner(const double (&c)[N], double x) {
  double v = c[0];
  for (int i = 1; i < N; ++i) v = v * x + c[i];
  return v;
}

// A flat or black source measures 0; the logarithms and powers below need
// a positive complexity.
double positive_complexity(double k) { return std::isfinite(k) ? std::max(k, 1.0) : 1.0; }

double inter(const InterModel& m, double q, double k) {
  const double a = horner(m.a, q);
  const double b = q * horner(m.bq, q) + m.b0;
  // The difference can fall below zero: kP1 at q = 0 and k = 1 gives 0 - 0.358, returned as 0.001.
  return std::max(0.001, std::log(positive_complexity(k)) * a - b);
}

}  // namespace

double rc_model_intra(double q, double k) {
  // At k = 25322 the power is 1 and the scale polynomial alone is the prediction.
  return std::pow(positive_complexity(k) / 25322.0, horner(kIntraExp, q)) * horner(kIntraScale, q);
}

double rc_model_p1(double q, double k) { return inter(kP1, q, k); }
double rc_model_p2(double q, double k) { return inter(kP2, q, k); }
double rc_model_b(double q, double k) { return inter(kB, q, k); }

double rc_model(int32_t code, double q, double k) {
  switch (code) {
    case avce_code_intra:
      return rc_model_intra(q, k);
    case avce_code_p1:
      return rc_model_p1(q, k);
    case avce_code_p2:
      return rc_model_p2(q, k);
    default:
      return rc_model_b(q, k);
  }
}

// Both branches give 16 at q = 15, so the curve has no jump.
double rc_p_qp_from_i(double q) { return q <= 15 ? 16 * q / 15 : std::min(q + 1, 51.0); }

// Above 10 the gap widens: q = 22 gives 22 + 12 * 12.5 / 30 = 27.
double rc_b_qp_from_i(double q) { return q <= 10 ? q : std::min(q + (q - 10) * 12.5 / 30, 51.0); }

double rc_qp_for_bits(double k, double r) {
  const double l = std::log(positive_complexity(k));
  const double lr = std::log(std::isfinite(r) && r > 1e-12 ? r : 1e-12);
  // From here up the QP drops 10 for each e-fold rise in rate. The result is not limited to the
  // valid QP range.
  if (k >= 1000) return -10 * lr + 7.536 * l - 39.643;
  // Simple sources get a steeper slope, about -57 at k = 1. The line is anchored to meet the one
  // above at QP 51, so both forms agree on the rate there.
  const double s = 6.729 * l - 57.068;
  return s * lr + 51 + s * (51 - (7.536 * l - 39.643)) / 10;
}

double rc_end_poly(double x) { return horner(kEndPoly, x); }
