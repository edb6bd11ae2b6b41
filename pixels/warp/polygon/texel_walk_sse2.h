/*
 * Turns a span of pixels into clamped source positions in 16.16 fixed point and hands each one to
 * a caller's functor. walk_affine_sse2 and walk_persp_sse2 choose a pairs or a single walk at
 * compile time; the walk computes its start from x0, steps it by repeated addition, and sends each
 * position through emit2 and fixed4. Rounding therefore builds up from x0 onward, so splitting a
 * span or changing the kind of walk can shift the low bits of a position.
 */
#pragma once
// The single-precision position walks in four float lanes: u and v of two
// pixels side by side (u0 v0 u1 v1), each lane the same IEEE operation as
// the plain walk, then the clamp and the truncation of all four at once.
// px(x, pos) is called for x = x0 .. x1 - 1 in increasing order.
#include <emmintrin.h>

#include "polygon/texel_walk.h"

namespace warp::texel {

// max(p, 0) takes 0 for NaN (the second operand wins), like the plain
// clamp; min with the limits then takes infinities to the bounds.
__attribute__((target("sse2"))) inline __m128i fixed4(__m128 p, __m128 lim) {
  // The operand order matters: with the two swapped, a NaN would pass through max, and min would
  // then turn it into the limit instead of 0. The limits must stay below 2^31, since the
  // conversion returns INT32_MIN for anything larger.
  p = _mm_max_ps(p, _mm_setzero_ps());
  p = _mm_min_ps(p, lim);
  return _mm_cvttps_epi32(p);
}

template <class Px>
__attribute__((target("sse2"))) inline void emit2(Px& px, int32_t x, __m128 p, __m128 lim,
                                                  bool both) {
  // All four lanes are converted even for a lone pixel; lanes 2 and 3 are then ignored, so they
  // may hold anything, NaN included.
  alignas(16) int32_t q[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(q), fixed4(p, lim));
  px(x, fixed_pos{q[0], q[1]});
  if (both) px(x + 1, fixed_pos{q[2], q[3]});
}

// Lanes u v of pixel x and of pixel x + 1.
__attribute__((target("sse2"))) inline __m128 start4(int32_t x, __m128 d, __m128 o) {
  // Each pixel gets its own multiply, so lanes 2 and 3 are not lanes 0 and 1 plus d. With du =
  // 65536, uo = 32768 and x = 3 the u lanes are 229376 and 294912, texel positions 3.5 and 4.5.
  const __m128 xs = _mm_setr_ps(static_cast<float>(x), static_cast<float>(x),
                                static_cast<float>(x + 1), static_cast<float>(x + 1));
  return _mm_add_ps(_mm_mul_ps(xs, d), o);
}

// Requires x0 < x1, because an odd x0 is emitted before x1 is looked at. From x0 = 5 to x1 = 9 it
// emits 5 alone, 6 and 7 together, then 8 alone.
template <class Px>
__attribute__((target("sse2"))) inline void walk_affine_pairs_sse2(Px& px, int32_t x0, int32_t x1,
                                                                   float umax, float vmax, float du,
                                                                   float dv, float uo, float vo) {
  const span_limits m = limits_of(umax, vmax);
  const __m128 lim = _mm_setr_ps(m.umax, m.vmax, m.umax, m.vmax);
  const __m128 d = _mm_setr_ps(du, dv, du, dv);
  __m128 p = start4(x0, d, _mm_setr_ps(uo, vo, uo, vo));
  int32_t x = x0;
  if (x & 1) {
    emit2(px, x, p, lim, false);
    // One step moves both sets up a pixel: lanes 0 and 1 to the even x0 + 1, lanes 2 and 3 to x0 +
    // 2.
    p = _mm_add_ps(p, d);
    ++x;
  }
  for (; x + 1 < x1; x += 2) {
    emit2(px, x, p, lim, true);
    // Two additions of d, not one of 2 d: the sum is rounded after each, and a single larger step
    // could end on different bits.
    p = _mm_add_ps(_mm_add_ps(p, d), d);
  }
  if (x < x1) emit2(px, x, p, lim, false);
}

template <class Px>
__attribute__((target("sse2"))) inline void walk_affine_single_sse2(Px& px, int32_t x0, int32_t x1,
                                                                    float umax, float vmax,
                                                                    float du, float dv, float uo,
                                                                    float vo) {
  const span_limits m = limits_of(umax, vmax);
  const __m128 lim = _mm_setr_ps(m.umax, m.vmax, m.umax, m.vmax);
  // Only lanes 0 and 1 carry a position; the zero step and start keep the other two at 0.
  const __m128 d = _mm_setr_ps(du, dv, 0.0f, 0.0f);
  const float xf = static_cast<float>(x0);
  __m128 p =
      _mm_add_ps(_mm_mul_ps(_mm_setr_ps(xf, xf, 0.0f, 0.0f), d), _mm_setr_ps(uo, vo, 0.0f, 0.0f));
  for (int32_t x = x0; x < x1; ++x) {
    emit2(px, x, p, lim, false);
    p = _mm_add_ps(p, d);
  }
}

// The numerators n and the denominator w are stepped apart, and the quotient never feeds back into
// either sum. As in the affine pairs walk, x0 < x1 is required.
template <class Px>
__attribute__((target("sse2"))) inline void walk_persp_pairs_sse2(Px& px, int32_t x0, int32_t x1,
                                                                  float umax, float vmax, float du,
                                                                  float dv, float uo, float vo,
                                                                  float dw, float wo) {
  const span_limits m = limits_of(umax, vmax);
  const __m128 lim = _mm_setr_ps(m.umax, m.vmax, m.umax, m.vmax);
  const __m128 d = _mm_setr_ps(du, dv, du, dv);
  const __m128 dd = _mm_set1_ps(dw);
  const __m128 one = _mm_set1_ps(1.0f);
  __m128 n = start4(x0, d, _mm_setr_ps(uo, vo, uo, vo));
  __m128 w = start4(x0, dd, _mm_set1_ps(wo));
  int32_t x = x0;
  if (x & 1) {
    // Multiplying by 1 / w rounds twice, so n / w could give other bits. A w of +0 needs no
    // branch: a positive n becomes infinity and ends at the limit, n = 0 becomes NaN and ends at
    // 0.
    emit2(px, x, _mm_mul_ps(n, _mm_div_ps(one, w)), lim, false);
    n = _mm_add_ps(n, d);
    w = _mm_add_ps(w, dd);
    ++x;
  }
  for (; x + 1 < x1; x += 2) {
    emit2(px, x, _mm_mul_ps(n, _mm_div_ps(one, w)), lim, true);
    n = _mm_add_ps(_mm_add_ps(n, d), d);
    w = _mm_add_ps(_mm_add_ps(w, dd), dd);
  }
  if (x < x1) emit2(px, x, _mm_mul_ps(n, _mm_div_ps(one, w)), lim, false);
}

template <class Px>
__attribute__((target("sse2"))) inline void walk_persp_single_sse2(Px& px, int32_t x0, int32_t x1,
                                                                   float umax, float vmax, float du,
                                                                   float dv, float uo, float vo,
                                                                   float dw, float wo) {
  const span_limits m = limits_of(umax, vmax);
  const __m128 lim = _mm_setr_ps(m.umax, m.vmax, m.umax, m.vmax);
  const __m128 d = _mm_setr_ps(du, dv, 0.0f, 0.0f);
  const __m128 dd = _mm_set1_ps(dw);
  const __m128 one = _mm_set1_ps(1.0f);
  const float xf = static_cast<float>(x0);
  __m128 n =
      _mm_add_ps(_mm_mul_ps(_mm_setr_ps(xf, xf, 0.0f, 0.0f), d), _mm_setr_ps(uo, vo, 0.0f, 0.0f));
  // w fills all four lanes, so the unused ones work out 0 × (1 / w); emit2 drops that result.
  __m128 w = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(xf), dd), _mm_set1_ps(wo));
  for (int32_t x = x0; x < x1; ++x) {
    emit2(px, x, _mm_mul_ps(n, _mm_div_ps(one, w)), lim, false);
    n = _mm_add_ps(n, d);
    w = _mm_add_ps(w, dd);
  }
}

