// The vector kernels: the edge cases that define them and a few identities
// against double references, in every form this machine runs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "dsp/kernels.h"

namespace {

// Checks each vector kernel in the plain form and, where the CPU allows, in the SSE2 form, on
// aligned Buf storage. Kernels with awkward edges, such as rounding, skipped bands, mirrored ends
// and clamps, get small inputs whose results can be worked out by hand. Sums and filters get
// seeded random data and are held against loops in double or against their own inverse. Several
// tests reuse buffers that an earlier call changed in place, so the order of the calls within a
// test matters.
struct Form {
  const char* name;
  aac_vector_kernels v;
};

// The first entry needs no CPU support; the second is added only if SSE2 is there, so a machine
// without it still tests the plain form.
std::vector<Form> forms() {
  std::vector<Form> out;
  Form plain{"plain", {}};
  aacVectorInitPlain(&plain.v);
  out.push_back(plain);
  if (plat::detectedCpuLevel() >= plat::CpuLevel::SSE2) {
    Form sse2{"sse2", {}};
    aacVectorInit(plat::CpuLevel::SSE2, &sse2.v);
    out.push_back(sse2);
  }
  return out;
}

// 16-byte aligned storage with room up to the next group of sixteen.
template <class T>
struct Buf {
  // Reaching the boundary skips at most three 4-byte elements, so at least 29 of the 32 spare ones
  // remain behind the data.
  std::vector<T> mem;
  T* p;
  explicit Buf(size_t n, T fill = T()) : mem(n + 32, fill) {
    p = mem.data();
    while (reinterpret_cast<uintptr_t>(p) % 16) ++p;
  }
  T& operator[](size_t i) { return p[i]; }
};

TEST(VectorKernels, QuantiseRoundsWithTheAacOffset) {
  float offset = 0.0946f;
  uint32_t bits;
  // OR-ing in the sign bit gives the pattern of -0.0946f, which pins the constant to the last bit.
  std::memcpy(&bits, &offset, 4);
  EXPECT_EQ(bits | 0x80000000u, 0xbdc1bda5u);
  for (const Form& f : forms()) {
    Buf<float> src(8);
    // The magnitude less 0.0946 is rounded to nearest and the sign put back: 0.6 gives 0.5054 and
    // so 1, 0.59 gives 0.4954 and so 0, and -2.6 gives -3.
    const float in[8] = {0.6f, 0.59f, -0.6f, 2.59f, 2.6f, 0.0f, -2.6f, 100.4054f};
    const int32_t want[8] = {1, 0, -1, 2, 3, 0, -3, 100};
    std::copy(in, in + 8, src.p);
    Buf<int32_t> dst(8);
    f.v.vec_quantise(dst.p, src.p, 1.0f, 8);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(dst[i], want[i]) << f.name << " " << in[i];
  }
}

TEST(VectorKernels, SpreadMaskingSkipsBandsBelowTheThresholdAlreadyReached) {
  for (const Form& f : forms()) {
    // Band 0 spreads into bands 0..3; band 1's own weighted energy is below
    // ratio times what band 0 left there, so band 1 adds nothing.
    alignas(16) float w0[8] = {1.0f, 0.5f, 0.25f, 0.125f, 0, 0, 0, 0};
    // Were band 1 not skipped, its row would add 0.5 * 2 = 1 to band 0, and the result there would
    // be 9, not 8.
    alignas(16) float w1[8] = {0.5f, 0.1f, 0.5f, 0.25f, 0, 0, 0, 0};
    // Band 2's energy of 100 times this row adds 0, 0, 100 and 50 to the 8, 4, 2 and 1 already
    // there.
    alignas(16) float w2[8] = {0, 0, 1.0f, 0.5f, 0, 0, 0, 0};
    const AacSpreadRow rows[3] = {{0, 4, w0}, {0, 4, w1}, {0, 4, w2}};
    alignas(16) float e[4] = {8.0f, 2.0f, 100.0f, 0};
    alignas(16) float dst[8] = {};
    f.v.spread_masking(dst, e, rows, 3, 1.0f);
    // After band 0: 8, 4, 2, 1. Band 1: 1*4 > 0.1*2: skipped. Band 2:
    // 1*2 > 1*100 is false: adds 50, 100, 50, 25 ... only from its row.
    const float want[4] = {8.0f, 4.0f, 102.0f, 51.0f};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(dst[i], want[i]) << f.name << " band " << i;
    // The rows cover four bands, so the rest of the buffer must stay zero.
    for (int i = 4; i < 8; ++i) EXPECT_EQ(dst[i], 0.0f);
  }
}

TEST(VectorKernels, NormaliseLocalMirrorsTheEnds) {
  for (const Form& f : forms()) {
    const int n = 12;
    Buf<float> e(n), src(n), dst(n);
    for (int i = 0; i < n; ++i) {
      e[i] = float(1 << (i % 8)) + 1.0f / 1024;
      src[i] = float(i + 1);
    }
    // Weights a decade apart and without symmetry make a reversed window or a wrong neighbour show
    // up in the sum. The kernel gets a pointer to the middle one and so reaches back by two.
    const float weights[5] = {1.0f, 10.0f, 100.0f, 1000.0f, 10000.0f};
    f.v.vec_normalise_local(dst.p, src.p, e.p, weights + 2, n, 2, 0.0f);
    for (int i = 0; i < n; ++i) {
      double s = 0;
      for (int a = -2; a <= 2; ++a) {
        int k = i + a;
        // Mirroring repeats the end element: -1 reads 0 and -2 reads 1, while for n = 12 index 12
        // reads 11 and 13 reads 10.
        if (k < 0) k = -k - 1;
        if (k >= n) k = 2 * n - k - 1;
        s += double(weights[a + 2]) * e[k];
      }
      EXPECT_NEAR(dst[i], src[i] / std::sqrt(s), 1e-6 * src[i] / std::sqrt(s)) << f.name << i;
    }
    // At 0 the window reads e[1], e[0], e[0], e[1], e[2].
    const double s0 = 1 * e[1] + 10 * e[0] + 100 * e[0] + 1000 * e[1] + 10000 * e[2];
    EXPECT_NEAR(dst[0], 1.0 / std::sqrt(s0), 1e-7);
    // The floor takes over from a small sum.
    f.v.vec_normalise_local(dst.p, src.p, e.p, weights + 2, n, 2, 1e12f);
    // No windowed sum here comes near 1e12, so the divisor is its root, 1e6, and src[3] = 4 gives
    // 4e-6.
    EXPECT_NEAR(dst[3], 4.0 / 1e6, 1e-12) << f.name;
  }
}

// The FIR and IIR filters with the same coefficients undo each other.
TEST(VectorKernels, IirUndoesFirInBothDirections) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> d(-1, 1);
  for (const Form& f : forms()) {
    for (int order : {1, 4, 12}) {
      // Length 7 with order 12 covers a block shorter than the filter's history.
      for (int n : {7, 64, 1024}) {
        Buf<float> x(n), c(order + 1);
        for (int i = 0; i < n; ++i) x[i] = d(rng);
        // Coefficients start at index 1, and c[0] stays zero. Their magnitudes add up to at most
        // 0.4, which keeps the recursive filter stable and its rounding errors small.
        for (int j = 1; j <= order; ++j) c[j] = 0.4f * d(rng) / order;
        const std::vector<float> in(x.p, x.p + n);
        f.v.fir_forward(x.p, c.p, n, order);
        // Without this check, two filters that did nothing would pass as inverses.
        EXPECT_NE(std::vector<float>(x.p, x.p + n), in);
        f.v.iir_forward(x.p, c.p, n, order);
        for (int i = 0; i < n; ++i) ASSERT_NEAR(x[i], in[i], 1e-5) << f.name << " fwd " << i;
        f.v.fir_backward(x.p, c.p, n, order);
        f.v.iir_backward(x.p, c.p, n, order);
        for (int i = 0; i < n; ++i) ASSERT_NEAR(x[i], in[i], 1e-5) << f.name << " bwd " << i;
      }
    }
  }
}

