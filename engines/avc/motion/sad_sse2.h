#pragma once
// The SSE2 SAD blocks of the block-matching family: psadbw over whole
// rows, two 8-sample rows, four 4-sample rows or two 2-sample rows to a
// register, and pavgb for the rounded-up mean of two half-sample blocks.
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace avce_sse2 {

inline __m128i load16(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Rows p and p + stride side by side.
inline __m128i load8x2(const uint8_t* p, int32_t stride) {
  return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + stride)));
}

inline __m128i load32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}

// Four rows of four samples in one register.
inline __m128i load4x4(const uint8_t* p, int32_t stride) {
  const __m128i r01 = _mm_unpacklo_epi32(load32(p), load32(p + stride));
  const __m128i r23 = _mm_unpacklo_epi32(load32(p + 2 * stride), load32(p + 3 * stride));
  return _mm_unpacklo_epi64(r01, r23);
}

// f(0), f(Step), ... f((Count - 1) * Step) written out: a block's rows
// without a loop counter or a branch between them.
template <int Count, int Step, class F, int... I>
inline void unrolled_rows(F&& f, std::integer_sequence<int, I...>) {
  (f(I * Step), ...);
}
template <int Count, int Step, class F>
inline void unrolled(F&& f) {
  unrolled_rows<Count, Step>(f, std::make_integer_sequence<int, Count>());
}

// The sum of psadbw's two halves.
inline int32_t total(__m128i acc) {
  return _mm_cvtsi128_si32(_mm_add_epi32(acc, _mm_srli_si128(acc, 8)));
}

// Two rows of two samples in one register.
inline __m128i load2x2(const uint8_t* p, int32_t stride) {
  uint16_t r0, r1;
  std::memcpy(&r0, p, 2);
  std::memcpy(&r1, p + stride, 2);
  return _mm_cvtsi32_si128(int32_t(uint32_t(r0) | uint32_t(r1) << 16));
}

struct Sse2Sad {
  template <int N>
  static int32_t block(const uint8_t* a, int32_t as, const uint8_t* b, int32_t bs) {
    static_assert(N == 2 || N == 4 || N == 8 || N == 16);
    if constexpr (N == 2) {
      return _mm_cvtsi128_si32(_mm_sad_epu8(load2x2(a, as), load2x2(b, bs)));
    } else if constexpr (N == 4) {
      return total(_mm_sad_epu8(load4x4(a, as), load4x4(b, bs)));
    } else if constexpr (N == 8) {
      __m128i acc = _mm_setzero_si128();
      unrolled<4, 2>([&](int r) {
        acc = _mm_add_epi32(acc, _mm_sad_epu8(load8x2(a + ptrdiff_t(r) * as, as),
                                              load8x2(b + ptrdiff_t(r) * bs, bs)));
      });
      return total(acc);
    } else {
      __m128i acc = _mm_setzero_si128();
      unrolled<16, 1>([&](int r) {
        acc = _mm_add_epi32(
            acc, _mm_sad_epu8(load16(a + ptrdiff_t(r) * as), load16(b + ptrdiff_t(r) * bs)));
      });
      return total(acc);
    }
  }

  // The rounded-up mean by pavgb.
  template <int N>
  static int32_t avg(const uint8_t* a, int32_t as, const uint8_t* b, int32_t bs, const uint8_t* cur,
                     int32_t cs) {
    static_assert(N == 8 || N == 16);
    __m128i acc = _mm_setzero_si128();
    if constexpr (N == 8) {
      unrolled<4, 2>([&](int r) {
        const __m128i m =
            _mm_avg_epu8(load8x2(a + ptrdiff_t(r) * as, as), load8x2(b + ptrdiff_t(r) * bs, bs));
        acc = _mm_add_epi32(acc, _mm_sad_epu8(m, load8x2(cur + ptrdiff_t(r) * cs, cs)));
      });
    } else {
      unrolled<16, 1>([&](int r) {
        const __m128i m =
            _mm_avg_epu8(load16(a + ptrdiff_t(r) * as), load16(b + ptrdiff_t(r) * bs));
        acc = _mm_add_epi32(acc, _mm_sad_epu8(m, load16(cur + ptrdiff_t(r) * cs)));
      });
    }
    return total(acc);
  }

  // The current block in registers: four rows of four, two rows of eight
  // to a register, or sixteen whole rows (2x2 blocks go by address).
  template <int N>
  struct Held;
};

// A current block held by its address, measured by the plain-register
// forms: 2x2 blocks gain nothing from registers, and sixteen rows would
// take every register.
template <int N>
struct Sse2HeldByAddress {
  const uint8_t* cur;
  int32_t stride;
  Sse2HeldByAddress(const uint8_t* c, int32_t cs) : cur(c), stride(cs) {}
  int32_t block(const uint8_t* a, int32_t as) const {
    return Sse2Sad::block<N>(a, as, cur, stride);
  }
  int32_t avg(const uint8_t* a, int32_t as, const uint8_t* b, int32_t bs) const {
    return Sse2Sad::avg<N>(a, as, b, bs, cur, stride);
  }
};

template <>
struct Sse2Sad::Held<2> : Sse2HeldByAddress<2> {
  using Sse2HeldByAddress<2>::Sse2HeldByAddress;
};

template <>
struct Sse2Sad::Held<4> {
  __m128i c;
  Held(const uint8_t* cur, int32_t cs) : c(load4x4(cur, cs)) {}
  int32_t block(const uint8_t* a, int32_t as) const {
    return total(_mm_sad_epu8(load4x4(a, as), c));
  }
};

template <>
struct Sse2Sad::Held<8> {
  __m128i c[4];
  Held(const uint8_t* cur, int32_t cs) {
    unrolled<4, 1>([&](int r) { c[r] = load8x2(cur + ptrdiff_t(2 * r) * cs, cs); });
  }
  int32_t block(const uint8_t* a, int32_t as) const {
    __m128i acc = _mm_setzero_si128();
    unrolled<4, 1>([&](int r) {
      acc = _mm_add_epi32(acc, _mm_sad_epu8(load8x2(a + ptrdiff_t(2 * r) * as, as), c[r]));
    });
    return total(acc);
  }
  int32_t avg(const uint8_t* a, int32_t as, const uint8_t* b, int32_t bs) const {
    __m128i acc = _mm_setzero_si128();
    unrolled<4, 1>([&](int r) {
      const __m128i m = _mm_avg_epu8(load8x2(a + ptrdiff_t(2 * r) * as, as),
                                     load8x2(b + ptrdiff_t(2 * r) * bs, bs));
      acc = _mm_add_epi32(acc, _mm_sad_epu8(m, c[r]));
    });
    return total(acc);
  }
};

template <>
struct Sse2Sad::Held<16> : Sse2HeldByAddress<16> {
  using Sse2HeldByAddress<16>::Sse2HeldByAddress;
};

}  // namespace avce_sse2