// A walk_kind added later would land in the single walk, since only exact and pairs are named
// here.
template <walk_kind K, class Px>
__attribute__((target("sse2"))) inline void walk_affine_sse2(Px& px, int32_t x0, int32_t x1,
                                                             float umax, float vmax, float du,
                                                             float dv, float uo, float vo) {
  static_assert(K != walk_kind::exact, "double-precision members stay plain");
  if constexpr (K == walk_kind::pairs)
    walk_affine_pairs_sse2(px, x0, x1, umax, vmax, du, dv, uo, vo);
  else
    walk_affine_single_sse2(px, x0, x1, umax, vmax, du, dv, uo, vo);
}

template <walk_kind K, class Px>
__attribute__((target("sse2"))) inline void walk_persp_sse2(Px& px, int32_t x0, int32_t x1,
                                                            float umax, float vmax, float du,
                                                            float dv, float uo, float vo, float dw,
                                                            float wo) {
  static_assert(K != walk_kind::exact, "double-precision members stay plain");
  if constexpr (K == walk_kind::pairs)
    walk_persp_pairs_sse2(px, x0, x1, umax, vmax, du, dv, uo, vo, dw, wo);
  else
    walk_persp_single_sse2(px, x0, x1, umax, vmax, du, dv, uo, vo, dw, wo);
}

}  // namespace warp::texel
