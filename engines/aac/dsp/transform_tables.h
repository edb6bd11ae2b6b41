#pragma once
// Precomputed tables of the FFTs, the real-FFT split and the DCT-IV, built
// once on first use; no kernel computes a sine or cosine while it runs.
#include <cstdint>

struct AacFftTable {
  int32_t n;
  int32_t swaps;           // pairs of the bit-reversal permutation
  const uint16_t* swap;    // 2 * swaps indices, each pair i < bitrev(i)
  const uint16_t* bitrev;  // n indices: bitrev(i)
  // Per stage of span s, at complex offset s - 1: e^(-2 pi i j / 2s), j < s.
  const float* twiddle;
  // The same per stage from span 4 on, for the SSE2 members: per two
  // twiddles the real parts duplicated (c0 c0 c1 c1) and the imaginary parts
  // signed for the swapped product (-s0 s0 -s1 s1).
  const float* twiddleSse;
};

// n = 64, 128, 512 or 1024.
const AacFftTable& aacFftTable(int32_t n);

// Real-FFT split of M complex points (M = 128 or 1024): M pairs
// (1/2 (1 + sin(pi k / M)), 1/2 cos(pi k / M)).
const float* aacRealFftSplit(int32_t m);

// DCT-IV of M points (M = 128 or 1024): M/2 pairs (cos, sin) of
// pi (8k + 1) / 8M.
const float* aacDct4Twiddle(int32_t m);
// The same for the SSE2 member, in steps of four twiddles k, k+1, P-2-k,
// P-1-k (P = M/2, k = 0, 2, ..): four cosines, then four sines.
const float* aacDct4TwiddleSse(int32_t m);

// Builds every table now, so that the first transform does not pay for it.
void aacWarmTransformTables();
