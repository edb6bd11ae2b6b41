// SSE2 members of the YUY2 texel tables, in the slots whose positions are
// single precision. Per pixel: the pairs that hold the footprint's texels
// are loaded row by row (exactly those bytes), split into luma words and
// per-texel chroma words, the rows folded into two 16-bit row combinations
// A and B, and the box sum formed as Σ wc(k) ((128 − g) A(k) + g B(k)) with
// 16 × 16 → 32-bit multiply-adds; each weight is at most 128 × 128.
#include <emmintrin.h>

#include <cstring>
#include <utility>

#include "polygon/texel_tables.h"
#include "polygon/texel_walk_sse2.h"

namespace warp {
namespace {

using namespace texel;

inline uint32_t load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

__attribute__((target("sse2"))) inline __m128i word(const uint8_t* p) {
  return _mm_cvtsi32_si128(static_cast<int>(load32(p)));
}

// The texel words of one row: positions 0..7 in lo, 8 and 9 in hi (box
// width 8 only), counted from the even texel of the first pair.
struct row_words {
  __m128i y_lo, c_lo, y_hi, c_hi;
};

// np pairs from `pair`, zero beyond them.
template <bool Wide>
__attribute__((target("sse2"))) inline row_words load_row(const uint8_t* pair, int32_t np) {
  __m128i lo, hi = _mm_setzero_si128();
  if constexpr (Wide) {
    lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pair));
    hi = _mm_cvtsi32_si128(static_cast<int>(load32(pair + 16)));
  } else if (np == 1) {
    lo = _mm_cvtsi32_si128(static_cast<int>(load32(pair)));
  } else if (np == 2) {
    lo = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pair));
  } else {
    lo = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pair)),
                            _mm_cvtsi32_si128(static_cast<int>(load32(pair + 8))));
  }
  const __m128i low = _mm_set1_epi16(0x00FF);
  return {_mm_and_si128(lo, low), _mm_srli_epi16(lo, 8), _mm_and_si128(hi, low),
          _mm_srli_epi16(hi, 8)};
}

__attribute__((target("sse2"))) inline row_words add(const row_words& a, const row_words& b) {
  return {_mm_add_epi16(a.y_lo, b.y_lo), _mm_add_epi16(a.c_lo, b.c_lo),
          _mm_add_epi16(a.y_hi, b.y_hi), _mm_add_epi16(a.c_hi, b.c_hi)};
}

// Σ over positions of A × (128 − g) wc + B × g wc, as four partial sums.
__attribute__((target("sse2"))) inline __m128i weigh(__m128i a, __m128i b, __m128i w_lo,
                                                     __m128i w_hi) {
  return _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), w_lo),
                       _mm_madd_epi16(_mm_unpackhi_epi16(a, b), w_hi));
}

// The chroma words by pair (U0 V0 U1 V1 ...) as per-texel U and V.
__attribute__((target("sse2"))) inline __m128i per_texel_u(__m128i c) {
  return _mm_shufflehi_epi16(_mm_shufflelo_epi16(c, _MM_SHUFFLE(2, 2, 0, 0)),
                             _MM_SHUFFLE(2, 2, 0, 0));
}
__attribute__((target("sse2"))) inline __m128i per_texel_v(__m128i c) {
  return _mm_shufflehi_epi16(_mm_shufflelo_epi16(c, _MM_SHUFFLE(3, 3, 1, 1)),
                             _MM_SHUFFLE(3, 3, 1, 1));
}

__attribute__((target("sse2"))) inline int32_t hsum(__m128i v) {
  v = _mm_add_epi32(v, _mm_srli_si128(v, 8));
  v = _mm_add_epi32(v, _mm_srli_si128(v, 4));
  return _mm_cvtsi128_si32(v);
}

// The column weights 128 − fu, 128, ..., fu at positions k = 0..W, as
// C + fu × E; columns beyond W weigh 0.
template <int W>
struct column_base {
  alignas(16) int16_t c[16];
  alignas(16) int16_t e[16];
  constexpr column_base() : c{}, e{} {
    for (int k = 0; k < W; ++k) c[k] = 128;
    e[0] = -1;
    e[W] = 1;
  }
};
template <int W>
constexpr column_base<W> kColumns{};

