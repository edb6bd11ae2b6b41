// The trial vectors of partitions and sub-blocks and their evaluation.
#include <cstring>

#include "kernels/dist_select.h"
#include "motion/mc_fetch.h"
#include "motion/me_common.h"
#include "motion/me_search.h"
#include "motion/weighted_pred.h"
#include "support/avce_routines.h"

namespace avce_me {

void weight_block(const avce_picture_encoder* pe, int32_t l, int32_t r, uint8_t* dst,
                  const uint8_t* src, int32_t w, int32_t h) {
  const avce_wp_params& wp = pe->wp;
  r = wp_index(pe, r);
  wp_apply_uni(dst, w, h, src, wp.weight[l][r][0], wp.luma_round, wp.luma_log2_weight_denom,
               wp.offset[l][r][0], pe->max_sample);
}

void weight_bi_block(const avce_picture_encoder* pe, int32_t r0, int32_t r1, uint8_t* dst,
                     const uint8_t* src0, const uint8_t* src1, int32_t w, int32_t h) {
  const avce_wp_params& wp = pe->wp;
  const avce_wp_pair& bw = wp_pair(pe, r0, r1);
  r0 = wp_index(pe, r0), r1 = wp_index(pe, r1);
  wp_apply_bi(dst, w, h, src0, bw[0][0], src1, bw[0][1], 2 * wp.luma_round,
              wp.luma_log2_weight_denom + 1, (wp.offset[0][r0][0] + wp.offset[1][r1][0] + 1) >> 1,
              pe->max_sample);
}

}  // namespace avce_me

