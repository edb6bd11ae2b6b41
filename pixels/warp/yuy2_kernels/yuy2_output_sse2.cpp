// SSE2 members of the opaque YUY2 output group: the tap filters of every
// width, over the split planes and the column plan (yuy2_output_planes.h).
// The windows of four outputs are summed across in one go and four pairs
// packed into 16 destination bytes a step; single pixels and the last
// pairs of a span go through the plain sampler.
#include <emmintrin.h>

#include <type_traits>

#include "yuy2_output_planes.h"
#include "yuy2_output_simd.h"

namespace warp {
namespace {

using namespace yuy2_out;

// The aligned load needs t on a 16-byte boundary; the alignas(16) on Taps provides that.
inline __m128i taps(const ColumnPlan::Taps* t) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(t->w));
}

// Sums of four windows, one a lane.
inline __m128i across(__m128i a, __m128i b, __m128i c, __m128i d) {
  // Interleaving before adding gives a0+a2, b0+b2, a1+a3, b1+b3, so the last line only has to add
  // the two halves of ab and cd.
  const __m128i ab = _mm_add_epi32(_mm_unpacklo_epi32(a, b), _mm_unpackhi_epi32(a, b));
  const __m128i cd = _mm_add_epi32(_mm_unpacklo_epi32(c, d), _mm_unpackhi_epi32(c, d));
  return _mm_add_epi32(_mm_unpacklo_epi64(ab, cd), _mm_unpackhi_epi64(ab, cd));
}

// Nothing here is virtual: walkInterior uses these members only when handed this type, and a
// TapSampler<K> reference to the same object runs the plain ones.
template <int K, int LW, int CW>
struct TapSamplerSse2 : TapSampler<K> {
  static void blendPairs(uint8_t* dst, const uint8_t* vals, int32_t n, int32_t level) {
    blendPairsSse2(dst, vals, n, level);
  }
  // With no bulk routine, Planes::split does every group in its own loop.
  static constexpr Planes::Bulk kBulk = nullptr;
  // Borrowed from planeTapRun's stack and set only after a successful split; pairs() needs it once
  // n reaches 4.
  const Planes* pl = nullptr;
  int32_t kl = 0;

  // Whole blocks of four pairs go through the planes, the remainder through pairsAt: n = 7 gives
  // one block and three plain pairs.
  void pairs(int32_t n, uint8_t* vals) {
    const int32_t blocks = n >> 2;
    if (blocks > 0) {
      // With L = 1 the plan's places are plain source order, so window j has its taps at j * LW
      // (or j * CW).
      const ColumnPlan& p = planFor<LW, CW, 1>(this->x, this->step, 4 * blocks, kl, this->kc,
                                               this->luma_rows, this->chroma_rows);
      const int32_t* la = p.luma_at.data();
      const int32_t* ca = p.chroma_at.data();
      const ColumnPlan::Taps* lt = p.luma_taps.data();
      const ColumnPlan::Taps* ct = p.chroma_taps.data();
      const int16_t* const Y = pl->Y;
      const int16_t* const U = pl->U;
      const int16_t* const V = pl->V;
      // Half of 2^19, the divisor of the shift below, as in the plain sampler's sums.
      const __m128i round = _mm_set1_epi32(0x40000);
      auto win = [](const int16_t* plane, const ColumnPlan::Taps* t, auto width) {
        __m128i r = _mm_madd_epi16(load(plane), taps(t));
        // A two-vector window covers 16 consecutive plane words, its second taps stored right
        // after the first.
        if constexpr (decltype(width)::value == 2)
          r = _mm_add_epi32(r, _mm_madd_epi16(load(plane + 8), taps(t + 1)));
        return r;
      };
      using LWidth = std::integral_constant<int, LW>;
      using CWidth = std::integral_constant<int, CW>;
      auto scaled = [&](__m128i a, __m128i b, __m128i c, __m128i d) {
        return _mm_srai_epi32(_mm_add_epi32(across(a, b, c, d), round), 19);
      };
      for (int32_t b = 0; b < blocks; ++b, la += 8, ca += 4, lt += 8 * LW, ct += 4 * CW) {
        const __m128i y0 =
            scaled(win(Y + la[0], lt, LWidth{}), win(Y + la[1], lt + LW, LWidth{}),
                   win(Y + la[2], lt + 2 * LW, LWidth{}), win(Y + la[3], lt + 3 * LW, LWidth{}));
        const __m128i y1 =
            scaled(win(Y + la[4], lt + 4 * LW, LWidth{}), win(Y + la[5], lt + 5 * LW, LWidth{}),
                   win(Y + la[6], lt + 6 * LW, LWidth{}), win(Y + la[7], lt + 7 * LW, LWidth{}));
        const __m128i u =
            scaled(win(U + ca[0], ct, CWidth{}), win(U + ca[1], ct + CW, CWidth{}),
                   win(U + ca[2], ct + 2 * CW, CWidth{}), win(U + ca[3], ct + 3 * CW, CWidth{}));
        const __m128i v =
            scaled(win(V + ca[0], ct, CWidth{}), win(V + ca[1], ct + CW, CWidth{}),
                   win(V + ca[2], ct + 2 * CW, CWidth{}), win(V + ca[3], ct + 3 * CW, CWidth{}));
        // Signed packing here and unsigned packing at the store together equal clamp255: 40000
        // becomes 32767, then 255, and -5 becomes 0.
        const __m128i yw = _mm_packs_epi32(y0, y1);
        // Gives U0 V0 U1 V1 and so on, which interleaved with the luma yields the byte order Y0 U0
        // Y1 V0.
        const __m128i uv = _mm_unpacklo_epi16(_mm_packs_epi32(u, u), _mm_packs_epi32(v, v));
        const __m128i lo = _mm_unpacklo_epi16(yw, uv), hi = _mm_unpackhi_epi16(yw, uv);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(vals), _mm_packus_epi16(lo, hi));
        vals += 16;
      }
      // Each block covers eight pixels; x must move on before pairsAt, which continues from it, as
      // do later single() calls.
      this->x += 8 * blocks * this->step;
    }
    if (n & 3) this->pairsAt(*this, n & 3, vals);
  }
  void single(bool even, int32_t& y, int32_t& u, int32_t& v) {
    this->singleAt(*this, even, y, u, v);
  }
};

}  // namespace

// K is the filter's half-width, reading taps 7 - K to 8 + K: 2 taps at K = 0, 16 at K = 7.
// planeTapKernel then picks one or two vectors a window from the taps actually non-zero.
void yuy2OutputInitSse2(map_output_group* g) {
  g->slot[map_output_filter_slot(0)] = planeTapKernel<TapSamplerSse2, 0>;
  g->slot[map_output_filter_slot(1)] = planeTapKernel<TapSamplerSse2, 1>;
  g->slot[map_output_filter_slot(2)] = planeTapKernel<TapSamplerSse2, 2>;
  g->slot[map_output_filter_slot(3)] = planeTapKernel<TapSamplerSse2, 3>;
  g->slot[map_output_filter_slot(4)] = planeTapKernel<TapSamplerSse2, 4>;
  g->slot[map_output_filter_slot(5)] = planeTapKernel<TapSamplerSse2, 5>;
  g->slot[map_output_filter_slot(6)] = planeTapKernel<TapSamplerSse2, 6>;
  g->slot[map_output_filter_slot(7)] = planeTapKernel<TapSamplerSse2, 7>;
}

}  // namespace warp