TEST(VectorKernels, SumsAgainstDoubleReferences) {
  std::mt19937 rng(6);
  std::uniform_real_distribution<float> d(-1, 1);
  for (const Form& f : forms()) {
    SCOPED_TRACE(f.name);
    const int n = 1024;
    Buf<float> a(n), b(n);
    for (int i = 0; i < n; ++i) {
      a[i] = d(rng);
      b[i] = d(rng);
    }
    double ll = 0, rr = 0, mm = 0, ss = 0, logs = 0;
    for (int i = 0; i < n; ++i) {
      ll += double(a[i]) * a[i];
      rr += double(b[i]) * b[i];
      // Scaling by 1/sqrt(2) preserves energy: mm + ss equals ll + rr.
      const double m = (double(a[i]) + b[i]) * M_SQRT1_2, s = (double(a[i]) - b[i]) * M_SQRT1_2;
      mm += m * m;
      ss += s * s;
      // Magnitudes below 0.01 count as 0.01, so a zero sample cannot give minus infinity.
      logs += std::log(std::max(std::fabs(double(a[i])), 0.01));
    }
    float outMs, outLr, energy;
    f.v.vec_ms_energy_products(&outMs, &outLr, a.p, b.p, n);
    EXPECT_NEAR(outMs, mm * ss, 1e-5 * mm * ss);
    EXPECT_NEAR(outLr, ll * rr, 1e-5 * ll * rr);
    f.v.vec_energy(&energy, a.p, n);
    EXPECT_NEAR(energy, ll, 1e-5 * ll);
    Buf<float> mag(n);
    for (int i = 0; i < n; ++i) mag[i] = std::fabs(a[i]);
    float sumLog;
    f.v.vec_sum_log(&sumLog, mag.p, 0.01f, n);
    EXPECT_NEAR(sumLog, logs, 1e-4 * std::fabs(logs));

    std::vector<double> ac(13);
    f.v.autocorrelation(ac.data(), a.p, n, 12);
    for (int j = 0; j <= 12; ++j) {
      double s = 0;
      // Samples past the end count as zero; the lag does not wrap round.
      for (int i = 0; i + j < n; ++i) s += double(a[i]) * a[i + j];
      // The bound scales with the energy at lag 0, because the other lags of noise may lie close
      // to zero.
      EXPECT_NEAR(ac[j], s, 1e-9 * ll) << j;
    }
    // Exclusive ends: the bands hold 4, 1, 95 and 924 values, so widths that are not multiples of
    // four are covered.
    const int32_t ends[4] = {4, 5, 100, 1024};
    float sums[4], energies[4];
    f.v.band_sums(sums, a.p, ends, 4);
    f.v.band_energies(energies, a.p, ends, 4);
    // i runs on from band to band, each one starting where the last ended.
    for (int bnd = 0, i = 0; bnd < 4; ++bnd) {
      double s = 0, e = 0;
      for (; i < ends[bnd]; ++i) {
        s += a[i];
        e += double(a[i]) * a[i];
      }
      // Signed values may cancel, so the bound has an absolute part as well; the energies need
      // none.
      EXPECT_NEAR(sums[bnd], s, 1e-5 * (1 + std::fabs(s)));
      EXPECT_NEAR(energies[bnd], e, 1e-5 * e);
    }
    float err;
    f.v.vec_quant_error(&err, b.p, a.p, 2.0f, n);
    double qe = 0;
    for (int i = 0; i < n; ++i) qe += (2.0 * a[i] - b[i]) * (2.0 * a[i] - b[i]);
    EXPECT_NEAR(err, qe, 1e-5 * qe);
  }
}

