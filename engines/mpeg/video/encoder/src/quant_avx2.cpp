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

// The zero lanes of two level registers (32 coefficients) as bits: the
// signed pack keeps all-ones compare results as 0xFF but interleaves the
// registers' 128-bit halves, which one permutation puts back in order. The
// caller inverts the whole mask once.
__attribute__((target("avx2"))) inline uint64_t zero_bits(__m256i lo, __m256i hi) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i z = _mm256_packs_epi16(_mm256_cmpeq_epi16(lo, zero), _mm256_cmpeq_epi16(hi, zero));
  return uint32_t(_mm256_movemask_epi8(_mm256_permute4x64_epi64(z, 0xD8)));
}

// Form B; Clamp 0 = no clamp.
template <int Clamp>
__attribute__((target("avx2"))) inline __m256i intra_b_levels(const uint16_t* recip,
                                                              const int16_t* block, __m256i a2,
                                                              __m256i* sign) {
  const __m256i low4 = _mm256_set1_epi16(15), five = _mm256_set1_epi16(5);
  const __m256i r = load16(recip);
  const __m256i t = _mm256_mulhi_epu16(_mm256_add_epi16(r, r), a2);
  const Signed c = split(load16(block));
  const __m256i v = _mm256_mulhi_epu16(_mm256_add_epi16(c.mag, c.mag), _mm256_add_epi16(t, t));
  // (v + 5) >> 4 without leaving 16 bits: v >> 4 plus the carry of the low nibble.
  __m256i level =
      _mm256_add_epi16(_mm256_srli_epi16(v, 4),
                       _mm256_srli_epi16(_mm256_add_epi16(_mm256_and_si256(v, low4), five), 4));
  if (Clamp) level = _mm256_min_epi16(level, _mm256_set1_epi16(Clamp));
  *sign = c.sign;
  return level;
}

template <int Clamp>
__attribute__((target("avx2"))) uint64_t quant_intra_b(const uint16_t* recip, int16_t* block,
                                                       int a) {
  const __m256i a2 = _mm256_set1_epi16(int16_t(uint16_t(2 * (a & 0x7FFF))));
  uint64_t zeros = 0;
  for (int i = 0; i < 64; i += 32) {
    __m256i s0, s1;
    const __m256i l0 = intra_b_levels<Clamp>(recip + i, block + i, a2, &s0);
    const __m256i l1 = intra_b_levels<Clamp>(recip + i + 16, block + i + 16, a2, &s1);
    store16(block + i, join(l0, s0));
    store16(block + i + 16, join(l1, s1));
    zeros |= zero_bits(l0, l1) << i;
  }
  return ~zeros;
}

template <int Clamp>
__attribute__((target("avx2"))) inline __m256i inter_levels(const uint16_t* recip,
                                                            const int16_t* block, __m256i av,
                                                            __m256i* sign) {
  const __m256i t = _mm256_mulhi_epu16(load16(recip), av);
  const Signed c = split(load16(block));
  __m256i level = _mm256_mulhi_epu16(c.mag, t);
  if (Clamp) level = _mm256_min_epi16(level, _mm256_set1_epi16(Clamp));
  *sign = c.sign;
  return level;
}

template <int Clamp>
__attribute__((target("avx2"))) uint64_t quant_inter(const uint16_t* recip, int16_t* block, int a) {
  const __m256i av = _mm256_set1_epi16(int16_t(uint16_t(a)));
  uint64_t zeros = 0;
  for (int i = 0; i < 64; i += 32) {
    __m256i s0, s1;
    const __m256i l0 = inter_levels<Clamp>(recip + i, block + i, av, &s0);
    const __m256i l1 = inter_levels<Clamp>(recip + i + 16, block + i + 16, av, &s1);
    store16(block + i, join(l0, s0));
    store16(block + i + 16, join(l1, s1));
    zeros |= zero_bits(l0, l1) << i;
  }
  return ~zeros;
}

__attribute__((target("avx2"))) uint64_t quant_inter_flat(const uint16_t*, int16_t* block, int a) {
  const __m256i av = _mm256_set1_epi16(int16_t(uint16_t(a)));
  uint64_t zeros = 0;
  for (int i = 0; i < 64; i += 32) {
    const Signed h0 = split(_mm256_srai_epi16(load16(block + i), 2));
    const Signed h1 = split(_mm256_srai_epi16(load16(block + i + 16), 2));
    const __m256i l0 = _mm256_mulhi_epu16(h0.mag, av), l1 = _mm256_mulhi_epu16(h1.mag, av);
    store16(block + i, join(l0, h0.sign));
    store16(block + i + 16, join(l1, h1.sign));
    zeros |= zero_bits(l0, l1) << i;
  }
  return ~zeros;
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
