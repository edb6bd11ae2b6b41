// Quantisers, SSE2 members: eight coefficients a step with unsigned 16-bit
// high products. The inverse quantisers' members are in dequant_sse2.cpp.
#include "mve_members.h"
#include "scan_flags.h"
#include "sse2_util.h"

namespace {

using namespace mve_sse2;

struct Signed {
  __m128i mag, sign;  // sign: all ones for negative lanes
};
inline Signed split(__m128i c) {
  __m128i s = _mm_srai_epi16(c, 15);
  return {_mm_sub_epi16(_mm_xor_si128(c, s), s), s};  // |-32768| stays 0x8000 (unsigned)
}
inline __m128i join(__m128i level, __m128i sign) {
  return _mm_sub_epi16(_mm_xor_si128(level, sign), sign);
}

// The zero lanes of two level registers (sixteen coefficients) as bits:
// all-ones compare results, which the signed pack keeps as 0xFF. The
// caller inverts the whole mask once.
inline uint64_t zero_bits(__m128i lo, __m128i hi) {
  const __m128i zero = _mm_setzero_si128();
  return uint16_t(
      _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(lo, zero), _mm_cmpeq_epi16(hi, zero))));
}

// Form B; Clamp 0 = no clamp.
template <int Clamp>
inline __m128i intra_b_levels(const uint16_t* recip, const int16_t* block, __m128i a2,
                              __m128i* sign) {
  const __m128i low4 = _mm_set1_epi16(15), five = _mm_set1_epi16(5);
  const __m128i r = load(recip);
  const __m128i t = _mm_mulhi_epu16(_mm_add_epi16(r, r), a2);
  const Signed c = split(load(block));
  const __m128i v = _mm_mulhi_epu16(_mm_add_epi16(c.mag, c.mag), _mm_add_epi16(t, t));
  // (v + 5) >> 4 without leaving 16 bits: v >> 4 plus the carry of the low nibble.
  __m128i level = _mm_add_epi16(_mm_srli_epi16(v, 4),
                                _mm_srli_epi16(_mm_add_epi16(_mm_and_si128(v, low4), five), 4));
  if (Clamp) level = _mm_min_epi16(level, _mm_set1_epi16(Clamp));
  *sign = c.sign;
  return level;
}

// A block quantised sixteen coefficients a step by one form's levels (k its
// step constant), stored with their signs; returns the nonzero bits in the
// order asked.
template <__m128i (*Levels)(const uint16_t*, const int16_t*, __m128i, __m128i*)>
inline uint64_t quant_block(const uint16_t* recip, int16_t* block, __m128i k,
                            const mve_scan_order* order) {
  uint64_t zeros = 0;
  for (int i = 0; i < 64; i += 16) {
    __m128i s0, s1;
    const __m128i l0 = Levels(recip + i, block + i, k, &s0);
    const __m128i l1 = Levels(recip + i + 8, block + i + 8, k, &s1);
    store(block + i, join(l0, s0));
    store(block + i + 8, join(l1, s1));
    zeros |= zero_bits(l0, l1) << i;
  }
  return mve_scan_flags::in_order(~zeros, order);
}

template <int Clamp>
uint64_t quant_intra_b(const uint16_t* recip, int16_t* block, int a, const mve_scan_order* order) {
  return quant_block<intra_b_levels<Clamp>>(
      recip, block, _mm_set1_epi16(int16_t(uint16_t(2 * (a & 0x7FFF)))), order);
}

template <int Clamp>
inline __m128i inter_levels(const uint16_t* recip, const int16_t* block, __m128i av,
                            __m128i* sign) {
  const __m128i t = _mm_mulhi_epu16(load(recip), av);
  const Signed c = split(load(block));
  __m128i level = _mm_mulhi_epu16(c.mag, t);
  if (Clamp) level = _mm_min_epi16(level, _mm_set1_epi16(Clamp));
  *sign = c.sign;
  return level;
}

template <int Clamp>
uint64_t quant_inter(const uint16_t* recip, int16_t* block, int a, const mve_scan_order* order) {
  return quant_block<inter_levels<Clamp>>(recip, block, _mm_set1_epi16(int16_t(uint16_t(a))),
                                          order);
}

uint64_t quant_inter_flat(const uint16_t*, int16_t* block, int a, const mve_scan_order* order) {
  const __m128i av = _mm_set1_epi16(int16_t(uint16_t(a)));
  uint64_t zeros = 0;
  for (int i = 0; i < 64; i += 16) {
    const Signed h0 = split(_mm_srai_epi16(load(block + i), 2));
    const Signed h1 = split(_mm_srai_epi16(load(block + i + 8), 2));
    const __m128i l0 = _mm_mulhi_epu16(h0.mag, av), l1 = _mm_mulhi_epu16(h1.mag, av);
    store(block + i, join(l0, h0.sign));
    store(block + i + 8, join(l1, h1.sign));
    zeros |= zero_bits(l0, l1) << i;
  }
  return mve_scan_flags::in_order(~zeros, order);
}

}  // namespace

void mve_select_quant_sse2(mve_routines* t) {
  t->quant_intra_mpeg1 = quant_intra_b<255>;
  t->quant_inter_mpeg1 = quant_inter<255>;
  t->quant_intra = quant_intra_b<0>;
  t->quant_inter = quant_inter<2047>;
  t->quant_inter_m16 = quant_inter<0>;
  t->quant_inter_flat = quant_inter_flat;
}
