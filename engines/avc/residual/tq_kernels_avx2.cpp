// AVX2 members of the 8x8 transform and quantiser kernels: the forward
// column pass and the quantiser take a whole row of eight 32-bit lanes per
// register; the row pass is the SSE2 one.
#include <immintrin.h>

#include "residual/fdct8_pass.h"
#include "residual/tq_kernels.h"

namespace {

#define TQ_AVX2 __attribute__((target("avx2")))

struct lanes32x8 {
  TQ_INLINE TQ_AVX2 static __m256i add(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
  TQ_INLINE TQ_AVX2 static __m256i sub(__m256i a, __m256i b) { return _mm256_sub_epi32(a, b); }
  TQ_INLINE TQ_AVX2 static __m256i sra(__m256i a, int n) { return _mm256_srai_epi32(a, n); }
};

// The column pass over rows of eight 32-bit lanes.
TQ_INLINE TQ_AVX2 void fdct8_columns(const __m256i* x, __m256i* y) {
  using L = lanes32x8;
  const __m256i a0 = L::add(x[0], x[7]), a1 = L::add(x[1], x[6]);
  const __m256i a2 = L::add(x[2], x[5]), a3 = L::add(x[3], x[4]);
  const __m256i a4 = L::sub(x[0], x[7]), a5 = L::sub(x[1], x[6]);
  const __m256i a6 = L::sub(x[2], x[5]), a7 = L::sub(x[3], x[4]);
  const __m256i b0 = L::add(a0, a3), b1 = L::add(a1, a2);
  const __m256i b2 = L::sub(a0, a3), b3 = L::sub(a1, a2);
  const __m256i b4 = L::add(L::add(L::add(a5, a6), a4), L::sra(a4, 1));
  const __m256i b5 = L::sub(L::sub(L::sub(a4, a7), a6), L::sra(a6, 1));
  const __m256i b6 = L::sub(L::sub(L::add(a4, a7), a5), L::sra(a5, 1));
  const __m256i b7 = L::add(L::add(L::sub(a5, a6), a7), L::sra(a7, 1));
  y[0] = L::add(b0, b1);
  y[4] = L::sub(b0, b1);
  y[2] = L::add(b2, L::sra(b3, 1));
  y[6] = L::sub(L::sra(b2, 1), b3);
  y[1] = L::add(b4, L::sra(b7, 2));
  y[3] = L::add(b5, L::sra(b6, 2));
  y[5] = L::sub(b6, L::sra(b5, 2));
  y[7] = L::sub(L::sra(b4, 2), b7);
}

}  // namespace

TQ_AVX2 void tq_fdct8x8_avx2(int32_t* out, int16_t* resid) {
  using namespace tq_fdct8_pass;
  __m128i r[8], x[8], y[8];
  for (int i = 0; i < 8; ++i)
    r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(resid + 16 * i));
  transpose8x8_16(r, x);
  fdct8<lanes16>(x, y);
  transpose8x8_16(y, r);
  __m256i w[8], v[8];
  for (int i = 0; i < 8; ++i) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(resid + 16 * i), r[i]);
    w[i] = _mm256_cvtepi16_epi32(r[i]);
  }
  fdct8_columns(w, v);
  for (int k = 0; k < 8; ++k) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8 * k), v[k]);
}

TQ_AVX2 void tq_quant8x8_avx2(int32_t* coef, uint32_t* level, const int32_t* q,
                              const int32_t* round, int32_t shift, const int32_t* d, int32_t per) {
  const __m128i sh = _mm_cvtsi32_si128(shift), pv = _mm_cvtsi32_si128(per);
  const __m256i add = _mm256_set1_epi32(32), floor16 = _mm256_set1_epi16(-32767);
  const __m256i z = _mm256_setzero_si256();
  // Two rows per step. The packs and unpacks work within each 128-bit
  // half, so unpacking the packed pair gives back each row in order.
  for (int r = 0; r < 8; r += 2) {
    __m256i* cp = reinterpret_cast<__m256i*>(coef + 8 * r);
    const __m256i* qp = reinterpret_cast<const __m256i*>(q + 8 * r);
    const __m256i c0 = _mm256_loadu_si256(cp), c1 = _mm256_loadu_si256(cp + 1);
    // |c| saturated to 32767 in 16-bit lanes.
    const __m256i c16 = _mm256_max_epi16(_mm256_packs_epi32(c0, c1), floor16);
    const __m256i a16 = _mm256_abs_epi16(c16);
    // q as two halves, each saturated to 16 bits: a q = a (q >> 1) + a (q - (q >> 1)).
    const __m256i q0 = _mm256_loadu_si256(qp), q1 = _mm256_loadu_si256(qp + 1);
    const __m256i h0 = _mm256_srai_epi32(q0, 1), h1 = _mm256_srai_epi32(q1, 1);
    const __m256i q_lo = _mm256_packs_epi32(h0, h1);
    const __m256i q_hi = _mm256_packs_epi32(_mm256_sub_epi32(q0, h0), _mm256_sub_epi32(q1, h1));
    const __m256i qq[2] = {_mm256_unpacklo_epi16(q_lo, q_hi), _mm256_unpackhi_epi16(q_lo, q_hi)};
    const __m256i aa[2] = {_mm256_unpacklo_epi16(a16, a16), _mm256_unpackhi_epi16(a16, a16)};
    const __m256i cc[2] = {c0, c1};
    for (int k = 0; k < 2; ++k) {
      const __m256i rv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(round + 8 * (r + k)));
      const __m256i l = _mm256_srl_epi32(_mm256_add_epi32(_mm256_madd_epi16(aa[k], qq[k]), rv), sh);
      const __m256i sign = _mm256_slli_epi32(_mm256_srli_epi32(cc[k], 31), 16);
      const __m256i entry = _mm256_or_si256(l, _mm256_andnot_si256(_mm256_cmpeq_epi32(l, z), sign));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(level + 8 * (r + k)), entry);
      const __m256i s = _mm256_srai_epi32(cc[k], 31);
      const __m256i v = _mm256_sub_epi32(_mm256_xor_si256(l, s), s);
      const __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + 8 * (r + k)));
      // ((int16(level) d) << per + 32) >> 6; d's high half is zero.
      const __m256i p = _mm256_sll_epi32(_mm256_madd_epi16(v, dv), pv);
      _mm256_storeu_si256(cp + k, _mm256_srai_epi32(_mm256_add_epi32(p, add), 6));
    }
  }
}

void avce_tq_kernels_avx2(avce_tq_kernels* t) {
  t->fdct8x8 = tq_fdct8x8_avx2;
  t->quant8x8 = tq_quant8x8_avx2;
}
