// Block fetches around the forward DCT and the zero-block test after it.
#include "mve_members.h"
#include "sse2_util.h"

// Prepares the 64 inputs of the forward DCT and, after it, tests whether a coefficient lies
// outside [-t, t]. The fetches widen 8x8 samples to 16 bits and pack them eight to a row, either
// centred by subtracting 128 (0 to 255 becomes -128 to 127) or as source minus prediction, both
// read with the same stride. For t from 0 to 32767 the tests agree on zero or nonzero, but their
// nonzero values differ.
void mve_fetch_intra_block_c(int16_t* dst, const uint8_t* src, int stride) {
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) dst[8 * r + c] = int16_t(src[r * stride + c] - 128);
}

void mve_fetch_diff_block_c(int16_t* dst, const uint8_t* src, int stride, const uint8_t* pred) {
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c)
      dst[8 * r + c] = int16_t(src[r * stride + c] - pred[r * stride + c]);
}

uint32_t mve_block_exceeds_c(const int16_t* block, int t) {
  for (int i = 0; i < 64; ++i)
    if (block[i] > t || block[i] < -t) return 1;
  return 0;
}

// Top-left quarter first: low frequencies are the likely ones to exceed.
uint32_t mve_block_exceeds_sse(const int16_t* block, int t) {
  uint32_t mask = 0;
  auto test = [&](int i, int bit) {
    if (block[i] > t || block[i] < -t) mask |= 1u << bit;
  };
  // Sixteen coefficients get bits 0 to 15: row 2, column 3 is index 19 but bit 11.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) test(8 * r + c, 4 * r + c);
  if (mask) return mask;
  // The other 48 coefficients share 32 bits, so indices 4 and 36 both set bit 4.
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c)
      if (r >= 4 || c >= 4) test(8 * r + c, (8 * r + c) & 31);
  return mask;
}

using namespace mve_sse2;

void mve_fetch_intra_block_sse2(int16_t* dst, const uint8_t* src, int stride) {
  const __m128i zero = _mm_setzero_si128(), bias = _mm_set1_epi16(128);
  for (int r = 0; r < 8; ++r) {
    // Interleaving with zero bytes zero-extends the samples, so the subtraction below cannot wrap.
    __m128i s = _mm_unpacklo_epi8(load8(src + r * stride), zero);
    store(dst + 8 * r, _mm_sub_epi16(s, bias));
  }
}

void mve_fetch_diff_block_sse2(int16_t* dst, const uint8_t* src, int stride, const uint8_t* pred) {
  const __m128i zero = _mm_setzero_si128();
  for (int r = 0; r < 8; ++r) {
    __m128i s = _mm_unpacklo_epi8(load8(src + r * stride), zero);
    __m128i p = _mm_unpacklo_epi8(load8(pred + r * stride), zero);
    store(dst + 8 * r, _mm_sub_epi16(s, p));
  }
}

// Signed 16-bit compares with the low 16 bits of t (t < 32768).
uint32_t mve_block_exceeds_sse2(const int16_t* block, int t) {
  const __m128i hi = _mm_set1_epi16(int16_t(t)), lo = _mm_set1_epi16(int16_t(-t));
  auto out = [&](int i) {
    __m128i v = load(block + 8 * i);
    return _mm_or_si128(_mm_cmpgt_epi16(v, hi), _mm_cmplt_epi16(v, lo));
  };
  __m128i m = _mm_or_si128(_mm_or_si128(out(0), out(1)), _mm_or_si128(out(2), out(3)));
  // One bit per byte, so a lane out of range sets two: column 3 in rows 0 to 3 gives bits 6 and 7.
  uint32_t mask = uint32_t(_mm_movemask_epi8(m));
  if (mask) return mask;
  m = _mm_or_si128(_mm_or_si128(out(4), out(5)), _mm_or_si128(out(6), out(7)));
  return uint32_t(_mm_movemask_epi8(m));
}
