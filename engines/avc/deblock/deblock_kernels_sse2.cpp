// SSE2 members of the deblocking kernels: sixteen byte lanes per step
// (the single-plane chroma filters eight 16-bit lanes), lanes of a segment
// with tC0 -1 left as they are. Vertical luma
// edges turn their sixteen rows into eight columns of bytes and back;
// vertical chroma edges read and write only the samples the filters touch.
#include <emmintrin.h>

#include <cstring>

#include "deblock/deblock_columns.h"
#include "deblock/deblock_kernels.h"

namespace {

using deblock_columns::load_block16;
using deblock_columns::load_columns16;
using deblock_columns::store_block16;
using deblock_columns::store_columns16;

inline __m128i load8(const uint8_t* p) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                           _mm_setzero_si128());
}

inline __m128i load16(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline void store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

inline void store8(uint8_t* p, __m128i v) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(v, v));
}

inline __m128i absdiff(__m128i a, __m128i b) {
  __m128i d = _mm_sub_epi16(a, b);
  return _mm_max_epi16(d, _mm_sub_epi16(_mm_setzero_si128(), d));
}

inline __m128i select(__m128i mask, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

// |p0 - q0| < alpha, |p1 - p0| < beta, |q1 - q0| < beta
inline __m128i edge_mask(__m128i p1, __m128i p0, __m128i q0, __m128i q1, __m128i alpha,
                         __m128i beta) {
  __m128i m = _mm_cmpgt_epi16(alpha, absdiff(p0, q0));
  m = _mm_and_si128(m, _mm_cmpgt_epi16(beta, absdiff(p1, p0)));
  return _mm_and_si128(m, _mm_cmpgt_epi16(beta, absdiff(q1, q0)));
}

inline __m128i clip3(__m128i lo, __m128i hi, __m128i v) {
  return _mm_min_epi16(_mm_max_epi16(v, lo), hi);
}

inline __m128i absdiff8(__m128i a, __m128i b) {
  return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
}

// Lanes where x >= t (unsigned bytes).
inline __m128i at_least8(__m128i x, __m128i t) {
  return _mm_cmpeq_epi8(_mm_subs_epu8(t, x), _mm_setzero_si128());
}

// p1 + clip3(-tc0, tc0, (p2 + ((p0 + q0 + 1) >> 1) - 2 p1) >> 1) in bytes:
// the shifted sum is floor((p2 + avg) / 2) - p1, so the result is that
// floor held within p1 -+ tc0 (the saturated bounds change nothing, the
// floor being a sample value).
inline __m128i luma_outer8(__m128i x2, __m128i x1, __m128i avg, __m128i tc0) {
  const __m128i half =
      _mm_sub_epi8(_mm_avg_epu8(x2, avg), _mm_and_si128(_mm_xor_si128(x2, avg), _mm_set1_epi8(1)));
  return _mm_min_epu8(_mm_max_epu8(half, _mm_subs_epu8(x1, tc0)), _mm_adds_epu8(x1, tc0));
}

// p0 + delta and q0 - delta on sixteen byte lanes, delta = clip3(-tc, tc,
// ((q0 - p0) * 4 + (p1 - q1) + 4) >> 3), worked in 16-bit halves; lanes set
// in `off` keep p0 and q0.
__attribute__((always_inline)) inline void p0q0_delta8(__m128i p1, __m128i p0, __m128i q0,
                                                       __m128i q1, __m128i tc, __m128i off,
                                                       __m128i* new_p0, __m128i* new_q0) {
  const __m128i zero = _mm_setzero_si128();
  __m128i np0[2], nq0[2];
#pragma GCC unroll 2
  for (int h = 0; h < 2; ++h) {
    auto wide = [&](__m128i x) {
      return h ? _mm_unpackhi_epi8(x, zero) : _mm_unpacklo_epi8(x, zero);
    };
    const __m128i P1 = wide(p1), P0 = wide(p0), Q0 = wide(q0), Q1 = wide(q1), T = wide(tc);
    const __m128i keep = h ? _mm_unpackhi_epi8(off, off) : _mm_unpacklo_epi8(off, off);
    __m128i d = _mm_add_epi16(_mm_slli_epi16(_mm_sub_epi16(Q0, P0), 2), _mm_sub_epi16(P1, Q1));
    d = _mm_srai_epi16(_mm_add_epi16(d, _mm_set1_epi16(4)), 3);
    d = _mm_min_epi16(_mm_max_epi16(d, _mm_sub_epi16(zero, T)), T);
    d = _mm_andnot_si128(keep, d);
    np0[h] = _mm_add_epi16(P0, d);
    nq0[h] = _mm_sub_epi16(Q0, d);
  }
  *new_p0 = _mm_packus_epi16(np0[0], np0[1]);
  *new_q0 = _mm_packus_epi16(nq0[0], nq0[1]);
}

// The normal luma filter on sixteen byte lanes; tc0 per lane (-1: leave
// the lane). v[0..5] = p2, p1, p0, q0, q1, q2; v[1..4] are replaced. The
// decisions and the outer samples work in bytes, the delta of p0 and q0
// in 16-bit halves.
__attribute__((always_inline)) inline void luma_core8(__m128i* v, __m128i alpha, __m128i beta,
                                                      __m128i tc0) {
  const __m128i p2 = v[0], p1 = v[1], p0 = v[2], q0 = v[3], q1 = v[4], q2 = v[5];
  const __m128i zero = _mm_setzero_si128(), ones = _mm_cmpeq_epi8(zero, zero);
  // Lanes left alone: a threshold missed or tC0 -1.
  __m128i off = at_least8(absdiff8(p0, q0), alpha);
  off = _mm_or_si128(off, at_least8(_mm_max_epu8(absdiff8(p1, p0), absdiff8(q1, q0)), beta));
  off = _mm_or_si128(off, _mm_cmpeq_epi8(tc0, ones));
  const __m128i ap = _mm_andnot_si128(_mm_or_si128(off, at_least8(absdiff8(p2, p0), beta)), ones);
  const __m128i aq = _mm_andnot_si128(_mm_or_si128(off, at_least8(absdiff8(q2, q0), beta)), ones);
  // tc = tC0 + ap + aq (masks are -1 where set)
  const __m128i tc = _mm_sub_epi8(_mm_sub_epi8(tc0, ap), aq);
  p0q0_delta8(p1, p0, q0, q1, tc, off, &v[2], &v[3]);
  const __m128i avg = _mm_avg_epu8(p0, q0);
  v[1] = select(ap, luma_outer8(p2, p1, avg, tc0), p1);
  v[4] = select(aq, luma_outer8(q2, q1, avg, tc0), q1);
}

// tc0[s] in bytes 4s .. 4s + 3.
inline __m128i segment_tc0_8(const int8_t tc0[4]) {
  int32_t word;
  std::memcpy(&word, tc0, 4);
  const __m128i b = _mm_cvtsi32_si128(word);
  return _mm_unpacklo_epi16(_mm_unpacklo_epi8(b, b), _mm_unpacklo_epi8(b, b));
}

// floor((a + b) / 2) in bytes, with a ^ b, whose low bit is the one the
// floor drops.
struct Half8 {
  __m128i f, x;
};

inline Half8 half8(__m128i a, __m128i b) {
  const __m128i x = _mm_xor_si128(a, b);
  return {_mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(x, _mm_set1_epi8(1))), x};
}

