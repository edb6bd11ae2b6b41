// SSE2 member of the opaque YUY2 output group: box resampling over the
// split planes (yuy2_output_planes.h). The plain member walks each box over
// the source pixels it covers; that walk is the same on every row of a
// mapping, so it is run once into a per-thread plan: for each output the
// first line pixel (pair for chroma) and the covered widths of up to 8 of
// them as taps. A width runs to 0x10000 (0x20000 for chroma), so it is
// split as 2^b h + l (b = 8 for luma, 9 for chroma) and the plain member's
// floor((round + sum) / 2^(b+13)) taken as
//   floor((A + floor((B + round) / 2^b)) / 2^13)
// with A and B the multiply-adds of the h and the l taps: the same
// integers. Boxes over more than 8 pixels (reductions beyond about 7:1),
// single pixels and the last pairs of a span go through the plain sampler.
#include <emmintrin.h>

#include <vector>

#include "yuy2_output_planes.h"
#include "yuy2_output_simd.h"

namespace warp {
namespace {

using namespace yuy2_out;

struct AreaPlan {
  struct Key {
    int64_t s = 0, j = 0, r = 0, n = 0, rc = 0;
    int32_t pairs = -1;
    bool operator==(const Key&) const = default;
  };
  struct alignas(16) Taps {
    int16_t w[8];
  };
  Key key;
  bool usable = false;
  int64_t j = 0, r = 0, n = 0, rc = 0;     // the sampler's state after the run
  int32_t luma_last = 0, chroma_last = 0;  // the last pixel and pair a box covers
  std::vector<int32_t> luma_at, chroma_at;
  std::vector<Taps> luma_taps, chroma_taps;  // h taps, then l taps, a window
};

// One box of `need` over pixels of `width` from pixel i with `left` of it
// remaining, as the plain sampler walks it; false past 8 pixels.
bool box(int64_t need, int64_t width, int b, int64_t& i, int64_t& left, int32_t& at,
         AreaPlan::Taps* t) {
  at = static_cast<int32_t>(i);
  for (int k = 0; k < 8; ++k) t[0].w[k] = t[1].w[k] = 0;
  for (int k = 0;; ++k) {
    if (k == 8) return false;
    const int64_t part = std::min(need, left);
    t[0].w[k] = static_cast<int16_t>(part >> b);
    t[1].w[k] = static_cast<int16_t>(part & ((1 << b) - 1));
    if (part == left) {
      ++i;
      left = width;
    } else {
      left -= part;
    }
    if (part == need) return true;
    need -= part;
  }
}

const AreaPlan& areaPlan(const AreaSampler& smp, int32_t pairs) {
  static thread_local AreaPlan p;
  const AreaPlan::Key key{smp.s, smp.j, smp.r, smp.n, smp.rc, pairs};
  if (p.key == key) return p;
  p.key = AreaPlan::Key{};
  p.luma_at.resize(size_t(2) * pairs);
  p.chroma_at.resize(pairs);
  p.luma_taps.resize(size_t(4) * pairs);
  p.chroma_taps.resize(size_t(2) * pairs);
  int64_t j = smp.j, r = smp.r, n = smp.n, rc = smp.rc;
  p.usable = true;
  for (int32_t k = 0; k < pairs && p.usable; ++k) {
    p.usable = box(0x10000, smp.s, 8, j, r, p.luma_at[2 * k], &p.luma_taps[4 * k]) &&
               box(0x20000, 2 * smp.s, 9, n, rc, p.chroma_at[k], &p.chroma_taps[2 * k]) &&
               box(0x10000, smp.s, 8, j, r, p.luma_at[2 * k + 1], &p.luma_taps[4 * k + 2]);
  }
  p.j = j, p.r = r, p.n = n, p.rc = rc;
  // The walk leaves i on the last pixel covered, or one past it.
  p.luma_last = static_cast<int32_t>(r == smp.s ? j - 1 : j);
  p.chroma_last = static_cast<int32_t>(rc == 2 * smp.s ? n - 1 : n);
  p.key = key;
  return p;
}

inline __m128i taps(const AreaPlan::Taps& t) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(t.w));
}
inline __m128i across(__m128i a, __m128i b, __m128i c, __m128i d) {
  const __m128i ab = _mm_add_epi32(_mm_unpacklo_epi32(a, b), _mm_unpackhi_epi32(a, b));
  const __m128i cd = _mm_add_epi32(_mm_unpacklo_epi32(c, d), _mm_unpackhi_epi32(c, d));
  return _mm_add_epi32(_mm_unpacklo_epi64(ab, cd), _mm_unpackhi_epi64(ab, cd));
}

