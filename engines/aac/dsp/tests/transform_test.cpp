// The transform kernels and window butterflies against references computed
// in double, in every form this machine runs.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "dsp/kernels.h"
#include "dsp/window_tables.h"

namespace {

using cd = std::complex<double>;

// Runs the same checks on a table of plain kernels and, where the CPU allows, on a table of SSE2
// ones, so both must meet the same error bounds. forms() builds the tables, Buf holds the aligned
// data that the kernels transform in place, and slow sums in double (dft, dct4Reference,
// mdctReference) supply the expected values that relRms compares. The transforms are unscaled, so
// a round trip is checked against a multiple of the input. The last test holds the window tables
// against their formulas and uses no kernels.
struct Form {
  const char* name;
  aac_transform_kernels t;
  aac_vector_kernels v;
};

// The plain form is listed on any machine. The SSE2 form joins only when the CPU reports that
// level, since its instructions could not run otherwise.
std::vector<Form> forms() {
  std::vector<Form> out;
  Form plain{"plain", {}, {}};
  aacTransformInitPlain(&plain.t);
  aacVectorInitPlain(&plain.v);
  out.push_back(plain);
  if (plat::detectedCpuLevel() >= plat::CpuLevel::SSE2) {
    Form sse2{"sse2", {}, {}};
    aacTransformInit(plat::CpuLevel::SSE2, &sse2.t);
    aacVectorInit(plat::CpuLevel::SSE2, &sse2.v);
    out.push_back(sse2);
  }
  return out;
}

// 16-byte aligned float storage.
struct Buf {
  // The eight spare floats cover the at most three skipped to reach a 16-byte boundary, which the
  // aligned SSE2 loads require.
  std::vector<float> mem;
  // Points into mem's heap block. Moving a Buf hands that block over and keeps p valid, which a
  // growing vector of Buf relies on; the p of a copy would still point at the source's storage.
  float* p;
  explicit Buf(size_t n) : mem(n + 8, 0.0f) {
    p = mem.data();
    while (reinterpret_cast<uintptr_t>(p) % 16) ++p;
  }
  float& operator[](size_t i) { return p[i]; }
};

// Root of error energy over reference energy, so one bound suits transforms of different size and
// gain. want must be at least as long as got and not all zero, or the quotient has no meaning.
double relRms(const std::vector<double>& got, const std::vector<double>& want) {
  double e = 0, r = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    e += (got[i] - want[i]) * (got[i] - want[i]);
    r += want[i] * want[i];
  }
  return std::sqrt(e / r);
}

// The direct sum with the caller's exponent sign: -1 is the forward transform, +1 the inverse, and
// neither is divided by n.
std::vector<cd> dft(const std::vector<cd>& x, int sign) {
  const size_t n = x.size();
  std::vector<cd> out(n);
  for (size_t k = 0; k < n; ++k) {
    cd s = 0;
    // Reducing j*k modulo n first keeps the angle within one turn and so keeps its precision: for
    // n = 64, 63*63 = 3969 becomes 1.
    for (size_t j = 0; j < n; ++j)
      s += x[j] * std::polar(1.0, sign * 2.0 * M_PI * double(j * k % n) / n);
    out[k] = s;
  }
  return out;
}

std::vector<float> randomFloats(std::mt19937& rng, size_t n) {
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (float& f : v) f = d(rng);
  return v;
}

// Pointers to members let one case pick its pair of kernels out of whichever table is under test.
struct FftCase {
  int n;
  aac_transform_fn aac_transform_kernels::*forward;
  aac_transform_fn aac_transform_kernels::*inverse;
};

const FftCase kFfts[] = {
    {64, &aac_transform_kernels::fft64_forward, &aac_transform_kernels::fft64_inverse},
    {128, &aac_transform_kernels::fft128_forward, &aac_transform_kernels::fft128_inverse},
    {512, &aac_transform_kernels::fft512_forward, &aac_transform_kernels::fft512_inverse},
    {1024, &aac_transform_kernels::fft1024_forward, &aac_transform_kernels::fft1024_inverse},
};