TEST(VectorKernels, ElementWiseDefinitions) {
  for (const Form& f : forms()) {
    SCOPED_TRACE(f.name);
    const int n = 8;
    Buf<float> a(n), b(n), dst(n);
    const float av[8] = {1, -2, 3, -4, 0.5f, 16, -0.25f, 81};
    const float bv[8] = {2, 2, -1, 1, 4, 1, 1, 1};
    std::copy(av, av + 8, a.p);
    std::copy(bv, bv + 8, b.p);
    // dst[0] is twice a[7] = 81 and dst[7] is twice a[0] = 1.
    f.v.vec_scale_reversed(dst.p, a.p, 2.0f, n);
    EXPECT_EQ(dst[0], 162.0f);
    EXPECT_EQ(dst[7], 2.0f);
    float top;
    // 16 and 81 are fourth powers, so 8 and 27 can be asked for exactly. The sign survives the
    // power, as -2 shows.
    f.v.vec_pow_three_quarters(&top, dst.p, a.p, n);
    EXPECT_EQ(dst[5], 8.0f);
    EXPECT_EQ(dst[7], 27.0f);
    EXPECT_NEAR(dst[1], -std::pow(2.0, 0.75), 1e-6);
    EXPECT_EQ(top, 27.0f);
    // The lower limit is applied last and wins: for a = 3, b = -1 the upper limit gives -1.5, then
    // 0.5 * 3 raises it to 1.5.
    f.v.vec_clamp_between(dst.p, a.p, b.p, n, 1.5f, 0.5f);
    for (int i = 0; i < n; ++i)
      EXPECT_EQ(dst[i], std::max(std::min(av[i], 1.5f * bv[i]), 0.5f * av[i])) << i;
    // This pair halves on the way in and not on the way back: 1 and 2 become 1.5 and -0.5, then 1
    // and 2 again.
    f.v.vec_lr_to_ms(a.p, b.p, n);
    EXPECT_EQ(a[0], 1.5f);
    EXPECT_EQ(b[0], -0.5f);
    f.v.vec_ms_to_lr(a.p, b.p, n);
    EXPECT_EQ(a[0], 1.0f);
    EXPECT_EQ(b[0], 2.0f);
    // Relies on the round trip above having restored b[4] to 4.
    f.v.vec_reciprocal(dst.p, b.p, n);
    EXPECT_EQ(dst[4], 0.25f);
  }
}

}  // namespace
