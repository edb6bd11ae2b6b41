#pragma once
// Distortion of a block between two 16-byte-stride sample blocks by kind,
// the low four bits of a selector byte: 0 SAD, 1 SSD, 2 the Hadamard 4x4
// sums scaled as trunc((sum - 60) / 2.8) per block, 3 the 8x8 Hadamard sum
// halved, (SATD8 + 1) >> 1. Blocks of 16 samples in a dimension are the sum
// of their 8x8 blocks. Kind 3 has no meaning below 8x8, so 4x4, 8x4 and 4x8
// blocks use kind 2 for it; every kind above 3 counts as SAD, so no preset
// byte can leave a motion decision without a defined value.
#include <cstdint>

// Whether kind measures SAD at every block size.
inline bool dist_is_sad(int32_t kind) {
  kind &= 15;
  return kind == 0 || kind > 3;
}

int32_t dist_blk_4x4(const uint8_t* a, const uint8_t* b, int32_t kind);
int32_t dist_blk_8x4(const uint8_t* a, const uint8_t* b, int32_t kind);
int32_t dist_blk_4x8(const uint8_t* a, const uint8_t* b, int32_t kind);
int32_t dist_blk_8x8(const uint8_t* a, const uint8_t* b, int32_t kind);
int32_t dist_blk_8x16(const uint8_t* a, const uint8_t* b, int32_t kind);
int32_t dist_blk_16x8(const uint8_t* a, const uint8_t* b, int32_t kind);
int32_t dist_blk_16x16(const uint8_t* a, const uint8_t* b, int32_t kind);
