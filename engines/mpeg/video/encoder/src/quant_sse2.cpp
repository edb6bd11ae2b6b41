// Quantisers, SSE2 members: eight coefficients a step with unsigned 16-bit
// high products. The inverse quantisers stay scalar (list driven).
#include "mve_members.h"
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

// Form B; Clamp 0 = no clamp.
template <int Clamp>
void quant_intra_b(const uint16_t* recip, int16_t* block, int a) {
  const __m128i a2 = _mm_set1_epi16(int16_t(uint16_t(2 * (a & 0x7FFF))));
  const __m128i low4 = _mm_set1_epi16(15), five = _mm_set1_epi16(5);
  for (int i = 0; i < 64; i += 8) {
    __m128i r = load(recip + i);
    __m128i t = _mm_mulhi_epu16(_mm_add_epi16(r, r), a2);
    Signed c = split(load(block + i));
    __m128i v = _mm_mulhi_epu16(_mm_add_epi16(c.mag, c.mag), _mm_add_epi16(t, t));
    // (v + 5) >> 4 without leaving 16 bits: v >> 4 plus the carry of the low nibble.
    __m128i level = _mm_add_epi16(_mm_srli_epi16(v, 4),
                                  _mm_srli_epi16(_mm_add_epi16(_mm_and_si128(v, low4), five), 4));
    if (Clamp) level = _mm_min_epi16(level, _mm_set1_epi16(Clamp));
    store(block + i, join(level, c.sign));
  }
}

template <int Clamp>
void quant_inter(const uint16_t* recip, int16_t* block, int a) {
  const __m128i av = _mm_set1_epi16(int16_t(uint16_t(a)));
  for (int i = 0; i < 64; i += 8) {
    __m128i t = _mm_mulhi_epu16(load(recip + i), av);
    Signed c = split(load(block + i));
    __m128i level = _mm_mulhi_epu16(c.mag, t);
    if (Clamp) level = _mm_min_epi16(level, _mm_set1_epi16(Clamp));
    store(block + i, join(level, c.sign));
  }
}

void quant_inter_flat(const uint16_t*, int16_t* block, int a) {
  const __m128i av = _mm_set1_epi16(int16_t(uint16_t(a)));
  for (int i = 0; i < 64; i += 8) {
    Signed h = split(_mm_srai_epi16(load(block + i), 2));
    store(block + i, join(_mm_mulhi_epu16(h.mag, av), h.sign));
  }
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
