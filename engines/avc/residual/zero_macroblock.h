#pragma once
// The early answer for a macroblock component without a residual: every
// coefficient is zero, so every level is round >> shift, which is zero
// whenever each rounding term is below 2^shift (always so for the tables
// the engine builds, and tested for anything else). Most macroblocks of a
// well predicted picture have such luma and chroma, and then need neither
// the forward kernels nor any list, only their prediction copied.
#include <emmintrin.h>

#include <cstdint>

#define TQ_INLINE inline __attribute__((always_inline))

namespace tq_zero_mb {

TQ_INLINE __m128i load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }

TQ_INLINE bool none_set(__m128i v) {
  return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) == 0xFFFF;
}

// True when 16 x 16 residuals (rows 16 entries apart) are all zero.
TQ_INLINE bool residual16x16_zero(const int16_t* resid) {
  __m128i a = _mm_setzero_si128(), b = _mm_setzero_si128();
#pragma GCC unroll 16
  for (int i = 0; i < 32; i += 2) {
    a = _mm_or_si128(a, load(resid + 8 * i));
    b = _mm_or_si128(b, load(resid + 8 * i + 8));
  }
  return none_set(_mm_or_si128(a, b));
}

// 16 x 16 zero residuals (rows 16 entries apart).
TQ_INLINE void clear_residual16x16(int16_t* resid) {
  const __m128i z = _mm_setzero_si128();
#pragma GCC unroll 32
  for (int i = 0; i < 32; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(resid + 8 * i), z);
}

// True when Rows rows of 16 bytes, 16 bytes apart, are the same in a and
// b; b's rows are copied to c on the way (c is b's copy whatever the
// answer): a component without a level has its reconstruction then, and
// one with levels writes all of it again.
template <int Rows>
TQ_INLINE bool samples_equal_copy(const uint8_t* a, const uint8_t* b, uint8_t* c) {
  __m128i diff = _mm_setzero_si128();
#pragma GCC unroll 16
  for (int r = 0; r < Rows; ++r) {
    const __m128i y = load(b + 16 * r);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(c + 16 * r), y);
    diff = _mm_or_si128(diff, _mm_xor_si128(load(a + 16 * r), y));
  }
  return none_set(diff);
}

// The same for the 8 rows of 8 bytes of both 4:2:0 chroma components,
// a row of each in one register.
TQ_INLINE bool chroma420_equal_copy(const uint8_t* const* a, const uint8_t* const* b,
                                    uint8_t* const* c) {
  __m128i diff = _mm_setzero_si128();
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) {
    const auto row = [r](const uint8_t* p) {
      return _mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 16 * r)));
    };
    const __m128i x =
        _mm_castpd_si128(_mm_loadh_pd(row(a[0]), reinterpret_cast<const double*>(a[1] + 16 * r)));
    const __m128i y =
        _mm_castpd_si128(_mm_loadh_pd(row(b[0]), reinterpret_cast<const double*>(b[1] + 16 * r)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(c[0] + 16 * r), y);
    _mm_storeh_pd(reinterpret_cast<double*>(c[1] + 16 * r), _mm_castsi128_pd(y));
    diff = _mm_or_si128(diff, _mm_xor_si128(x, y));
  }
  return none_set(diff);
}

// True when each of the n (a multiple of 16) rounding terms is below
// 2^shift, so that a zero coefficient keeps no level.
TQ_INLINE bool rounds_to_zero(const int32_t* round, int32_t n, int32_t shift) {
  __m128i o = _mm_setzero_si128();
#pragma GCC unroll 4
  for (int i = 0; i < n; i += 16)
    o = _mm_or_si128(_mm_or_si128(o, _mm_or_si128(load(round + i), load(round + i + 4))),
                     _mm_or_si128(load(round + i + 8), load(round + i + 12)));
  return none_set(_mm_srl_epi32(o, _mm_cvtsi32_si128(shift)));
}

}  // namespace tq_zero_mb