template <int Slot>
struct yuy2_pixel_sse2 {
  const uint8_t* base;
  int32_t pitch;
  uint8_t* line;

  __attribute__((target("sse2"))) void operator()(int32_t x, fixed_pos p) const {
    const int32_t i = p.u >> 16, j = p.v >> 16;
    const bool even = (x & 1) == 0;
    uint8_t* out = line + 2 * static_cast<ptrdiff_t>(x);
    if constexpr (Slot == 0) {
      const uint8_t* row = base + row_offset(j, pitch);
      const uint8_t* pair = row + 4 * static_cast<ptrdiff_t>(i >> 1);
      out[0] = row[2 * static_cast<ptrdiff_t>(i)];
      if (even) {
        out[1] = pair[1];
        out[3] = pair[3];
      }
    } else {
      constexpr box_slot B = kYuy2Slots[Slot];
      constexpr int W = B.width;
      constexpr bool Wide = W == 8;
      const int32_t odd = i & 1;
      const int32_t np = ((odd + W) >> 1) + 1;
      const uint8_t* pair = base + row_offset(j, pitch) + 4 * static_cast<ptrdiff_t>(i >> 1);
      const int32_t fu = (p.u >> 9) & 127;

      // The row combinations A and B and the fraction g between them.
      row_words a, b;
      int32_t g;
      if constexpr (B.rows == rows_kind::half_fine) {
        const int32_t f8 = (p.v >> 8) & 255;
        const row_words r0 = load_row<Wide>(pair, np);
        const row_words r1 = load_row<Wide>(pair + pitch, np);
        const row_words r11 = add(r1, r1);
        if (f8 >= 128) {
          const row_words r2 = load_row<Wide>(pair + 2 * static_cast<ptrdiff_t>(pitch), np);
          a = add(r0, r11);
          b = add(r11, r2);
        } else {
          a = add(add(r0, r0), r1);
          b = add(r0, r11);
        }
        g = f8 & 127;
      } else {
        static_assert(B.rows != rows_kind::half, "7-bit 1.5-row boxes are double precision");
        constexpr int H = B.rows == rows_kind::one ? 1 : (B.rows == rows_kind::two ? 2 : 4);
        a = load_row<Wide>(pair, np);
        row_words inner = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(),
                           _mm_setzero_si128()};
        for (int r = 1; r < H; ++r)
          inner = add(inner, load_row<Wide>(pair + r * static_cast<ptrdiff_t>(pitch), np));
        b = add(inner, load_row<Wide>(pair + H * static_cast<ptrdiff_t>(pitch), np));
        a = add(a, inner);
        g = (p.v >> 9) & 127;
      }

      // Column weights at texel positions, moved up one for an odd texel,
      // paired with (128 − g, g) for A and B.
      const __m128i fuv = _mm_set1_epi16(static_cast<int16_t>(fu));
      __m128i wc_lo = _mm_add_epi16(
          _mm_load_si128(reinterpret_cast<const __m128i*>(kColumns<W>.c)),
          _mm_mullo_epi16(fuv, _mm_load_si128(reinterpret_cast<const __m128i*>(kColumns<W>.e))));
      __m128i wc_hi = _mm_setzero_si128();
      if constexpr (Wide)
        wc_hi = _mm_add_epi16(
            _mm_load_si128(reinterpret_cast<const __m128i*>(kColumns<W>.c + 8)),
            _mm_mullo_epi16(fuv,
                            _mm_load_si128(reinterpret_cast<const __m128i*>(kColumns<W>.e + 8))));
      if (odd) {
        if constexpr (Wide)
          wc_hi = _mm_or_si128(_mm_slli_si128(wc_hi, 2), _mm_srli_si128(wc_lo, 14));
        wc_lo = _mm_slli_si128(wc_lo, 2);
      }
      const __m128i gg = _mm_set1_epi32(
          static_cast<int32_t>((static_cast<uint32_t>(g) << 16) | static_cast<uint32_t>(128 - g)));
      const __m128i w0 = _mm_mullo_epi16(_mm_unpacklo_epi16(wc_lo, wc_lo), gg);
      const __m128i w1 = _mm_mullo_epi16(_mm_unpackhi_epi16(wc_lo, wc_lo), gg);
      const __m128i w2 = _mm_mullo_epi16(_mm_unpacklo_epi16(wc_hi, wc_hi), gg);

      __m128i sy = weigh(a.y_lo, b.y_lo, w0, w1);
      if constexpr (Wide)
        sy = _mm_add_epi32(sy, _mm_madd_epi16(_mm_unpacklo_epi16(a.y_hi, b.y_hi), w2));
      out[0] = static_cast<uint8_t>(apply(even ? B.even : B.odd, hsum(sy)));
      if (even) {
        __m128i su = weigh(per_texel_u(a.c_lo), per_texel_u(b.c_lo), w0, w1);
        __m128i sv = weigh(per_texel_v(a.c_lo), per_texel_v(b.c_lo), w0, w1);
        if constexpr (Wide) {
          su = _mm_add_epi32(
              su, _mm_madd_epi16(_mm_unpacklo_epi16(per_texel_u(a.c_hi), per_texel_u(b.c_hi)), w2));
          sv = _mm_add_epi32(
              sv, _mm_madd_epi16(_mm_unpacklo_epi16(per_texel_v(a.c_hi), per_texel_v(b.c_hi)), w2));
        }
        out[1] = static_cast<uint8_t>(apply(B.even, hsum(su)));
        out[3] = static_cast<uint8_t>(apply(B.even, hsum(sv)));
      }
    }
  }
};