// One side of the strong luma filter in bytes, x3..x0 on that side, y1
// across the edge and h = half8(x0, y0): (x2 + 2 x1 + 2 x0 + 2 y0 + y1 + 4)
// >> 3, (x2 + x1 + x0 + y0 + 2) >> 2, (2 x3 + 3 x2 + x1 + x0 + y0 + 4) >> 3
// and the weaker (2 x1 + x0 + y1 + 2) >> 2 for x0. Each sum is built from
// floored halves; a sum of four, (2 A + a + 2 B + b + 2) >> 2 with a, b the
// dropped bits, is floor((A + B) / 2) plus one when A + B is odd or both a
// and b are set. The three-tap sum for x2 is (2 (x3 + x2) + x2 + x1 + x0 +
// y0 + 4) >> 3: half of floor((x3 + x2) / 2) plus the sum of four, rounded
// up only where the dropped bits reach a half.
struct StrongSide8 {
  __m128i s0, s1, s2, w0;
};

__attribute__((always_inline)) inline StrongSide8 strong_side8(__m128i x3, __m128i x2, __m128i x1,
                                                               __m128i x0, __m128i y1, Half8 h) {
  const __m128i one = _mm_set1_epi8(1);
  StrongSide8 r;
  const Half8 outer = half8(x2, y1), inner = half8(outer.f, x1), a0 = half8(inner.f, h.f);
  r.s0 = _mm_add_epi8(a0.f, _mm_and_si128(_mm_or_si128(a0.x, _mm_and_si128(inner.x, h.x)), one));
  const Half8 mid = half8(x2, x1), a1 = half8(mid.f, h.f);
  const __m128i both = _mm_and_si128(mid.x, h.x);
  r.s1 = _mm_add_epi8(a1.f, _mm_and_si128(_mm_or_si128(a1.x, both), one));
  // Bit 1 of x2 + x1 + x0 + y0 + 2 is the low bit of mid.f + h.f + 1 +
  // both; with the dropped bit of x3 + x2 it decides the rounding of the
  // last half.
  const Half8 back = half8(x3, x2), a2 = half8(back.f, r.s1);
  const __m128i up = _mm_or_si128(back.x, _mm_andnot_si128(_mm_xor_si128(a1.x, both), one));
  r.s2 = _mm_add_epi8(a2.f, _mm_and_si128(_mm_and_si128(a2.x, up), one));
  r.w0 = _mm_avg_epu8(x1, half8(x0, y1).f);
  return r;
}

