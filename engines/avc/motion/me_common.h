#pragma once
// What the macroblock motion estimation's files share: where the
// macroblock's cell lies in a reference's search results, vectors from
// positions, and the choice among list 0, list 1 and both.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "motion/motion_search.h"
#include "picture/picture_encoder.h"

namespace avce_me {

inline int32_t distortion_kind(const avce_picture_encoder* pe) { return pe->intra_effort[4] & 15; }

// Macroblock rows of the picture the search results cover: a field's for
// field pictures and for the field macroblocks of an MBAFF frame.
inline int32_t result_rows(const avce_picture_encoder* pe) {
  return pe->mbaff && pe->mb_field ? pe->frame_height_mbs / 2 : pe->mb_count / pe->width_mbs;
}

// The references of list l the block holds: never more than its entries.
inline int32_t references_of(const avce_ref_lists* lists, int32_t l) {
  return std::min(lists->ref_count[l], avce_list_refs);
}

// The macroblock's cell in the results against reference r of list l;
// cells of a row are width_mbs apart.
inline const mb_motion_cell* cell_of(const avce_picture_encoder* pe, int32_t l, int32_t r) {
  return pe->ref_lists->presearch[l][r] + (pe->mb_py >> 4) * pe->width_mbs + (pe->mb_px >> 4);
}

// The vector of a stored position for a block at luma offset (ox, oy) of
// the macroblock at (mb_px, mb_py), in 16-bit wrap-around arithmetic as the
// stream carries it.
// Both components go in one store: a vector is read back whole by the
// copies that keep it, and a whole read of two narrower stores just made
// waits until they reach the cache.
inline void vector_at(int32_t mb_px, int32_t mb_py, int32_t px, int32_t py, int32_t ox, int32_t oy,
                      int16_t mv[2]) {
  const int16_t v[2] = {int16_t(px - 4 * (mb_px + ox)), int16_t(py - 4 * (mb_py + oy))};
  std::memcpy(mv, v, sizeof v);
}

// The same for the current macroblock.
inline void vector_of(const avce_picture_encoder* pe, int32_t px, int32_t py, int32_t ox,
                      int32_t oy, int16_t mv[2]) {
  vector_at(pe->mb_px, pe->mb_py, px, py, ox, oy, mv);
}

// Explicit bi-prediction is not allowed for a pair whose luma weights sum
// outside -128..127.
inline bool bi_allowed(const avce_picture_encoder* pe, int32_t r0, int32_t r1) {
  if (!pe->wp_active || pe->pps.weighted_bipred_idc != 1) return true;
  const avce_wp_pair& bw = wp_pair(pe, r0, r1);
  const int32_t s = bw[0][0] + bw[0][1];
  return s >= -128 && s <= 127;
}

// List 0 on ties with either, list 1 on a tie with both.
inline int32_t direction_of(int32_t c0, int32_t c1, int32_t c_bi) {
  if (c0 <= c1 && c0 <= c_bi) return 0;
  return c1 > c_bi ? 2 : 1;
}

// Rows of a w x h block at offset `off` of two 16-stride buffers. Inline:
// the trials copy a kept block per better candidate, most with a width and
// height known where they call, whose rows then are single moves.
inline void copy_block(uint8_t* dst, const uint8_t* src, int32_t off, int32_t w, int32_t h) {
  dst += off, src += off;
  if (w == 16)
    for (int32_t j = 0; j < h; ++j) std::memcpy(dst + 16 * j, src + 16 * j, 16);
  else if (w == 8)
    for (int32_t j = 0; j < h; ++j) std::memcpy(dst + 16 * j, src + 16 * j, 8);
  else
    for (int32_t j = 0; j < h; ++j) std::memcpy(dst + 16 * j, src + 16 * j, 4);
}
// The list's luma weighting of one block, in rows of 16.
void weight_block(const avce_picture_encoder* pe, int32_t l, int32_t r, uint8_t* dst,
                  const uint8_t* src, int32_t w, int32_t h);
// Both lists' unweighted blocks combined with the pair's weights.
void weight_bi_block(const avce_picture_encoder* pe, int32_t r0, int32_t r1, uint8_t* dst,
                     const uint8_t* src0, const uint8_t* src1, int32_t w, int32_t h);

}  // namespace avce_me
