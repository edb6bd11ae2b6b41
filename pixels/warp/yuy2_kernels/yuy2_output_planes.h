#pragma once
// What the SIMD members of the opaque YUY2 output group share: the
// segment's colour line split into planes of luma, U and V words, the blend
// of sampled pairs below full level, and for the tap filters the plan of
// where each output of a run of pairs reads and with which taps, and the
// choice between the planes and the plain sampler. A level's member
// supplies the sampler that runs the plan.
//
// A filter of up to 8 taps is one window of 8 words an output, up to 16
// taps two. The taps come straight from the bank rows, whose words beyond
// a set's support are zero, so the sums are the same 32-bit integers as the
// plain member's. The split reads whole groups of four pairs, up to 16
// words past the last sample a filter needs; the driver's line buffer has
// that much slack behind it.
#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "yuy2_output_walk.h"

namespace warp {
namespace yuy2_out {

inline __m128i load(const int16_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The half-width a row set really needs (not limited to any filter): the
// farthest tap from the centre pair that is non-zero in some phase.
inline int32_t tapSupport(const int16_t* rows) {
  __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
  for (int p = 0; p < 16; ++p) {
    lo = _mm_or_si128(lo, load(rows + 16 * p));
    hi = _mm_or_si128(hi, load(rows + 16 * p + 8));
  }
  const __m128i zero = _mm_setzero_si128();
  // One bit a tap, set where the tap is non-zero in some phase.
  const int nz =
      ~_mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(lo, zero), _mm_cmpeq_epi16(hi, zero))) &
      0xFFFF;
  int32_t need = 0;
  for (int t = 0; t < 16; ++t)
    if (nz & (1 << t)) need = std::max(need, t <= 7 ? 7 - t : t - 8);
  return need;
}

// Composer::pair below full level for n pairs: every byte becomes
// clamp255((val * level + byte * (4096 - level) + 2048) >> 12).
inline void blendPairsSse2(uint8_t* dst, const uint8_t* vals, int32_t n, int32_t level) {
  const __m128i w = _mm_set1_epi32(
      static_cast<int32_t>(static_cast<uint16_t>(level) |
                           (static_cast<uint32_t>(static_cast<uint16_t>(4096 - level)) << 16)));
  const __m128i round = _mm_set1_epi32(2048), zero = _mm_setzero_si128();
  auto half = [&](__m128i vd) {  // 8 (val, byte) word pairs
    const __m128i a = _mm_madd_epi16(_mm_unpacklo_epi8(vd, zero), w);
    const __m128i b = _mm_madd_epi16(_mm_unpackhi_epi8(vd, zero), w);
    return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(a, round), 12),
                           _mm_srai_epi32(_mm_add_epi32(b, round), 12));
  };
  int32_t k = 0;
  for (; k + 4 <= n; k += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(vals + 4 * k));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + 4 * k));
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(dst + 4 * k),
        _mm_packus_epi16(half(_mm_unpacklo_epi8(v, d)), half(_mm_unpackhi_epi8(v, d))));
  }
  for (int32_t i = 4 * k; i < 4 * n; ++i)
    dst[i] =
        static_cast<uint8_t>(clamp255((vals[i] * level + dst[i] * (4096 - level) + 2048) >> 12));
}

// The colour line of one segment as three planes. Plane index j holds line
// pixel j (luma) or pair j (chroma) once offset by the plane's origin.
struct Planes {
  static constexpr int32_t kFront = 16, kBack = 32;
  static constexpr int32_t kPairs = kMapLineSamples / 4 + 64;
  alignas(16) int16_t y[kFront + 2 * kPairs + kBack];
  alignas(16) int16_t u[kFront + kPairs + kBack];
  alignas(16) int16_t v[kFront + kPairs + kBack];
  const int16_t* Y;  // Y[j] = luma of line pixel j
  const int16_t* U;  // U[m], V[m] = chroma of line pair m
  const int16_t* V;

  // Splits whole blocks of pairs from src on; returns the pairs it did.
  using Bulk = int32_t (*)(const int16_t* src, int16_t* y, int16_t* u, int16_t* v, int32_t pairs);