// The strong luma filter on sixteen byte lanes: v[0..7] = p3 .. q3; v[1..6]
// are replaced. alpha4 = (alpha >> 2) + 2.
__attribute__((always_inline)) inline void luma_intra_core8(__m128i* v, __m128i alpha,
                                                            __m128i alpha4, __m128i beta) {
  const __m128i p3 = v[0], p2 = v[1], p1 = v[2], p0 = v[3];
  const __m128i q0 = v[4], q1 = v[5], q2 = v[6], q3 = v[7];
  const __m128i d0 = absdiff8(p0, q0);
  const __m128i off = _mm_or_si128(
      at_least8(d0, alpha), at_least8(_mm_max_epu8(absdiff8(p1, p0), absdiff8(q1, q0)), beta));
  const __m128i weak = _mm_or_si128(off, at_least8(d0, alpha4));
  const __m128i p_weak = _mm_or_si128(weak, at_least8(absdiff8(p2, p0), beta));
  const __m128i q_weak = _mm_or_si128(weak, at_least8(absdiff8(q2, q0), beta));
  const Half8 h = half8(p0, q0);
  const StrongSide8 ps = strong_side8(p3, p2, p1, p0, q1, h);
  const StrongSide8 qs = strong_side8(q3, q2, q1, q0, p1, h);
  v[1] = select(p_weak, p2, ps.s2);
  v[2] = select(p_weak, p1, ps.s1);
  v[3] = select(off, p0, select(p_weak, ps.w0, ps.s0));
  v[4] = select(off, q0, select(q_weak, qs.w0, qs.s0));
  v[5] = select(q_weak, q1, qs.s1);
  v[6] = select(q_weak, q2, qs.s2);
}

inline void luma_intra_bytes(__m128i* v, int32_t alpha, int32_t beta) {
  luma_intra_core8(v, _mm_set1_epi8(char(alpha)), _mm_set1_epi8(char((alpha >> 2) + 2)),
                   _mm_set1_epi8(char(beta)));
}

}  // namespace

// Horizontal luma edges read and write whole rows of sixteen: a later
// load of part of a row (the next macroblock's left edge) is then served
// by the one store that holds it instead of waiting for two to retire.
void deblock_luma_h_sse2(uint8_t* q, int32_t stride, int32_t alpha, int32_t beta,
                         const int8_t tc0[4]) {
  __m128i v[6];
#pragma GCC unroll 6
  for (int i = 0; i < 6; ++i) v[i] = load16(q + (i - 3) * stride);
  luma_core8(v, _mm_set1_epi8(char(alpha)), _mm_set1_epi8(char(beta)), segment_tc0_8(tc0));
#pragma GCC unroll 4
  for (int i = 1; i < 5; ++i) store16(q + (i - 3) * stride, v[i]);
}

void deblock_luma_h_intra_sse2(uint8_t* q, int32_t stride, int32_t alpha, int32_t beta) {
  __m128i v[8];
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) v[i] = load16(q + (i - 4) * stride);
  luma_intra_bytes(v, alpha, beta);
