// The YUY2 source-alpha pair rules at full level on 1:1 runs read through
// one tap, four pixel pairs a step: the sampled luma, chroma and alpha by
// multiply-adds in 32 bits, then D' = ((D − B)(one − a) + one / 2) / one + S
// with one multiply-add a word, limited to bytes by the packs. Over an
// opaque destination alpha is in Q14; into a premultiplied destination with
// alpha it is in Q12, and each drawn pixel's alpha element becomes
// ((one − a) A + one / 2) / one + a, limited to 65535. Straight
// destinations divide by the new alpha, in double lanes.
#include <emmintrin.h>

#include <cstddef>

#include "alpha_over_sse2.h"
#include "yuy2_src_alpha_simd.h"

namespace warp {
namespace {

using alpha_sse2::keptAlpha;
using alpha_sse2::mixQuotient;
using alpha_sse2::select;

inline __m128i load8(const int16_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Two pairs: old bytes as words d, samples s0 s1 (Y0 U Y1 V in 32 bits),
// alpha by word in a. Returns the new words, limited to 0..255.
template <int Shift>
inline __m128i compose(__m128i d, __m128i s0, __m128i s1, __m128i a, bool checked) {
  const __m128i base = _mm_setr_epi16(16, 128, 16, 128, 16, 128, 16, 128);
  const __m128i ac = _mm_max_epi16(a, _mm_setzero_si128());
  const __m128i keep = _mm_sub_epi16(_mm_set1_epi16(1 << Shift), ac);
  const __m128i dm = _mm_sub_epi16(d, base);
  const __m128i one = _mm_set1_epi16(1), half = _mm_set1_epi16(1 << (Shift - 1));
  const __m128i lo = _mm_add_epi32(
      _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(dm, one), _mm_unpacklo_epi16(keep, half)),
                     Shift),
      s0);
  const __m128i hi = _mm_add_epi32(
      _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(dm, one), _mm_unpackhi_epi16(keep, half)),
                     Shift),
      s1);
  __m128i v = _mm_packs_epi32(lo, hi);
  v = _mm_min_epi16(_mm_max_epi16(v, _mm_setzero_si128()), _mm_set1_epi16(255));
  if (!checked) return v;
  const __m128i drawn = _mm_cmpgt_epi16(a, _mm_setzero_si128());
  return _mm_or_si128(_mm_and_si128(drawn, v), _mm_andnot_si128(drawn, d));
}

// One step of a run: the sampled alpha of pixels 0–3 and 4–7 (Q14 with
// shift 14, else Q12), their luma, and the chroma U V of pairs 0, 1 and
// 2, 3, all in 32-bit lanes; false where an alpha of the step is one the
// SIMD rule does not take.
template <int Shift>
struct LoneStep {
  static constexpr int kAlphaShift = Shift == 14 ? 14 : 16;
  __m128i cl, cc, ca, round19, round_a, one;
  __m128i a_lo, a_hi, y_lo, y_hi, c_lo, c_hi;

  explicit LoneStep(const yuy2_lone_run& r)
      : cl(_mm_set1_epi32(static_cast<uint16_t>(r.luma_tap))),
        cc(_mm_set1_epi32(static_cast<int32_t>(
            static_cast<uint32_t>(static_cast<uint16_t>(r.chroma_tap)) << 16))),
        ca(_mm_set1_epi16(static_cast<int16_t>(r.luma_tap))),
        round19(_mm_set1_epi32(0x40000)),
        round_a(_mm_set1_epi32(1 << (kAlphaShift - 1))),
        one(_mm_set1_epi32(1 << Shift)) {}

