// MPEG-2 inverse quantisers, AVX2 members: the SSE2 members' arithmetic
// sixteen values a step, the sign (and a zero level's zero) put back by
// one sign instruction.
#include <immintrin.h>

#include "dequant_lists.h"
#include "mve_members.h"

namespace {

using namespace mve_dq;

// The kinds of block: intra (the DC record first, its value shifted, the
// others times q * m / 16), non-intra with a matrix and non-intra flat
// (every m 16), both (2 |level| + 1) q m / 32 with the level's sign.
enum Kind { kIntra, kInter, kFlat };

// A function that calls one of these must itself have the avx2 target, or the forced inlining
// fails to compile.
#define MVE_AVX2 __attribute__((target("avx2"), always_inline)) inline

// Without Add both addends are ignored: a bare product has no carry to pass on.
template <bool Add>
MVE_AVX2 __m256i scaled(__m256i mag, __m256i qm, __m256i add, __m256i bias_add) {
  __m256i lo = _mm256_mullo_epi16(mag, qm);
  __m256i hi = _mm256_mulhi_epu16(mag, qm);
  if (Add) {
    lo = _mm256_add_epi16(lo, add);
    // The compare is signed, so both sides have their top bit flipped; a true lane is -1, and
    // subtracting it adds the carry.
    const __m256i carry =
        _mm256_cmpgt_epi16(bias_add, _mm256_xor_si256(lo, _mm256_set1_epi16(int16_t(0x8000))));
    hi = _mm256_sub_epi16(hi, carry);
  }
  return _mm256_or_si256(_mm256_srli_epi16(lo, 4), _mm256_slli_epi16(hi, 12));
}

template <int K>
__attribute__((target("avx2"))) const uint8_t* dequant(const uint8_t* m, int16_t* block,
                                                       const uint8_t* list, int q, int shift) {
  const __m256i zero = _mm256_setzero_si256();
  __m256i* const v = reinterpret_cast<__m256i*>(block);
  // Positions the list does not name must enter the scaling and the parity as zero.
  for (int i = 0; i < 4; ++i) _mm256_storeu_si256(v + i, zero);
  int16_t dc = 0;
  if (K == kIntra) {
    dc = int16_t(level_of(list) * (1 << (shift & 15)));
    // The DC record is not placed: block[0] goes through the loop as zero and adds nothing to
    // parity.
    list += 4;
  }
  const uint8_t* end = place_levels(block, list);
  const __m256i qv = _mm256_set1_epi16(int16_t(q));
  const __m256i bias = _mm256_set1_epi16(int16_t(0x8000));
  __m256i parity = zero;
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    const __m256i l = _mm256_loadu_si256(v + i);
    // Entries up to 255 and q up to 112 give at most 28560, which fits a lane. The flat kind never
    // reads m, which is null there.
    const __m256i qm = K == kFlat
                           ? _mm256_slli_epi16(qv, 4)
                           : _mm256_mullo_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(
                                                    reinterpret_cast<const __m128i*>(m + 16 * i))),
                                                qv);
    const __m256i mag = _mm256_abs_epi16(l);  // |-32768| is 0x8000 unsigned
    __m256i x;
    if (K == kIntra) {
      x = scaled<false>(mag, qm, zero, zero);
    } else {
      // The half lost when qm is odd cannot change the quotient by 16. Level -3, qm 32: 3 * 32 +
      // 16 = 112, giving 7, then -7 below.
      const __m256i half = _mm256_srli_epi16(qm, 1);
      x = scaled<true>(mag, qm, half, _mm256_xor_si256(half, bias));
    }
    // In the non-intra kinds a zero level's lane holds half >> 4 (1 for qm 32) until this clears
    // it.
    x = _mm256_sign_epi16(x, l);
    parity = _mm256_xor_si256(parity, x);
    _mm256_storeu_si256(v + i, x);
  }
  const __m128i p =
      _mm_xor_si128(_mm256_castsi256_si128(parity), _mm256_extracti128_si256(parity, 1));
  int odd = __builtin_parity(unsigned(_mm_movemask_epi8(_mm_slli_epi16(p, 15))));
  if (K == kIntra) {
    // Only now, as the loop's stores would overwrite it; its low bit joins the parity separately.
    block[0] = dc;
    odd ^= dc & 1;
  }
  // An even coefficient sum is made odd by flipping the last one's low bit: 0 becomes 1, 5 becomes
  // 4.
  if (!odd) block[63] = int16_t(block[63] ^ 1);
  // Steps over the end record, four bytes like the others.
  return end + 4;
}

__attribute__((target("avx2"))) const uint8_t* dequant_intra(const uint8_t* m, int16_t* block,
                                                             const uint8_t* list, int q,
                                                             int shift) {
  return dequant<kIntra>(m, block, list, q, shift);
}
__attribute__((target("avx2"))) const uint8_t* dequant_inter(const uint8_t* m, int16_t* block,
                                                             const uint8_t* list, int q) {
  return dequant<kInter>(m, block, list, q, 0);
}
__attribute__((target("avx2"))) const uint8_t* dequant_inter_flat(const uint8_t*, int16_t* block,
                                                                  const uint8_t* list, int q) {
  return dequant<kFlat>(nullptr, block, list, q, 0);
}

}  // namespace

// Replaces just these three entries; they may be called only on a CPU with AVX2.
void mve_select_dequant_avx2(mve_routines* t) {
  t->dequant_intra = dequant_intra;
  t->dequant_inter = dequant_inter;
  t->dequant_inter_flat = dequant_inter_flat;
}