#pragma GCC unroll 6
  for (int i = 1; i < 7; ++i) store16(q + (i - 4) * stride, v[i]);
}

namespace {

// The normal filter on eight byte columns c[0..7] = p3 .. q3 of sixteen
// rows; c[2..5] are replaced.
__attribute__((always_inline)) inline void luma_normal_columns(__m128i* c, int32_t alpha,
                                                               int32_t beta, const int8_t tc0[4]) {
  luma_core8(c + 1, _mm_set1_epi8(char(alpha)), _mm_set1_epi8(char(beta)), segment_tc0_8(tc0));
}

// The strong filter on eight byte columns p3 .. q3; c[1..6] are replaced.
__attribute__((always_inline)) inline void luma_strong_columns(__m128i* c, int32_t alpha,
                                                               int32_t beta) {
  luma_intra_bytes(c, alpha, beta);
}

}  // namespace

void deblock_luma_v_sse2(uint8_t* q, int32_t stride, int32_t alpha, int32_t beta,
                         const int8_t tc0[4]) {
  __m128i col[8];
  load_columns16(q, stride, col);
  luma_normal_columns(col, alpha, beta, tc0);
  store_columns16(q, stride, col);
}

void deblock_luma_v_intra_sse2(uint8_t* q, int32_t stride, int32_t alpha, int32_t beta) {
  __m128i col[8];
  load_columns16(q, stride, col);
  luma_strong_columns(col, alpha, beta);
  store_columns16(q, stride, col);
}

namespace {

// col[0..3]: samples q - 4 .. q - 1 (with the left edge), col[4..19]: the
// macroblock; edge k filters col[4k .. 4k + 7]. The left samples come from
// row loads of their own at q - 8, which the left macroblock's last stores
// hold whole, so that no load waits for two stores.
template <bool kLeft>
__attribute__((always_inline)) inline void luma_v_block(uint8_t* q, int32_t stride,
                                                        const deblock_v_edge e[4]) {
  __m128i col[20], left[8];
  if (kLeft) {
    load_columns16(q - 4, stride, left);
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) col[j] = left[4 + j];
  }
  load_block16(q, stride, col + 4);
#pragma GCC unroll 4
  for (int k = kLeft ? 0 : 1; k < 4; ++k) {
    if (e[k].kind == 2)
      luma_strong_columns(col + 4 * k, e[k].alpha, e[k].beta);
    else if (e[k].kind == 1)
      luma_normal_columns(col + 4 * k, e[k].alpha, e[k].beta, e[k].tc0);
  }
  store_block16(q, stride, col + 4);
  if (kLeft) {
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) left[4 + j] = col[j];
    store_columns16(q - 4, stride, left);
  }
}

}  // namespace

void deblock_luma_v_mb_sse2(uint8_t* q, int32_t stride, const deblock_v_edge e[4]) {
  const int active = (e[0].kind != 0) + (e[1].kind != 0) + (e[2].kind != 0) + (e[3].kind != 0);
  if (active < 3) {
    // One or two edges: their own eight columns each are cheaper than the
    // whole block.
    for (int k = 0; k < 4; ++k) {
      if (e[k].kind == 2)
        deblock_luma_v_intra_sse2(q + 4 * k, stride, e[k].alpha, e[k].beta);
      else if (e[k].kind == 1)
        deblock_luma_v_sse2(q + 4 * k, stride, e[k].alpha, e[k].beta, e[k].tc0);
    }
    return;
  }
  if (e[0].kind)
    luma_v_block<true>(q, stride, e);
  else
    luma_v_block<false>(q, stride, e);
}