TEST(Fft, MatchesTheDftInBothDirectionsAndInverseGivesNTimesTheInput) {
  std::mt19937 rng(1);
  for (const Form& f : forms()) {
    for (const FftCase& c : kFfts) {
      SCOPED_TRACE(std::string(f.name) + " n=" + std::to_string(c.n));
      const std::vector<float> in = randomFloats(rng, 2 * c.n);
      std::vector<cd> x(c.n);
      for (int i = 0; i < c.n; ++i) x[i] = cd(in[2 * i], in[2 * i + 1]);
      for (int sign : {-1, 1}) {
        // Each direction gets its own copy of the input, because the kernel overwrites its buffer.
        Buf b(2 * c.n);
        std::copy(in.begin(), in.end(), b.p);
        float* r = (f.t.*(sign < 0 ? c.forward : c.inverse))(b.p);
        // The kernels return the pointer they were given; the nested round-trip call below depends
        // on it.
        EXPECT_EQ(r, b.p);
        const std::vector<cd> want = dft(x, sign);
        std::vector<double> g, w;
        for (int k = 0; k < c.n; ++k) {
          g.push_back(b[2 * k]);
          g.push_back(b[2 * k + 1]);
          w.push_back(want[k].real());
          w.push_back(want[k].imag());
        }
        EXPECT_LE(relRms(g, w), 1e-6) << "sign " << sign;
      }
      Buf b(2 * c.n);
      std::copy(in.begin(), in.end(), b.p);
      (f.t.*c.inverse)((f.t.*c.forward)(b.p));
      std::vector<double> g, w;
      for (int i = 0; i < 2 * c.n; ++i) {
        g.push_back(b[i]);
        // Neither direction divides by n, so for n = 64 an input of 0.5 comes back as 32.
        w.push_back(double(c.n) * in[i]);
      }
      EXPECT_LE(relRms(g, w), 1e-6);
    }
  }
}

TEST(RealFft, PackedHalfSpectrumAndInverse) {
  std::mt19937 rng(2);
  struct {
    int n;
    aac_transform_fn aac_transform_kernels::*forward;
    aac_transform_fn aac_transform_kernels::*inverse;
  } cases[] = {
      {256, &aac_transform_kernels::real_fft256_forward,
       &aac_transform_kernels::real_fft256_inverse},
      {2048, &aac_transform_kernels::real_fft2048_forward,
       &aac_transform_kernels::real_fft2048_inverse},
  };
  for (const Form& f : forms()) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(f.name) + " n=" + std::to_string(c.n));
      const int m = c.n / 2;
      const std::vector<float> in = randomFloats(rng, c.n);
      std::vector<cd> x(in.begin(), in.end());
      // A full complex DFT of the real input. Elements 0 to m are enough for the checks, the
      // others being conjugates of these.
      const std::vector<cd> X = dft(x, -1);
      Buf b(c.n);
      std::copy(in.begin(), in.end(), b.p);
      (f.t.*c.forward)(b.p);
      // Element 0: X[0] and X[M]; element M/2: the conjugate of X[M/2].
      std::vector<double> g, w;
      for (int k = 0; k < m; ++k) {
        cd want = X[k];
        // For real input both X[0] and X[m] have no imaginary part, so the two fit in one complex
        // slot.
        if (k == 0) want = cd(X[0].real(), X[m].real());
        // The split step works on pairs k and m-k and leaves the middle value as the half-size FFT
        // gave it, which is the conjugate. For n = 256 that is element 64, floats 128 and 129.
        if (k == m / 2) want = std::conj(want);
        g.push_back(b[2 * k]);
        g.push_back(b[2 * k + 1]);
        w.push_back(want.real());
        w.push_back(want.imag());
      }
      EXPECT_LE(relRms(g, w), 1e-6);
      EXPECT_NEAR(b[0], X[0].real(), 1e-3);
      EXPECT_NEAR(b[1], X[m].real(), 1e-3);
      EXPECT_NEAR(b[m + 1], -X[m / 2].imag(), 1e-3);
      (f.t.*c.inverse)(b.p);
      g.clear();
      w.clear();
      for (int i = 0; i < c.n; ++i) {
        g.push_back(b[i]);
        // The half-size FFT contributes a factor m and the inverse split a factor 2, together n.
        w.push_back(double(c.n) * in[i]);
      }
      EXPECT_LE(relRms(g, w), 1e-6);
    }
  }
}

// No scale factor is applied, so the transform is its own inverse up to m/2.
std::vector<double> dct4Reference(const std::vector<float>& y) {
  const size_t m = y.size();
  std::vector<double> out(m);
  for (size_t k = 0; k < m; ++k) {
    double s = 0;
    for (size_t n = 0; n < m; ++n) s += y[n] * std::cos(M_PI / m * (n + 0.5) * (k + 0.5));
    out[k] = s;
  }
  return out;
}

