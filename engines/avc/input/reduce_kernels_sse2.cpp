// SSE2 members of the reduced-plane family: 16 samples per step, then 8
// and 4, the rest by the plain member.
#include <emmintrin.h>

#include <algorithm>

#include "input/input_kernels.h"

namespace {

inline __m128i loadu(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void storeu(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }

}  // namespace

// Each step turns 16 samples of two rows into 8 rounded means: 10, 11, 12 and 14 give (47 + 2) >>
// 2 = 12. The lane sums reach at most 1022, so 16 bits hold them.
void avce_box_row_sse2(uint8_t* dst, const uint8_t* s, int32_t p, int32_t n) {
  const __m128i zero = _mm_setzero_si128(), two = _mm_set1_epi16(2);
  const __m128i lo_mask = _mm_set1_epi16(0x00FF);
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i r0 = loadu(s + 2 * i), r1 = loadu(s + p + 2 * i);
    // Even and odd samples of both rows in 16-bit lanes.
    __m128i sum = _mm_add_epi16(_mm_and_si128(r0, lo_mask), _mm_srli_epi16(r0, 8));
    sum = _mm_add_epi16(sum, _mm_and_si128(r1, lo_mask));
    sum = _mm_add_epi16(sum, _mm_srli_epi16(r1, 8));
    sum = _mm_srli_epi16(_mm_add_epi16(sum, two), 2);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(sum, zero));
  }
  if (i < n) avce_box_row_plain(dst + i, s + 2 * i, p, n - i);
}

// Window sums as differences of a running prefix: with P[k] the sum of the
// k samples from src[i - 8] on, the window at i is P[16] - P[0]. The prefix
// wraps in 16 bits; the differences, at most 4080, come out exact.
void avce_window_row_sse2(uint16_t* dst, const uint8_t* s, int32_t n) {
  constexpr int32_t kChunk = 256;
  // A chunk of m windows fills m + 17 entries, 273 at the most.
  alignas(16) uint16_t prefix[kChunk + 24];
  const __m128i zero = _mm_setzero_si128();
  int32_t i = 0;
  while (n - i >= 8) {
    // Whole groups of 8 only: n = 300 runs as chunks of 256 and 40, then 4 windows in the plain
    // member. Each chunk starts its prefix afresh.
    const int32_t m = std::min(kChunk, (n - i) & ~7);
    // The window reaches 8 samples back, so the caller's row must be readable from s - 8, and up
    // to s[n + 6] on the right.
    const uint8_t* src = s + i - 8;
    __m128i carry = zero;
    prefix[0] = 0;
    const int32_t blocks = m / 8 + 2;
    for (int32_t b = 0; b < blocks; ++b) {
      __m128i v;
      if (b == blocks - 1)  // its last sample is never needed: do not read it
        v = _mm_srli_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + 8 * b - 1)), 8);
      else
        v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + 8 * b));
      v = _mm_unpacklo_epi8(v, zero);
      // Three shifted additions make the prefix within the register: eight ones become 1 2 2 2 2 2
      // 2 2, then 1 2 3 4 4 4 4 4, then 1 to 8.
      v = _mm_add_epi16(v, _mm_slli_si128(v, 2));
      v = _mm_add_epi16(v, _mm_slli_si128(v, 4));
      v = _mm_add_epi16(v, _mm_slli_si128(v, 8));
      v = _mm_add_epi16(v, carry);
      storeu(prefix + 1 + 8 * b, v);
      // Spreads the last lane, the total so far, over all eight lanes for the next block to start
      // from.
      carry = _mm_shufflehi_epi16(v, 0xFF);
      carry = _mm_unpackhi_epi64(carry, carry);
    }
    for (int32_t j = 0; j < m; j += 8)
      storeu(dst + i + j, _mm_sub_epi16(loadu(prefix + j + 16), loadu(prefix + j)));
    i += m;
  }
  if (i < n) avce_window_row_plain(dst + i, s + i, n - i);
}

// Slides the window sums down a row by adding the entering row and subtracting the leaving one.
// Additions wrap as in the plain member, so the order of the two does not alter the result.
void avce_running_row_sse2(uint16_t* acc, const uint16_t* add, const uint16_t* sub, int32_t n) {
  int32_t i = 0;
  for (; i + 8 <= n; i += 8)
    storeu(acc + i, _mm_sub_epi16(_mm_add_epi16(loadu(acc + i), loadu(add + i)), loadu(sub + i)));
  // Loads and stores exactly four sums, so nothing past n is touched.
  for (; i + 4 <= n; i += 4) {
    const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(acc + i));
    const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(add + i));
    const __m128i c = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(sub + i));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(acc + i), _mm_sub_epi16(_mm_add_epi16(a, b), c));
  }
  if (i < n) avce_running_row_plain(acc + i, add + i, sub + i, n - i);
}

// The sums cover 256 samples, so the shift by 8 gives their mean. A sample of 200 with a sum of
// 25600 becomes 200 - 100 + 128 = 228.
void avce_demean_row_sse2(uint8_t* dst, const uint8_t* s, const uint16_t* sums, int32_t n) {
  const __m128i zero = _mm_setzero_si128(), bias = _mm_set1_epi16(128);
  int32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i v = loadu(s + i);
    const __m128i lo = _mm_add_epi16(
        _mm_sub_epi16(_mm_unpacklo_epi8(v, zero), _mm_srli_epi16(loadu(sums + i), 8)), bias);
    const __m128i hi = _mm_add_epi16(
        _mm_sub_epi16(_mm_unpackhi_epi8(v, zero), _mm_srli_epi16(loadu(sums + i + 8), 8)), bias);
    // Values lie between -127 and 383 here; the unsigned pack clamps them to 0 and 255, matching
    // the plain member's explicit tests.
    storeu(dst + i, _mm_packus_epi16(lo, hi));
  }
  for (; i + 8 <= n; i += 8) {
    const __m128i v =
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + i)), zero);
    const __m128i r = _mm_add_epi16(_mm_sub_epi16(v, _mm_srli_epi16(loadu(sums + i), 8)), bias);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(r, zero));
  }
  if (i < n) avce_demean_row_plain(dst + i, s + i, sums + i, n - i);
}