namespace {

// The normal chroma filter on eight lanes: v = p1, p0, q0, q1; p0 and q0
// are replaced. tc per lane (-1: leave the lane).
inline void chroma_core(__m128i* v, __m128i alpha, __m128i beta, __m128i t) {
  const __m128i p1 = v[0], p0 = v[1], q0 = v[2], q1 = v[3];
  __m128i m = edge_mask(p1, p0, q0, q1, alpha, beta);
  m = _mm_and_si128(m, _mm_cmpgt_epi16(t, _mm_set1_epi16(-1)));
  __m128i d = _mm_add_epi16(_mm_slli_epi16(_mm_sub_epi16(q0, p0), 2), _mm_sub_epi16(p1, q1));
  d = _mm_srai_epi16(_mm_add_epi16(d, _mm_set1_epi16(4)), 3);
  d = clip3(_mm_sub_epi16(_mm_setzero_si128(), t), t, d);
  d = _mm_and_si128(d, m);
  const __m128i zero = _mm_setzero_si128(), hi = _mm_set1_epi16(255);
  v[1] = clip3(zero, hi, _mm_add_epi16(p0, d));
  v[2] = clip3(zero, hi, _mm_sub_epi16(q0, d));
}

inline void chroma_intra_core(__m128i* v, __m128i alpha, __m128i beta) {
  const __m128i p1 = v[0], p0 = v[1], q0 = v[2], q1 = v[3];
  const __m128i m = edge_mask(p1, p0, q0, q1, alpha, beta);
  const __m128i two = _mm_set1_epi16(2);
  const __m128i np0 = _mm_srai_epi16(
      _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(p1, 1), p0), _mm_add_epi16(q1, two)), 2);
  const __m128i nq0 = _mm_srai_epi16(
      _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(q1, 1), q0), _mm_add_epi16(p1, two)), 2);
  v[1] = select(m, np0, p0);
  v[2] = select(m, nq0, q0);
}

}  // namespace

void deblock_chroma_h_sse2(uint8_t* q, int32_t stride, int32_t alpha, int32_t beta,
                           const int8_t tc[4]) {
  const __m128i a = _mm_set1_epi16(int16_t(alpha)), b = _mm_set1_epi16(int16_t(beta));
  __m128i v[4];
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) v[i] = load8(q + (i - 2) * stride);
  chroma_core(v, a, b, _mm_setr_epi16(tc[0], tc[0], tc[1], tc[1], tc[2], tc[2], tc[3], tc[3]));
  store8(q - stride, v[1]);
  store8(q, v[2]);
}

namespace {

inline __m128i load4(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}

// Eight rows across a vertical chroma edge, only the four samples q - 2 ..
// q + 1 the filters read: v = p1, p0, q0, q1 with row i in lane i.
inline void load_chroma_rows(const uint8_t* q, int32_t stride, __m128i* v) {
  __m128i r[8];
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) r[i] = load4(q - 2 + i * stride);
  const __m128i a = _mm_unpacklo_epi8(r[0], r[1]), b = _mm_unpacklo_epi8(r[2], r[3]);
  const __m128i c = _mm_unpacklo_epi8(r[4], r[5]), d = _mm_unpacklo_epi8(r[6], r[7]);
  const __m128i ab = _mm_unpacklo_epi16(a, b), cd = _mm_unpacklo_epi16(c, d);
  const __m128i p = _mm_unpacklo_epi32(ab, cd), qq = _mm_unpackhi_epi32(ab, cd);
  const __m128i zero = _mm_setzero_si128();
  v[0] = _mm_unpacklo_epi8(p, zero);
  v[1] = _mm_unpackhi_epi8(p, zero);
  v[2] = _mm_unpacklo_epi8(qq, zero);
  v[3] = _mm_unpackhi_epi8(qq, zero);
}

// p0 and q0 of each row back, two bytes per row.
inline void store_chroma_rows(uint8_t* q, int32_t stride, __m128i p0, __m128i q0) {
  const __m128i packed = _mm_packus_epi16(p0, q0);
  const __m128i pairs = _mm_unpacklo_epi8(packed, _mm_srli_si128(packed, 8));
  alignas(16) uint16_t w[8];
  _mm_store_si128(reinterpret_cast<__m128i*>(w), pairs);
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) std::memcpy(q - 1 + i * stride, &w[i], 2);
}

}  // namespace

void deblock_chroma_h_intra_sse2(uint8_t* q, int32_t stride, int32_t alpha, int32_t beta) {
  const __m128i a = _mm_set1_epi16(int16_t(alpha)), b = _mm_set1_epi16(int16_t(beta));
  __m128i v[4];
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) v[i] = load8(q + (i - 2) * stride);
  chroma_intra_core(v, a, b);
  store8(q - stride, v[1]);
  store8(q, v[2]);
}

void deblock_chroma_v_sse2(uint8_t* q, int32_t stride, int32_t alpha, int32_t beta,
                           const int8_t tc[4]) {
  const __m128i a = _mm_set1_epi16(int16_t(alpha)), b = _mm_set1_epi16(int16_t(beta));
  __m128i v[4];
  load_chroma_rows(q, stride, v);
  chroma_core(v, a, b, _mm_setr_epi16(tc[0], tc[0], tc[1], tc[1], tc[2], tc[2], tc[3], tc[3]));
  store_chroma_rows(q, stride, v[1], v[2]);
}