  bool take(const yuy2_lone_run& r, int32_t k) {
    const int16_t* ly = r.luma + 4 * k;
    const int16_t* lc = r.chroma + 4 * k;
    const __m128i av = load8(r.alpha + 2 * k);
    const __m128i pl = _mm_mullo_epi16(av, ca), ph = _mm_mulhi_epi16(av, ca);
    a_lo = _mm_srai_epi32(_mm_add_epi32(_mm_unpacklo_epi16(pl, ph), round_a), kAlphaShift);
    a_hi = _mm_srai_epi32(_mm_add_epi32(_mm_unpackhi_epi16(pl, ph), round_a), kAlphaShift);
    __m128i bad = _mm_or_si128(_mm_cmpgt_epi32(a_lo, one), _mm_cmpgt_epi32(a_hi, one));
    if (!r.checked)
      bad = _mm_or_si128(bad, _mm_or_si128(_mm_cmplt_epi32(a_lo, _mm_setzero_si128()),
                                           _mm_cmplt_epi32(a_hi, _mm_setzero_si128())));
    if (_mm_movemask_epi8(bad) != 0) return false;
    y_lo = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(load8(ly), cl), round19), 19);
    y_hi = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(load8(ly + 8), cl), round19), 19);
    c_lo = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(load8(lc), cc), round19), 19);
    c_hi = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(load8(lc + 8), cc), round19), 19);
    return true;
  }
};

// Shift 14: alpha (S + 2^13) >> 14 over an opaque destination; shift 12:
// (S + 2^15) >> 16 into one with alpha elements.
template <int Shift>
int32_t loneRun(uint8_t* dst, uint16_t* elements, const yuy2_lone_run& r, int32_t n) {
  LoneStep<Shift> st(r);
  int32_t k = 0;
  for (; k + 4 <= n; k += 4) {
    if (!st.take(r, k)) break;
    // Y0 U Y1 V of each pair; the chroma takes the even pixel's alpha.
    const __m128i s0 = _mm_unpacklo_epi32(st.y_lo, st.c_lo),
                  s1 = _mm_unpackhi_epi32(st.y_lo, st.c_lo);
    const __m128i s2 = _mm_unpacklo_epi32(st.y_hi, st.c_hi),
                  s3 = _mm_unpackhi_epi32(st.y_hi, st.c_hi);
    const __m128i a01 = _mm_packs_epi32(_mm_shuffle_epi32(st.a_lo, _MM_SHUFFLE(0, 1, 0, 0)),
                                        _mm_shuffle_epi32(st.a_lo, _MM_SHUFFLE(2, 3, 2, 2)));
    const __m128i a23 = _mm_packs_epi32(_mm_shuffle_epi32(st.a_hi, _MM_SHUFFLE(0, 1, 0, 0)),
                                        _mm_shuffle_epi32(st.a_hi, _MM_SHUFFLE(2, 3, 2, 2)));
    uint8_t* out = dst + 4 * static_cast<ptrdiff_t>(k);
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out));
    const __m128i z = _mm_setzero_si128();
    const __m128i v01 = compose<Shift>(_mm_unpacklo_epi8(d, z), s0, s1, a01, r.checked);
    const __m128i v23 = compose<Shift>(_mm_unpackhi_epi8(d, z), s2, s3, a23, r.checked);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(v01, v23));
    if constexpr (Shift == 12) {
      __m128i* e = reinterpret_cast<__m128i*>(elements + 2 * k);
      _mm_storeu_si128(
          e, alpha_sse2::elementsOver(_mm_loadu_si128(e), _mm_packs_epi32(st.a_lo, st.a_hi)));
    }
  }
  return k;
}

