// The distortion selectors over the routine table's block kernels.
#include "kernels/dist_select.h"

#include "support/avce_routines.h"

namespace {

// Below 8x8 kind 3 falls back to kind 2; above 3 every kind is SAD.
inline int32_t small_kind(int32_t kind) {
  kind &= 15;
  return kind == 3 ? 2 : kind > 3 ? 0 : kind;
}
inline int32_t large_kind(int32_t kind) {
  kind &= 15;
  return kind > 3 ? 0 : kind;
}

inline int32_t scaled_hadamard(int32_t satd4_sum) { return int32_t((satd4_sum - 60) / 2.8); }

}  // namespace

int32_t dist_blk_4x4(const uint8_t* a, const uint8_t* b, int32_t kind) {
  const avce_block_kernels& k = avce_rt().block;
  switch (small_kind(kind)) {
    case 1:
      return k.ssd_blk_4x4(a, b);
    case 2:
      return scaled_hadamard(k.satd_blk_4x4(a, b));
    default:
      return k.sad_blk_4x4(a, b);
  }
}

int32_t dist_blk_8x4(const uint8_t* a, const uint8_t* b, int32_t kind) {
  const avce_block_kernels& k = avce_rt().block;
  switch (small_kind(kind)) {
    case 1:
      return k.ssd_blk_4x4(a, b) + k.ssd_blk_4x4(a + 4, b + 4);
    case 2:
      return scaled_hadamard(k.satd_blk_4x4(a, b)) + scaled_hadamard(k.satd_blk_4x4(a + 4, b + 4));
    default:
      return k.sad_blk_8x4(a, b);
  }
}

int32_t dist_blk_4x8(const uint8_t* a, const uint8_t* b, int32_t kind) {
  const avce_block_kernels& k = avce_rt().block;
  switch (small_kind(kind)) {
    case 1:
      return k.ssd_blk_4x4(a, b) + k.ssd_blk_4x4(a + 64, b + 64);
    case 2:
      return scaled_hadamard(k.satd_blk_4x4(a, b)) +
             scaled_hadamard(k.satd_blk_4x4(a + 64, b + 64));
    default:
      return k.sad_blk_4x8(a, b);
  }
}

int32_t dist_blk_8x8(const uint8_t* a, const uint8_t* b, int32_t kind) {
  const avce_block_kernels& k = avce_rt().block;
  switch (large_kind(kind)) {
    case 1:
      return k.ssd_blk_8x8(a, b);
    case 2:
      return scaled_hadamard(k.satd_blk_8x8(a, b));
    case 3:
      return (k.satd8_blk_8x8(a, b) + 1) >> 1;
    default:
      return k.sad_blk_8x8(a, b);
  }
}

int32_t dist_blk_8x16(const uint8_t* a, const uint8_t* b, int32_t kind) {
  return dist_blk_8x8(a, b, kind) + dist_blk_8x8(a + 128, b + 128, kind);
}

int32_t dist_blk_16x8(const uint8_t* a, const uint8_t* b, int32_t kind) {
  return dist_blk_8x8(a, b, kind) + dist_blk_8x8(a + 8, b + 8, kind);
}

int32_t dist_blk_16x16(const uint8_t* a, const uint8_t* b, int32_t kind) {
  return dist_blk_16x8(a, b, kind) + dist_blk_16x8(a + 128, b + 128, kind);
}
