// SSE2 members of the transform kernels. The forward row passes run on
// eight (8x8) or four (4x4) rows at once in 16-bit lanes after a
// transpose; the column passes and the whole inverse side run four
// columns at a time in 32-bit lanes.
#include <emmintrin.h>

#include <cstring>

#include "residual/fdct8_pass.h"
#include "residual/idct8_narrow.h"
#include "residual/tq_kernels.h"

namespace {

using namespace tq_fdct8_pass;

template <class L>
TQ_INLINE void idct8(const __m128i* d, __m128i* out) {
  const __m128i a0 = L::add(d[0], d[4]), a4 = L::sub(d[0], d[4]);
  const __m128i a2 = L::sub(L::sra(d[2], 1), d[6]), a6 = L::add(d[2], L::sra(d[6], 1));
  const __m128i b0 = L::add(a0, a6), b2 = L::add(a4, a2);
  const __m128i b4 = L::sub(a4, a2), b6 = L::sub(a0, a6);
  const __m128i a1 = L::sub(L::sub(L::sub(d[5], d[3]), d[7]), L::sra(d[7], 1));
  const __m128i a3 = L::sub(L::sub(L::add(d[1], d[7]), d[3]), L::sra(d[3], 1));
  const __m128i a5 = L::add(L::add(L::sub(d[7], d[1]), d[5]), L::sra(d[5], 1));
  const __m128i a7 = L::add(L::add(L::add(d[3], d[5]), d[1]), L::sra(d[1], 1));
  const __m128i b1 = L::add(a1, L::sra(a7, 2)), b7 = L::sub(a7, L::sra(a1, 2));
  const __m128i b3 = L::add(a3, L::sra(a5, 2)), b5 = L::sub(L::sra(a3, 2), a5);
  out[0] = L::add(b0, b7);
  out[1] = L::add(b2, b5);
  out[2] = L::add(b4, b3);
  out[3] = L::add(b6, b1);
  out[4] = L::sub(b6, b1);
  out[5] = L::sub(b4, b3);
  out[6] = L::sub(b2, b5);
  out[7] = L::sub(b0, b7);
}

TQ_INLINE void transpose4x4_32(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
  const __m128i t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpacklo_epi32(c, d);
  const __m128i t2 = _mm_unpackhi_epi32(a, b), t3 = _mm_unpackhi_epi32(c, d);
  a = _mm_unpacklo_epi64(t0, t1);
  b = _mm_unpackhi_epi64(t0, t1);
  c = _mm_unpacklo_epi64(t2, t3);
  d = _mm_unpackhi_epi64(t2, t3);
}

TQ_INLINE __m128i load4(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}

TQ_INLINE void store4(uint8_t* p, __m128i v) {
  const int32_t w = _mm_cvtsi128_si32(v);
  std::memcpy(p, &w, 4);
}

// Adds two rows of eight 16-bit residuals (rows r and r + 1 of a 4x4 block
// as four and four) to the prediction, clipped, and stores the 4x4 block.
TQ_INLINE void add_store_4x4(uint8_t* dst, const uint8_t* pred, __m128i r01, __m128i r23) {
  const __m128i z = _mm_setzero_si128();
  const __m128i p01 = _mm_unpacklo_epi8(_mm_unpacklo_epi32(load4(pred), load4(pred + 16)), z);
  const __m128i p23 = _mm_unpacklo_epi8(_mm_unpacklo_epi32(load4(pred + 32), load4(pred + 48)), z);
  const __m128i s = _mm_packus_epi16(_mm_adds_epi16(p01, r01), _mm_adds_epi16(p23, r23));
  store4(dst, s);
  store4(dst + 16, _mm_srli_si128(s, 4));
  store4(dst + 32, _mm_srli_si128(s, 8));
  store4(dst + 48, _mm_srli_si128(s, 12));
}

}  // namespace