void deblock_chroma_v_intra_sse2(uint8_t* q, int32_t stride, int32_t alpha, int32_t beta) {
  const __m128i a = _mm_set1_epi16(int16_t(alpha)), b = _mm_set1_epi16(int16_t(beta));
  __m128i v[4];
  load_chroma_rows(q, stride, v);
  chroma_intra_core(v, a, b);
  store_chroma_rows(q, stride, v[1], v[2]);
}

namespace {

// Cb's eight lanes below, Cr's above.
inline __m128i join8(__m128i cb, __m128i cr) { return _mm_unpacklo_epi64(cb, cr); }

inline __m128i loadl(const uint8_t* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

// Both planes' thresholds in bytes, and tc of pair j in bytes 2j, 2j + 1
// of each plane's half.
struct Chroma2Params {
  __m128i alpha, beta, tc;
};

inline Chroma2Params chroma2_params(const deblock_chroma_edge* e) {
  Chroma2Params r;
  r.alpha = join8(_mm_set1_epi8(char(e->alpha[0])), _mm_set1_epi8(char(e->alpha[1])));
  r.beta = join8(_mm_set1_epi8(char(e->beta[0])), _mm_set1_epi8(char(e->beta[1])));
  int32_t w0, w1;
  std::memcpy(&w0, e->tc[0], 4);
  std::memcpy(&w1, e->tc[1], 4);
  const __m128i t = _mm_unpacklo_epi32(_mm_cvtsi32_si128(w0), _mm_cvtsi32_si128(w1));
  r.tc = _mm_unpacklo_epi8(t, t);
  return r;
}

// Lanes left alone by the thresholds.
inline __m128i chroma_off8(__m128i p1, __m128i p0, __m128i q0, __m128i q1, __m128i alpha,
                           __m128i beta) {
  return _mm_or_si128(at_least8(absdiff8(p0, q0), alpha),
                      at_least8(_mm_max_epu8(absdiff8(p1, p0), absdiff8(q1, q0)), beta));
}

// The normal chroma filter on sixteen byte lanes: v = p1, p0, q0, q1; p0
// and q0 are replaced. tc per lane (-1: leave the lane).
__attribute__((always_inline)) inline void chroma_core8(__m128i* v, const Chroma2Params& k) {
  const __m128i p1 = v[0], p0 = v[1], q0 = v[2], q1 = v[3];
  const __m128i zero = _mm_setzero_si128(), ones = _mm_cmpeq_epi8(zero, zero);
  const __m128i off =
      _mm_or_si128(chroma_off8(p1, p0, q0, q1, k.alpha, k.beta), _mm_cmpeq_epi8(k.tc, ones));
  p0q0_delta8(p1, p0, q0, q1, k.tc, off, &v[1], &v[2]);
}

// floor((a + b) / 2) in bytes.
inline __m128i floor_avg8(__m128i a, __m128i b) {
  return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}

// The strong chroma filter on sixteen byte lanes: (2 p1 + p0 + q1 + 2) >> 2
// is the rounded-up average of p1 and floor((p0 + q1) / 2); q0 alike.
__attribute__((always_inline)) inline void chroma_intra_core8(__m128i* v, const Chroma2Params& k) {
  const __m128i p1 = v[0], p0 = v[1], q0 = v[2], q1 = v[3];
  const __m128i off = chroma_off8(p1, p0, q0, q1, k.alpha, k.beta);
  v[1] = select(off, p0, _mm_avg_epu8(p1, floor_avg8(p0, q1)));
  v[2] = select(off, q0, _mm_avg_epu8(q1, floor_avg8(q0, p1)));
}

inline void load_chroma2_h(const uint8_t* cb, const uint8_t* cr, int32_t scb, int32_t scr,
                           __m128i* v) {
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) v[i] = join8(loadl(cb + (i - 2) * scb), loadl(cr + (i - 2) * scr));
}

inline void store_half(uint8_t* cb, uint8_t* cr, __m128i v) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(cb), v);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(cr), _mm_unpackhi_epi64(v, v));
}