  // Splits line pairs first to end (exclusive) in groups of four, as many
  // as it can through bulk. Returns false when they do not fit.
  bool split(const int16_t* line, int32_t first, int32_t end, Bulk bulk = nullptr) {
    const int32_t groups = (end - first + 3) >> 2;
    if (first < 0 || groups * 4 > kPairs) return false;
    const __m128i zero = _mm_setzero_si128();
    for (int32_t k = 0; k < kFront; k += 8) {
      _mm_store_si128(reinterpret_cast<__m128i*>(y + k), zero);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(u + k), zero);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(v + k), zero);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(u + k + 4), zero);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(v + k + 4), zero);
    }
    const int16_t* src = line + 4 * first;
    int16_t* py = y + kFront;
    int16_t* pu = u + kFront;
    int16_t* pv = v + kFront;
    int32_t g = 0;
    if (bulk) {
      const int32_t done = bulk(src, py, pu, pv, 4 * groups);
      g = done >> 2;
      src += 4 * done, py += 2 * done, pu += done, pv += done;
    }
    for (; g < groups; ++g, src += 16, py += 8, pu += 4, pv += 4) {
      const __m128i a = load(src), b = load(src + 8);  // Y0 U0 Y1 V0 Y2 U1 Y3 V1, ...
      const __m128i luma = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a, 16), 16),
                                           _mm_srai_epi32(_mm_slli_epi32(b, 16), 16));
      __m128i c = _mm_packs_epi32(_mm_srai_epi32(a, 16), _mm_srai_epi32(b, 16));  // U0 V0 U1 V1..
      c = _mm_shufflelo_epi16(c, _MM_SHUFFLE(3, 1, 2, 0));
      c = _mm_shufflehi_epi16(c, _MM_SHUFFLE(3, 1, 2, 0));
      c = _mm_shuffle_epi32(c, _MM_SHUFFLE(3, 1, 2, 0));  // U0 U1 U2 U3 V0 V1 V2 V3
      _mm_storeu_si128(reinterpret_cast<__m128i*>(py), luma);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(pu), c);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(pv), _mm_unpackhi_epi64(c, c));
    }
    for (int32_t k = 0; k < kBack; k += 8) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(py + k), zero);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(pu + k), zero);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(pv + k), zero);
    }
    Y = y + kFront - 2 * first;
    U = u + kFront - first;
    V = v + kFront - first;
    return true;
  }
};

// Sums of four windows, one a lane.
inline __m128i across(__m128i a, __m128i b, __m128i c, __m128i d) {
  const __m128i ab = _mm_add_epi32(_mm_unpacklo_epi32(a, b), _mm_unpackhi_epi32(a, b));
  const __m128i cd = _mm_add_epi32(_mm_unpacklo_epi32(c, d), _mm_unpackhi_epi32(c, d));
  return _mm_add_epi32(_mm_unpacklo_epi64(ab, cd), _mm_unpackhi_epi64(ab, cd));
}

// Where each output of a run of whole pairs reads, and with which taps.
// It is the same for every row of a mapping, so the last one is kept per
// thread and built again only when the run's geometry or taps change (the
// taps are compared by value: a caller may reuse the same rows).
//
// Windows are stored in groups of 4 * L (L = 1 for 128-bit, 2 for 256-bit
// sums): window j of a group goes to place (j % 4) * L + j / 4, so that the
// L windows one register sums are side by side; with two tap vectors a
// window (LW or CW = 2) the first vectors of those windows come first.
struct ColumnPlan {
  struct Key {
    int32_t x = 0, step = 0, pairs = -1, kl = 0, kc = 0, lw = 0, cw = 0, lanes = 0;
    const int16_t* luma_rows = nullptr;
    const int16_t* chroma_rows = nullptr;
    bool operator==(const Key&) const = default;
  };
  struct alignas(16) Taps {
    int16_t w[8];
  };
  Key key;
  int16_t luma_rows[256], chroma_rows[256];  // as the plan was built from
  std::vector<int32_t> luma_at;              // 2 a pair: first plane index of the window
  std::vector<int32_t> chroma_at;            // 1 a pair
  std::vector<Taps> luma_taps;               // lw a window
  std::vector<Taps> chroma_taps;             // cw a window
};

inline ColumnPlan& columnPlan() {
  static thread_local ColumnPlan plan;
  return plan;
}