void tq_fdct4x4_sse2(int32_t* out, const int16_t* resid) {
  const __m128i r0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(resid));
  const __m128i r1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(resid + 16));
  const __m128i r2 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(resid + 32));
  const __m128i r3 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(resid + 48));
  // Columns of the block, one register each: the row pass runs on all four
  // rows at once.
  const __m128i t0 = _mm_unpacklo_epi16(r0, r1), t1 = _mm_unpacklo_epi16(r2, r3);
  const __m128i c01 = _mm_unpacklo_epi32(t0, t1), c23 = _mm_unpackhi_epi32(t0, t1);
  const __m128i x0 = c01, x1 = _mm_srli_si128(c01, 8), x2 = c23, x3 = _mm_srli_si128(c23, 8);
  const __m128i s03 = _mm_add_epi16(x0, x3), d03 = _mm_sub_epi16(x0, x3);
  const __m128i s12 = _mm_add_epi16(x1, x2), d12 = _mm_sub_epi16(x1, x2);
  const __m128i y0 = _mm_add_epi16(s03, s12), y2 = _mm_sub_epi16(s03, s12);
  const __m128i y1 = _mm_add_epi16(_mm_add_epi16(d03, d03), d12);
  const __m128i y3 = _mm_sub_epi16(_mm_sub_epi16(d03, d12), d12);
  // Back to rows, widened, for the column pass.
  const __m128i u0 = _mm_unpacklo_epi16(y0, y1), u1 = _mm_unpacklo_epi16(y2, y3);
  const __m128i m01 = _mm_unpacklo_epi32(u0, u1), m23 = _mm_unpackhi_epi32(u0, u1);
  const __m128i m0 = widen_lo(m01), m1 = widen_hi(m01), m2 = widen_lo(m23), m3 = widen_hi(m23);
  const __m128i cs03 = _mm_add_epi32(m0, m3), cd03 = _mm_sub_epi32(m0, m3);
  const __m128i cs12 = _mm_add_epi32(m1, m2), cd12 = _mm_sub_epi32(m1, m2);
  __m128i* o = reinterpret_cast<__m128i*>(out);
  _mm_storeu_si128(o, _mm_add_epi32(cs03, cs12));
  _mm_storeu_si128(o + 1, _mm_add_epi32(_mm_add_epi32(cd03, cd03), cd12));
  _mm_storeu_si128(o + 2, _mm_sub_epi32(cs03, cs12));
  _mm_storeu_si128(o + 3, _mm_sub_epi32(_mm_sub_epi32(cd03, cd12), cd12));
}

void tq_fdct8x8_sse2(int32_t* out, int16_t* resid) {
  __m128i r[8];
  fdct8_rows(resid, r);
  for (int i = 0; i < 8; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(resid + 16 * i), r[i]);
  __m128i* o = reinterpret_cast<__m128i*>(out);
  for (int h = 0; h < 2; ++h) {
    __m128i w[8], v[8];
    for (int i = 0; i < 8; ++i) w[i] = h ? widen_hi(r[i]) : widen_lo(r[i]);
    fdct8<lanes32>(w, v);
    for (int k = 0; k < 8; ++k) _mm_storeu_si128(o + 2 * k + h, v[k]);
  }
}

void tq_idct4x4_add_sse2(uint8_t* dst, const uint8_t* pred, const int32_t* coef, int32_t) {
  const __m128i* c = reinterpret_cast<const __m128i*>(coef);
  __m128i d0 = _mm_loadu_si128(c), d1 = _mm_loadu_si128(c + 1);
  __m128i d2 = _mm_loadu_si128(c + 2), d3 = _mm_loadu_si128(c + 3);
  transpose4x4_32(d0, d1, d2, d3);
  __m128i e = _mm_add_epi32(d0, d2), f = _mm_sub_epi32(d0, d2);
  __m128i g = _mm_sub_epi32(_mm_srai_epi32(d1, 1), d3),
          h = _mm_add_epi32(d1, _mm_srai_epi32(d3, 1));
  __m128i m0 = _mm_add_epi32(e, h), m1 = _mm_add_epi32(f, g);
  __m128i m2 = _mm_sub_epi32(f, g), m3 = _mm_sub_epi32(e, h);
  transpose4x4_32(m0, m1, m2, m3);
  m0 = _mm_add_epi32(m0, _mm_set1_epi32(32));
  e = _mm_add_epi32(m0, m2);
  f = _mm_sub_epi32(m0, m2);
  g = _mm_sub_epi32(_mm_srai_epi32(m1, 1), m3);
  h = _mm_add_epi32(m1, _mm_srai_epi32(m3, 1));
  const __m128i o0 = _mm_srai_epi32(_mm_add_epi32(e, h), 6);
  const __m128i o1 = _mm_srai_epi32(_mm_add_epi32(f, g), 6);
  const __m128i o2 = _mm_srai_epi32(_mm_sub_epi32(f, g), 6);
  const __m128i o3 = _mm_srai_epi32(_mm_sub_epi32(e, h), 6);
  add_store_4x4(dst, pred, _mm_packs_epi32(o0, o1), _mm_packs_epi32(o2, o3));
}

