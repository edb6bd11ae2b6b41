// SSE2 members of the RGBQ texel tables, in the slots whose positions are
// single precision: the four channels of a texel side by side in 16-bit
// lanes, the rows folded into two row combinations A and B, each texel's
// A and B interleaved and multiplied-added with wc(k) × (128 − g, g).
#include <emmintrin.h>

#include <cstring>
#include <utility>

#include "polygon/texel_tables.h"
#include "polygon/texel_walk_sse2.h"

namespace warp {
namespace {

using namespace texel;

inline int load32(const uint8_t* p) {
  int v;
  std::memcpy(&v, p, 4);
  return v;
}

// Texels 0..W of one row as words: texels 0, 1 in t[0], 2, 3 in t[1], 4 in
// t[2]; only the bytes of those texels are read.
template <int W>
struct texel_row {
  __m128i t[3];
};

template <int W>
__attribute__((target("sse2"))) inline texel_row<W> load_row(const uint8_t* p) {
  const __m128i z = _mm_setzero_si128();
  texel_row<W> r{{z, z, z}};
  if constexpr (W == 1) {
    r.t[0] = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), z);
  } else if constexpr (W == 2) {
    r.t[0] = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), z);
    r.t[1] = _mm_unpacklo_epi8(_mm_cvtsi32_si128(load32(p + 8)), z);
  } else {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    r.t[0] = _mm_unpacklo_epi8(v, z);
    r.t[1] = _mm_unpackhi_epi8(v, z);
    if constexpr (W == 4) r.t[2] = _mm_unpacklo_epi8(_mm_cvtsi32_si128(load32(p + 16)), z);
  }
  return r;
}

template <int W>
__attribute__((target("sse2"))) inline texel_row<W> add(const texel_row<W>& a,
                                                        const texel_row<W>& b) {
  return {{_mm_add_epi16(a.t[0], b.t[0]), _mm_add_epi16(a.t[1], b.t[1]),
           _mm_add_epi16(a.t[2], b.t[2])}};
}

template <int Slot>
struct rgbq_pixel_sse2 {
  const uint8_t* base;
  int32_t pitch;
  uint8_t* line;

  __attribute__((target("sse2"))) void operator()(int32_t x, fixed_pos p) const {
    constexpr box_slot B = kRgbqSlots[Slot];
    constexpr int W = B.width;
    const int32_t i = p.u >> 16, j = p.v >> 16;
    const uint8_t* row = base + row_offset(j, pitch) + 4 * static_cast<ptrdiff_t>(i);
    const int32_t fu = (p.u >> 9) & 127;
    texel_row<W> a, b;
    int32_t g;
    if constexpr (B.rows == rows_kind::half_fine) {
      const int32_t f8 = (p.v >> 8) & 255;
      const texel_row<W> r0 = load_row<W>(row), r1 = load_row<W>(row + pitch);
      const texel_row<W> r11 = add(r1, r1);
      if (f8 >= 128) {
        a = add(r0, r11);
        b = add(r11, load_row<W>(row + 2 * static_cast<ptrdiff_t>(pitch)));
      } else {
        a = add(add(r0, r0), r1);
        b = add(r0, r11);
      }
      g = f8 & 127;
    } else {
      static_assert(B.rows == rows_kind::one || B.rows == rows_kind::two);
      a = load_row<W>(row);
      b = load_row<W>(row + pitch);
      if constexpr (B.rows == rows_kind::two) {
        a = add(a, b);
        b = add(b, load_row<W>(row + 2 * static_cast<ptrdiff_t>(pitch)));
      }
      g = (p.v >> 9) & 127;
    }
    __m128i s = _mm_setzero_si128();
    for (int k = 0; k <= W; ++k) {
      const int32_t wc = column_weight(W, fu, k);
      const __m128i w = _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(wc * g) << 16) |
                                                            static_cast<uint32_t>(wc * (128 - g))));
      const __m128i ak = a.t[k >> 1], bk = b.t[k >> 1];
      const __m128i ab = (k & 1) ? _mm_unpackhi_epi16(ak, bk) : _mm_unpacklo_epi16(ak, bk);
      s = _mm_add_epi32(s, _mm_madd_epi16(ab, w));
    }
    s = _mm_add_epi32(s, _mm_set1_epi32(B.even.total / 2));
    __m128i q;
    if constexpr (B.even.mul != 0) {
      // The shifted sums stay below 32768: a 16-bit multiply-high.
      q = _mm_srli_epi32(s, B.even.shift);
      q = _mm_packs_epi32(q, q);
      q = _mm_mulhi_epu16(q, _mm_set1_epi16(static_cast<int16_t>(B.even.mul)));
    } else {
      constexpr int kShift = __builtin_ctz(B.even.total);
      static_assert((1 << kShift) == B.even.total, "single-precision totals are powers of two");
      q = _mm_srli_epi32(s, kShift);
      q = _mm_packs_epi32(q, q);
    }
    const int v = _mm_cvtsi128_si32(_mm_packus_epi16(q, q));
    std::memcpy(line + 4 * static_cast<ptrdiff_t>(x), &v, 4);
  }
};

template <int Slot>
__attribute__((target("sse2"))) void rgbqAffineSse2(const map_line_pair* lines, int32_t x0,
                                                    int32_t x1, const map_texel_source* src,
                                                    float umax, float vmax, float du, float dv,
                                                    float uo, float vo) {
  if (x0 >= x1) return;
  rgbq_pixel_sse2<Slot> px{src->pixels, src->pitch, lines->pixels};
  walk_affine_sse2<kRgbqWalk[Slot]>(px, x0, x1, umax, vmax, du, dv, uo, vo);
}

template <int Slot>
__attribute__((target("sse2"))) void rgbqPerspSse2(const map_line_pair* lines, int32_t x0,
                                                   int32_t x1, const map_texel_source* src,
                                                   float umax, float vmax, float du, float dv,
                                                   float uo, float vo, float dw, float wo) {
  if (x0 >= x1) return;
  rgbq_pixel_sse2<Slot> px{src->pixels, src->pitch, lines->pixels};
  walk_persp_sse2<kRgbqWalk[Slot]>(px, x0, x1, umax, vmax, du, dv, uo, vo, dw, wo);
}

template <int Slot>
void set(texel_routines* t) {
  if constexpr (Slot != 0 && kRgbqWalk[Slot] != walk_kind::exact) {
    t->rgbq_affine.slot[Slot] = rgbqAffineSse2<Slot>;
    t->rgbq_persp.slot[Slot] = rgbqPerspSse2<Slot>;
  }
}

template <int... S>
void fill(texel_routines* t, std::integer_sequence<int, S...>) {
  (set<S>(t), ...);
}

}  // namespace

void rgbqTexelInitSse2(texel_routines* t) {
  fill(t, std::make_integer_sequence<int, MAP_TEXEL_SLOT_COUNT>());
}

}  // namespace warp