// The one-column boxes (slots 1, 6, 11, 16) a pixel pair at a time: per
// pixel the two luma texels of the row combinations A and B and, for the
// even pixel, the chroma of the pairs that hold them; a few multiply-adds
// with the weights (128 − fu, fu) × (128 − g, g), the sums gathered into
// Y0 U Y1 V order and stored as one 32-bit word.
template <int Slot>
struct narrow_pairs {
  static constexpr box_slot B = kYuy2Slots[Slot];
  static_assert(B.width == 1 && B.rows != rows_kind::half);
  const uint8_t* base;
  int32_t pitch;
  uint8_t* line;

  // Folds the rows of the box at v into A and B; load(r) gives row r.
  template <class Load>
  __attribute__((target("sse2"))) static inline void fold(const Load& load, int32_t v, __m128i& a,
                                                          __m128i& b) {
    if constexpr (B.rows == rows_kind::one) {
      a = load(0);
      b = load(1);
    } else if constexpr (B.rows == rows_kind::two) {
      const __m128i m = load(1);
      a = _mm_add_epi16(load(0), m);
      b = _mm_add_epi16(m, load(2));
    } else if constexpr (B.rows == rows_kind::four) {
      const __m128i m = _mm_add_epi16(_mm_add_epi16(load(1), load(2)), load(3));
      a = _mm_add_epi16(load(0), m);
      b = _mm_add_epi16(m, load(4));
    } else {
      const __m128i r0 = load(0), r1 = load(1), r11 = _mm_add_epi16(r1, r1);
      if (((v >> 8) & 255) >= 128) {
        a = _mm_add_epi16(r0, r11);
        b = _mm_add_epi16(r11, load(2));
      } else {
        a = _mm_add_epi16(_mm_add_epi16(r0, r0), r1);
        b = _mm_add_epi16(r0, r11);
      }
    }
  }
  __attribute__((target("sse2"))) void operator()(int32_t x, __m128i q) const {
    alignas(16) int32_t c[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(c), q);
    const ptrdiff_t step = pitch;
    const ptrdiff_t ia = c[0] >> 16, ib = c[2] >> 16;
    const uint8_t* ra = base + row_offset(c[1] >> 16, pitch);
    const uint8_t* rb = base + row_offset(c[3] >> 16, pitch);
    const ptrdiff_t p0 = 4 * (ia >> 1), p1 = 4 * ((ia + 1) >> 1);
    const __m128i low = _mm_set1_epi16(0x00FF);
    // Luma: Y(i) Y(i + 1) of one row. Chroma: U(i) V(i) U(i + 1) V(i + 1).
    auto luma_a = [&](int r) { return _mm_and_si128(word(ra + r * step + 2 * ia), low); };
    auto luma_b = [&](int r) { return _mm_and_si128(word(rb + r * step + 2 * ib), low); };
    auto pairs_a = [&](int r) {
      const uint8_t* row = ra + r * step;
      return _mm_srli_epi16(_mm_unpacklo_epi32(word(row + p0), word(row + p1)), 8);
    };
    __m128i ya0, ya1, yb0, yb1, ca0, ca1;
    fold(luma_a, c[1], ya0, ya1);
    fold(luma_b, c[3], yb0, yb1);
    fold(pairs_a, c[1], ca0, ca1);
    // A(i) A(i + 1) B(i) B(i + 1) of each pixel.
    const __m128i y =
        _mm_unpacklo_epi64(_mm_unpacklo_epi32(ya0, ya1), _mm_unpacklo_epi32(yb0, yb1));
    __m128i cc = _mm_unpacklo_epi64(ca0, ca1);
    cc = _mm_shufflehi_epi16(_mm_shufflelo_epi16(cc, _MM_SHUFFLE(3, 1, 2, 0)),
                             _MM_SHUFFLE(3, 1, 2, 0));
    cc = _mm_shuffle_epi32(cc, _MM_SHUFFLE(3, 1, 2, 0));  // U: A(i) A(i+1) B(i) B(i+1), then V
    // Weights (128 − fu, fu) × (128 − g, g) of both pixels.
    __m128i f;
    if constexpr (B.rows == rows_kind::half_fine)
      f = _mm_or_si128(_mm_and_si128(_mm_srli_epi32(q, 9), _mm_setr_epi32(127, 0, 127, 0)),
                       _mm_and_si128(_mm_srli_epi32(q, 8), _mm_setr_epi32(0, 127, 0, 127)));
    else
      f = _mm_and_si128(_mm_srli_epi32(q, 9), _mm_set1_epi32(127));
    const __m128i fw = _mm_packs_epi32(f, f);
    const __m128i fu = _mm_shufflehi_epi16(_mm_shufflelo_epi16(fw, _MM_SHUFFLE(0, 0, 0, 0)),
                                           _MM_SHUFFLE(2, 2, 2, 2));
    const __m128i fg = _mm_shufflehi_epi16(_mm_shufflelo_epi16(fw, _MM_SHUFFLE(1, 1, 1, 1)),
                                           _MM_SHUFFLE(3, 3, 3, 3));
    const __m128i col =
        _mm_add_epi16(_mm_setr_epi16(128, 0, 128, 0, 128, 0, 128, 0),
                      _mm_mullo_epi16(_mm_setr_epi16(-1, 1, -1, 1, -1, 1, -1, 1), fu));
    const __m128i row =
        _mm_add_epi16(_mm_setr_epi16(128, 128, 0, 0, 128, 128, 0, 0),
                      _mm_mullo_epi16(_mm_setr_epi16(-1, -1, 1, 1, -1, -1, 1, 1), fg));
    const __m128i w = _mm_mullo_epi16(col, row);
    const __m128i m1 = _mm_madd_epi16(y, w);                          // Y0 Y0 Y1 Y1
    const __m128i m2 = _mm_madd_epi16(cc, _mm_unpacklo_epi64(w, w));  // U U V V
    const __m128i lo = _mm_unpacklo_epi32(m1, m2), hi = _mm_unpackhi_epi32(m1, m2);
    const __m128i z = _mm_setzero_si128();
    __m128i s = _mm_add_epi32(_mm_add_epi32(_mm_unpacklo_epi64(lo, hi), _mm_unpackhi_epi64(lo, hi)),
                              _mm_set1_epi32(B.even.total / 2));
    if constexpr (B.even.mul != 0) {
      // The odd pixel's luma takes its own shift and factor.
      const __m128i odd = _mm_setr_epi32(0, 0, -1, 0);
      s = _mm_or_si128(_mm_andnot_si128(odd, _mm_srli_epi32(s, B.even.shift)),
                       _mm_and_si128(odd, _mm_srli_epi32(s, B.odd.shift)));
      s = _mm_packs_epi32(s, s);
      s = _mm_mulhi_epu16(
          s, _mm_setr_epi16(int16_t(B.even.mul), int16_t(B.even.mul), int16_t(B.odd.mul),
                            int16_t(B.even.mul), int16_t(B.even.mul), int16_t(B.even.mul),
                            int16_t(B.odd.mul), int16_t(B.even.mul)));
    } else {
      constexpr int kShift = __builtin_ctz(B.even.total);
      static_assert((1 << kShift) == B.even.total);
      s = _mm_packs_epi32(_mm_srli_epi32(s, kShift), z);
    }
    const int v = _mm_cvtsi128_si32(_mm_packus_epi16(s, s));
    std::memcpy(line + 2 * static_cast<ptrdiff_t>(x), &v, 4);
  }
};

