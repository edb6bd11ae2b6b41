// SSE2 member of the opaque YUY2 output group: linear interpolation over
// the split planes (yuy2_output_planes.h). The plain member's weights run
// to 0x10000 (0x20000 for chroma), too wide for 16-bit multiplies, so each
// is split into a high part h and a low part l, f = 2^b h + l (b = 8 for
// luma, 9 for chroma):
//   a (2^(b+8) - f) + c f = 2^b (a (256 - h) + c h) + l (c - a)
// and the plain member's floor(s / 2^(b+13)) is taken as
//   floor((A + floor((B + round) / 2^b)) / 2^13)
// with A and B the two 16-bit multiply-adds: the same integers throughout.
// Four outputs are interpolated together from the line pixel pairs that
// the plan says; single pixels and the last pairs of a span go through the
// plain sampler.
#include <emmintrin.h>

#include <cstring>
#include <vector>

#include "yuy2_output_planes.h"
#include "yuy2_output_simd.h"

namespace warp {
namespace {

using namespace yuy2_out;

// Where each output of a run of whole pairs reads and its two weight
// pairs, kept per thread while the run's position, step and count stay.
struct LinearPlan {
  int32_t x = 0, step = 0, pairs = -1;
  std::vector<int32_t> luma_at, chroma_at;  // first line pixel / pair
  std::vector<uint32_t> luma_hi, luma_lo;   // words (256 - h, h) and (-l, l)
  std::vector<uint32_t> chroma_hi, chroma_lo;
};

inline uint32_t words(int32_t a, int32_t b) {
  return static_cast<uint16_t>(a) | (static_cast<uint32_t>(static_cast<uint16_t>(b)) << 16);
}

const LinearPlan& linearPlan(int32_t x, int32_t step, int32_t n) {
  static thread_local LinearPlan p;
  if (p.x == x && p.step == step && p.pairs == n) return p;
  p.pairs = -1;
  p.luma_at.resize(size_t(2) * n);
  p.luma_hi.resize(size_t(2) * n);
  p.luma_lo.resize(size_t(2) * n);
  p.chroma_at.resize(n);
  p.chroma_hi.resize(n);
  p.chroma_lo.resize(n);
  int32_t pos = x;
  for (int32_t k = 0; k < 2 * n; ++k, pos += step) {
    const int32_t i = pos >> 16, f = pos & 0xFFFF;
    p.luma_at[k] = i;
    p.luma_hi[k] = words(256 - (f >> 8), f >> 8);
    p.luma_lo[k] = words(-(f & 255), f & 255);
    if (k & 1) continue;
    const int32_t g = f + ((i & 1) ? 0x10000 : 0);
    p.chroma_at[k >> 1] = i >> 1;
    p.chroma_hi[k >> 1] = words(256 - (g >> 9), g >> 9);
    p.chroma_lo[k >> 1] = words(-(g & 511), g & 511);
  }
  p.x = x;
  p.step = step;
  p.pairs = n;
  return p;
}

inline __m128i two(const int16_t* p) {
  int32_t v;
  std::memcpy(&v, p, sizeof v);
  return _mm_cvtsi32_si128(v);
}

// Four interpolations: pairs at plane + at[0..3], weights hi and lo.
template <int B>
inline __m128i lerp4(const int16_t* plane, const int32_t* at, const uint32_t* hi,
                     const uint32_t* lo) {
  const __m128i d = _mm_unpacklo_epi64(_mm_unpacklo_epi32(two(plane + at[0]), two(plane + at[1])),
                                       _mm_unpacklo_epi32(two(plane + at[2]), two(plane + at[3])));
  const __m128i a = _mm_madd_epi16(d, _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi)));
  const __m128i b = _mm_madd_epi16(d, _mm_loadu_si128(reinterpret_cast<const __m128i*>(lo)));
  const __m128i round = _mm_set1_epi32(1 << (B + 12));
  return _mm_srai_epi32(_mm_add_epi32(a, _mm_srai_epi32(_mm_add_epi32(b, round), B)), 13);
}

struct LinearSamplerSse2 : LinearSampler {
  static void blendPairs(uint8_t* dst, const uint8_t* vals, int32_t n, int32_t level) {
    blendPairsSse2(dst, vals, n, level);
  }
  const Planes* pl = nullptr;

  void pairs(int32_t n, uint8_t* vals) {
    const int32_t blocks = n >> 2;
    if (blocks > 0) {
      const LinearPlan& p = linearPlan(x, step, 4 * blocks);
      // Locals: the stores through vals could alias anything else.
      const int32_t *la = p.luma_at.data(), *ca = p.chroma_at.data();
      const uint32_t *lh = p.luma_hi.data(), *ll = p.luma_lo.data();
      const uint32_t *ch = p.chroma_hi.data(), *cl = p.chroma_lo.data();
      const int16_t *Y = pl->Y, *U = pl->U, *V = pl->V;
      for (int32_t b = 0; b < blocks;
           ++b, vals += 16, la += 8, lh += 8, ll += 8, ca += 4, ch += 4, cl += 4) {
        const __m128i y0 = lerp4<8>(Y, la, lh, ll);
        const __m128i y1 = lerp4<8>(Y, la + 4, lh + 4, ll + 4);
        const __m128i u = lerp4<9>(U, ca, ch, cl);
        const __m128i v = lerp4<9>(V, ca, ch, cl);
        const __m128i yw = _mm_packs_epi32(y0, y1);
        const __m128i uv = _mm_unpacklo_epi16(_mm_packs_epi32(u, u), _mm_packs_epi32(v, v));
        const __m128i lo = _mm_unpacklo_epi16(yw, uv), hi = _mm_unpackhi_epi16(yw, uv);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(vals), _mm_packus_epi16(lo, hi));
      }
      x += 8 * blocks * step;
    }
    if (n & 3) pairsAt(*this, n & 3, vals);
  }
  void single(bool even, int32_t& y, int32_t& u, int32_t& v) { singleAt(*this, even, y, u, v); }
};

void linearKernelSse2(const map_line_context* c, const map_segment* s) {
  LinearSamplerSse2 smp;
  smp.x = s->src_pos;
  smp.step = c->h_step;
  smp.l = c->colour_line;
  LinearSampler& plain = smp;
  if (c->line_coverage != 16384 || s->span_width < (8 << 16)) return walkInterior(c, s, plain);
  const int64_t columns = 1 + ((int64_t(s->span_width) - s->span_first + 0xFFFF) >> 16);
  const int64_t x0 = s->src_pos, x1 = x0 + (columns - 1) * c->h_step;
  const int64_t lo = std::min(x0, x1) >> 16, hi = std::max(x0, x1) >> 16;
  if (lo < 0) return walkInterior(c, s, plain);
  // The pairs the plain sampler reads: line pixels lo to hi + 1, pairs
  // lo / 2 to hi / 2 + 1.
  const int64_t first = lo >> 1, end = (hi >> 1) + 2;
  Planes planes;
  if (end - first > Planes::kPairs || !planes.split(c->colour_line, int32_t(first), int32_t(end)))
    return walkInterior(c, s, plain);
  smp.pl = &planes;
  walkInterior(c, s, smp);
}

}  // namespace

void yuy2OutputInitLinearSse2(map_output_group* g) { g->slot[kOutputLinear] = linearKernelSse2; }

}  // namespace warp