// Four boxes: windows at plane + at[0..3], each with an h and an l tap set.
template <int B>
inline __m128i box4(const int16_t* plane, const int32_t* at, const AreaPlan::Taps* t, int stride) {
  __m128i a[4], b[4];
  for (int q = 0; q < 4; ++q) {
    const __m128i d = load(plane + at[q]);
    a[q] = _mm_madd_epi16(d, taps(t[q * stride]));
    b[q] = _mm_madd_epi16(d, taps(t[q * stride + 1]));
  }
  const __m128i round = _mm_set1_epi32(1 << (B + 12));
  const __m128i hi = across(a[0], a[1], a[2], a[3]), lo = across(b[0], b[1], b[2], b[3]);
  return _mm_srai_epi32(_mm_add_epi32(hi, _mm_srai_epi32(_mm_add_epi32(lo, round), B)), 13);
}

struct AreaSamplerSse2 : AreaSampler {
  static void blendPairs(uint8_t* dst, const uint8_t* vals, int32_t n, int32_t level) {
    blendPairsSse2(dst, vals, n, level);
  }
  using AreaSampler::AreaSampler;

  void pairs(int32_t count, uint8_t* vals) {
    const int32_t blocks = count >> 2;
    if (blocks > 0) {
      const AreaPlan& p = areaPlan(*this, 4 * blocks);
      // The planes hold just the pixels and pairs the boxes cover.
      const int32_t first = std::min(p.luma_at[0] >> 1, p.chroma_at[0]);
      const int32_t end = std::max((p.luma_last >> 1) + 1, p.chroma_last + 1);
      Planes pl;
      if (!p.usable || first < 0 || end - first > Planes::kPairs || !pl.split(l, first, end))
        return AreaSampler::pairs(count, vals);
      // Locals: the stores through vals could alias anything else.
      const int32_t *la = p.luma_at.data(), *ca = p.chroma_at.data();
      const AreaPlan::Taps *lt = p.luma_taps.data(), *ct = p.chroma_taps.data();
      const int16_t *Y = pl.Y, *U = pl.U, *V = pl.V;
      for (int32_t b = 0; b < blocks; ++b, vals += 16, la += 8, ca += 4, lt += 16, ct += 8) {
        const __m128i y0 = box4<8>(Y, la, lt, 2);
        const __m128i y1 = box4<8>(Y, la + 4, lt + 8, 2);
        const __m128i u = box4<9>(U, ca, ct, 2);
        const __m128i v = box4<9>(V, ca, ct, 2);
        const __m128i yw = _mm_packs_epi32(y0, y1);
        const __m128i uv = _mm_unpacklo_epi16(_mm_packs_epi32(u, u), _mm_packs_epi32(v, v));
        const __m128i lo = _mm_unpacklo_epi16(yw, uv), hi = _mm_unpackhi_epi16(yw, uv);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(vals), _mm_packus_epi16(lo, hi));
      }
      j = p.j, r = p.r, n = p.n, rc = p.rc;
    }
    if (count & 3) AreaSampler::pairs(count & 3, vals);
  }
};

void areaKernelSse2(const map_line_context* c, const map_segment* s) {
  AreaSamplerSse2 smp(c, s);
  walkInterior(c, s, smp);
}

}  // namespace

void yuy2OutputInitAreaSse2(map_output_group* g) { g->slot[kOutputArea] = areaKernelSse2; }

}  // namespace warp
