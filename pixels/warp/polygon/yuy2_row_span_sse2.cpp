// The YUY2 one-texel box on a span that stays on one pair of source rows:
// the two rows are blended once, for the texels a run of pixels reaches,
// into per-texel luma, U and V words (the chroma of a texel is its pair's),
// and each pixel pair then costs one horizontal multiply-add. The box sum
// Σ_r Σ_k wr(r) wc(k) S(r, k) regroups exactly as Σ_k wc(k) Σ_r wr(r) S(r, k)
// in integers, so the bytes are the plain member's.
#include <emmintrin.h>

#include <cmath>
#include <cstring>

#include "polygon/texel_tables.h"
#include "polygon/texel_walk.h"

namespace warp {
namespace {

using namespace texel;

// Pixels a blend serves, and the texels it can hold: a run of kRun pixels
// at most two texels apart spans 2 (kRun − 1) + 4 texels in whole pairs.
constexpr int32_t kRun = 256;
constexpr float kMaxStep = 131072.0f;
constexpr int32_t kTexels = 2 * (kRun - 1) + 4;

struct blended_row {
  alignas(16) uint16_t y[kTexels + 8];
  alignas(16) uint16_t u[kTexels + 8];
  alignas(16) uint16_t v[kTexels + 8];
};

// OneRow: the second row weighs 0 (whole-row positions) and is not read.
template <bool OneRow>
__attribute__((target("sse2"))) inline void blend_pairs(blended_row* b, int32_t at,
                                                        const uint8_t* p0, const uint8_t* p1,
                                                        __m128i wa, __m128i wb) {
  const __m128i low = _mm_set1_epi16(0x00FF);
  const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p0));
  __m128i y = _mm_mullo_epi16(_mm_and_si128(r0, low), wa);
  __m128i c = _mm_mullo_epi16(_mm_srli_epi16(r0, 8), wa);
  if constexpr (!OneRow) {
    const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p1));
    y = _mm_add_epi16(y, _mm_mullo_epi16(_mm_and_si128(r1, low), wb));
    c = _mm_add_epi16(c, _mm_mullo_epi16(_mm_srli_epi16(r1, 8), wb));
  }
  const __m128i u =
      _mm_shufflehi_epi16(_mm_shufflelo_epi16(c, _MM_SHUFFLE(2, 2, 0, 0)), _MM_SHUFFLE(2, 2, 0, 0));
  const __m128i v =
      _mm_shufflehi_epi16(_mm_shufflelo_epi16(c, _MM_SHUFFLE(3, 3, 1, 1)), _MM_SHUFFLE(3, 3, 1, 1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(b->y + at), y);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(b->u + at), u);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(b->v + at), v);
}

template <bool OneRow>
__attribute__((target("sse2"))) void blend_rows_as(blended_row* b, const uint8_t* r0,
                                                   const uint8_t* r1, int32_t first, int32_t count,
                                                   int32_t wa, int32_t wb) {
  const __m128i va = _mm_set1_epi16(static_cast<int16_t>(wa));
  const __m128i vb = _mm_set1_epi16(static_cast<int16_t>(wb));
  const uint8_t* p0 = r0 + 2 * static_cast<ptrdiff_t>(first);
  const uint8_t* p1 = r1 + 2 * static_cast<ptrdiff_t>(first);
  int32_t t = 0;
  for (; t + 8 <= count; t += 8) blend_pairs<OneRow>(b, t, p0 + 2 * t, p1 + 2 * t, va, vb);
  if (t < count) {
    alignas(16) uint8_t q0[16] = {}, q1[16] = {};
    std::memcpy(q0, p0 + 2 * t, 2 * static_cast<size_t>(count - t));
    std::memcpy(q1, p1 + 2 * t, 2 * static_cast<size_t>(count - t));
    blend_pairs<OneRow>(b, t, q0, q1, va, vb);
  }
}

