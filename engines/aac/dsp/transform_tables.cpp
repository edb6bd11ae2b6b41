/*
 * Fills constant tables of sines, cosines and bit-reversed indices and hands out pointers into
 * them. The storage constructors compute in double and round to float. Function-local statics run
 * them on the first call and keep the results until the program ends, so callers free nothing. The
 * accessors choose a table by size, and the warm-up call goes through them early.
 */
#include "dsp/transform_tables.h"

#include <cmath>
#include <initializer_list>

namespace {

constexpr int32_t kMaxFft = 1024;

struct FftStorage {
  uint16_t swap[kMaxFft];
  uint16_t bitrev[kMaxFft];
  alignas(16) float twiddle[2 * kMaxFft];
  alignas(16) float twiddleSse[4 * kMaxFft];
  // Points into the arrays above, so a copied FftStorage would still refer to the arrays of the
  // original.
  AacFftTable table;

  explicit FftStorage(int32_t n) {
    int bits = 0;
    while ((1 << bits) < n) ++bits;
    int32_t swaps = 0;
    for (int32_t i = 0; i < n; ++i) {
      int32_t r = 0;
      for (int b = 0; b < bits; ++b)
        if (i & (1 << b)) r |= 1 << (bits - 1 - b);
      bitrev[i] = static_cast<uint16_t>(r);
      // Keeps each pair once and drops fixed points, since a second swap would undo the first. For
      // n = 64, i = 1 gives r = 32 and is stored; i = 32 gives r = 1 and is skipped.
      if (i < r) {
        swap[2 * swaps] = static_cast<uint16_t>(i);
        swap[2 * swaps + 1] = static_cast<uint16_t>(r);
        ++swaps;
      }
    }
    float* sse = twiddleSse;
    for (int32_t s = 1; s < n; s *= 2) {
      for (int32_t j = 0; j < s; ++j) {
        const double a = M_PI * j / s;
        // A quarter turn is exactly -i, not a cosine of 6e-17.
        twiddle[2 * (s - 1 + j)] = 2 * j == s ? 0.0f : static_cast<float>(std::cos(a));
        twiddle[2 * (s - 1 + j) + 1] = static_cast<float>(-std::sin(a));
      }
      // From span 4 on a stage takes 4 * s floats, which makes 4080 for n = 1024.
      if (s < 4) continue;
      for (int32_t j = 0; j < s; j += 2) {
        const float* t = twiddle + 2 * (s - 1 + j);
        const float v[8] = {t[0], t[0], t[2], t[2], -t[1], t[1], -t[3], t[3]};
        for (float f : v) *sse++ = f;
      }
    }
    table = AacFftTable{n, swaps, swap, bitrev, twiddle, twiddleSse};
  }
};

template <int32_t M>
struct SplitStorage {
  alignas(16) float split[2 * M];
  alignas(16) float dct4[M];
  alignas(16) float dct4Sse[M * 2];
  SplitStorage() {
    for (int32_t k = 0; k < M; ++k) {
      split[2 * k] = static_cast<float>(0.5 * (1.0 + std::sin(M_PI * k / M)));
      split[2 * k + 1] = static_cast<float>(0.5 * std::cos(M_PI * k / M));
    }
    for (int32_t k = 0; k < M / 2; ++k) {
      const double a = M_PI * (8.0 * k + 1.0) / (8.0 * M);
      dct4[2 * k] = static_cast<float>(std::cos(a));
      dct4[2 * k + 1] = static_cast<float>(std::sin(a));
    }
    // Per step k = 0, 2, 4 .. < P/2: the cosines of k, k+1, P-2-k, P-1-k,
    // then their sines.
    constexpr int32_t P = M / 2;
    float* out = dct4Sse;
    for (int32_t k = 0; k < P / 2; k += 2) {
      // For M = 128, P is 64: the first step takes 0, 1, 62, 63 and the last 30, 31, 32, 33, so
      // the two ends meet without a gap or a repeat.
      const int32_t idx[4] = {k, k + 1, P - 2 - k, P - 1 - k};
      for (int32_t part = 0; part < 2; ++part)
        for (int32_t i : idx) *out++ = dct4[2 * i + part];
    }
  }
};

const SplitStorage<128>& small() {
  static const SplitStorage<128> s;
  return s;
}

const SplitStorage<1024>& large() {
  static const SplitStorage<1024> s;
  return s;
}

}  // namespace

const AacFftTable& aacFftTable(int32_t n) {
  // The first call builds the four sizes, whichever n it asks for.
  static const FftStorage f64(64), f128(128), f512(512), f1024(1024);
  switch (n) {
    case 64:
      return f64.table;
    case 128:
      return f128.table;
    case 512:
      return f512.table;
    default:
      return f1024.table;
  }
}

const float* aacRealFftSplit(int32_t m) { return m == 128 ? small().split : large().split; }

const float* aacDct4Twiddle(int32_t m) { return m == 128 ? small().dct4 : large().dct4; }

const float* aacDct4TwiddleSse(int32_t m) { return m == 128 ? small().dct4Sse : large().dct4Sse; }

// The split calls also build the DCT-IV tables, which share a constructor with them.
void aacWarmTransformTables() {
  for (int32_t n : {64, 128, 512, 1024}) aacFftTable(n);
  aacRealFftSplit(128);
  aacRealFftSplit(1024);
}
