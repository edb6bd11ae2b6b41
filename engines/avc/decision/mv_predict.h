#pragma once
// Motion vector predictors from the macroblock record's caches: the median
// prediction with the directional rules of 16x8 and 8x16 partitions, and
// the P_Skip vector. A vector is one word: x in the low 16 bits, y in the
// high 16 bits, quarter samples.
#include <cstdint>

struct avce_picture_encoder;

inline uint32_t avce_mv_pack(int32_t x, int32_t y) {
  return uint32_t(uint16_t(x)) | uint32_t(uint16_t(y)) << 16;
}

// The partition whose first 4x4 block is (x, y) and whose size is w x h
// 4x4 blocks; the caches hold the partitions before it in decoding order.
uint32_t mvp_predict(const avce_picture_encoder* pe, int32_t ref_idx, int32_t list, int32_t x,
                     int32_t y, int32_t w, int32_t h);
uint32_t mvp_predict_16x16(const avce_picture_encoder* pe, int32_t ref_idx, int32_t list);
uint32_t mvp_p_skip(const avce_picture_encoder* pe);
