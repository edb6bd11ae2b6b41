// AVX2 members of the opaque YUY2 output group: the tap filters of every
// width, over the same planes and column plan as the SSE2 members
// (yuy2_output_planes.h), with two windows in each 256-bit multiply-add:
// eight pairs, 32 destination bytes, a step. Only the sampler's run of
// pairs is compiled for AVX2; everything it shares with the other levels
// stays baseline code.
#include <immintrin.h>

#include <cstring>
#include <type_traits>
#include <vector>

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

// Runs that shrink by at most 3:4 (a step of at most 4/3 pixel, as from
// 1920 to 1440) with filters of up to 8 taps have a cheaper form. Four
// outputs of a lane then start within 4 words of the lane's first, so two
// 16-byte loads, from that first word and 4 words on, hold every word the
// four windows read (the last window ends 11 words on); byte shuffles put
// each output's tap pairs in its own 32-bit lane, and four multiply-adds
// sum a whole output a lane, with no sums across lanes afterwards. The
// products and their 32-bit sums are the window form's, in another order.
constexpr int32_t kShuffleMostStep = 0x15555;  // three steps reach at most 4 words
struct alignas(32) Vec32 {
  int8_t b[32];
};
// For each group of 8 outputs (lane 0: outputs 0–3, lane 1: 4–7): the
// first word of each lane, and six vectors: the shuffles of tap pairs 0
// and 1 (those of 2 and 3 are the same over the second load), then the
// taps of pairs 0 to 3, one output a 32-bit lane.
struct ShufflePlan {
  ColumnPlan::Key key;
  int16_t luma_rows[256], chroma_rows[256];  // as the plan was built from
  bool usable = false;
  std::vector<int32_t> luma_first, chroma_first;  // 2 a group
  std::vector<Vec32> luma_ctl, chroma_ctl;        // 6 a group
  // The shuffles and taps of most ratios repeat after a few blocks of 8
  // pairs: only that many are kept, so that they stay in the first-level
  // cache, and the run goes round them.
  int32_t period = 0;
};

// The fewest blocks (up to 16) after which every block's shuffles and taps
// repeat, or all of them.
int32_t repeatAfter(const std::vector<Vec32>& luma, const std::vector<Vec32>& chroma,
                    int32_t blocks) {
  auto same = [&](int32_t a, int32_t b) {
    return std::memcmp(&luma[size_t(12) * a], &luma[size_t(12) * b], 12 * sizeof(Vec32)) == 0 &&
           std::memcmp(&chroma[size_t(6) * a], &chroma[size_t(6) * b], 6 * sizeof(Vec32)) == 0;
  };
  for (int32_t p = 1; p <= 16 && p < blocks; ++p) {
    int32_t b = p;
    while (b < blocks && same(b, b - p)) ++b;
    if (b == blocks) return p;
  }
  return blocks;
}

// Windows (first word, 8 taps) of a run's outputs in groups of 8: false if
// some output starts before its lane's first word or more than 4 past it.
bool shuffleGroups(const int32_t* at, const int16_t* const* taps, int32_t outputs,
                   std::vector<int32_t>& first, std::vector<Vec32>& ctl) {
  const int32_t groups = outputs / 8;
  first.resize(size_t(2) * groups);
  ctl.resize(size_t(6) * groups);
  for (int32_t g = 0; g < groups; ++g) {
    Vec32* c = &ctl[size_t(6) * g];
    for (int lane = 0; lane < 2; ++lane) {
      const int32_t base = at[8 * g + 4 * lane];
      first[2 * g + lane] = base;
      for (int i = 0; i < 4; ++i) {
        const int32_t j = 8 * g + 4 * lane + i, d = at[j] - base;
        if (d < 0 || d > 4) return false;
        for (int q = 0; q < 2; ++q)
          for (int k = 0; k < 4; ++k) c[q].b[16 * lane + 4 * i + k] = int8_t(2 * (d + 2 * q) + k);
        for (int q = 0; q < 4; ++q) {
          int16_t* w = reinterpret_cast<int16_t*>(c[2 + q].b) + 8 * lane + 2 * i;
          w[0] = taps[j][2 * q];
          w[1] = taps[j][2 * q + 1];
        }
      }
    }
  }
  return true;
}