TEST(Dct4, MatchesTheCosineSumAndTheUnitImpulse) {
  std::mt19937 rng(3);
  for (const Form& f : forms()) {
    for (int m : {128, 1024}) {
      SCOPED_TRACE(std::string(f.name) + " m=" + std::to_string(m));
      const aac_transform_fn dct = m == 128 ? f.t.dct4_128 : f.t.dct4_1024;
      const std::vector<float> in = randomFloats(rng, m);
      Buf b(m);
      std::copy(in.begin(), in.end(), b.p);
      EXPECT_EQ(dct(b.p), b.p);
      EXPECT_LE(relRms(std::vector<double>(b.p, b.p + m), dct4Reference(in)), 1e-6);
      // Position 0 enters the half-size FFT as a real part and the other three as imaginary parts,
      // at the first, last and middle complex values, so both halves of the folding loop are
      // exercised.
      for (int pos : {0, 1, m / 2 - 1, m - 1}) {
        Buf u(m);
        u[pos] = 1.0f;
        dct(u.p);
        // An impulse at pos must return one cosine row; the largest single error is taken because
        // a mean would hide one bad output.
        double worst = 0;
        for (int k = 0; k < m; ++k)
          worst = std::max(worst, std::fabs(u[k] - std::cos(M_PI / m * (pos + 0.5) * (k + 0.5))));
        EXPECT_LT(worst, 2e-6) << "impulse at " << pos;
      }
    }
  }
}

// The window pair of the encoder: g r[k], then -g r[n-1-k].
std::vector<float> windowPair(const float* rising, int n, float g) {
  std::vector<float> w(2 * n);
  for (int k = 0; k < n; ++k) {
    w[k] = g * rising[k];
    // The falling half is the rising one mirrored and negated: for n = 128, w[128] is -g r[127]
    // and w[255] is -g r[0].
    w[n + k] = -g * rising[n - 1 - k];
  }
  return w;
}

// The MDCT of a block of 2n samples as the standard defines it.
std::vector<double> mdctReference(const std::vector<float>& block, const float* rising) {
  const int N = int(block.size()), n = N / 2;
  const double n0 = (N / 2.0 + 1.0) / 2.0;
  std::vector<double> X(n);
  for (int k = 0; k < n; ++k) {
    double s = 0;
    for (int i = 0; i < N; ++i) {
      const double w = i < n ? rising[i] : rising[N - 1 - i];
      s += block[i] * w * std::cos(2.0 * M_PI / N * (i + n0) * (k + 0.5));
    }
    // This factor 2 is why the kernels' output equals the reference times g/2 and not times g.
    X[k] = 2.0 * s;
  }
  return X;
}

// Butterflies then DCT-IV give g/2 times the standard's MDCT; the decoder's
// path (DCT-IV of the spectrum, the butterflies with the two halves of
// neighbouring blocks, i.e. windowing and overlap-add) gives the frame back.
TEST(WindowButterfly, MdctThroughButterfliesAndDct4AndPerfectReconstruction) {
  std::mt19937 rng(4);
  const AacWindowTables& wt = aacWindowTables();
  for (const Form& f : forms()) {
    for (bool isLong : {true, false}) {
      for (bool kbd : {false, true}) {
        const int n = isLong ? 1024 : 128, h = n / 2;
        SCOPED_TRACE(std::string(f.name) + (isLong ? " long" : " short") +
                     (kbd ? " kbd" : " sine"));
        const float* rising =
            isLong ? (kbd ? wt.kbdLong : wt.sineLong) : (kbd ? wt.kbdShort : wt.sineShort);
        const aac_window_fn pair = isLong ? f.v.window_pair_long : f.v.window_pair_short;
        const aac_window_fn first = isLong ? f.v.window_first_long : f.v.window_first_short;
        const aac_window_fn second = isLong ? f.v.window_second_long : f.v.window_second_short;
        const aac_transform_fn dct = isLong ? f.t.dct4_1024 : f.t.dct4_128;
        // A gain other than 1 makes a lost or doubly applied gain visible.
        const float g = 0.75f;
        const std::vector<float> win = windowPair(rising, n, g);
        Buf z(2 * n);
        std::copy(win.begin(), win.end(), z.p);

        // Three frames; blocks (0,1) and (1,2).
        std::vector<std::vector<float>> frames;
        for (int i = 0; i < 3; ++i) frames.push_back(randomFloats(rng, n));
        std::vector<Buf> o1, o2;
        for (int i = 0; i < 3; ++i) {
          o1.emplace_back(h);
          o2.emplace_back(h);
          Buf x(h), y(h);
          std::copy(frames[i].begin(), frames[i].begin() + h, x.p);
          std::copy(frames[i].begin() + h, frames[i].end(), y.p);
          pair(o1[i].p, o2[i].p, x.p, y.p, z.p, z.p);
          // The one-sided forms give the same halves.
          Buf a(h), b(h);
          first(a.p, nullptr, x.p, y.p, z.p, z.p);
          second(nullptr, b.p, x.p, y.p, z.p, z.p);
          // Exact equality is asked for here, not a tolerance: the one-sided forms must round just
          // as the pair does.
          EXPECT_TRUE(std::equal(a.p, a.p + h, o1[i].p));
          EXPECT_TRUE(std::equal(b.p, b.p + h, o2[i].p));
        }
        std::vector<Buf> spectra;
        for (int blk = 0; blk < 2; ++blk) {
          Buf s(n);
          // The folded block takes its first half from the later frame and its second half from
          // the earlier one; swapping them would not give the MDCT.
          std::copy(o2[blk + 1].p, o2[blk + 1].p + h, s.p);
          std::copy(o1[blk].p, o1[blk].p + h, s.p + h);
          dct(s.p);
          std::vector<float> block(frames[blk]);
          block.insert(block.end(), frames[blk + 1].begin(), frames[blk + 1].end());
          std::vector<double> want = mdctReference(block, rising);
          for (double& v : want) v *= 0.5 * g;
          EXPECT_LE(relRms(std::vector<double>(s.p, s.p + n), want), 1e-5) << "block " << blk;
          // Moved, so that the aligned pointer stays with its storage.
          spectra.push_back(std::move(s));
        }
        // Decoder: DCT-IV of each spectrum gives n/2 times the folded block;
        // the butterflies with gain 2/(n g) take the rising half of block 1
        // and the falling half of block 0 back to frame 1.
        for (Buf& s : spectra) dct(s.p);
        // The gain cancels both the n/2 of the double DCT-IV and the encoder's g: for n = 128 it
        // is 2 / 96, and 96 is 128 times 0.75.
        const std::vector<float> dwin = windowPair(rising, n, 2.0f / (float(n) * g));
        Buf dz(2 * n);
        std::copy(dwin.begin(), dwin.end(), dz.p);
        Buf out1(h), out2(h);
        // Both inputs stem from frame 1: the second half of spectrum 1 is n/2 times o1[1], the
        // first half of spectrum 0 is n/2 times o2[1].
        pair(out1.p, out2.p, spectra[1].p + h, spectra[0].p, dz.p, dz.p);
        std::vector<double> got(out1.p, out1.p + h), want;
        got.insert(got.end(), out2.p, out2.p + h);
        // Only frame 1 lies in both blocks. Frames 0 and 2 each lack a neighbour to overlap with,
        // so they cannot be compared.
        for (float v : frames[1]) want.push_back(v);
        EXPECT_LE(relRms(got, want), 1e-5);
      }
    }
  }
}

