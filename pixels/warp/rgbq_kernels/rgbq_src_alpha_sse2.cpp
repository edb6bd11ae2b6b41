// SSE2 members of the RGBQ source-alpha groups: runs of whole columns at a
// 1:1 step and full level whose filter row has one non-zero tap (a 1:1
// map's) are composed four columns a step. Over a destination without
// alpha, D' = S + ((D (16384 − a) + 2^13) >> 14) with one multiply-add a
// byte and the clamp of the packs; into one with alpha elements the rules
// of each mode in Q12, straight quotients in double lanes. Columns with
// alpha above one (which the plain rule divides back to straight colour)
// end the run and go to that rule.
#include <emmintrin.h>

#include <cstddef>
#include <type_traits>

#include "alpha_over_sse2.h"
#include "rgbq_output.h"
#include "rgbq_output_walk.h"
#include "rgbq_src_alpha_compose.h"

namespace warp {
namespace {

using namespace rgbq_out;

inline __m128i load8(const int16_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The low four 16-bit lanes of v times the weight w, one 32-bit lane each,
// rounded and shifted down by `shift`.
template <int shift>
inline __m128i weighLow(__m128i v, __m128i w) {
  const __m128i p = _mm_unpacklo_epi16(_mm_mullo_epi16(v, w), _mm_mulhi_epi16(v, w));
  return _mm_srai_epi32(_mm_add_epi32(p, _mm_set1_epi32(1 << (shift - 1))), shift);
}

// Four columns' samples (sixteen channels from `colour`) times the weight w,
// rounded to 19 bits down, one 32-bit lane a channel.
inline void weighColumns(const int16_t* colour, __m128i w, __m128i v[4]) {
  const __m128i round19 = _mm_set1_epi32(1 << 18);
  for (int h = 0; h < 2; ++h) {
    const __m128i x = load8(colour + 8 * h);
    const __m128i pl = _mm_mullo_epi16(x, w), ph = _mm_mulhi_epi16(x, w);
    v[2 * h] = _mm_srai_epi32(_mm_add_epi32(_mm_unpacklo_epi16(pl, ph), round19), 19);
    v[2 * h + 1] = _mm_srai_epi32(_mm_add_epi32(_mm_unpackhi_epi16(pl, ph), round19), 19);
  }
}

// Columns of the run: colour words at colour[4 j + k], alpha at alpha[j],
// read through tap c. Returns the columns composed, a multiple of 4.
int32_t loneRun(uint8_t* dst, const int16_t* colour, const int16_t* alpha, int32_t c, int32_t n) {
  const __m128i cw = _mm_set1_epi16(static_cast<int16_t>(c));
  const __m128i one = _mm_set1_epi32(16384), z = _mm_setzero_si128();
  const __m128i unit = _mm_set1_epi16(1), half = _mm_set1_epi16(0x2000);
  int32_t j = 0;
  for (; j + 4 <= n; j += 4) {
    const __m128i av = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(alpha + j));
    const __m128i a = weighLow<14>(av, cw);
    if (_mm_movemask_epi8(_mm_cmpgt_epi32(a, one)) != 0) break;
    // The four columns' samples, one 32-bit lane a channel.
    __m128i v[4];
    weighColumns(colour + 4 * j, cw, v);
    // Each column's alpha over its four channels, not below 0 (transparent
    // columns are kept as they were below).
    const __m128i a16 = _mm_packs_epi32(a, a);
    const __m128i ac = _mm_max_epi16(a16, z);
    const __m128i by_channel = _mm_unpacklo_epi16(ac, ac);  // a0 a0 a1 a1 a2 a2 a3 a3
    const __m128i a01 = _mm_unpacklo_epi32(by_channel, by_channel);
    const __m128i a23 = _mm_unpackhi_epi32(by_channel, by_channel);
    const __m128i drawn16 = _mm_cmpgt_epi16(a16, z);
    const __m128i dm = _mm_unpacklo_epi16(drawn16, drawn16);
    const __m128i drawn01 = _mm_unpacklo_epi32(dm, dm), drawn23 = _mm_unpackhi_epi32(dm, dm);

    uint8_t* out = dst + 4 * static_cast<ptrdiff_t>(j);
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out));
    auto compose = [&](__m128i dw, __m128i aw, __m128i s0, __m128i s1, __m128i drawn) {
      const __m128i keep = _mm_sub_epi16(_mm_set1_epi16(16384), aw);
      const __m128i l32 = _mm_srai_epi32(
          _mm_madd_epi16(_mm_unpacklo_epi16(dw, unit), _mm_unpacklo_epi16(keep, half)), 14);
      const __m128i h32 = _mm_srai_epi32(
          _mm_madd_epi16(_mm_unpackhi_epi16(dw, unit), _mm_unpackhi_epi16(keep, half)), 14);
      __m128i r = _mm_packs_epi32(_mm_add_epi32(s0, l32), _mm_add_epi32(s1, h32));
      r = _mm_min_epi16(_mm_max_epi16(r, z), _mm_set1_epi16(255));
      return _mm_or_si128(_mm_and_si128(drawn, r), _mm_andnot_si128(drawn, dw));
    };
    const __m128i r01 = compose(_mm_unpacklo_epi8(d, z), a01, v[0], v[1], drawn01);
    const __m128i r23 = compose(_mm_unpackhi_epi8(d, z), a23, v[2], v[3], drawn23);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(r01, r23));
  }
  return j;
}