// Four pixels (two pairs) of the pair rule at full level into a straight
// destination, blended or accumulated, or a premultiplied one accumulated:
// y, sa the pixels' luma and Q12 alpha; c the pairs' U V; d the old words
// Y0 U Y1 V of both pairs; e the old alpha elements. Returns the new words
// (unclamped, packed later) and sets e to the new elements.
template <bool Premultiplied, bool Accumulate>
inline __m128i composeModes(__m128i y, __m128i sa, __m128i c, __m128i d, __m128i& e) {
  const __m128i z = _mm_setzero_si128();
  const __m128i drawn = _mm_cmpgt_epi32(sa, z);
  const __m128i old_y = _mm_and_si128(d, _mm_set1_epi32(0xFFFF));
  const __m128i old_c = _mm_srli_epi32(d, 16);
  const __m128i even = _mm_shuffle_epi32(drawn, _MM_SHUFFLE(2, 2, 0, 0));
  __m128i ny, nc, na;
  if constexpr (Premultiplied) {
    // Accumulating sets whole pairs: what adding gives on a transparent
    // pixel.
    ny = y;
    nc = c;
    na = sa;
  } else {
    const __m128i y16 = _mm_sub_epi32(y, _mm_set1_epi32(16));
    const __m128i c128 = _mm_sub_epi32(c, _mm_set1_epi32(128));
    const __m128i k = Accumulate ? z : keptAlpha(sa, e);
    const __m128i den = _mm_add_epi32(sa, k);
    // Undrawn lanes may divide by nothing; their results are not kept.
    const __m128i safe = select(drawn, den, _mm_set1_epi32(1));
    ny = _mm_add_epi32(mixQuotient(_mm_sub_epi32(old_y, _mm_set1_epi32(16)), k, y16, safe),
                       _mm_set1_epi32(16));
    const __m128i ke = _mm_shuffle_epi32(k, _MM_SHUFFLE(2, 2, 0, 0));
    const __m128i de = _mm_shuffle_epi32(safe, _MM_SHUFFLE(2, 2, 0, 0));
    nc = _mm_add_epi32(mixQuotient(_mm_sub_epi32(old_c, _mm_set1_epi32(128)), ke, c128, de),
                       _mm_set1_epi32(128));
    na = den;  // below 65535 where drawn: k + sa never passes the old element or one
  }
  e = select(drawn, na, e);
  const __m128i wy = select(drawn, ny, old_y), wc = select(even, nc, old_c);
  return _mm_packs_epi32(_mm_unpacklo_epi32(wy, wc), _mm_unpackhi_epi32(wy, wc));
}

template <bool Premultiplied, bool Accumulate>
int32_t loneRunModes(uint8_t* dst, uint16_t* elements, const yuy2_lone_run& r, int32_t n) {
  LoneStep<12> st(r);
  const __m128i z = _mm_setzero_si128();
  int32_t k = 0;
  for (; k + 4 <= n; k += 4) {
    if (!st.take(r, k)) break;
    uint8_t* out = dst + 4 * static_cast<ptrdiff_t>(k);
    uint16_t* el = elements + 2 * k;
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out));
    const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(el));
    __m128i e_lo = _mm_unpacklo_epi16(old, z), e_hi = _mm_unpackhi_epi16(old, z);
    // Pixels 0–3 are pairs 0 and 1 (chroma lanes U0 V0 U1 V1), 4–7 pairs 2
    // and 3; the words Y0 U Y1 V of a pair are two 32-bit lanes of d.
    const __m128i d01 = _mm_unpacklo_epi8(d, z), d23 = _mm_unpackhi_epi8(d, z);
    const __m128i v01 =
        composeModes<Premultiplied, Accumulate>(st.y_lo, st.a_lo, st.c_lo, d01, e_lo);
    const __m128i v23 =
        composeModes<Premultiplied, Accumulate>(st.y_hi, st.a_hi, st.c_hi, d23, e_hi);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(v01, v23));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(el), alpha_sse2::words(e_lo, e_hi));
  }
  return k;
}

}  // namespace

int32_t yuy2LoneRunSse2(uint8_t* dst, const yuy2_lone_run& r, int32_t n) {
  return loneRun<14>(dst, nullptr, r, n);
}

int32_t yuy2LoneRunPremulDstSse2(uint8_t* dst, uint16_t* dst_alpha, const yuy2_lone_run& r,
                                 int32_t n) {
  return loneRun<12>(dst, dst_alpha, r, n);
}

int32_t yuy2LoneRunDstSse2(uint8_t* dst, uint16_t* dst_alpha, const yuy2_lone_run& r, int32_t n,
                           bool premultiplied, bool accumulate) {
  if (premultiplied)
    return accumulate ? loneRunModes<true, true>(dst, dst_alpha, r, n)
                      : loneRun<12>(dst, dst_alpha, r, n);
  return accumulate ? loneRunModes<false, true>(dst, dst_alpha, r, n)
                    : loneRunModes<false, false>(dst, dst_alpha, r, n);
}

}  // namespace warp
