#pragma once
// The motion of one 8x8 block of the macroblock being decided, kept while
// other codings of the block are tried: its direction, the reference index
// of each list and the vectors and vector differences of its four 4x4
// blocks.
#include <cstdint>

struct avce_picture_encoder;

struct avce_block8x8_motion {
  int8_t pred_dir;
  int8_t ref_idx[2];
  int16_t mv[2][4][2];  // 4x4 blocks in raster order inside the 8x8 block
  int16_t mvd[2][4][2];
};

void md_save_block8x8(const avce_picture_encoder* pe, int32_t block, avce_block8x8_motion* m);
// Back into the caches; a list the direction does not use gets reference
// -1 and zero vectors, so that what follows the block never sees a stale
// list.
void md_restore_block8x8(avce_picture_encoder* pe, int32_t block, const avce_block8x8_motion* m);
