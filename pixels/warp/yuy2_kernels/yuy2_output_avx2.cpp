// AVX2 members of the opaque YUY2 output group: the tap filters of every
// width, over the same planes and column plan as the SSE2 members
// (yuy2_output_planes.h), with two windows in each 256-bit multiply-add:
// eight pairs, 32 destination bytes, a step. Only the sampler's run of
// pairs is compiled for AVX2; everything it shares with the other levels
// stays baseline code.
#include <immintrin.h>

#include <type_traits>

#include "yuy2_output_planes.h"
#include "yuy2_output_simd.h"

namespace warp {
namespace {

using namespace yuy2_out;

// Each function that uses AVX2 says so itself (a target attribute): both
// compilers honour that, where clang ignores a target pragma.

// Windows j and j + 4 of a group side by side, each times its taps (the
// plan stores those taps next to each other).
template <int W>
__attribute__((always_inline, target("avx2"))) inline __m256i window2(const int16_t* plane,
                                                                      const int32_t* at,
                                                                      const ColumnPlan::Taps* t) {
  const __m128i* lo = reinterpret_cast<const __m128i*>(plane + at[0]);
  const __m128i* hi = reinterpret_cast<const __m128i*>(plane + at[1]);
  __m256i r = _mm256_madd_epi16(_mm256_loadu2_m128i(hi, lo),
                                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t)));
  if constexpr (W == 2)
    r = _mm256_add_epi32(
        r, _mm256_madd_epi16(_mm256_loadu2_m128i(hi + 1, lo + 1),
                             _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + 2))));
  return r;
}

// Sums of a group of eight windows, in window order: four a 128-bit lane.
template <int W>
__attribute__((always_inline, target("avx2"))) inline __m256i group(const int16_t* plane,
                                                                    const int32_t* at,
                                                                    const ColumnPlan::Taps* t) {
  const __m256i a = window2<W>(plane, at, t), b = window2<W>(plane, at + 2, t + 2 * W),
                c = window2<W>(plane, at + 4, t + 4 * W), d = window2<W>(plane, at + 6, t + 6 * W);
  const __m256i ab = _mm256_add_epi32(_mm256_unpacklo_epi32(a, b), _mm256_unpackhi_epi32(a, b));
  const __m256i cd = _mm256_add_epi32(_mm256_unpacklo_epi32(c, d), _mm256_unpackhi_epi32(c, d));
  const __m256i s = _mm256_add_epi32(_mm256_unpacklo_epi64(ab, cd), _mm256_unpackhi_epi64(ab, cd));
  return _mm256_srai_epi32(_mm256_add_epi32(s, _mm256_set1_epi32(0x40000)), 19);
}

template <int LW, int CW>
__attribute__((target("avx2"))) void planPairs(const Planes& pl, const ColumnPlan& p,
                                               int32_t blocks, uint8_t* vals) {
  const int32_t* la = p.luma_at.data();
  const int32_t* ca = p.chroma_at.data();
  const ColumnPlan::Taps* lt = p.luma_taps.data();
  const ColumnPlan::Taps* ct = p.chroma_taps.data();
  for (int32_t b = 0; b < blocks; ++b, la += 16, ca += 8, lt += 16 * LW, ct += 8 * CW) {
    const __m256i y0 = group<LW>(pl.Y, la, lt);  // y0..y3 | y4..y7
    const __m256i y1 = group<LW>(pl.Y, la + 8, lt + 8 * LW);
    const __m256i u = group<CW>(pl.U, ca, ct);  // u0..u3 | u4..u7
    const __m256i v = group<CW>(pl.V, ca, ct);
    const __m256i yw = _mm256_permute4x64_epi64(_mm256_packs_epi32(y0, y1), 0xD8);
    const __m256i uv = _mm256_unpacklo_epi16(_mm256_packs_epi32(u, u), _mm256_packs_epi32(v, v));
    const __m256i lo = _mm256_unpacklo_epi16(yw, uv), hi = _mm256_unpackhi_epi16(yw, uv);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(vals), _mm256_packus_epi16(lo, hi));
    vals += 32;
  }
}

