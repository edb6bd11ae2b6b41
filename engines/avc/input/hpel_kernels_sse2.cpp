// SSE2 members of the half-sample family: sixteen or eight outputs per step
// in 16-bit lanes, the rest of a row by the plain member.
#include <emmintrin.h>

#include <cstdlib>

#include "input/hpel_walk.h"
#include "input/input_kernels.h"

namespace {

inline __m128i load8(const uint8_t* p) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                           _mm_setzero_si128());
}

inline __m128i load16s(const int16_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline void store8(uint8_t* p, __m128i v) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(v, v));
}

// a - 5b + 20c with a, b, c the sums of the outer, middle and inner taps.
inline __m128i tap6(__m128i a, __m128i b, __m128i c) {
  const __m128i b5 = _mm_add_epi16(_mm_slli_epi16(b, 2), b);
  const __m128i c20 = _mm_slli_epi16(_mm_add_epi16(_mm_slli_epi16(c, 2), c), 2);
  return _mm_add_epi16(_mm_sub_epi16(a, b5), c20);
}

inline __m128i loadu(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Six rows or columns of 16 samples: the two halves of the taps in 16-bit
// lanes, filtered and, in `lo` and `hi`, left unrounded.
inline void tap6_16(const __m128i t[6], __m128i* lo, __m128i* hi) {
  const __m128i z = _mm_setzero_si128();
  __m128i a = _mm_add_epi16(_mm_unpacklo_epi8(t[0], z), _mm_unpacklo_epi8(t[5], z));
  __m128i b = _mm_add_epi16(_mm_unpacklo_epi8(t[1], z), _mm_unpacklo_epi8(t[4], z));
  __m128i c = _mm_add_epi16(_mm_unpacklo_epi8(t[2], z), _mm_unpacklo_epi8(t[3], z));
  *lo = tap6(a, b, c);
  a = _mm_add_epi16(_mm_unpackhi_epi8(t[0], z), _mm_unpackhi_epi8(t[5], z));
  b = _mm_add_epi16(_mm_unpackhi_epi8(t[1], z), _mm_unpackhi_epi8(t[4], z));
  c = _mm_add_epi16(_mm_unpackhi_epi8(t[2], z), _mm_unpackhi_epi8(t[3], z));
  *hi = tap6(a, b, c);
}

}  // namespace

void avce_hpel_h_sse2(uint8_t* dst, const uint8_t* s, int32_t n) {
  const __m128i r16 = _mm_set1_epi16(16);
  int32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i t[6] = {loadu(s + i - 2), loadu(s + i - 1), loadu(s + i),
                          loadu(s + i + 1), loadu(s + i + 2), loadu(s + i + 3)};
    __m128i lo, hi;
    tap6_16(t, &lo, &hi);
    lo = _mm_srai_epi16(_mm_add_epi16(lo, r16), 5);
    hi = _mm_srai_epi16(_mm_add_epi16(hi, r16), 5);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(lo, hi));
  }
  for (; i + 8 <= n; i += 8) {
    const __m128i a = _mm_add_epi16(load8(s + i - 2), load8(s + i + 3));
    const __m128i b = _mm_add_epi16(load8(s + i - 1), load8(s + i + 2));
    const __m128i c = _mm_add_epi16(load8(s + i), load8(s + i + 1));
    store8(dst + i, _mm_srai_epi16(_mm_add_epi16(tap6(a, b, c), r16), 5));
  }
  if (i < n) avce_hpel_h_plain(dst + i, s + i, n - i);
}

void avce_hpel_v_sse2(uint8_t* dst, int16_t* sums, const uint8_t* s, int32_t p, int32_t n) {
  const __m128i r16 = _mm_set1_epi16(16);
  int32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const uint8_t* c0 = s + i;
    const __m128i t[6] = {loadu(c0 - 2 * p), loadu(c0 - p),     loadu(c0),
                          loadu(c0 + p),     loadu(c0 + 2 * p), loadu(c0 + 3 * p)};
    __m128i lo, hi;
    tap6_16(t, &lo, &hi);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + i), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + i + 8), hi);
    lo = _mm_srai_epi16(_mm_add_epi16(lo, r16), 5);
    hi = _mm_srai_epi16(_mm_add_epi16(hi, r16), 5);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(lo, hi));
  }
  for (; i + 8 <= n; i += 8) {
    const uint8_t* c0 = s + i;
    const __m128i a = _mm_add_epi16(load8(c0 - 2 * p), load8(c0 + 3 * p));
    const __m128i b = _mm_add_epi16(load8(c0 - p), load8(c0 + 2 * p));
    const __m128i c = _mm_add_epi16(load8(c0), load8(c0 + p));
    const __m128i v = tap6(a, b, c);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + i), v);
    store8(dst + i, _mm_srai_epi16(_mm_add_epi16(v, r16), 5));
  }
  if (i < n) avce_hpel_v_plain(dst + i, sums + i, s + i, p, n - i);
}

