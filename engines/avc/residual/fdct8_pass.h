#pragma once
// The 8x8 forward transform's butterfly over registers, shared by the wide
// members: the row pass runs in 16-bit lanes on eight rows at once after a
// transpose. Everything is inlined so the registers stay off the stack.
#include <emmintrin.h>

#include <cstdint>

#define TQ_INLINE inline __attribute__((always_inline))

namespace tq_fdct8_pass {

struct lanes16 {
  TQ_INLINE static __m128i add(__m128i a, __m128i b) { return _mm_add_epi16(a, b); }
  TQ_INLINE static __m128i sub(__m128i a, __m128i b) { return _mm_sub_epi16(a, b); }
  TQ_INLINE static __m128i sra(__m128i a, int n) { return _mm_srai_epi16(a, n); }
};

struct lanes32 {
  TQ_INLINE static __m128i add(__m128i a, __m128i b) { return _mm_add_epi32(a, b); }
  TQ_INLINE static __m128i sub(__m128i a, __m128i b) { return _mm_sub_epi32(a, b); }
  TQ_INLINE static __m128i sra(__m128i a, int n) { return _mm_srai_epi32(a, n); }
};

template <class L>
TQ_INLINE void fdct8(const __m128i* x, __m128i* y) {
  const __m128i a0 = L::add(x[0], x[7]), a1 = L::add(x[1], x[6]);
  const __m128i a2 = L::add(x[2], x[5]), a3 = L::add(x[3], x[4]);
  const __m128i a4 = L::sub(x[0], x[7]), a5 = L::sub(x[1], x[6]);
  const __m128i a6 = L::sub(x[2], x[5]), a7 = L::sub(x[3], x[4]);
  const __m128i b0 = L::add(a0, a3), b1 = L::add(a1, a2);
  const __m128i b2 = L::sub(a0, a3), b3 = L::sub(a1, a2);
  const __m128i b4 = L::add(L::add(L::add(a5, a6), a4), L::sra(a4, 1));
  const __m128i b5 = L::sub(L::sub(L::sub(a4, a7), a6), L::sra(a6, 1));
  const __m128i b6 = L::sub(L::sub(L::add(a4, a7), a5), L::sra(a5, 1));
  const __m128i b7 = L::add(L::add(L::sub(a5, a6), a7), L::sra(a7, 1));
  y[0] = L::add(b0, b1);
  y[4] = L::sub(b0, b1);
  y[2] = L::add(b2, L::sra(b3, 1));
  y[6] = L::sub(L::sra(b2, 1), b3);
  y[1] = L::add(b4, L::sra(b7, 2));
  y[3] = L::add(b5, L::sra(b6, 2));
  y[5] = L::sub(b6, L::sra(b5, 2));
  y[7] = L::sub(L::sra(b4, 2), b7);
}

TQ_INLINE void transpose8x8_16(const __m128i* a, __m128i* o) {
  const __m128i b0 = _mm_unpacklo_epi16(a[0], a[1]), b1 = _mm_unpackhi_epi16(a[0], a[1]);
  const __m128i b2 = _mm_unpacklo_epi16(a[2], a[3]), b3 = _mm_unpackhi_epi16(a[2], a[3]);
  const __m128i b4 = _mm_unpacklo_epi16(a[4], a[5]), b5 = _mm_unpackhi_epi16(a[4], a[5]);
  const __m128i b6 = _mm_unpacklo_epi16(a[6], a[7]), b7 = _mm_unpackhi_epi16(a[6], a[7]);
  const __m128i c0 = _mm_unpacklo_epi32(b0, b2), c1 = _mm_unpackhi_epi32(b0, b2);
  const __m128i c2 = _mm_unpacklo_epi32(b1, b3), c3 = _mm_unpackhi_epi32(b1, b3);
  const __m128i c4 = _mm_unpacklo_epi32(b4, b6), c5 = _mm_unpackhi_epi32(b4, b6);
  const __m128i c6 = _mm_unpacklo_epi32(b5, b7), c7 = _mm_unpackhi_epi32(b5, b7);
  o[0] = _mm_unpacklo_epi64(c0, c4);
  o[1] = _mm_unpackhi_epi64(c0, c4);
  o[2] = _mm_unpacklo_epi64(c1, c5);
  o[3] = _mm_unpackhi_epi64(c1, c5);
  o[4] = _mm_unpacklo_epi64(c2, c6);
  o[5] = _mm_unpackhi_epi64(c2, c6);
  o[6] = _mm_unpacklo_epi64(c3, c7);
  o[7] = _mm_unpackhi_epi64(c3, c7);
}

// The row pass of the eight rows a[k] of an 8x8 block of 16-bit
// residuals: r[k] is row k transformed, ready for the column pass.
TQ_INLINE void fdct8_rows(const __m128i* a, __m128i* r) {
  __m128i x[8], y[8];
  transpose8x8_16(a, x);
  fdct8<lanes16>(x, y);
  transpose8x8_16(y, r);
}

// The rows of an 8x8 block of 16-bit residuals 16 entries apart. Written
// out, as gcc keeps a loop here and goes through the stack.
TQ_INLINE void load_rows(const int16_t* resid, __m128i* a) {
  const __m128i* p = reinterpret_cast<const __m128i*>(resid);
  a[0] = _mm_loadu_si128(p);
  a[1] = _mm_loadu_si128(p + 2);
  a[2] = _mm_loadu_si128(p + 4);
  a[3] = _mm_loadu_si128(p + 6);
  a[4] = _mm_loadu_si128(p + 8);
  a[5] = _mm_loadu_si128(p + 10);
  a[6] = _mm_loadu_si128(p + 12);
  a[7] = _mm_loadu_si128(p + 14);
}

TQ_INLINE void fdct8_rows(const int16_t* resid, __m128i* r) {
  __m128i a[8];
  load_rows(resid, a);
  fdct8_rows(a, r);
}

// Sign-extends the low or high four 16-bit lanes to 32 bits.
TQ_INLINE __m128i widen_lo(__m128i v) { return _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16); }
TQ_INLINE __m128i widen_hi(__m128i v) { return _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16); }

}  // namespace tq_fdct8_pass