TEST(WindowTables, SineAndKbdFormulasAndPrincenBradley) {
  const AacWindowTables& wt = aacWindowTables();
  // Modified Bessel function of order zero by its power series; each term follows from the last by
  // the factor (x/2)^2 / k^2, which avoids large factorials.
  auto i0 = [](double x) {
    double s = 0, t = 1;
    for (int k = 0; k < 100; ++k) {
      if (k) t *= (x / 2) * (x / 2) / (double(k) * k);
      s += t;
    }
    return s;
  };
  struct {
    const float* r;
    int n;
    double alpha;  // 0 for the sine window
  } cases[] = {
      {wt.sineLong, 1024, 0}, {wt.kbdLong, 1024, 4}, {wt.sineShort, 128, 0}, {wt.kbdShort, 128, 6}};
  for (const auto& c : cases) {
    const int N = 2 * c.n;
    std::vector<double> want(c.n);
    if (c.alpha == 0) {
      for (int k = 0; k < c.n; ++k) want[k] = std::sin(M_PI / N * (k + 0.5));
    } else {
      double total = 0;
      std::vector<double> kern(c.n + 1);
      for (int p = 0; p <= c.n; ++p) {
        // Maps p from 0..n to -1..1, so the root below never sees a negative value: for n = 128, p
        // = 0, 64 and 128 give -1, 0 and 1.
        const double q = (p - N / 4.0) / (N / 4.0);
        kern[p] = i0(M_PI * c.alpha * std::sqrt(1 - q * q)) / i0(M_PI * c.alpha);
        total += kern[p];
      }
      double run = 0;
      // The running sum stops before kern[n]. As the kernel is symmetric, the sums up to k and up
      // to n-1-k add to total, which makes the squares of mirrored values add to 1.
      for (int k = 0; k < c.n; ++k) want[k] = std::sqrt((run += kern[k]) / total);
    }
    for (int k = 0; k < c.n; ++k) {
      // ASSERT ends the test at the first bad entry, where EXPECT could print up to a thousand.
      ASSERT_NEAR(c.r[k], want[k], 1e-7) << c.n << " alpha " << c.alpha << " k " << k;
      const double pb = double(c.r[k]) * c.r[k] + double(c.r[c.n - 1 - k]) * c.r[c.n - 1 - k];
      ASSERT_NEAR(pb, 1.0, 1e-6) << k;
    }
    // A rising half may repeat a value after rounding to float but must not fall.
    for (int k = 1; k < c.n; ++k) ASSERT_GE(c.r[k], c.r[k - 1]);
  }
}

}  // namespace