// The plan of n pairs (a multiple of 8) from position x, for filters whose
// windows are one vector (half-widths kl, kc up to 3); kept per thread like
// the window plan.
const ShufflePlan& shufflePlanFor(int32_t x, int32_t step, int32_t n, int32_t kl, int32_t kc,
                                  const int16_t* luma_rows, const int16_t* chroma_rows) {
  static thread_local ShufflePlan p;
  const ColumnPlan::Key key{x, step, n, kl, kc, 1, 1, 0, luma_rows, chroma_rows};
  if (p.key == key && std::memcmp(p.luma_rows, luma_rows, sizeof p.luma_rows) == 0 &&
      std::memcmp(p.chroma_rows, chroma_rows, sizeof p.chroma_rows) == 0)
    return p;
  p.key = ColumnPlan::Key{};
  std::vector<int32_t> luma_at(size_t(2) * n), chroma_at(n);
  std::vector<const int16_t*> luma_taps(size_t(2) * n), chroma_taps(n);
  for (int32_t k = 0; k < 2 * n; ++k, x += step) {
    luma_at[k] = (x >> 16) - kl;
    luma_taps[k] = luma_rows + 16 * ((x >> 12) & 15) + 7 - kl;
    if (k & 1) continue;
    const int32_t i = x >> 16, m = k >> 1;
    chroma_at[m] = (i >> 1) - kc;
    chroma_taps[m] = chroma_rows + 16 * ((((x >> 12) & 15) >> 1) + ((i & 1) << 3)) + 7 - kc;
  }
  p.usable = shuffleGroups(luma_at.data(), luma_taps.data(), 2 * n, p.luma_first, p.luma_ctl) &&
             shuffleGroups(chroma_at.data(), chroma_taps.data(), n, p.chroma_first, p.chroma_ctl);
  if (p.usable) {
    p.period = repeatAfter(p.luma_ctl, p.chroma_ctl, n / 8);
    p.luma_ctl.resize(size_t(12) * p.period);
    p.chroma_ctl.resize(size_t(6) * p.period);
  }
  std::memcpy(p.luma_rows, luma_rows, sizeof p.luma_rows);
  std::memcpy(p.chroma_rows, chroma_rows, sizeof p.chroma_rows);
  p.key = key;
  return p;
}

__attribute__((always_inline, target("avx2"))) inline __m256i ctl(const Vec32* c, int k) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(c + k));
}

// Outputs of one group of 8, in order: four a 128-bit lane.
__attribute__((always_inline, target("avx2"))) inline __m256i shuffledGroup(const int16_t* plane,
                                                                            const int32_t* first,
                                                                            const Vec32* c) {
  const int16_t* lo = plane + first[0];
  const int16_t* hi = plane + first[1];
  const __m256i a = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(hi),
                                        reinterpret_cast<const __m128i*>(lo));
  const __m256i b = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(hi + 4),
                                        reinterpret_cast<const __m128i*>(lo + 4));
  const __m256i s0 = _mm256_madd_epi16(_mm256_shuffle_epi8(a, ctl(c, 0)), ctl(c, 2));
  const __m256i s1 = _mm256_madd_epi16(_mm256_shuffle_epi8(a, ctl(c, 1)), ctl(c, 3));
  const __m256i s2 = _mm256_madd_epi16(_mm256_shuffle_epi8(b, ctl(c, 0)), ctl(c, 4));
  const __m256i s3 = _mm256_madd_epi16(_mm256_shuffle_epi8(b, ctl(c, 1)), ctl(c, 5));
  const __m256i s = _mm256_add_epi32(_mm256_add_epi32(s0, s1), _mm256_add_epi32(s2, s3));
  return _mm256_srai_epi32(_mm256_add_epi32(s, _mm256_set1_epi32(0x40000)), 19);
}

__attribute__((target("avx2"))) void shufflePairs(const Planes& pl, const ShufflePlan& p,
                                                  int32_t blocks, uint8_t* vals) {
  const int32_t* lf = p.luma_first.data();
  const int32_t* cf = p.chroma_first.data();
  const Vec32* lc = p.luma_ctl.data();
  const Vec32* cc = p.chroma_ctl.data();
  const int16_t* const Y = pl.Y;
  const int16_t* const U = pl.U;
  const int16_t* const V = pl.V;
  for (int32_t b = 0, k = 0; b < blocks; ++b, lf += 4, cf += 2, lc += 12, cc += 6) {
    if (k++ == p.period) k = 1, lc = p.luma_ctl.data(), cc = p.chroma_ctl.data();
    const __m256i y0 = shuffledGroup(Y, lf, lc);  // y0..y3 | y4..y7
    const __m256i y1 = shuffledGroup(Y, lf + 2, lc + 6);
    const __m256i u = shuffledGroup(U, cf, cc);  // u0..u3 | u4..u7
    const __m256i v = shuffledGroup(V, cf, cc);
    const __m256i yw = _mm256_permute4x64_epi64(_mm256_packs_epi32(y0, y1), 0xD8);
    const __m256i uv = _mm256_unpacklo_epi16(_mm256_packs_epi32(u, u), _mm256_packs_epi32(v, v));
    const __m256i lo = _mm256_unpacklo_epi16(yw, uv), hi = _mm256_unpackhi_epi16(yw, uv);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(vals), _mm256_packus_epi16(lo, hi));
    vals += 32;
  }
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
      bool done = false;
      if constexpr (LW == 1 && CW == 1) {
        if (this->step <= kShuffleMostStep) {
          const ShufflePlan& sp = shufflePlanFor(this->x, this->step, 8 * blocks, kl, this->kc,
                                                 this->luma_rows, this->chroma_rows);
          if (sp.usable) shufflePairs(*pl, sp, blocks, vals), done = true;
        }
      }
      if (!done) {
        const ColumnPlan& p = planFor<LW, CW, 2>(this->x, this->step, 8 * blocks, kl, this->kc,
                                                 this->luma_rows, this->chroma_rows);
        planPairs<LW, CW>(*pl, p, blocks, vals);
      }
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
