// MPEG-2 non-intra inverse quantisers, SSE2 members: the levels are placed
// in the zeroed block first, then eight values a step are scaled with
// 16-bit products (the low and the unsigned high half of |level| * q * m),
// the sign put back and the mismatch parity gathered. The intra lists hold
// a handful of levels, for which the eight steps cost more than the plain
// member's one product a record (mve_prims_bench, dequant_intra_sparse):
// the SSE2 level keeps the plain intra member. They give what the plain
// members give for every list the coder writes: any 16-bit level (nonzero
// in non-intra lists, where the plain members would turn a zero level into
// -q m / 32), q of 1 to 112, matrix entries of at most 255, AC records
// never at position 0.
#include "dequant_lists.h"
#include "mve_members.h"
#include "sse2_util.h"

namespace {

using namespace mve_sse2;
using namespace mve_dq;

// Bits 4 to 19 of the 32-bit product |l| * qm + add, from its 16-bit
// halves: (p >> 4) kept to 16 bits, as the plain members' stores keep it.
// bias_add is add with its top bit flipped (for the unsigned carry test).
inline __m128i scaled(__m128i mag, __m128i qm, __m128i add, __m128i bias_add) {
  __m128i lo = _mm_add_epi16(_mm_mullo_epi16(mag, qm), add);
  // A carry out of the low half where the sum is below the addend.
  const __m128i carry =
      _mm_cmpgt_epi16(bias_add, _mm_xor_si128(lo, _mm_set1_epi16(int16_t(0x8000))));
  const __m128i hi = _mm_sub_epi16(_mm_mulhi_epu16(mag, qm), carry);
  return _mm_or_si128(_mm_srli_epi16(lo, 4), _mm_slli_epi16(hi, 12));
}

template <bool Flat>
const uint8_t* dequant(const uint8_t* m, int16_t* block, const uint8_t* list, int q) {
  const __m128i zero = _mm_setzero_si128();
  for (int i = 0; i < 64; i += 8) store(block + i, zero);
  const uint8_t* end = place_levels(block, list);
  const __m128i qv = _mm_set1_epi16(int16_t(q));
  const __m128i bias = _mm_set1_epi16(int16_t(0x8000));
  __m128i parity = zero;
#pragma GCC unroll 8
  for (int i = 0; i < 64; i += 8) {
    const __m128i l = load(block + i);
    const __m128i qm =
        Flat ? _mm_slli_epi16(qv, 4) : _mm_mullo_epi16(_mm_unpacklo_epi8(load8(m + i), zero), qv);
    const __m128i sign = _mm_srai_epi16(l, 15);
    const __m128i mag = _mm_sub_epi16(_mm_xor_si128(l, sign), sign);  // |-32768| is 0x8000 unsigned
    // (2 |l| + 1) qm / 32 is (|l| qm + qm / 2) / 16; a zero level stays zero.
    const __m128i half = _mm_srli_epi16(qm, 1);
    __m128i x = _mm_andnot_si128(_mm_cmpeq_epi16(l, zero),
                                 scaled(mag, qm, half, _mm_xor_si128(half, bias)));
    x = _mm_sub_epi16(_mm_xor_si128(x, sign), sign);
    parity = _mm_xor_si128(parity, x);
    store(block + i, x);
  }
  // Bit 0 of every value moved to its lane's top, one mask bit a lane.
  const int odd = __builtin_parity(unsigned(_mm_movemask_epi8(_mm_slli_epi16(parity, 15))));
  if (!odd) block[63] = int16_t(block[63] ^ 1);
  return end + 4;
}

const uint8_t* dequant_inter(const uint8_t* m, int16_t* block, const uint8_t* list, int q) {
  return dequant<false>(m, block, list, q);
}
const uint8_t* dequant_inter_flat(const uint8_t*, int16_t* block, const uint8_t* list, int q) {
  return dequant<true>(nullptr, block, list, q);
}

}  // namespace

void mve_select_dequant_sse2(mve_routines* t) {
  t->dequant_inter = dequant_inter;
  t->dequant_inter_flat = dequant_inter_flat;
}