namespace {

using namespace avce_me;

// A trial block's luma offset in the macroblock.
struct Block {
  int32_t ox, oy;
};

// The fetch and the distortion of each trial shape, as direct calls: the
// trials of every shape go through one routine, whose calls through
// pointers would each meet whichever shape came before.
template <int W, int H>
inline void fetch_block(uint8_t* dst, const avce_ref_picture* r, int32_t x, int32_t y) {
  if constexpr (W == 16)
    mc_fetch_luma_16x8(dst, r, x, y);
  else if constexpr (H == 16)
    mc_fetch_luma_8x16(dst, r, x, y);
  else if constexpr (W == 8 && H == 8)
    mc_fetch_luma_8x8(dst, r, x, y);
  else if constexpr (W == 8)
    mc_fetch_luma_8x4(dst, r, x, y);
  else if constexpr (H == 8)
    mc_fetch_luma_4x8(dst, r, x, y);
  else
    mc_fetch_luma_4x4(dst, r, x, y);
}
// The block kernels of the processor level, looked up once.
inline const avce_block_kernels& block_kernels() {
  static const avce_block_kernels& k = avce_rt().block;
  return k;
}
// A SAD, the common kind, calls its kernel directly; the other kinds go
// through their selector.
template <int W, int H>
inline int32_t dist_block(const uint8_t* a, const uint8_t* b, int32_t kind) {
  const avce_block_kernels& k = block_kernels();
  const bool sad = dist_is_sad(kind);
  if constexpr (W == 16)
    return sad ? k.sad_blk_16x8(a, b) : dist_blk_16x8(a, b, kind);
  else if constexpr (H == 16)
    return sad ? k.sad_blk_8x16(a, b) : dist_blk_8x16(a, b, kind);
  else if constexpr (W == 8 && H == 8)
    return sad ? k.sad_blk_8x8(a, b) : dist_blk_8x8(a, b, kind);
  else if constexpr (W == 8)
    return sad ? k.sad_blk_8x4(a, b) : dist_blk_8x4(a, b, kind);
  else if constexpr (H == 8)
    return sad ? k.sad_blk_4x8(a, b) : dist_blk_4x8(a, b, kind);
  else
    return sad ? k.sad_blk_4x4(a, b) : dist_blk_4x4(a, b, kind);
}

// The rows of a W x H block at offset `off` of two 16-stride buffers, each
// row read whole before it is written, so src may be dst itself.
template <int W, int H>
inline void keep_rows(uint8_t* dst, const uint8_t* src, int32_t off) {
  dst += off, src += off;
  for (int32_t j = 0; j < H; ++j) {
    uint8_t row[W];
    std::memcpy(row, src + 16 * j, W);
    std::memcpy(dst + 16 * j, row, W);
  }
}

struct Pos {
  int32_t x, y;
  bool operator==(const Pos&) const = default;
};

Pos pos_of(mb_motion_pos p) { return {p.x, p.y}; }
// A stored position moved by (dx, dy) samples.
Pos moved(mb_motion_pos p, int32_t dx, int32_t dy) { return {p.x + 4 * dx, p.y + 4 * dy}; }

// Fetches the block at `first` (unless `fetched`: pred holds it already)
// and, when it differs, at `second` into the scratch; the second stays only
// when strictly better. Which one stays is as likely either way, so it is
// taken by selection rather than a branch: the kept rows are copied from
// the scratch or from pred onto itself.
template <int W, int H>
int32_t try_two(avce_picture_encoder* pe, const avce_ref_picture* ref, const Block& b, Pos first,
                Pos second, int16_t mv[2], uint8_t* pred, bool fetched = false) {
  const int32_t off = 16 * b.oy + b.ox, kind = distortion_kind(pe);
  const int32_t bx = 4 * (pe->mb_px + b.ox), by = 4 * (pe->mb_py + b.oy);
  // Fetched by the vector, so the prediction is what a decoder makes of it.
  vector_of(pe, first.x, first.y, b.ox, b.oy, mv);
  if (!fetched) fetch_block<W, H>(pred + off, ref, bx + mv[0], by + mv[1]);
  const int32_t d = dist_block<W, H>(pe->src_y + off, pred + off, kind);
  if (second == first) return d;
  int16_t v[2];
  vector_of(pe, second.x, second.y, b.ox, b.oy, v);
  fetch_block<W, H>(pe->me_scratch + off, ref, bx + v[0], by + v[1]);
  const int32_t d2 = dist_block<W, H>(pe->src_y + off, pe->me_scratch + off, kind);
  const bool better = d2 < d;
  uint32_t first_mv, second_mv;  // whole, as vector_of stored them
  std::memcpy(&first_mv, mv, 4);
  std::memcpy(&second_mv, v, 4);
  const uint32_t kept = better ? second_mv : first_mv;
  std::memcpy(mv, &kept, 4);
  keep_rows<W, H>(pred, better ? pe->me_scratch : pred, off);
  return better ? d2 : d;
}

// The sub-block's alternative: the position of the neighbouring 8x8 block
// on the side the sub-block touches (above for the top half of an 8x4,
// below for its bottom half, left or right by column for 4x8 and 4x4),
// taken from the neighbouring macroblock's cell across the macroblock edge
// and from the other block of the same row or column at the picture edge.
// (sx, sy): the sub-block's offset in the macroblock.
Pos neighbour_trial(const avce_picture_encoder* pe, const mb_motion_cell* cell, int32_t block,
                    int32_t side, int32_t sx, int32_t sy) {
  const int32_t col = pe->mb_px >> 4, row = pe->mb_py >> 4;
  const int32_t right = block & 1, bottom = block >> 1;
  const mb_motion_cell* c = cell;
  int32_t n = block, nx = 8 * right, ny = 8 * bottom;  // n's offset from this macroblock
  switch (side) {
    case 0:  // above
      if (bottom) {
        n = block - 2, ny = 0;
      } else if (row > 0) {
        c = cell - pe->width_mbs, n = block + 2, ny = -8;
      } else {
        n = block ^ 1, nx = 8 * (n & 1);
      }
      break;
    case 1:  // below
      if (!bottom) {
        n = block + 2, ny = 8;
      } else if (row + 1 < result_rows(pe)) {
        c = cell + pe->width_mbs, n = block - 2, ny = 16;
      } else {
        n = block ^ 1, nx = 8 * (n & 1);
      }
      break;
    case 2:  // left
      if (right) {
        n = block - 1, nx = 0;
      } else if (col > 0) {
        c = cell - 1, n = block + 1, nx = -8;
      } else {
        n = block ^ 2, ny = 8 * (n >> 1);
      }
      break;
    default:  // right
      if (!right) {
        n = block + 1, nx = 8;
      } else if (col + 1 < pe->width_mbs) {
        c = cell + 1, n = block - 1, nx = 16;
      } else {
        n = block ^ 2, ny = 8 * (n >> 1);
      }
      break;
  }
  return moved(c->sub[n].pos, sx - nx, sy - ny);
}

template <int W, int H>
int32_t try_sub(avce_picture_encoder* pe, const avce_ref_picture* ref, int32_t block, int32_t sx,
                int32_t sy, int32_t side, int16_t mv[2], uint8_t* pred, const mb_motion_cell* cell,
                bool fetched = false) {
  const int32_t bx = 8 * (block & 1), by = 8 * (block >> 1);
  const Block b{bx + sx, by + sy};
  return try_two<W, H>(pe, ref, b, moved(cell->sub[block].pos, sx, sy),
                       neighbour_trial(pe, cell, block, side, b.ox, b.oy), mv, pred, fetched);
}

}  // namespace