// The span of a one-column slot: a lone odd first pixel and a lone even
// last pixel by the per-pixel member, the pairs between by narrow_pairs.
// Positions as the slot's walk fixes them, two a step in four lanes.
template <int Slot, bool Persp>
__attribute__((target("sse2"))) void narrow_span(const map_line_pair* lines, int32_t x0, int32_t x1,
                                                 const map_texel_source* src, float umax,
                                                 float vmax, float du, float dv, float uo, float vo,
                                                 float dw, float wo) {
  if (x0 >= x1) return;
  constexpr bool kPairs = kYuy2Walk[Slot] == walk_kind::pairs;
  const yuy2_pixel_sse2<Slot> one{src->pixels, src->pitch, lines->pixels};
  const narrow_pairs<Slot> two{src->pixels, src->pitch, lines->pixels};
  const span_limits m = limits_of(umax, vmax);
  const __m128 lim = _mm_setr_ps(m.umax, m.vmax, m.umax, m.vmax);
  const __m128 unit = _mm_set1_ps(1.0f);
  // Pair walks keep the even set in lanes 0, 1 and the odd set in 2, 3 and
  // step both by 2 d; single walks keep one set in lanes 0, 1.
  const __m128 d = kPairs ? _mm_setr_ps(du, dv, du, dv) : _mm_setr_ps(du, dv, 0.0f, 0.0f);
  const __m128 dd = _mm_set1_ps(dw);
  __m128 n, w = _mm_setzero_ps();
  if constexpr (kPairs) {
    n = start4(x0, d, _mm_setr_ps(uo, vo, uo, vo));
    if constexpr (Persp) w = start4(x0, dd, _mm_set1_ps(wo));
  } else {
    const float xf = static_cast<float>(x0);
    n = _mm_add_ps(_mm_mul_ps(_mm_setr_ps(xf, xf, 0.0f, 0.0f), d), _mm_setr_ps(uo, vo, 0.0f, 0.0f));
    if constexpr (Persp) w = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(xf), dd), _mm_set1_ps(wo));
  }
  auto position = [&](__m128 num, __m128 den) {
    return Persp ? _mm_mul_ps(num, _mm_div_ps(unit, den)) : num;
  };
  auto lone = [&](int32_t at) {
    alignas(16) int32_t q[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(q), fixed4(position(n, w), lim));
    one(at, fixed_pos{q[0], q[1]});
  };
  auto advance = [&]() {
    n = _mm_add_ps(n, d);
    if constexpr (Persp) w = _mm_add_ps(w, dd);
  };
  int32_t x = x0;
  if (x & 1) {
    lone(x);
    advance();
    ++x;
  }
  for (; x + 1 < x1; x += 2) {
    if constexpr (kPairs) {
      two(x, fixed4(position(n, w), lim));
      advance();
      advance();
    } else {
      // Pixel x + 1 is pixel x's set advanced once.
      const __m128 n1 = _mm_add_ps(n, d);
      __m128 w1 = w;
      if constexpr (Persp) w1 = _mm_add_ps(w, dd);
      two(x, fixed4(position(_mm_movelh_ps(n, n1), _mm_movelh_ps(w, w1)), lim));
      n = _mm_add_ps(n1, d);
      if constexpr (Persp) w = _mm_add_ps(w1, dd);
    }
  }
  if (x < x1) lone(x);
}

