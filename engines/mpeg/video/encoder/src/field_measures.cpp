// Frame and field measures: per-parity block moments and the frame/field
// DCT decision by the correlation of the two fields of a macroblock.
#include "mve_members.h"
#include "sse2_util.h"

int mve_field_dct_decide(int32_t sx, int32_t sy, int32_t sxx, int32_t syy, int32_t sxy) {
  const int64_t n = 128;
  // C, Vx and Vy fit 32 bits for these ranges; products are taken in 64.
  int32_t c = int32_t(n * sxy - int64_t(sx) * sy);
  int32_t vx = int32_t(n * sxx - int64_t(sx) * sx);
  int32_t vy = int32_t(n * syy - int64_t(sy) * sy);
  if (c <= 0) return 1;
  int64_t v = int64_t(vx) * vy;
  if (v <= 0) return 1;
  int64_t c2 = int64_t(2) * c;
  return c2 * c2 > v ? 0 : 1;
}

void mve_block_parity_moments_c(mve_parity_moments out[2], const uint8_t* src, int stride) {
  uint32_t sum[2] = {0, 0}, sq[2] = {0, 0};
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) {
      uint32_t v = src[r * stride + c];
      sum[r & 1] += v;
      sq[r & 1] += v * v;
    }
  for (int k = 0; k < 2; ++k) out[k] = {uint16_t(sum[k]), 0, sq[k]};
}

namespace {

template <bool Diff>
int field_test_c(const uint8_t* src, const uint8_t* pred, int stride) {
  int32_t sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
  for (int k = 0; k < 8; ++k)
    for (int c = 0; c < 16; ++c) {
      int x = src[2 * k * stride + c], y = src[(2 * k + 1) * stride + c];
      if (Diff) {
        x -= pred[2 * k * stride + c];
        y -= pred[(2 * k + 1) * stride + c];
      }
      sx += x;
      sy += y;
      sxx += x * x;
      syy += y * y;
      sxy += x * y;
    }
  return mve_field_dct_decide(sx, sy, sxx, syy, sxy);
}

using namespace mve_sse2;

// Plain sums in 16-bit lanes (eight rows of at most 2 x 255 per lane),
// squares and products by multiply-add into 32-bit lanes.
template <bool Diff>
int field_test_sse2(const uint8_t* src, const uint8_t* pred, int stride) {
  const __m128i zero = _mm_setzero_si128();
  __m128i sx = zero, sy = zero, sxx = zero, syy = zero, sxy = zero;
  for (int k = 0; k < 8; ++k) {
    __m128i a = loadu(src + 2 * k * stride), b = loadu(src + (2 * k + 1) * stride);
    __m128i x0 = _mm_unpacklo_epi8(a, zero), x1 = _mm_unpackhi_epi8(a, zero);
    __m128i y0 = _mm_unpacklo_epi8(b, zero), y1 = _mm_unpackhi_epi8(b, zero);
    if (Diff) {
      __m128i pa = loadu(pred + 2 * k * stride), pb = loadu(pred + (2 * k + 1) * stride);
      x0 = _mm_sub_epi16(x0, _mm_unpacklo_epi8(pa, zero));
      x1 = _mm_sub_epi16(x1, _mm_unpackhi_epi8(pa, zero));
      y0 = _mm_sub_epi16(y0, _mm_unpacklo_epi8(pb, zero));
      y1 = _mm_sub_epi16(y1, _mm_unpackhi_epi8(pb, zero));
    }
    sx = _mm_add_epi16(sx, _mm_add_epi16(x0, x1));
    sy = _mm_add_epi16(sy, _mm_add_epi16(y0, y1));
    sxx = _mm_add_epi32(sxx, _mm_add_epi32(_mm_madd_epi16(x0, x0), _mm_madd_epi16(x1, x1)));
    syy = _mm_add_epi32(syy, _mm_add_epi32(_mm_madd_epi16(y0, y0), _mm_madd_epi16(y1, y1)));
    sxy = _mm_add_epi32(sxy, _mm_add_epi32(_mm_madd_epi16(x0, y0), _mm_madd_epi16(x1, y1)));
  }
  const __m128i one = _mm_set1_epi16(1);
  return mve_field_dct_decide(hsum32(_mm_madd_epi16(sx, one)), hsum32(_mm_madd_epi16(sy, one)),
                              hsum32(sxx), hsum32(syy), hsum32(sxy));
}

}  // namespace

int mve_field_dct_test_c(const uint8_t* src, int stride) {
  return field_test_c<false>(src, nullptr, stride);
}
int mve_field_dct_test_diff_c(const uint8_t* src, const uint8_t* pred, int stride) {
  return field_test_c<true>(src, pred, stride);
}
int mve_field_dct_test_sse2(const uint8_t* src, int stride) {
  return field_test_sse2<false>(src, nullptr, stride);
}
int mve_field_dct_test_diff_sse2(const uint8_t* src, const uint8_t* pred, int stride) {
  return field_test_sse2<true>(src, pred, stride);
}

// An even and an odd row share a register (even in the low half): one
// sum of absolute differences against zero gives both rows' sums, and the
// squares of each parity go to a register of their own.
void mve_block_parity_moments_sse2(mve_parity_moments out[2], const uint8_t* src, int stride) {
  const __m128i zero = _mm_setzero_si128();
  __m128i sums = zero, sq_even = zero, sq_odd = zero;
  for (int r = 0; r < 8; r += 2) {
    const __m128i v = _mm_unpacklo_epi64(load8(src + r * stride), load8(src + (r + 1) * stride));
    sums = _mm_add_epi64(sums, _mm_sad_epu8(v, zero));
    const __m128i e = _mm_unpacklo_epi8(v, zero), o = _mm_unpackhi_epi8(v, zero);
    sq_even = _mm_add_epi32(sq_even, _mm_madd_epi16(e, e));
    sq_odd = _mm_add_epi32(sq_odd, _mm_madd_epi16(o, o));
  }
  out[0] = {uint16_t(_mm_cvtsi128_si32(sums)), 0, uint32_t(hsum32(sq_even))};
  out[1] = {uint16_t(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8))), 0, uint32_t(hsum32(sq_odd))};
}
