// The plain RGBQ texel kernels: four 8-bit channels filtered alike, the
// fourth byte included.
#include <cstring>
#include <utility>

#include "polygon/texel_tables.h"
#include "polygon/texel_walk.h"

namespace warp {
namespace {

using namespace texel;

template <int Slot>
struct rgbq_pixel {
  const uint8_t* base;
  int32_t pitch;
  uint8_t* line;

  void operator()(int32_t x, fixed_pos p) const {
    const int32_t i = p.u >> 16, j = p.v >> 16;
    uint8_t* out = line + 4 * static_cast<ptrdiff_t>(x);
    if constexpr (Slot == 0) {
      std::memcpy(out, base + row_offset(j, pitch) + 4 * static_cast<ptrdiff_t>(i), 4);
    } else {
      constexpr box_slot B = kRgbqSlots[Slot];
      constexpr int32_t W = B.width;
      const int32_t fu = (p.u >> 9) & 127;
      const row_weights rw = rows_at(B.rows, p.v);
      int32_t s[4] = {0, 0, 0, 0};
      for (int32_t r = 0; r < rw.count; ++r) {
        const uint8_t* row = base + row_offset(j + r, pitch) + 4 * static_cast<ptrdiff_t>(i);
        int32_t rs[4] = {0, 0, 0, 0};
        for (int32_t k = 0; k <= W; ++k) {
          const int32_t w = column_weight(W, fu, k);
          for (int c = 0; c < 4; ++c) rs[c] += w * row[4 * k + c];
        }
        for (int c = 0; c < 4; ++c) s[c] += rw.w[r] * rs[c];
      }
      for (int c = 0; c < 4; ++c) out[c] = static_cast<uint8_t>(apply(B.even, s[c]));
    }
  }
};

template <int Slot>
void rgbqAffine(const map_line_pair* lines, int32_t x0, int32_t x1, const map_texel_source* src,
                float umax, float vmax, float du, float dv, float uo, float vo) {
  if (x0 >= x1) return;
  rgbq_pixel<Slot> px{src->pixels, src->pitch, lines->pixels};
  walk_affine<kRgbqWalk[Slot], false>(px, x0, x1, umax, vmax, du, dv, uo, vo);
}

template <int Slot>
void rgbqPersp(const map_line_pair* lines, int32_t x0, int32_t x1, const map_texel_source* src,
               float umax, float vmax, float du, float dv, float uo, float vo, float dw, float wo) {
  if (x0 >= x1) return;
  rgbq_pixel<Slot> px{src->pixels, src->pitch, lines->pixels};
  walk_persp<kRgbqWalk[Slot], false>(px, x0, x1, umax, vmax, du, dv, uo, vo, dw, wo);
}

template <int... S>
void fill(texel_routines* t, std::integer_sequence<int, S...>) {
  ((t->rgbq_affine.slot[S] = rgbqAffine<S>), ...);
  ((t->rgbq_persp.slot[S] = rgbqPersp<S>), ...);
  t->rgbq_affine.slot[MAP_TEXEL_SLOT_COUNT] = nullptr;
  t->rgbq_persp.slot[MAP_TEXEL_SLOT_COUNT] = nullptr;
}

}  // namespace

void rgbqTexelInitPlain(texel_routines* t) {
  fill(t, std::make_integer_sequence<int, MAP_TEXEL_SLOT_COUNT>());
}

}  // namespace warp