template <int Slot>
__attribute__((target("sse2"))) void narrowAffineSse2(const map_line_pair* lines, int32_t x0,
                                                      int32_t x1, const map_texel_source* src,
                                                      float umax, float vmax, float du, float dv,
                                                      float uo, float vo) {
  narrow_span<Slot, false>(lines, x0, x1, src, umax, vmax, du, dv, uo, vo, 0.0f, 1.0f);
}
template <int Slot>
__attribute__((target("sse2"))) void narrowPerspSse2(const map_line_pair* lines, int32_t x0,
                                                     int32_t x1, const map_texel_source* src,
                                                     float umax, float vmax, float du, float dv,
                                                     float uo, float vo, float dw, float wo) {
  narrow_span<Slot, true>(lines, x0, x1, src, umax, vmax, du, dv, uo, vo, dw, wo);
}

// Slot 1's affine spans that stay on one row pair take the blended-row path.
__attribute__((target("sse2"))) void slot1AffineSse2(const map_line_pair* lines, int32_t x0,
                                                     int32_t x1, const map_texel_source* src,
                                                     float umax, float vmax, float du, float dv,
                                                     float uo, float vo) {
  if (!yuy2RowSpanSse2(lines, x0, x1, src, umax, vmax, du, dv, uo, vo))
    narrowAffineSse2<1>(lines, x0, x1, src, umax, vmax, du, dv, uo, vo);
}