__attribute__((always_inline, target("avx2"))) inline __m256i evenWords(__m256i x) {
  return _mm256_srai_epi32(_mm256_slli_epi32(x, 16), 16);
}
__attribute__((always_inline, target("avx2"))) inline __m256i oddWords(__m256i x) {
  return _mm256_srai_epi32(x, 16);
}
// The words of a and b (32-bit lanes already narrowed) in order.
__attribute__((always_inline, target("avx2"))) inline __m256i packed(__m256i a, __m256i b) {
  return _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8);
}

__attribute__((always_inline, target("avx2"))) inline __m256i ld(const int16_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
__attribute__((always_inline, target("avx2"))) inline void st(int16_t* p, __m256i x) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), x);
}

// Blocks of 16 pairs.
__attribute__((target("avx2"))) int32_t splitAvx2(const int16_t* src, int16_t* y, int16_t* u,
                                                  int16_t* v, int32_t pairs) {
  int32_t done = 0;
  for (; done + 16 <= pairs; done += 16, src += 64, y += 32, u += 16, v += 16) {
    const __m256i a0 = ld(src), a1 = ld(src + 16), a2 = ld(src + 32), a3 = ld(src + 48);
    st(y, packed(evenWords(a0), evenWords(a1)));
    st(y + 16, packed(evenWords(a2), evenWords(a3)));
    const __m256i c01 = packed(oddWords(a0), oddWords(a1));  // U0 V0 U1 V1 ...
    const __m256i c23 = packed(oddWords(a2), oddWords(a3));
    st(u, packed(evenWords(c01), evenWords(c23)));
    st(v, packed(oddWords(c01), oddWords(c23)));
  }
  return done;
}

template <int K, int LW, int CW>
struct TapSamplerAvx2 : TapSampler<K> {
  static void blendPairs(uint8_t* dst, const uint8_t* vals, int32_t n, int32_t level) {
    blendPairsSse2(dst, vals, n, level);
  }
  static constexpr Planes::Bulk kBulk = splitAvx2;
  const Planes* pl = nullptr;
  int32_t kl = 0;

  void pairs(int32_t n, uint8_t* vals) {
    const int32_t blocks = n >> 3;
    if (blocks > 0) {
      const ColumnPlan& p = planFor<LW, CW, 2>(this->x, this->step, 8 * blocks, kl, this->kc,
                                               this->luma_rows, this->chroma_rows);
      planPairs<LW, CW>(*pl, p, blocks, vals);
      vals += 32 * blocks;
      this->x += 16 * blocks * this->step;
    }
    if (n & 7) this->pairsAt(*this, n & 7, vals);
  }
  void single(bool even, int32_t& y, int32_t& u, int32_t& v) {
    this->singleAt(*this, even, y, u, v);
  }
};

}  // namespace

void yuy2OutputInitAvx2(map_output_group* g) {
  g->slot[map_output_filter_slot(0)] = planeTapKernel<TapSamplerAvx2, 0>;
  g->slot[map_output_filter_slot(1)] = planeTapKernel<TapSamplerAvx2, 1>;
  g->slot[map_output_filter_slot(2)] = planeTapKernel<TapSamplerAvx2, 2>;
  g->slot[map_output_filter_slot(3)] = planeTapKernel<TapSamplerAvx2, 3>;
  g->slot[map_output_filter_slot(4)] = planeTapKernel<TapSamplerAvx2, 4>;
  g->slot[map_output_filter_slot(5)] = planeTapKernel<TapSamplerAvx2, 5>;
  g->slot[map_output_filter_slot(6)] = planeTapKernel<TapSamplerAvx2, 6>;
  g->slot[map_output_filter_slot(7)] = planeTapKernel<TapSamplerAvx2, 7>;
}

}  // namespace warp