namespace {

// The inverse of a block whose rows r (coefficients in 16-bit lanes) are
// all within the bound above: both passes eight lanes wide.
TQ_INLINE void idct8x8_add_narrow(uint8_t* dst, const uint8_t* pred, const __m128i* r) {
  __m128i x[8], y[8];
  transpose8x8_16(r, x);
  idct8<lanes16>(x, y);
  transpose8x8_16(y, x);
  x[0] = _mm_add_epi16(x[0], _mm_set1_epi16(32));
  idct8<lanes16>(x, y);
  const __m128i z = _mm_setzero_si128();
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) {
    const __m128i p =
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pred + 16 * i)), z);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 16 * i),
                     _mm_packus_epi16(_mm_adds_epi16(p, _mm_srai_epi16(y[i], 6)), z));
  }
}

}  // namespace

void tq_idct8x8_add_sse2(uint8_t* dst, const uint8_t* pred, const int32_t* coef, int32_t) {
  // c[i][h]: row i, columns 4h .. 4h + 3.
  __m128i c[8][2], t[8][2], u[8], v[8];
  const __m128i* in = reinterpret_cast<const __m128i*>(coef);
  {
    // Most blocks' coefficients are small enough for 16-bit lanes, which
    // then give the same sums as 32-bit ones. The saturating packs keep
    // larger ones beyond the bound; |x| <= n exactly when x + n, unsigned,
    // is at most 2n.
    __m128i r[8], over = _mm_setzero_si128();
    const __m128i n = _mm_set1_epi16(tq_idct8x8_narrow), n2 = _mm_set1_epi16(2 * tq_idct8x8_narrow);
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
      r[i] = _mm_packs_epi32(_mm_loadu_si128(in + 2 * i), _mm_loadu_si128(in + 2 * i + 1));
      over = _mm_or_si128(over, _mm_subs_epu16(_mm_add_epi16(r[i], n), n2));
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(over, _mm_setzero_si128())) == 0xFFFF) {
      idct8x8_add_narrow(dst, pred, r);
      return;
    }
  }
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) {
    c[i][0] = _mm_loadu_si128(in + 2 * i);
    c[i][1] = _mm_loadu_si128(in + 2 * i + 1);
  }
// Transposed: t[k][h] holds column k of rows 4h .. 4h + 3.
#pragma GCC unroll 8
  for (int rb = 0; rb < 2; ++rb)
#pragma GCC unroll 8
    for (int cb = 0; cb < 2; ++cb) {
      __m128i a = c[4 * rb][cb], b = c[4 * rb + 1][cb], e = c[4 * rb + 2][cb],
              f = c[4 * rb + 3][cb];
      transpose4x4_32(a, b, e, f);
      t[4 * cb][rb] = a;
      t[4 * cb + 1][rb] = b;
      t[4 * cb + 2][rb] = e;
      t[4 * cb + 3][rb] = f;
    }
#pragma GCC unroll 8
  for (int h = 0; h < 2; ++h) {
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) u[k] = t[k][h];
    idct8<lanes32>(u, v);
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) t[k][h] = v[k];
  }
// Back to rows: c[i][h] = the row pass's row i, columns 4h .. 4h + 3.
#pragma GCC unroll 8
  for (int rb = 0; rb < 2; ++rb)
#pragma GCC unroll 8
    for (int cb = 0; cb < 2; ++cb) {
      __m128i a = t[4 * cb][rb], b = t[4 * cb + 1][rb], e = t[4 * cb + 2][rb],
              f = t[4 * cb + 3][rb];
      transpose4x4_32(a, b, e, f);
      c[4 * rb][cb] = a;
      c[4 * rb + 1][cb] = b;
      c[4 * rb + 2][cb] = e;
      c[4 * rb + 3][cb] = f;
    }
  const __m128i round = _mm_set1_epi32(32);
  c[0][0] = _mm_add_epi32(c[0][0], round);
  c[0][1] = _mm_add_epi32(c[0][1], round);
#pragma GCC unroll 8
  for (int h = 0; h < 2; ++h) {
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) u[i] = c[i][h];
    idct8<lanes32>(u, v);
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) t[i][h] = _mm_srai_epi32(v[i], 6);
  }
  const __m128i z = _mm_setzero_si128();
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) {
    const __m128i r = _mm_packs_epi32(t[i][0], t[i][1]);
    const __m128i p =
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pred + 16 * i)), z);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 16 * i),
                     _mm_packus_epi16(_mm_adds_epi16(p, r), z));
  }
}

void tq_add_dc4x4_sse2(uint8_t* dst, const uint8_t* pred, int32_t dc, int32_t) {
  const __m128i r = _mm_packs_epi32(_mm_set1_epi32((dc + 32) >> 6), _mm_setzero_si128());
  const __m128i r16 = _mm_unpacklo_epi64(r, r);
  add_store_4x4(dst, pred, r16, r16);
}