void avce_hpel_c_sse2(uint8_t* dst, const int16_t* s, int32_t n) {
  const __m128i r32 = _mm_set1_epi16(32);
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i a = _mm_add_epi16(load16s(s + i - 2), load16s(s + i + 3));
    const __m128i b = _mm_add_epi16(load16s(s + i - 1), load16s(s + i + 2));
    const __m128i c = _mm_add_epi16(load16s(s + i), load16s(s + i + 1));
    __m128i t = _mm_srai_epi16(_mm_sub_epi16(a, b), 2);
    t = _mm_srai_epi16(_mm_add_epi16(_mm_sub_epi16(t, b), c), 2);
    t = _mm_add_epi16(t, c);
    store8(dst + i, _mm_srai_epi16(_mm_add_epi16(t, r32), 6));
  }
  if (i < n) avce_hpel_c_plain(dst + i, s + i, n - i);
}

// The planes member. The luma rows are widened to 16 bits once each and
// kept, six at a time, in a ring: the vertical filter then reads aligned
// words instead of unpacking six rows of bytes for every output row, and the
// horizontal filter of a row reads the same words. The vertical sums are
// kept with the rounding constant 16 already added, which also rounds the
// centre (four such sums are 64 too many in the centre's twelfth-step sum,
// exactly its rounding constant 32 after the two divisions by 4 and the add).
namespace {

inline __m128i load16a(const int16_t* p) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
}

// a + 5 * (4c - b) + 16 with a, b, c the outer, middle and inner pairs;
// k holds 5 in every lane.
inline __m128i tap6_round(__m128i a, __m128i b, __m128i c, __m128i k) {
  const __m128i t = _mm_mullo_epi16(_mm_sub_epi16(_mm_slli_epi16(c, 2), b), k);
  return _mm_add_epi16(_mm_add_epi16(t, a), _mm_set1_epi16(16));
}

// Five in every lane, hidden from the compiler, which would otherwise
// multiply by a shift and an add: one multiply is fewer instructions.
inline __m128i fives() {
  __m128i k = _mm_set1_epi16(5);
  __asm__("" : "+x"(k));
  return k;
}

inline int32_t tap6_round(const int16_t* s, int32_t step) {
  return s[-2 * step] + s[3 * step] - 5 * (s[-step] + s[2 * step]) + 20 * (s[0] + s[step]) + 16;
}

inline uint8_t clip255(int32_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

void widen(int16_t* dst, const uint8_t* src, int32_t n) {
  const __m128i z = _mm_setzero_si128();
  auto step = [&](int32_t i) {
    const __m128i b = loadu(src + i);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_unpacklo_epi8(b, z));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 8), _mm_unpackhi_epi8(b, z));
  };
  int32_t i = 0;
  for (; i + 16 <= n; i += 16) step(i);
  if (i == n) return;
  if (n >= 16) {
    step(n - 16);  // the last 16 again, never past the row
  } else {
    for (; i < n; ++i) dst[i] = src[i];
  }
}

// The six widened rows y - 2 .. y + 3 of a vertical output row, held by
// value so that the compiler keeps them in registers across the stores.
struct six_rows {
  const int16_t *r0, *r1, *r2, *r3, *r4, *r5;
};

// Sixteen vertical outputs at column i, the sums kept.
template <bool Aligned>
inline void vertical16(uint8_t* dst, int16_t* sums, six_rows r, int32_t i, __m128i k) {
  auto ld = [](const int16_t* p) { return Aligned ? load16a(p) : load16s(p); };
  auto sum8 = [&](int32_t j) {
    return tap6_round(_mm_add_epi16(ld(r.r0 + j), ld(r.r5 + j)),
                      _mm_add_epi16(ld(r.r1 + j), ld(r.r4 + j)),
                      _mm_add_epi16(ld(r.r2 + j), ld(r.r3 + j)), k);
  };
  const __m128i lo = sum8(i), hi = sum8(i + 8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + i), lo);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + i + 8), hi);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i),
                   _mm_packus_epi16(_mm_srai_epi16(lo, 5), _mm_srai_epi16(hi, 5)));
}

// Eight horizontal outputs from the widened row at s.
inline __m128i horizontal8(const int16_t* s, __m128i k) {
  const __m128i a = _mm_add_epi16(load16s(s - 2), load16s(s + 3));
  const __m128i b = _mm_add_epi16(load16s(s - 1), load16s(s + 2));
  const __m128i c = _mm_add_epi16(load16s(s), load16s(s + 1));
  return _mm_srai_epi16(tap6_round(a, b, c, k), 5);
}

