// Quantisers, AVX2 members: the SSE2 members' arithmetic (form B for the
// intra blocks, unsigned 16-bit high products) sixteen coefficients a step.
#include <immintrin.h>

#include "mve_members.h"
#include "scan_flags.h"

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

// One half of the order (32 places) from the four quarters of the zero
// flags, each quarter in both lanes as the shuffles work within lanes:
// every byte comes from exactly one quarter (the others' shuffles give
// zero there). Bits set for zero levels.
__attribute__((target("avx2"))) inline uint32_t zero_half(__m256i q0, __m256i q1, __m256i q2,
                                                          __m256i q3, const uint8_t (*sh)[32]) {
  const __m256i a = _mm256_or_si256(_mm256_shuffle_epi8(q0, load16(sh[0])),
                                    _mm256_shuffle_epi8(q1, load16(sh[1])));
  const __m256i b = _mm256_or_si256(_mm256_shuffle_epi8(q2, load16(sh[2])),
                                    _mm256_shuffle_epi8(q3, load16(sh[3])));
  return uint32_t(_mm256_movemask_epi8(_mm256_or_si256(a, b)));
}

// The nonzero lanes of the four level registers (block indices 0-15,
// 16-31, 32-47, 48-63) as bits in the order asked. The compare results
// packed to bytes (the signed pack keeps all ones as 0xFF) lie as
// scan_flags.h says.
__attribute__((target("avx2"))) inline uint64_t nonzero_bits(__m256i l0, __m256i l1, __m256i l2,
                                                             __m256i l3,
                                                             const mve_scan_order* order) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i z01 =
      _mm256_packs_epi16(_mm256_cmpeq_epi16(l0, zero), _mm256_cmpeq_epi16(l1, zero));
  const __m256i z23 =
      _mm256_packs_epi16(_mm256_cmpeq_epi16(l2, zero), _mm256_cmpeq_epi16(l3, zero));
  const __m256i q0 = _mm256_permute4x64_epi64(z01, 0x44), q1 = _mm256_permute4x64_epi64(z01, 0xEE);
  const __m256i q2 = _mm256_permute4x64_epi64(z23, 0x44), q3 = _mm256_permute4x64_epi64(z23, 0xEE);
  return ~(uint64_t(zero_half(q0, q1, q2, q3, order->shuffle[0])) |
           uint64_t(zero_half(q0, q1, q2, q3, order->shuffle[1])) << 32);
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

// A block quantised by one form's levels (k its step constant), stored with
// their signs; returns the nonzero bits in the order asked. The four level
// registers are named, not an array, which gcc would keep in memory.
template <__m256i (*Levels)(const uint16_t*, const int16_t*, __m256i, __m256i*)>
__attribute__((target("avx2"))) inline uint64_t quant_block(const uint16_t* recip, int16_t* block,
                                                            __m256i k,
                                                            const mve_scan_order* order) {
  __m256i s0, s1, s2, s3;
  const __m256i l0 = Levels(recip, block, k, &s0);
  const __m256i l1 = Levels(recip + 16, block + 16, k, &s1);
  const __m256i l2 = Levels(recip + 32, block + 32, k, &s2);
  const __m256i l3 = Levels(recip + 48, block + 48, k, &s3);
  store16(block, join(l0, s0));
  store16(block + 16, join(l1, s1));
  store16(block + 32, join(l2, s2));
  store16(block + 48, join(l3, s3));
  return nonzero_bits(l0, l1, l2, l3, order);
}

template <int Clamp>
__attribute__((target("avx2"))) uint64_t quant_intra_b(const uint16_t* recip, int16_t* block, int a,
                                                       const mve_scan_order* order) {
  return quant_block<intra_b_levels<Clamp>>(
      recip, block, _mm256_set1_epi16(int16_t(uint16_t(2 * (a & 0x7FFF)))), order);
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
__attribute__((target("avx2"))) uint64_t quant_inter(const uint16_t* recip, int16_t* block, int a,
                                                     const mve_scan_order* order) {
  return quant_block<inter_levels<Clamp>>(recip, block, _mm256_set1_epi16(int16_t(uint16_t(a))),
                                          order);
}

// Stores the levels of 16 coefficients and returns them without sign.
__attribute__((target("avx2"))) inline __m256i flat_levels(int16_t* at, __m256i av) {
  const Signed h = split(_mm256_srai_epi16(load16(at), 2));
  const __m256i l = _mm256_mulhi_epu16(h.mag, av);
  store16(at, join(l, h.sign));
  return l;
}

__attribute__((target("avx2"))) uint64_t quant_inter_flat(const uint16_t*, int16_t* block, int a,
                                                          const mve_scan_order* order) {
  const __m256i av = _mm256_set1_epi16(int16_t(uint16_t(a)));
  // Named registers, not an array, which gcc would keep in memory.
  const __m256i l0 = flat_levels(block, av), l1 = flat_levels(block + 16, av);
  const __m256i l2 = flat_levels(block + 32, av), l3 = flat_levels(block + 48, av);
  return nonzero_bits(l0, l1, l2, l3, order);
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