// Lane q of x in every lane.
inline __m128i column(__m128i x, int q) {
  switch (q) {
    case 0:
      return _mm_shuffle_epi32(x, 0x00);
    case 1:
      return _mm_shuffle_epi32(x, 0x55);
    case 2:
      return _mm_shuffle_epi32(x, 0xAA);
    default:
      return _mm_shuffle_epi32(x, 0xFF);
  }
}

// Whole columns into a destination with alpha elements (el[j] for column
// j), alpha in Q12: the rules of the composer's whole columns at full level.
template <bool Premultiplied, bool Accumulate>
int32_t loneRunDst(uint8_t* dst, uint16_t* el, const int16_t* colour, const int16_t* alpha,
                   int32_t c, int32_t n) {
  using namespace alpha_sse2;
  const __m128i cw = _mm_set1_epi16(static_cast<int16_t>(c));
  const __m128i one = _mm_set1_epi32(4096), z = _mm_setzero_si128();
  int32_t j = 0;
  for (; j + 4 <= n; j += 4) {
    const __m128i av = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(alpha + j));
    const __m128i a = weighLow<16>(av, cw);
    if (_mm_movemask_epi8(_mm_cmpgt_epi32(a, one)) != 0) break;
    __m128i v[4];
    weighColumns(colour + 4 * j, cw, v);
    uint8_t* out = dst + 4 * static_cast<ptrdiff_t>(j);
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out));
    const __m128i old = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(el + j));
    const __m128i A = _mm_unpacklo_epi16(old, z);
    const __m128i drawn = _mm_cmpgt_epi32(a, z);
    // Per column: the kept share of the old colour (k) and the divisor.
    __m128i k = z, den = a, na = a;
    if constexpr (Premultiplied && !Accumulate) {
      k = _mm_sub_epi32(one, a);
      na = _mm_unpacklo_epi16(elementsOver(old, _mm_packs_epi32(a, a)), z);
    } else if constexpr (!Premultiplied && !Accumulate) {
      k = keptAlpha(a, A);
      den = _mm_add_epi32(a, k);
      na = den;  // below 65535: k + a never passes the old element or one
    }
    den = select(drawn, den, _mm_set1_epi32(1));
    __m128i r[4];
    const __m128i dw[2] = {_mm_unpacklo_epi8(d, z), _mm_unpackhi_epi8(d, z)};
    for (int q = 0; q < 4; ++q) {
      const __m128i dq =
          q & 1 ? _mm_unpackhi_epi16(dw[q >> 1], z) : _mm_unpacklo_epi16(dw[q >> 1], z);
      // Column q's share, divisor and mask over its four channels.
      const __m128i kc = column(k, q), dc = column(den, q), dm = column(drawn, q);
      __m128i res;
      if constexpr (Premultiplied && Accumulate) {
        res = v[q];
      } else if constexpr (Premultiplied) {
        // (D (4096 − a) + S 4096 + 2048) >> 12, exact in 32 bits.
        const __m128i p = _mm_add_epi32(
            _mm_add_epi32(_mm_madd_epi16(dq, kc), _mm_slli_epi32(v[q], 12)), _mm_set1_epi32(2048));
        res = _mm_srai_epi32(p, 12);
      } else {
        res = mixQuotient(dq, kc, v[q], dc);
      }
      r[q] = select(dm, res, dq);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_packus_epi16(_mm_packs_epi32(r[0], r[1]), _mm_packs_epi32(r[2], r[3])));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(el + j), words(select(drawn, na, A)));
  }
  return j;
}

