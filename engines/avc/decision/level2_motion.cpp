// Random motion of the level-2 decision: vectors, references and
// directions of one partition.
//
// The vectors stay within seven samples of the block, far inside every
// level's vertical range and the differences a stream can carry; a block
// they move over the picture edge is predicted from the repeated edge, as
// a decoder predicts it.
#include <climits>

#include "decision/level2.h"
#include "motion/me_common.h"
#include "picture/picture_encoder.h"
#include "support/random.h"

namespace {

// A partition in 4x4 blocks and the sub-blocks that carry one vector each.
struct Partition {
  int32_t x, y, w, h;  // the partition
  int32_t count;       // its sub-blocks
  int32_t sw, sh;      // sub-block size; sub-blocks lie in raster order
};

Partition partition_of(int32_t shape, int32_t index) {
  const int32_t bx = 2 * (index & 1), by = index & 2;
  switch (shape) {
    case md_part_16x16:
      return {0, 0, 4, 4, 1, 4, 4};
    case md_part_16x8:
      return {0, 2 * index, 4, 2, 1, 4, 2};
    case md_part_8x16:
      return {2 * index, 0, 2, 4, 1, 2, 4};
    case md_part_8x4:
      return {bx, by, 2, 2, 2, 2, 1};
    case md_part_4x8:
      return {bx, by, 2, 2, 2, 1, 2};
    case md_part_4x4:
      return {bx, by, 2, 2, 4, 1, 1};
    default:
      return {bx, by, 2, 2, 1, 2, 2};
  }
}

int32_t draw(avce_picture_encoder* pe, int32_t stream, int32_t low, int32_t high) {
  return avce_random(pe, stream, low, high);
}

}  // namespace

void md_random_vector(avce_picture_encoder* pe, int16_t mv[2]) {
  if (draw(pe, 7, 0, 14) < 2) {
    mv[0] = mv[1] = 0;
    draw(pe, 7, 0, 10);
    return;
  }
  int32_t x = draw(pe, 5, -6, 6);
  int32_t y = draw(pe, 5, -5, 5);
  draw(pe, 5, 0, 5000);
  x = 4 * x + draw(pe, 6, -4, 4);
  y = 4 * y + draw(pe, 6, -4, 4);
  draw(pe, 6, 0, 4800);
  draw(pe, 7, 0, 10);
  mv[0] = int16_t(x);
  mv[1] = int16_t(y);
}

int32_t md_random_motion(avce_picture_encoder* pe, int32_t shape, int32_t index,
                         md_random_kept* kept) {
  const Partition p = partition_of(shape, index);
  const int32_t lists = pe->slice_type == 1 ? 2 : 1;
  md_random_kept k{};
  k.ref[0] = k.ref[1] = -1;
  k.cost[0] = k.cost[1] = INT_MAX;
  for (int32_t l = 0; l < lists; ++l) {
    const int32_t refs = avce_me::references_of(pe->ref_lists, l);
    for (int32_t i = 0; i < refs; ++i) {
      int16_t mv[4][2];
      for (int32_t s = 0; s < p.count; ++s) md_random_vector(pe, mv[s]);
      const int32_t c = draw(pe, 9, 0, 5000);
      if (c >= k.cost[l]) continue;
      k.cost[l] = c;
      k.ref[l] = int8_t(i);
      for (int32_t s = 0; s < p.count; ++s) k.mv[l][s][0] = mv[s][0], k.mv[l][s][1] = mv[s][1];
    }
  }
  int32_t dir = 0;
  if (lists == 2) {
    const int32_t bi = avce_me::bi_allowed(pe, k.ref[0], k.ref[1]) ? draw(pe, 8, 0, 3000) : INT_MAX;
    dir = avce_me::direction_of(k.cost[0], k.cost[1], bi);
  }
  avce_macroblock& mb = pe->mb;
  const int32_t per_row = p.w / p.sw;
  for (int32_t l = 0; l < 2; ++l) {
    const bool used = dir == 2 || dir == l;
    for (int32_t j = 0; j < p.h; ++j)
      for (int32_t i = 0; i < p.w; ++i) {
        const int e = avce_grid(p.x + i, p.y + j);
        const int32_t s = (j / p.sh) * per_row + i / p.sw;
        mb.ref_idx_cache[l][e] = used ? k.ref[l] : int8_t(-1);
        mb.mv_cache[l][e][0] = used ? k.mv[l][s][0] : int16_t(0);
        mb.mv_cache[l][e][1] = used ? k.mv[l][s][1] : int16_t(0);
      }
  }
  if (kept) *kept = k;
  return dir;
}
