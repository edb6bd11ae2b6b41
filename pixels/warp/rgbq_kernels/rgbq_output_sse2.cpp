// SSE2 members of the RGBQ output groups for sources without an alpha
// plane: the bank filters of 4 to 16 taps store a run of whole columns of a
// whole row at full level in one four-lane pass a column; into a
// destination with an alpha plane those columns become opaque, as the plain
// rule makes them at full level whatever the mode. The taps go in pairs
// through a 16-bit multiply-add into 32-bit lanes, one lane a channel; the
// rounding is added, the lanes shifted and saturated to signed words and
// then to unsigned bytes, which is the clamp of the plain member.
#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "rgbq_output.h"
#include "rgbq_output_walk.h"

namespace warp {
namespace {

using namespace rgbq_out;

template <int M, bool DstAlpha>
struct TapSamplerSse2 : TapSampler<M> {
  bool storeWhole(int32_t n, uint8_t* dst, const map_line_context* c) {
    if constexpr (DstAlpha) {
      uint16_t* a = c->dst_alpha_line + (dst - c->dst_line) / 4;
      std::fill(a, a + n, uint16_t{4096});
    }
    const __m128i round = _mm_set1_epi32(0x40000);
    for (int32_t col = 0; col < n; ++col) {
      const int32_t i = this->x >> 16;
      const int16_t* r = this->rows + 16 * ((this->x >> 12) & 15);
      __m128i acc = round;
      for (int t = 7 - M; t <= 7 + M; t += 2) {
        // Line pixels i + t - 7 and i + t - 6: words a0..a3 b0..b3, paired
        // as a0 b0 a1 b1 ... against the taps t, t + 1.
        const __m128i px =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(this->l + 4 * (i + t - 7)));
        const __m128i pairs = _mm_unpacklo_epi16(px, _mm_unpackhi_epi64(px, px));
        int32_t tp;
        std::memcpy(&tp, r + t, 4);
        acc = _mm_add_epi32(acc, _mm_madd_epi16(pairs, _mm_set1_epi32(tp)));
      }
      const __m128i w = _mm_packs_epi32(_mm_srai_epi32(acc, 19), _mm_setzero_si128());
      const int32_t px = _mm_cvtsi128_si32(_mm_packus_epi16(w, w));
      std::memcpy(dst + 4 * col, &px, 4);
      this->x += this->step;
    }
    return true;
  }
};

template <class Composer, int M>
void tapKernel(const map_line_context* c, const map_segment* s) {
  TapSamplerSse2<M, std::is_same_v<Composer, AlphaComposer>> smp;
  smp.l = c->colour_line;
  smp.rows = c->h_coef_luma;
  smp.x = s->src_pos;
  smp.step = c->h_step;
  walkInterior<Composer>(c, s, smp);
}

template <class Composer>
void initSse2(map_output_group* g) {
  g->slot[map_output_filter_slot(1)] = tapKernel<Composer, 1>;
  g->slot[map_output_filter_slot(2)] = tapKernel<Composer, 2>;
  g->slot[map_output_filter_slot(3)] = tapKernel<Composer, 3>;
  g->slot[map_output_filter_slot(4)] = tapKernel<Composer, 4>;
  g->slot[map_output_filter_slot(5)] = tapKernel<Composer, 5>;
  g->slot[map_output_filter_slot(6)] = tapKernel<Composer, 6>;
  g->slot[map_output_filter_slot(7)] = tapKernel<Composer, 7>;
}

}  // namespace

void rgbqOutputInitSse2(map_output_group* g) { initSse2<OpaqueComposer>(g); }
void rgbqOutputDstAlphaInitSse2(map_output_group* g) { initSse2<AlphaComposer>(g); }

}  // namespace warp