// The plan of n pairs (a multiple of 4 * L) from position x.
template <int LW, int CW, int L>
const ColumnPlan& planFor(int32_t x, int32_t step, int32_t n, int32_t kl, int32_t kc,
                          const int16_t* luma_rows, const int16_t* chroma_rows) {
  ColumnPlan& p = columnPlan();
  const ColumnPlan::Key key{x, step, n, kl, kc, LW, CW, L, luma_rows, chroma_rows};
  if (p.key == key && std::memcmp(p.luma_rows, luma_rows, sizeof p.luma_rows) == 0 &&
      std::memcmp(p.chroma_rows, chroma_rows, sizeof p.chroma_rows) == 0)
    return p;
  p.key = ColumnPlan::Key{};
  const int32_t bl = LW == 1 ? kl : 7, bc = CW == 1 ? kc : 7;
  p.luma_at.resize(size_t(2) * n);
  p.chroma_at.resize(n);
  p.luma_taps.resize(size_t(2) * n * LW);
  p.chroma_taps.resize(size_t(n) * CW);
  auto place = [](int32_t w) { return w - w % (4 * L) + (w % 4) * L + (w % (4 * L)) / 4; };
  auto tapPlace = [](int32_t w, int W, int v) {
    const int32_t j = w % (4 * L);
    return (w - j) * W + ((j % 4) * W + v) * L + j / 4;
  };
  auto put = [](ColumnPlan::Taps& t, const int16_t* row) {
    _mm_store_si128(reinterpret_cast<__m128i*>(t.w), load(row));
  };
  for (int32_t k = 0; k < 2 * n; ++k, x += step) {
    p.luma_at[place(k)] = (x >> 16) - bl;
    const int16_t* row = luma_rows + 16 * ((x >> 12) & 15) + 7 - bl;
    for (int v = 0; v < LW; ++v) put(p.luma_taps[tapPlace(k, LW, v)], row + 8 * v);
    if (k & 1) continue;
    const int32_t i = x >> 16, m = k >> 1;
    p.chroma_at[place(m)] = (i >> 1) - bc;
    const int16_t* crow = chroma_rows + 16 * ((((x >> 12) & 15) >> 1) + ((i & 1) << 3)) + 7 - bc;
    for (int v = 0; v < CW; ++v) put(p.chroma_taps[tapPlace(m, CW, v)], crow + 8 * v);
  }
  std::memcpy(p.luma_rows, luma_rows, sizeof p.luma_rows);
  std::memcpy(p.chroma_rows, chroma_rows, sizeof p.chroma_rows);
  p.key = key;
  return p;
}

// Sampler<K, LW, CW> derives from TapSampler<K> and adds `pl`, `kl` and
// kBulk, its level's bulk split (or none).
template <template <int, int, int> class Sampler, int K, int LW, int CW>
void planeTapRun(const map_line_context* c, const map_segment* s, int32_t kl, int32_t kc) {
  Sampler<K, LW, CW> smp;
  smp.x = s->src_pos;
  smp.step = c->h_step;
  smp.l = c->colour_line;
  smp.luma_rows = c->h_coef_luma;
  smp.chroma_rows = c->h_coef_chroma;
  smp.kc = kc;
  smp.kl = kl;
  TapSampler<K>& plain = smp;
  // Only whole pairs of fully covered rows take the planes.
  if (c->line_coverage != 16384 || s->span_width < (8 << 16)) return walkInterior(c, s, plain);
  const int64_t columns = 1 + ((int64_t(s->span_width) - s->span_first + 0xFFFF) >> 16);
  const int64_t x0 = s->src_pos, x1 = x0 + (columns - 1) * c->h_step;
  const int64_t lo = std::min(x0, x1) >> 16, hi = std::max(x0, x1) >> 16;
  // The pairs the plain sampler reads; the windows reach further only under
  // zero taps, into the planes' zero margins.
  if (lo < 0) return walkInterior(c, s, plain);
  const int64_t first = std::max<int64_t>(0, std::min((lo - K) >> 1, (lo >> 1) - kc));
  const int64_t end = std::max((hi + 3 + K) >> 1, (hi >> 1) + 2 + kc);
  Planes planes;
  if (end - first > Planes::kPairs ||
      !planes.split(c->colour_line, int32_t(first), int32_t(end), Sampler<K, LW, CW>::kBulk))
    return walkInterior(c, s, plain);
  smp.pl = &planes;
  walkInterior(c, s, smp);
}

template <template <int, int, int> class Sampler, int K>
void planeTapKernel(const map_line_context* c, const map_segment* s) {
  const int32_t nl = tapSupport(c->h_coef_luma), nc = tapSupport(c->h_coef_chroma);
  // Taps beyond K count in the windows but not in the plain sums.
  if (nl > K || nc > K) {
    TapSampler<K> plain;
    plain.x = s->src_pos;
    plain.step = c->h_step;
    plain.l = c->colour_line;
    plain.luma_rows = c->h_coef_luma;
    plain.chroma_rows = c->h_coef_chroma;
    plain.kc = std::min(nc, K);
    return walkInterior(c, s, plain);
  }
  if (nl <= 3 && nc <= 3) return planeTapRun<Sampler, K, 1, 1>(c, s, nl, nc);
  if (nl <= 3) return planeTapRun<Sampler, K, 1, 2>(c, s, nl, nc);
  if (nc <= 3) return planeTapRun<Sampler, K, 2, 1>(c, s, nl, nc);
  planeTapRun<Sampler, K, 2, 2>(c, s, nl, nc);
}

}  // namespace yuy2_out
}  // namespace warp
