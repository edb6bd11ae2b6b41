// SSE2 members of the opaque YUY2 output group: the tap filters of up to 8
// taps compute their whole pairs with 16-bit multiply-adds, two pairs (four
// luma and two chroma values) a step. Single pixels and a last odd pair go
// through the plain sampler; the sums are the same 32-bit integers, so the
// bytes equal the plain member's.
//
// The windows are 8 luma taps and 8 chroma pairs wide whatever the filter's
// support, so they read up to 32 words past the last sample a filter needs;
// the driver's line buffer has that much slack behind it.
#include <emmintrin.h>

#include "yuy2_output_simd.h"
#include "yuy2_output_walk.h"

namespace warp {
namespace {

using namespace yuy2_out;

// LV vectors of 4 luma taps and CV vectors of 2 chroma pairs: the least
// that cover the filters' support.
template <int K, int LV, int CV>
struct TapSamplerSse2 : TapSampler<K> {
  int32_t kl = 0;
  alignas(16) int16_t lv[16][16];  // per phase: luma taps at even words
  alignas(16) int16_t cv[16][32];  // per phase: chroma taps at the U and V words

  void build() {
    for (int p = 0; p < 16; ++p) {
      for (int w = 0; w < 16; ++w) lv[p][w] = 0;
      for (int w = 0; w < 32; ++w) cv[p][w] = 0;
      const int16_t* rl = this->luma_rows + 16 * p;
      for (int t = 7 - kl; t <= 8 + kl; ++t) lv[p][2 * (t - (7 - kl))] = rl[t];
      const int16_t* rc = this->chroma_rows + 16 * p;
      for (int t = 7 - this->kc; t <= 8 + this->kc; ++t) {
        const int w = t - (7 - this->kc);
        cv[p][4 * w + 1] = cv[p][4 * w + 3] = rc[t];
      }
    }
  }

  __m128i lumaSums(int32_t pos) const {
    const int32_t i = pos >> 16, p = (pos >> 12) & 15;
    const int16_t* w = this->l + 2 * (i - kl);
    const __m128i* c = reinterpret_cast<const __m128i*>(lv[p]);
    const __m128i s = _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w)), c[0]);
    if (LV == 1) return s;
    return _mm_add_epi32(
        s, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 8)), c[1]));
  }
  // Lanes: U of even pairs, V of even pairs, U of odd pairs, V of odd pairs.
  __m128i chromaSums(int32_t pos) const {
    const int32_t i = pos >> 16, m = i >> 1;
    const int32_t q = (((pos >> 12) & 15) >> 1) + ((i & 1) ? 8 : 0);
    const int16_t* w = this->l + 4 * (m - this->kc);
    const __m128i* c = reinterpret_cast<const __m128i*>(cv[q]);
    __m128i s = _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w)), c[0]);
    for (int j = 1; j < CV; ++j)
      s = _mm_add_epi32(
          s, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 8 * j)), c[j]));
    return s;
  }

  void pairs(int32_t n, uint8_t* vals) {
    const __m128i round = _mm_set1_epi32(0x40000);
    int32_t k = 0;
    for (; k + 2 <= n; k += 2) {
      const int32_t x = this->x, s = this->step;
      const __m128i a = lumaSums(x), b = lumaSums(x + s), c = lumaSums(x + 2 * s),
                    d = lumaSums(x + 3 * s);
      const __m128i ab = _mm_add_epi32(_mm_unpacklo_epi32(a, b), _mm_unpackhi_epi32(a, b));
      const __m128i cd = _mm_add_epi32(_mm_unpacklo_epi32(c, d), _mm_unpackhi_epi32(c, d));
      const __m128i y = _mm_add_epi32(_mm_unpacklo_epi64(ab, cd), _mm_unpackhi_epi64(ab, cd));
      const __m128i ca = chromaSums(x), cb = chromaSums(x + 2 * s);
      const __m128i uv = _mm_add_epi32(_mm_unpacklo_epi64(ca, cb), _mm_unpackhi_epi64(ca, cb));
      const __m128i ys = _mm_srai_epi32(_mm_add_epi32(y, round), 19);
      const __m128i cs = _mm_srai_epi32(_mm_add_epi32(uv, round), 19);
      const __m128i words = _mm_packs_epi32(_mm_unpacklo_epi32(ys, cs), _mm_unpackhi_epi32(ys, cs));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(vals + 4 * k), _mm_packus_epi16(words, words));
      this->x = x + 4 * s;
    }
    if (k < n) this->pairsAt(*this, n - k, vals + 4 * k);
  }
  void single(bool even, int32_t& y, int32_t& u, int32_t& v) {
    this->singleAt(*this, even, y, u, v);
  }
};

template <int K, int LV, int CV>
void tapRun(const map_line_context* c, const map_segment* s, int32_t kl, int32_t kc) {
  TapSamplerSse2<K, LV, CV> smp;
  smp.x = s->src_pos;
  smp.step = c->h_step;
  smp.l = c->colour_line;
  smp.luma_rows = c->h_coef_luma;
  smp.chroma_rows = c->h_coef_chroma;
  smp.kc = kc;
  smp.kl = kl;
  // The build costs about as much as a dozen pairs.
  if (c->line_coverage == 16384 && s->span_width >= (24 << 16)) {
    smp.build();
    walkInterior(c, s, smp);
  } else {
    TapSampler<K>& plain = smp;
    walkInterior(c, s, plain);
  }
}

template <int K>
void tapKernelSse2(const map_line_context* c, const map_segment* s) {
  const int32_t kl = supportHalfWidth(c->h_coef_luma, K);
  const int32_t kc = supportHalfWidth(c->h_coef_chroma, K);
  if (kl <= 1 && kc <= 1) return tapRun<K, 1, 2>(c, s, kl, kc);
  if (kc <= 1) return tapRun<K, 2, 2>(c, s, kl, kc);
  if (kl <= 1) return tapRun<K, 1, 4>(c, s, kl, kc);
  tapRun<K, 2, 4>(c, s, kl, kc);
}

}  // namespace

void yuy2OutputInitSse2(map_output_group* g) {
  g->slot[map_output_filter_slot(0)] = tapKernelSse2<0>;
  g->slot[map_output_filter_slot(1)] = tapKernelSse2<1>;
  g->slot[map_output_filter_slot(2)] = tapKernelSse2<2>;
  g->slot[map_output_filter_slot(3)] = tapKernelSse2<3>;
}

}  // namespace warp
