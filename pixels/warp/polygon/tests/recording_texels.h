/*
 * Instantiates an affine and a perspective kernel for each texel slot and packs them into tables
 * that recording_kernels() hands to the polygon walk. The kernels append to one shared list in
 * call order and never empty it, so a test must clear texel_calls() before a draw whose spans it
 * inspects.
 */
#pragma once
// Texel tables for tests: every kernel records its call and writes a fixed
// mark over its span, so the walk can be checked pixel by pixel.
#include <cstdint>
#include <cstring>
#include <vector>

#include "polygon/map_polygon.h"

namespace warp::test {

struct texel_call {
  // Points into the destination picture without owning it, so it is usable only while that picture
  // lives.
  const uint8_t* line;
  int32_t x0, x1, slot;
  bool persp;
  float umax, vmax, du, dv, u_org, v_org, dw, w_org;
};

inline std::vector<texel_call>& texel_calls() {
  static std::vector<texel_call> calls;
  return calls;
}

// Bytes a pixel the recording kernels mark (1 for counting tests).
inline int32_t& mark_bytes() {
  static int32_t b = 4;
  return b;
}

template <int S>
void record_affine(const map_line_pair* l, int32_t x0, int32_t x1, const map_texel_source*,
                   float umax, float vmax, float du, float dv, float uo, float vo) {
  // An affine span has no w terms, so dw and w_org are recorded as 0.
  texel_calls().push_back({l->pixels, x0, x1, S, false, umax, vmax, du, dv, uo, vo, 0, 0});
  // Adding instead of storing makes a pixel drawn twice read 2. At 4 bytes a pixel, x = 5 marks
  // byte 20; x1 is excluded.
  for (int32_t x = x0; x < x1; ++x) l->pixels[x * mark_bytes()] += 1;
}
template <int S>
void record_persp(const map_line_pair* l, int32_t x0, int32_t x1, const map_texel_source*,
                  float umax, float vmax, float du, float dv, float uo, float vo, float dw,
                  float wo) {
  texel_calls().push_back({l->pixels, x0, x1, S, true, umax, vmax, du, dv, uo, vo, dw, wo});
  for (int32_t x = x0; x < x1; ++x) l->pixels[x * mark_bytes()] += 1;
}

template <int... S>
constexpr map_affine_texel_table affine_table(std::integer_sequence<int, S...>) {
  // Entry S holds record_affine<S>, so the recorded slot equals the table index; a null entry
  // follows the last slot.
  return {{record_affine<S>..., nullptr}};
}
template <int... S>
constexpr map_persp_texel_table persp_table(std::integer_sequence<int, S...>) {
  return {{record_persp<S>..., nullptr}};
}

inline const map_affine_texel_table kRecordAffine =
    affine_table(std::make_integer_sequence<int, MAP_TEXEL_SLOT_COUNT>{});
inline const map_persp_texel_table kRecordPersp =
    persp_table(std::make_integer_sequence<int, MAP_TEXEL_SLOT_COUNT>{});

inline const map_polygon_kernel_set& recording_kernels() {
  static const map_polygon_texels t{&kRecordPersp, &kRecordAffine};
  // All nine positions share the same tables, so whichever one a draw picks is recorded.
  static const map_polygon_kernel_set set{t, t, t, t, t, t, t, t, t};
  return set;
}

}  // namespace warp::test
