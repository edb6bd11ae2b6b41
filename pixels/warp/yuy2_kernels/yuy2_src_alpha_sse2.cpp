// The YUY2 source-alpha pair rules at full level on 1:1 runs read through
// one tap, four pixel pairs a step: the sampled luma, chroma and alpha by
// multiply-adds in 32 bits, then D' = ((D − B)(one − a) + one / 2) / one + S
// with one multiply-add a word, limited to bytes by the packs. Over an
// opaque destination alpha is in Q14; into a premultiplied destination with
// alpha it is in Q12, and each drawn pixel's alpha element becomes
// ((one − a) A + one / 2) / one + a, limited to 65535.
#include <emmintrin.h>

#include <cstddef>

#include "yuy2_src_alpha_simd.h"

namespace warp {
namespace {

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

// The 8 alpha elements of the step's pixels after drawing alpha a (Q12
// words, at most 4096); pixels with a below 1 keep theirs.
inline void updateElements(uint16_t* e, __m128i a) {
  const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(e));
  const __m128i ac = _mm_max_epi16(a, _mm_setzero_si128());
  const __m128i keep = _mm_sub_epi16(_mm_set1_epi16(4096), ac);  // 0..4096, with A unsigned
  const __m128i pl = _mm_mullo_epi16(keep, old), ph = _mm_mulhi_epu16(keep, old);
  const __m128i half = _mm_set1_epi32(2048), bias = _mm_set1_epi32(32768);
  const __m128i lo =
      _mm_add_epi32(_mm_srli_epi32(_mm_add_epi32(_mm_unpacklo_epi16(pl, ph), half), 12),
                    _mm_unpacklo_epi16(ac, _mm_setzero_si128()));
  const __m128i hi =
      _mm_add_epi32(_mm_srli_epi32(_mm_add_epi32(_mm_unpackhi_epi16(pl, ph), half), 12),
                    _mm_unpackhi_epi16(ac, _mm_setzero_si128()));
  // Not negative: limited to 65535 by a signed pack about 32768.
  const __m128i v = _mm_xor_si128(_mm_packs_epi32(_mm_sub_epi32(lo, bias), _mm_sub_epi32(hi, bias)),
                                  _mm_set1_epi16(-32768));
  const __m128i drawn = _mm_cmpgt_epi16(a, _mm_setzero_si128());
  _mm_storeu_si128(reinterpret_cast<__m128i*>(e),
                   _mm_or_si128(_mm_and_si128(drawn, v), _mm_andnot_si128(drawn, old)));
}

// Shift 14: alpha (S + 2^13) >> 14 over an opaque destination; shift 12:
// (S + 2^15) >> 16 into one with alpha elements.
template <int Shift>
int32_t loneRun(uint8_t* dst, uint16_t* elements, const yuy2_lone_run& r, int32_t n) {
  constexpr int kAlphaShift = Shift == 14 ? 14 : 16;
  const __m128i cl = _mm_set1_epi32(static_cast<uint16_t>(r.luma_tap));
  const __m128i cc = _mm_set1_epi32(
      static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(r.chroma_tap)) << 16));
  const __m128i ca = _mm_set1_epi16(static_cast<int16_t>(r.luma_tap));
  const __m128i round19 = _mm_set1_epi32(0x40000);
  const __m128i round_a = _mm_set1_epi32(1 << (kAlphaShift - 1));
  const __m128i one = _mm_set1_epi32(1 << Shift);
  int32_t k = 0;
  for (; k + 4 <= n; k += 4) {
    const int16_t* ly = r.luma + 4 * k;
    const int16_t* lc = r.chroma + 4 * k;
    // Alpha of pixels 0–3 and 4–7 of the step.
    const __m128i av = load8(r.alpha + 2 * k);
    const __m128i pl = _mm_mullo_epi16(av, ca), ph = _mm_mulhi_epi16(av, ca);
    const __m128i a_lo =
        _mm_srai_epi32(_mm_add_epi32(_mm_unpacklo_epi16(pl, ph), round_a), kAlphaShift);
    const __m128i a_hi =
        _mm_srai_epi32(_mm_add_epi32(_mm_unpackhi_epi16(pl, ph), round_a), kAlphaShift);
    __m128i bad = _mm_or_si128(_mm_cmpgt_epi32(a_lo, one), _mm_cmpgt_epi32(a_hi, one));
    if (!r.checked)
      bad = _mm_or_si128(bad, _mm_or_si128(_mm_cmplt_epi32(a_lo, _mm_setzero_si128()),
                                           _mm_cmplt_epi32(a_hi, _mm_setzero_si128())));
    if (_mm_movemask_epi8(bad) != 0) break;
    // Luma of pixels 0–3 and 4–7; chroma U V of pairs 0, 1 and 2, 3.
    const __m128i y_lo = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(load8(ly), cl), round19), 19);
    const __m128i y_hi =
        _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(load8(ly + 8), cl), round19), 19);
    const __m128i c_lo = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(load8(lc), cc), round19), 19);
    const __m128i c_hi =
        _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(load8(lc + 8), cc), round19), 19);
    // Y0 U Y1 V of each pair; the chroma takes the even pixel's alpha.
    const __m128i s0 = _mm_unpacklo_epi32(y_lo, c_lo), s1 = _mm_unpackhi_epi32(y_lo, c_lo);
    const __m128i s2 = _mm_unpacklo_epi32(y_hi, c_hi), s3 = _mm_unpackhi_epi32(y_hi, c_hi);
    const __m128i a01 = _mm_packs_epi32(_mm_shuffle_epi32(a_lo, _MM_SHUFFLE(0, 1, 0, 0)),
                                        _mm_shuffle_epi32(a_lo, _MM_SHUFFLE(2, 3, 2, 2)));
    const __m128i a23 = _mm_packs_epi32(_mm_shuffle_epi32(a_hi, _MM_SHUFFLE(0, 1, 0, 0)),
                                        _mm_shuffle_epi32(a_hi, _MM_SHUFFLE(2, 3, 2, 2)));
    uint8_t* out = dst + 4 * static_cast<ptrdiff_t>(k);
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out));
    const __m128i z = _mm_setzero_si128();
    const __m128i v01 = compose<Shift>(_mm_unpacklo_epi8(d, z), s0, s1, a01, r.checked);
    const __m128i v23 = compose<Shift>(_mm_unpackhi_epi8(d, z), s2, s3, a23, r.checked);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(v01, v23));
    if constexpr (Shift == 12) updateElements(elements + 2 * k, _mm_packs_epi32(a_lo, a_hi));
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

}  // namespace warp