template <int Slot>
__attribute__((target("sse2"))) void yuy2AffineSse2(const map_line_pair* lines, int32_t x0,
                                                    int32_t x1, const map_texel_source* src,
                                                    float umax, float vmax, float du, float dv,
                                                    float uo, float vo) {
  if (x0 >= x1) return;
  yuy2_pixel_sse2<Slot> px{src->pixels, src->pitch, lines->pixels};
  walk_affine_sse2<kYuy2Walk[Slot]>(px, x0, x1, umax, vmax, du, dv, uo, vo);
}

template <int Slot>
__attribute__((target("sse2"))) void yuy2PerspSse2(const map_line_pair* lines, int32_t x0,
                                                   int32_t x1, const map_texel_source* src,
                                                   float umax, float vmax, float du, float dv,
                                                   float uo, float vo, float dw, float wo) {
  if (x0 >= x1) return;
  yuy2_pixel_sse2<Slot> px{src->pixels, src->pitch, lines->pixels};
  walk_persp_sse2<kYuy2Walk[Slot]>(px, x0, x1, umax, vmax, du, dv, uo, vo, dw, wo);
}

template <int Slot>
void set(texel_routines* t) {
  if constexpr (kYuy2Walk[Slot] != walk_kind::exact) {
    t->yuy2_affine.slot[Slot] = yuy2AffineSse2<Slot>;
    t->yuy2_persp.slot[Slot] = yuy2PerspSse2<Slot>;
  }
}

template <int... S>
void fill(texel_routines* t, std::integer_sequence<int, S...>) {
  (set<S>(t), ...);
}

}  // namespace

void yuy2TexelInitSse2(texel_routines* t) {
  fill(t, std::make_integer_sequence<int, MAP_TEXEL_SLOT_COUNT>());
  // The one-column boxes a pixel pair a step.
  t->yuy2_affine.slot[1] = slot1AffineSse2;
  t->yuy2_persp.slot[1] = narrowPerspSse2<1>;
  t->yuy2_affine.slot[6] = narrowAffineSse2<6>;
  t->yuy2_persp.slot[6] = narrowPerspSse2<6>;
  t->yuy2_affine.slot[11] = narrowAffineSse2<11>;
  t->yuy2_persp.slot[11] = narrowPerspSse2<11>;
  t->yuy2_affine.slot[16] = narrowAffineSse2<16>;
  t->yuy2_persp.slot[16] = narrowPerspSse2<16>;
}

}  // namespace warp
