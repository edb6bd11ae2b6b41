// Windowing and overlap-add against a double-precision filterbank written
// from the standard's definitions: the inverse MDCT and the sine and KBD
// windows, for every pair of window sequences and shapes.
#include "decoder/synthesis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "dsp/kernels.h"

namespace {

double besselI0(double x) {
  double sum = 1, term = 1;
  for (int k = 1; k < 100; ++k) {
    term *= (x / 2) * (x / 2) / (double(k) * k);
    sum += term;
  }
  return sum;
}

// Window of 2n samples, shape 0 sine, 1 KBD (alpha 4 long, 6 short).
std::vector<double> window(int n, int shape) {
  std::vector<double> w(2 * n);
  if (shape == 0) {
    for (int i = 0; i < 2 * n; ++i) w[i] = std::sin(M_PI / (2 * n) * (i + 0.5));
    return w;
  }
  const double alpha = n == 1024 ? 4 : 6;
  std::vector<double> k(n + 1);
  double total = 0;
  for (int p = 0; p <= n; ++p) {
    k[p] = besselI0(M_PI * alpha * std::sqrt(1.0 - std::pow(2.0 * p / n - 1.0, 2)));
    total += k[p];
  }
  double run = 0;
  for (int i = 0; i < n; ++i) {
    run += k[i];
    w[i] = w[2 * n - 1 - i] = std::sqrt(run / total);
  }
  return w;
}

// The standard's inverse MDCT of n/2 coefficients into n samples.
// x[i] = 2/n sum of X[k] cos(2 pi / n (i + n0)(k + 1/2)), n0 = (n/2 + 1)/2;
// the angle is pi m / 2n with m = (2i + 2 n0)(2k + 1), taken from a table.
std::vector<double> imdct(const float* x, int n) {
  std::vector<double> cosine(4 * n);
  for (int m = 0; m < 4 * n; ++m) cosine[m] = std::cos(M_PI * m / (2.0 * n));
  std::vector<double> out(n);
  const long twoN0 = n / 2 + 1;
  for (int i = 0; i < n; ++i) {
    double s = 0;
    for (int k = 0; k < n / 2; ++k)
      s += x[k] * cosine[((2L * i + twoN0) * (2L * k + 1)) % (4L * n)];
    out[i] = 2.0 / n * s;
  }
  return out;
}

// The windowed 2048 samples of one block; leftShape is the shape of the
// block's rising slope.
std::vector<double> windowedBlock(const float* spectrum, int seq, int shape, int leftShape) {
  std::vector<double> z(2048, 0.0);
  const auto longL = window(1024, leftShape), longS = window(1024, shape);
  const auto shortL = window(128, leftShape), shortS = window(128, shape);
  if (seq == kEightShort) {
    for (int w = 0; w < 8; ++w) {
      const auto x = imdct(spectrum + 128 * w, 256);
      for (int i = 0; i < 256; ++i) {
        const double win = i < 128 ? (w == 0 ? shortL[i] : shortS[i]) : shortS[i];
        z[448 + 128 * w + i] += x[i] * win;
      }
    }
    return z;
  }
  const auto x = imdct(spectrum, 2048);
  for (int i = 0; i < 2048; ++i) {
    double win;
    if (i < 1024) {
      if (seq == kLongStop)
        win = i < 448 ? 0 : i < 576 ? shortL[i - 448] : 1;
      else
        win = longL[i];
    } else {
      if (seq == kLongStart)
        win = i < 1472 ? 1 : i < 1600 ? shortS[i - 1472 + 128] : 0;
      else
        win = longS[i];
    }
    z[i] = x[i] * win;
  }
  return z;
}

TEST(AacSynthesis, AllSequencePairsAndShapesMatchTheReference) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> value(-2000.0f, 2000.0f);
  const float gain = 1.5f;
  alignas(16) static AacWindowSet ws;
  aac_fill_window_set(&ws, gain);
  for (int prevSeq = 0; prevSeq < 4; ++prevSeq) {
    for (int curSeq = 0; curSeq < 4; ++curSeq) {
      for (int prevShape = 0; prevShape < 2; ++prevShape) {
        for (int curShape = 0; curShape < 2; ++curShape) {
          alignas(16) float prev[1024], cur[1024], prevT[1024], curT[1024];
          for (int i = 0; i < 1024; ++i) {
            prevT[i] = prev[i] = value(rng);
            curT[i] = cur[i] = value(rng);
          }
          AacIcs a{}, b{};
          a.windowSequence = prevSeq;
          a.windowShape = prevShape;
          b.windowSequence = curSeq;
          b.windowShape = curShape;
          for (auto [ics, buf] : {std::pair{&a, prevT}, std::pair{&b, curT}}) {
            if (ics->windowSequence == kEightShort)
              for (int w = 0; w < 8; ++w) aac_transforms.dct4_128(buf + 128 * w);
            else
              aac_transforms.dct4_1024(buf);
          }
          alignas(16) float out[1024];
          aac_overlap_plane(out, a, prevT, b, curT, ws);
          const bool allowed = aac_transition_allowed(prevSeq, curSeq);
          const auto zp = windowedBlock(prev, prevSeq, prevShape, prevShape);
          const auto zc = windowedBlock(cur, curSeq, curShape, allowed ? prevShape : curShape);
          double peak = 0, err = 0;
          for (int i = 0; i < 1024; ++i) {
            const double ref = (zp[1024 + i] + zc[i]) * gain / 32768.0;
            peak = std::max(peak, std::fabs(ref));
            err = std::max(err, std::fabs(ref - out[i]));
          }
          EXPECT_LT(err, peak * 2e-5) << prevSeq << curSeq << prevShape << curShape;
        }
      }
    }
  }
}

}  // namespace