avce_mv me_neighbour_trial(const avce_picture_encoder* pe, const mb_motion_cell* cell,
                           int32_t block, int32_t side, int32_t sx, int32_t sy) {
  const Pos p = neighbour_trial(pe, cell, block, side, sx, sy);
  return {p.x, p.y};
}

int32_t me_try_16x8(avce_picture_encoder* pe, const avce_ref_picture* ref, int32_t part,
                    int16_t mv[2], uint8_t* pred, const mb_motion_cell* cell) {
  const Block b{0, 8 * part};
  return try_two<16, 8>(pe, ref, b, pos_of(cell->sub[2 * part].pos),
                 moved(cell->sub[2 * part + 1].pos, -8, 0), mv, pred);
}

int32_t me_try_8x16(avce_picture_encoder* pe, const avce_ref_picture* ref, int32_t part,
                    int16_t mv[2], uint8_t* pred, const mb_motion_cell* cell) {
  const Block b{8 * part, 0};
  return try_two<8, 16>(pe, ref, b, pos_of(cell->sub[part].pos),
                        moved(cell->sub[part + 2].pos, 0, -8), mv, pred);
}

int32_t me_try_8x8(avce_picture_encoder* pe, const avce_ref_picture* ref, int32_t block,
                   int16_t mv[2], uint8_t* pred, const mb_motion_cell* cell) {
  const Block b{8 * (block & 1), 8 * (block >> 1)};
  const Pos p = pos_of(cell->sub[block].pos);
  return try_two<8, 8>(pe, ref, b, p, p, mv, pred);
}

int32_t me_try_8x4(avce_picture_encoder* pe, const avce_ref_picture* ref, int32_t block,
                   int32_t sub, int16_t mv[2], uint8_t* pred, const mb_motion_cell* cell) {
  return try_sub<8, 4>(pe, ref, block, 0, 4 * sub, sub, mv, pred, cell);
}

int32_t me_try_4x8(avce_picture_encoder* pe, const avce_ref_picture* ref, int32_t block,
                   int32_t sub, int16_t mv[2], uint8_t* pred, const mb_motion_cell* cell) {
  return try_sub<4, 8>(pe, ref, block, 4 * sub, 0, 2 + sub, mv, pred, cell);
}

int32_t me_try_4x4(avce_picture_encoder* pe, const avce_ref_picture* ref, int32_t block,
                   int32_t sub, int16_t mv[2], uint8_t* pred, const mb_motion_cell* cell) {
  return try_sub<4, 4>(pe, ref, block, 4 * (sub & 1), 4 * (sub >> 1), 2 + (sub & 1), mv, pred,
                       cell);
}

void me_fetch_own_8x8(avce_picture_encoder* pe, const avce_ref_picture* ref, int32_t block,
                      uint8_t* pred, const mb_motion_cell* cell) {
  const int32_t ox = 8 * (block & 1), oy = 8 * (block >> 1);
  int16_t mv[2];
  vector_of(pe, cell->sub[block].pos.x, cell->sub[block].pos.y, ox, oy, mv);
  mc_fetch_luma_8x8(pred + 16 * oy + ox, ref, 4 * (pe->mb_px + ox) + mv[0],
                    4 * (pe->mb_py + oy) + mv[1]);
}

int32_t me_try_8x4_on_own(avce_picture_encoder* pe, const avce_ref_picture* ref, int32_t block,
                          int32_t sub, int16_t mv[2], uint8_t* pred, const mb_motion_cell* cell) {
  return try_sub<8, 4>(pe, ref, block, 0, 4 * sub, sub, mv, pred, cell, true);
}

int32_t me_try_4x8_on_own(avce_picture_encoder* pe, const avce_ref_picture* ref, int32_t block,
                          int32_t sub, int16_t mv[2], uint8_t* pred, const mb_motion_cell* cell) {
  return try_sub<4, 8>(pe, ref, block, 4 * sub, 0, 2 + sub, mv, pred, cell, true);
}

int32_t me_try_4x4_on_own(avce_picture_encoder* pe, const avce_ref_picture* ref, int32_t block,
                          int32_t sub, int16_t mv[2], uint8_t* pred, const mb_motion_cell* cell) {
  return try_sub<4, 4>(pe, ref, block, 4 * (sub & 1), 4 * (sub >> 1), 2 + (sub & 1), mv, pred,
                       cell, true);
}