// Eight rows of each plane across a vertical edge, samples q - 2 .. q + 1:
// v = p1, p0, q0, q1 with Cb's row i in lane i and Cr's in lane 8 + i.
inline void load_chroma2_v(const uint8_t* cb, const uint8_t* cr, int32_t scb, int32_t scr,
                           __m128i* v) {
  __m128i cols[2][2];
#pragma GCC unroll 2
  for (int plane = 0; plane < 2; ++plane) {
    const uint8_t* q = plane ? cr : cb;
    const int32_t stride = plane ? scr : scb;
    __m128i r[8];
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) r[i] = load4(q - 2 + i * stride);
    const __m128i a = _mm_unpacklo_epi8(r[0], r[1]), b = _mm_unpacklo_epi8(r[2], r[3]);
    const __m128i c = _mm_unpacklo_epi8(r[4], r[5]), d = _mm_unpacklo_epi8(r[6], r[7]);
    const __m128i ab = _mm_unpacklo_epi16(a, b), cd = _mm_unpacklo_epi16(c, d);
    cols[plane][0] = _mm_unpacklo_epi32(ab, cd);  // p1 | p0
    cols[plane][1] = _mm_unpackhi_epi32(ab, cd);  // q0 | q1
  }
  v[0] = _mm_unpacklo_epi64(cols[0][0], cols[1][0]);
  v[1] = _mm_unpackhi_epi64(cols[0][0], cols[1][0]);
  v[2] = _mm_unpacklo_epi64(cols[0][1], cols[1][1]);
  v[3] = _mm_unpackhi_epi64(cols[0][1], cols[1][1]);
}

// p0 and q0 of each row back, two bytes per row.
inline void store_chroma2_v(uint8_t* cb, uint8_t* cr, int32_t scb, int32_t scr, __m128i p0,
                            __m128i q0) {
  alignas(16) uint16_t w[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(w), _mm_unpacklo_epi8(p0, q0));
  _mm_store_si128(reinterpret_cast<__m128i*>(w + 8), _mm_unpackhi_epi8(p0, q0));
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) {
    std::memcpy(cb - 1 + i * scb, &w[i], 2);
    std::memcpy(cr - 1 + i * scr, &w[8 + i], 2);
  }
}

// One two-plane chroma edge: both planes' rows across it (Vertical) or
// along it loaded, filtered by the normal or the intra core, stored back.
template <bool Vertical, bool Intra>
__attribute__((always_inline)) inline void chroma2_edge(uint8_t* cb, uint8_t* cr, int32_t stride_cb,
                                                        int32_t stride_cr,
                                                        const deblock_chroma_edge* e) {
  __m128i v[4];
  if (Vertical)
    load_chroma2_v(cb, cr, stride_cb, stride_cr, v);
  else
    load_chroma2_h(cb, cr, stride_cb, stride_cr, v);
  if (Intra)
    chroma_intra_core8(v, chroma2_params(e));
  else
    chroma_core8(v, chroma2_params(e));
  if (Vertical) {
    store_chroma2_v(cb, cr, stride_cb, stride_cr, v[1], v[2]);
  } else {
    store_half(cb - stride_cb, cr - stride_cr, v[1]);
    store_half(cb, cr, v[2]);
  }
}

}  // namespace

void deblock_chroma2_h_sse2(uint8_t* cb, uint8_t* cr, int32_t stride_cb, int32_t stride_cr,
                            const deblock_chroma_edge* e) {
  chroma2_edge<false, false>(cb, cr, stride_cb, stride_cr, e);
}

void deblock_chroma2_h_intra_sse2(uint8_t* cb, uint8_t* cr, int32_t stride_cb, int32_t stride_cr,
                                  const deblock_chroma_edge* e) {
  chroma2_edge<false, true>(cb, cr, stride_cb, stride_cr, e);
}

void deblock_chroma2_v_sse2(uint8_t* cb, uint8_t* cr, int32_t stride_cb, int32_t stride_cr,
                            const deblock_chroma_edge* e) {
  chroma2_edge<true, false>(cb, cr, stride_cb, stride_cr, e);
}

void deblock_chroma2_v_intra_sse2(uint8_t* cb, uint8_t* cr, int32_t stride_cb, int32_t stride_cr,
                                  const deblock_chroma_edge* e) {
  chroma2_edge<true, true>(cb, cr, stride_cb, stride_cr, e);
}