// The bank filter's sampler, with the SIMD member for lone-tap runs.
template <int M>
struct LoneTapSampler : TapSampler<M> {
  // The lone tap of the current phase's row, or -1.
  int32_t loneTap() const {
    const int16_t* r = this->rows + 16 * ((this->x >> 12) & 15);
    int32_t lone = -1, nonzero = 0;
    for (int t = 7 - M; t <= 8 + M; ++t)
      if (r[t] != 0) ++nonzero, lone = t;
    return nonzero == 1 ? lone : -1;
  }
  template <class Composer>
  int32_t wholeRun(const Composer& out, int32_t n, int32_t col) {
    if (out.level != 4096 || this->step != 0x10000) return 0;
    const int32_t lone = loneTap();
    if (lone < 0) return 0;
    const int16_t tap = this->rows[16 * ((this->x >> 12) & 15) + lone];
    const int32_t i = this->x >> 16;
    uint8_t* d = out.row + 4 * static_cast<ptrdiff_t>(col);
    const int16_t* colour = this->l + 4 * (i - 7 + lone);
    const int16_t* alpha = this->al + (i + lone - 7);
    int32_t done = 0;
    if constexpr (std::is_same_v<Composer, SrcAlphaComposer>) {
      done = loneRun(d, colour, alpha, tap, n);
    } else {
      uint16_t* el = out.dst_alpha + col;
      if (out.premultiplied)
        done = out.accumulate ? loneRunDst<true, true>(d, el, colour, alpha, tap, n)
                              : loneRunDst<true, false>(d, el, colour, alpha, tap, n);
      else
        done = out.accumulate ? loneRunDst<false, true>(d, el, colour, alpha, tap, n)
                              : loneRunDst<false, false>(d, el, colour, alpha, tap, n);
    }
    this->x += done * this->step;
    return done;
  }
};

template <class Composer, int M>
void tapKernelSse2(const map_line_context* c, const map_segment* s) {
  LoneTapSampler<M> smp{{c->colour_line, c->h_coef_luma, s->src_pos, c->h_step, c->alpha_line}};
  walkInterior<Composer>(c, s, smp);
}

template <class Composer>
void initSse2(map_output_group* g) {
  g->slot[4] = tapKernelSse2<Composer, 0>;
  g->slot[5] = tapKernelSse2<Composer, 1>;
  g->slot[6] = tapKernelSse2<Composer, 2>;
  g->slot[7] = tapKernelSse2<Composer, 3>;
  g->slot[8] = tapKernelSse2<Composer, 4>;
  g->slot[9] = tapKernelSse2<Composer, 5>;
  g->slot[10] = tapKernelSse2<Composer, 6>;
  g->slot[11] = tapKernelSse2<Composer, 7>;
}

}  // namespace

void rgbqOutputSrcAlphaInitSse2(map_output_group* g) { initSse2<SrcAlphaComposer>(g); }
void rgbqOutputSrcDstAlphaInitSse2(map_output_group* g) { initSse2<SrcDstAlphaComposer>(g); }

}  // namespace warp
