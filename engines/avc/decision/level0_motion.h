#pragma once
// The motion of the whole macroblock in its caches, kept while other
// shapes are searched: the four sub_mb_code and direction bytes and the
// reference index and vector of all sixteen 4x4 blocks of both lists.
#include <cstdint>

struct avce_picture_encoder;

struct avce_motion_caches {
  uint8_t sub_mb_code[4];
  int8_t pred_dir[4];
  int8_t ref_idx[2][16];  // 4x4 blocks in raster order
  int16_t mv[2][16][2];
};

void md_save_motion_caches(const avce_picture_encoder* pe, avce_motion_caches* m);
void md_restore_motion_caches(avce_picture_encoder* pe, const avce_motion_caches* m);