// Eight centre outputs from the biased sums at s.
inline __m128i centre8(const int16_t* s) {
  const __m128i a = _mm_add_epi16(load16s(s - 2), load16s(s + 3));
  const __m128i b = _mm_add_epi16(load16s(s - 1), load16s(s + 2));
  const __m128i c = _mm_add_epi16(load16s(s), load16s(s + 1));
  __m128i t = _mm_srai_epi16(_mm_sub_epi16(a, b), 2);
  t = _mm_srai_epi16(_mm_add_epi16(_mm_sub_epi16(t, b), c), 2);
  return _mm_srai_epi16(_mm_add_epi16(t, c), 6);
}

inline uint8_t centre1(const int16_t* s) {
  const int32_t a = s[-2] + s[3], b = s[-1] + s[2], c = s[0] + s[1];
  return clip255((((((a - b) >> 2) - b + c) >> 2) + c) >> 6);
}

// A row of n outputs sixteen at a time, the last sixteen again where n is
// not a multiple (never past the row), one at a time below sixteen.
template <class Sixteen, class One>
inline void row16(int32_t n, Sixteen sixteen, One one) {
  int32_t i = 0;
  for (; i + 16 <= n; i += 16) sixteen(i);
  if (i == n) return;
  if (n >= 16) {
    sixteen(n - 16);
  } else {
    for (; i < n; ++i) one(i);
  }
}

struct widened_rows {
  void* block = nullptr;
  int16_t* ring[6] = {};
  int16_t* sums = nullptr;
  const uint8_t* luma = nullptr;
  int32_t pitch = 0, pad = 0, full = 0, next = 0;
  widened_rows() = default;
  widened_rows(const widened_rows&) = delete;
  widened_rows& operator=(const widened_rows&) = delete;
  ~widened_rows() { std::free(block); }

  bool start(const uint8_t* l, int32_t p, int32_t width, int32_t border) {
    luma = l;
    pitch = p;
    pad = border;
    full = width + 2 * border;
    // Rows of whole 16-byte words, 16-byte aligned.
    const size_t words = (size_t(full) + 7) & ~size_t(7);
    block = std::malloc(sizeof(int16_t) * words * 7 + 16);
    if (!block) return false;
    auto* base =
        reinterpret_cast<int16_t*>((reinterpret_cast<uintptr_t>(block) + 15) & ~uintptr_t(15));
    for (int k = 0; k < 6; ++k) ring[k] = base + size_t(k) * words;
    sums = base + 6 * words;
    next = -4;  // the first vertical row, -2, reads rows -4 .. 1
    return true;
  }
  int16_t* slot(int32_t y) const { return ring[(y + 4) % 6]; }

  void v(uint8_t* dst, const uint8_t*, int32_t y, int32_t n) {
    for (; next <= y + 3; ++next) widen(slot(next), luma + next * pitch - pad, full);
    const six_rows r{slot(y - 2), slot(y - 1), slot(y), slot(y + 1), slot(y + 2), slot(y + 3)};
    const __m128i k = fives();
    int32_t i = 0;
    for (; i + 16 <= n; i += 16) vertical16<true>(dst, sums, r, i, k);
    if (i == n) return;
    if (n >= 16) {
      vertical16<false>(dst, sums, r, n - 16, k);
    } else {
      for (; i < n; ++i) {
        const int16_t col[6] = {r.r0[i], r.r1[i], r.r2[i], r.r3[i], r.r4[i], r.r5[i]};
        const int32_t s = tap6_round(col + 2, 1);
        sums[i] = int16_t(s);
        dst[i] = clip255(s >> 5);
      }
    }
  }
  void c(uint8_t* dst, int32_t n) {
    const int16_t* s = sums + pad - 2;
    row16(
        n,
        [&](int32_t i) {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i),
                           _mm_packus_epi16(centre8(s + i), centre8(s + i + 8)));
        },
        [&](int32_t i) { dst[i] = centre1(s + i); });
  }
  void h(uint8_t* dst, const uint8_t*, int32_t y, int32_t n) {
    const int16_t* s = slot(y) + pad - 2;
    const __m128i k = fives();
    row16(
        n,
        [&](int32_t i) {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i),
                           _mm_packus_epi16(horizontal8(s + i, k), horizontal8(s + i + 8, k)));
        },
        [&](int32_t i) { dst[i] = clip255(tap6_round(s + i, 1) >> 5); });
  }
};

}  // namespace

int32_t avce_hpel_planes_sse2(const avce_plane_ref planes[4], int32_t width, int32_t height,
                              int32_t pad, int32_t extend_luma) {
  widened_rows rows;
  return avce_hpel_walk(planes, width, height, pad, extend_luma != 0, rows);
}