// Texels first .. first + count − 1 (whole pairs) of rows r0 and r1,
// weighted wa and wb; no byte outside them is read.
void blend_rows(blended_row* b, const uint8_t* r0, const uint8_t* r1, int32_t first, int32_t count,
                int32_t wa, int32_t wb) {
  if (wb == 0)
    blend_rows_as<true>(b, r0, r1, first, count, wa, wb);
  else
    blend_rows_as<false>(b, r0, r1, first, count, wa, wb);
}

inline uint32_t load32(const uint16_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// (S + 8192) >> 14 of a one-texel box sum.
inline uint8_t result(int32_t s) { return static_cast<uint8_t>((s + 8192) >> 14); }

}  // namespace

__attribute__((target("sse2"))) bool yuy2RowSpanSse2(const map_line_pair* lines, int32_t x0,
                                                     int32_t x1, const map_texel_source* src,
                                                     float umax, float vmax, float du, float dv,
                                                     float uo, float vo) {
  if (x0 >= x1 || dv != 0.0f || !(std::fabs(du) <= kMaxStep) || !affine_walk_exact(du, uo, x0, x1))
    return false;
  const span_limits m = limits_of(umax, vmax);
  // dv is ±0, so every pixel of every walk has this row position.
  const int32_t v = fixed_of(static_cast<float>(x0) * dv + vo, m.vmax);
  const row_weights rw = rows_at(rows_kind::one, v);
  const uint8_t* row0 = src->pixels + row_offset(v >> 16, src->pitch);
  const uint8_t* row1 = row0 + src->pitch;
  auto fixed_u = [&](int32_t x) { return fixed_of(static_cast<float>(x) * du + uo, m.umax); };
  // The exact position before the clamp, and whether all of them are whole
  // numbers small enough for 32-bit steps (then each clamped position within
  // [0, umax] is the number itself).
  auto raw = [&](int32_t x) {
    return static_cast<double>(uo) + static_cast<double>(x) * static_cast<double>(du);
  };
  const bool whole = du == std::floor(du) && uo == std::floor(uo) &&
                     std::fabs(raw(x0)) < 1073741824.0 && std::fabs(raw(x1 + 3)) < 1073741824.0;
  const auto umax_whole = static_cast<int32_t>(m.umax);

  const __m128 d4 = _mm_set1_ps(du), o4 = _mm_set1_ps(uo), lim = _mm_set1_ps(m.umax);
  const __m128i frac = _mm_set1_epi32(127), full = _mm_set1_epi32(128);
  const __m128i round = _mm_set1_epi32(8192);
  uint8_t* line = lines->pixels;
  blended_row b;

  for (int32_t start = x0; start < x1;) {
    const int32_t end = std::min(x1, ((start & ~1) + kRun));
    // Positions are monotonic along the span: its ends bound its texels.
    const int32_t ia = fixed_u(start) >> 16, ib = fixed_u(end - 1) >> 16;
    const int32_t first = std::min(ia, ib) & ~1;
    const int32_t count = ((std::max(ia, ib) + 1) | 1) + 1 - first;
    blend_rows(&b, row0, row1, first, count, rw.w[0], rw.w[1]);

    // One pixel alone: its texel relative to the blend and its fraction.
    auto luma = [&](int32_t x) {
      const int32_t u = fixed_u(x), t = (u >> 16) - first, fu = (u >> 9) & 127;
      return result((128 - fu) * b.y[t] + fu * b.y[t + 1]);
    };
    auto chroma = [&](int32_t x, const uint16_t* c) {
      const int32_t u = fixed_u(x), t = (u >> 16) - first, fu = (u >> 9) & 127;
      return result((128 - fu) * c[t] + fu * c[t + 1]);
    };
    // Y(x) U Y(x + 1) V of the pair whose pixels read texels ta and tb.
    auto pair_words = [&](int32_t ta, int32_t tb) {
      const __m128i ya = _mm_cvtsi32_si128(static_cast<int>(load32(b.y + ta)));
      const __m128i yb = _mm_cvtsi32_si128(static_cast<int>(load32(b.y + tb)));
      const __m128i cu = _mm_cvtsi32_si128(static_cast<int>(load32(b.u + ta)));
      const __m128i cv = _mm_cvtsi32_si128(static_cast<int>(load32(b.v + ta)));
      return _mm_unpacklo_epi64(_mm_unpacklo_epi32(ya, cu), _mm_unpacklo_epi32(yb, cv));
    };

    int32_t x = start;
    if (x & 1) {
      line[2 * static_cast<ptrdiff_t>(x)] = luma(x);
      ++x;
    }
    // Two pairs a step from the four positions q: texels and column
    // weights (128 − fu, fu as one 32-bit word) in lanes.
    const __m128i base = _mm_set1_epi32(first);
    auto four = [&](int32_t at, __m128i q) {
      const __m128i fu = _mm_and_si128(_mm_srli_epi32(q, 9), frac);
      const __m128i w = _mm_or_si128(_mm_sub_epi32(full, fu), _mm_slli_epi32(fu, 16));
      // Texels lie within the blend, below 2^16.
      const __m128i t = _mm_sub_epi32(_mm_srai_epi32(q, 16), base);
      const __m128i w01 = pair_words(_mm_cvtsi128_si32(t), _mm_extract_epi16(t, 2));
      const __m128i w23 = pair_words(_mm_extract_epi16(t, 4), _mm_extract_epi16(t, 6));
      // Weights of Y(x), U, Y(x + 1), V: the even pixel's but for Y(x + 1).
      const __m128i s01 = _mm_srli_epi32(
          _mm_add_epi32(_mm_madd_epi16(w01, _mm_shuffle_epi32(w, _MM_SHUFFLE(0, 1, 0, 0))), round),
          14);
      const __m128i s23 = _mm_srli_epi32(
          _mm_add_epi32(_mm_madd_epi16(w23, _mm_shuffle_epi32(w, _MM_SHUFFLE(2, 3, 2, 2))), round),
          14);
      const __m128i s16 = _mm_packs_epi32(s01, s23);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(line + 2 * static_cast<ptrdiff_t>(at)),
                       _mm_packus_epi16(s16, s16));
    };
    const int32_t last = x + ((end - x) & ~3);
    if (whole && std::min(raw(x), raw(last - 1)) >= 0.0 &&
        std::max(raw(x), raw(last - 1)) <= static_cast<double>(umax_whole)) {
      // Whole-number positions that need no clamp: u(x + 4) = u(x) + 4 du.
      __m128i q =
          _mm_setr_epi32(static_cast<int32_t>(raw(x)), static_cast<int32_t>(raw(x + 1)),
                         static_cast<int32_t>(raw(x + 2)), static_cast<int32_t>(raw(x + 3)));
      const __m128i step4 = _mm_set1_epi32(4 * static_cast<int32_t>(du));
      for (; x < last; x += 4, q = _mm_add_epi32(q, step4)) four(x, q);
    } else {
      const __m128i iota = _mm_setr_epi32(0, 1, 2, 3);
      for (; x < last; x += 4) {
        const __m128 xs = _mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(x), iota));
        __m128 p = _mm_add_ps(_mm_mul_ps(xs, d4), o4);
        p = _mm_min_ps(_mm_max_ps(p, _mm_setzero_ps()), lim);
        four(x, _mm_cvttps_epi32(p));
      }
    }
    for (; x < end; x += 2) {
      uint8_t* o = line + 2 * static_cast<ptrdiff_t>(x);
      o[0] = luma(x);
      o[1] = chroma(x, b.u);
      if (x + 1 < end) o[2] = luma(x + 1);
      o[3] = chroma(x, b.v);
    }
    start = end;
  }
  return true;
}

}  // namespace warp
