// The distortion selectors over the routine table's block kernels.
#include "kernels/dist_select.h"

#include "support/avce_routines.h"

namespace {

// The block kernels of the processor level, looked up once: the motion
// search measures several blocks per partition trial, and the routine
// table's accessor is an out-of-line call.
inline const avce_block_kernels& kernels() {
  static const avce_block_kernels& k = avce_rt().block;
  return k;
}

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

// The Hadamard kinds are defined per 8x8 block (their scaling and rounding
// do not add up), so a larger block sums its 8x8 blocks' values, the
// n-th block at offs[n].
template <int N>
int32_t hadamard_blocks(const avce_block_kernels& k, const uint8_t* a, const uint8_t* b,
                        int32_t kind, const int (&offs)[N]) {
  int32_t s = 0;
  if (kind == 2) {
    for (int o : offs) s += scaled_hadamard(k.satd_blk_8x8(a + o, b + o));
  } else {
    for (int o : offs) s += (k.satd8_blk_8x8(a + o, b + o) + 1) >> 1;
  }
  return s;
}

// SAD and SSD add up over any split, so each size is one kernel call.
template <int N>
int32_t large_blk(const uint8_t* a, const uint8_t* b, int32_t kind, avce_measure_blk_fn sad,
                  avce_measure_blk_fn ssd, const int (&offs)[N]) {
  switch (large_kind(kind)) {
    case 0:
      return sad(a, b);
    case 1:
      return ssd(a, b);
    default:
      return hadamard_blocks(kernels(), a, b, large_kind(kind), offs);
  }
}

}  // namespace

int32_t dist_blk_4x4(const uint8_t* a, const uint8_t* b, int32_t kind) {
  const avce_block_kernels& k = kernels();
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
  const avce_block_kernels& k = kernels();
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
  const avce_block_kernels& k = kernels();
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
  const avce_block_kernels& k = kernels();
  static constexpr int offs[] = {0};
  return large_blk(a, b, kind, k.sad_blk_8x8, k.ssd_blk_8x8, offs);
}

int32_t dist_blk_8x16(const uint8_t* a, const uint8_t* b, int32_t kind) {
  const avce_block_kernels& k = kernels();
  static constexpr int offs[] = {0, 128};
  return large_blk(a, b, kind, k.sad_blk_8x16, k.ssd_blk_8x16, offs);
}

int32_t dist_blk_16x8(const uint8_t* a, const uint8_t* b, int32_t kind) {
  const avce_block_kernels& k = kernels();
  static constexpr int offs[] = {0, 8};
  return large_blk(a, b, kind, k.sad_blk_16x8, k.ssd_blk_16x8, offs);
}

int32_t dist_blk_16x16(const uint8_t* a, const uint8_t* b, int32_t kind) {
  const avce_block_kernels& k = kernels();
  static constexpr int offs[] = {0, 8, 128, 136};
  return large_blk(a, b, kind, k.sad_blk_16x16, k.ssd_blk_16x16, offs);
}
