// Quantisers, AVX2 members: the SSE2 members' arithmetic (form B for the
// intra blocks, unsigned 16-bit high products) sixteen coefficients a step.
#include <immintrin.h>

#include "mve_members.h"

namespace {

// Each function that uses AVX2 says so itself (a target attribute): both
// compilers honour that, where clang ignores a target pragma.

__attribute__((target("avx2"))) inline __m256i load16(const void* p) {
  return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}
__attribute__((target("avx2"))) inline void store16(void* p, __m256i v) {
  _mm256_storeu_si256(static_cast<__m256i*>(p), v);
}

struct Signed {
  __m256i mag, sign;  // sign: all ones for negative lanes
};
__attribute__((target("avx2"))) inline Signed split(__m256i c) {
  const __m256i s = _mm256_srai_epi16(c, 15);
  return {_mm256_sub_epi16(_mm256_xor_si256(c, s), s), s};  // |-32768| stays 0x8000
}
__attribute__((target("avx2"))) inline __m256i join(__m256i level, __m256i sign) {
  return _mm256_sub_epi16(_mm256_xor_si256(level, sign), sign);
}

// Form B; Clamp 0 = no clamp.
template <int Clamp>
__attribute__((target("avx2"))) void quant_intra_b(const uint16_t* recip, int16_t* block, int a) {
  const __m256i a2 = _mm256_set1_epi16(int16_t(uint16_t(2 * (a & 0x7FFF))));
  const __m256i low4 = _mm256_set1_epi16(15), five = _mm256_set1_epi16(5);
  for (int i = 0; i < 64; i += 16) {
    const __m256i r = load16(recip + i);
    const __m256i t = _mm256_mulhi_epu16(_mm256_add_epi16(r, r), a2);
    const Signed c = split(load16(block + i));
    const __m256i v = _mm256_mulhi_epu16(_mm256_add_epi16(c.mag, c.mag), _mm256_add_epi16(t, t));
    // (v + 5) >> 4 without leaving 16 bits: v >> 4 plus the carry of the low nibble.
    __m256i level =
        _mm256_add_epi16(_mm256_srli_epi16(v, 4),
                         _mm256_srli_epi16(_mm256_add_epi16(_mm256_and_si256(v, low4), five), 4));
    if (Clamp) level = _mm256_min_epi16(level, _mm256_set1_epi16(Clamp));
    store16(block + i, join(level, c.sign));
  }
}

template <int Clamp>
__attribute__((target("avx2"))) void quant_inter(const uint16_t* recip, int16_t* block, int a) {
  const __m256i av = _mm256_set1_epi16(int16_t(uint16_t(a)));
  for (int i = 0; i < 64; i += 16) {
    const __m256i t = _mm256_mulhi_epu16(load16(recip + i), av);
    const Signed c = split(load16(block + i));
    __m256i level = _mm256_mulhi_epu16(c.mag, t);
    if (Clamp) level = _mm256_min_epi16(level, _mm256_set1_epi16(Clamp));
    store16(block + i, join(level, c.sign));
  }
}

__attribute__((target("avx2"))) void quant_inter_flat(const uint16_t*, int16_t* block, int a) {
  const __m256i av = _mm256_set1_epi16(int16_t(uint16_t(a)));
  for (int i = 0; i < 64; i += 16) {
    const Signed h = split(_mm256_srai_epi16(load16(block + i), 2));
    store16(block + i, join(_mm256_mulhi_epu16(h.mag, av), h.sign));
  }
}

}  // namespace

void mve_select_quant_avx2(mve_routines* t) {
  t->quant_intra_mpeg1 = quant_intra_b<255>;
  t->quant_inter_mpeg1 = quant_inter<255>;
  t->quant_intra = quant_intra_b<0>;
  t->quant_inter = quant_inter<2047>;
  t->quant_inter_m16 = quant_inter<0>;
  t->quant_inter_flat = quant_inter_flat;
}
