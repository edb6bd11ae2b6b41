// The plain YUY2 texel kernels: the luma of every pixel filtered at its own
// position, the chroma of a pair at its even pixel's, each box slot with its
// own result rule.
#include <cstring>
#include <utility>

#include "polygon/texel_tables.h"
#include "polygon/texel_walk.h"

namespace warp {
namespace {

using namespace texel;

// Writes one pixel of the packed Y U Y V line. Only an even pixel writes U and V, so a span that
// starts on an odd pixel leaves that pair's chroma as it was.
template <int Slot>
struct yuy2_pixel {
  const uint8_t* base;
  int32_t pitch;
  uint8_t* line;

  void operator()(int32_t x, fixed_pos p) const {
    const int32_t i = p.u >> 16, j = p.v >> 16;
    const bool even = (x & 1) == 0;
    // For an even x, out[3] lies beyond the odd neighbour's luma, so the line must hold the whole
    // pair even when the span ends on x.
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
      constexpr int32_t W = B.width;
      // The top 7 of the 16 fraction bits: p.u = 0x18000 gives i = 1 and fu = 64.
      const int32_t fu = (p.u >> 9) & 127;
      const row_weights rw = rows_at(B.rows, p.v);
      int32_t sy = 0, su = 0, sv = 0;
      for (int32_t r = 0; r < rw.count; ++r) {
        const uint8_t* row = base + row_offset(j + r, pitch);
        int32_t ry = 0, ru = 0, rv = 0;
        // Column i + W is read even when fu is 0, so the source must hold it.
        for (int32_t k = 0; k <= W; ++k)
          ry += column_weight(W, fu, k) * row[2 * (static_cast<ptrdiff_t>(i) + k)];
        if (even) {
          if constexpr (B.pair_grid) {
            const ptrdiff_t p0 = i >> 1;
            // The fraction between pairs instead of texels: i = 5 with fu = 64 gives fc = 96, so
            // for W = 2 pairs 2 and 3 weigh 32 and 96.
            const int32_t n = W / 2, fc = (fu + 128 * (i & 1)) >> 1;
            for (int32_t q = 0; q <= n; ++q) {
              const int32_t w = q == 0 ? 128 - fc : (q == n ? fc : 128);
              const uint8_t* c = row + 4 * (p0 + q);
              ru += w * c[1];
              rv += w * c[3];
            }
          } else {
            for (int32_t k = 0; k <= W; ++k) {
              const int32_t w = column_weight(W, fu, k);
              // Neighbouring texels may share a pair: with W = 1, i = 2 takes pair 1 twice, while
              // i = 3 takes pairs 1 and 2.
              const uint8_t* c = row + 4 * ((static_cast<ptrdiff_t>(i) + k) >> 1);
              ru += w * c[1];
              rv += w * c[3];
            }
          }
        }
        sy += rw.w[r] * ry;
        su += rw.w[r] * ru;
        sv += rw.w[r] * rv;
      }
      out[0] = static_cast<uint8_t>(apply(even ? B.even : B.odd, sy));
      if (even) {
        // On the pair grid the column weights add up to 128 n, half of the luma's 128 W, hence
        // half the total.
        constexpr result_rule c = B.pair_grid ? exact_rule(B.even.total / 2) : B.even;
        out[1] = static_cast<uint8_t>(apply(c, su));
        out[3] = static_cast<uint8_t>(apply(c, sv));
      }
    }
  }
};

template <int Slot>
void yuy2Affine(const map_line_pair* lines, int32_t x0, int32_t x1, const map_texel_source* src,
                float umax, float vmax, float du, float dv, float uo, float vo) {
  if (x0 >= x1) return;
  yuy2_pixel<Slot> px{src->pixels, src->pitch, lines->pixels};
  walk_affine<kYuy2Walk[Slot], true>(px, x0, x1, umax, vmax, du, dv, uo, vo);
}

template <int Slot>
void yuy2Persp(const map_line_pair* lines, int32_t x0, int32_t x1, const map_texel_source* src,
               float umax, float vmax, float du, float dv, float uo, float vo, float dw, float wo) {
  if (x0 >= x1) return;
  yuy2_pixel<Slot> px{src->pixels, src->pitch, lines->pixels};
  walk_persp<kYuy2Walk[Slot], true>(px, x0, x1, umax, vmax, du, dv, uo, vo, dw, wo);
}

template <int... S>
void fill(texel_routines* t, std::integer_sequence<int, S...>) {
  ((t->yuy2_affine.slot[S] = yuy2Affine<S>), ...);
  ((t->yuy2_persp.slot[S] = yuy2Persp<S>), ...);
  // The slot arrays need one entry beyond the last real slot; it stays null.
  t->yuy2_affine.slot[MAP_TEXEL_SLOT_COUNT] = nullptr;
  t->yuy2_persp.slot[MAP_TEXEL_SLOT_COUNT] = nullptr;
}

}  // namespace

// Must run before yuy2TexelInitSse2, which replaces some slots and skips those with an exact walk;
// in the other order these members would overwrite its own.
void yuy2TexelInitPlain(texel_routines* t) {
  fill(t, std::make_integer_sequence<int, MAP_TEXEL_SLOT_COUNT>());
}

}  // namespace warp
