#pragma once
// Byte-parallel builders of the intra predictions, a family of the routine
// table. The 4x4 and 8x8 builders take the block's neighbour edge (see
// intra_edge.h) and write the eight directional modes (all but DC) at
// dst + 64 m (4x4, rows 16 bytes apart) or dst + 128 m (8x8).
#include <cstdint>

typedef void (*avce_intra_dir_fn)(uint8_t* dst, const uint8_t* edge);
// The 8x8 reference filtering of a raw edge into a filtered one (the end
// rules for a missing corner or side are applied by the caller).
typedef void (*avce_edge_filter_fn)(uint8_t* dst, const uint8_t* edge);
// Copies the row above into 16 rows of 16; returns the sum of its samples.
typedef int32_t (*avce_pred_vertical_fn)(uint8_t* dst, const uint8_t* top);
// dst[16 y + x] = clip((base + b x + c y) >> 5) for a w x w block (16 or 8).
typedef void (*avce_plane_fill_fn)(uint8_t* dst, int32_t base, int32_t b, int32_t c);
// The sums of absolute differences between a block of src (rows 16 bytes
// apart) and each of its nine predictions from the edge (the 4x4 edge, or
// the filtered 8x8 one), the DC mode filled with dc: what a mode choice by
// SAD needs, without writing the predictions.
typedef void (*avce_intra_sad_fn)(const uint8_t* src, const uint8_t* edge, int32_t dc,
                                  int32_t sad[9]);
// One mode of a block from its edge (as for the SAD member) at dst, rows
// 16 bytes apart.
typedef void (*avce_intra_build_fn)(uint8_t* dst, const uint8_t* edge, int32_t dc, int32_t mode);

// The sums of absolute differences between a 16x16 block of src (rows 16
// bytes apart) and its vertical (sad[0], from top[0..15]), horizontal
// (sad[1], from left[0..15]) and DC (sad[2], all dc) predictions, without
// writing them.
typedef void (*avce_intra16_sad_fn)(const uint8_t* src, const uint8_t* top, const uint8_t* left,
                                    int32_t dc, int32_t sad[3]);
// The same for an 8-wide chroma block of `rows` rows (8 or 16), its DC
// prediction one value per 4x4 block, dc[2 (y / 4) + x / 4].
typedef void (*avce_chroma_sad_fn)(const uint8_t* src, const uint8_t* top, const uint8_t* left,
                                   const uint8_t* dc, int32_t rows, int32_t sad[3]);
// That chroma DC prediction written at dst, rows 16 bytes apart.
typedef void (*avce_chroma_dc_fn)(uint8_t* dst, const uint8_t* dc, int32_t rows);
// The cheapest mode of a block by SAD (the SADs as avce_intra_sad_fn gives
// them) plus `penalty` for any mode but `predicted`: the first mode of
// least cost among those allowed (bit m of `allowed`; DC always is),
// returned, its cost in *cost. Penalties stay below
// avce_intra_best_penalty_limit (an 8x8 block's largest SAD and the
// penalty fit a signed 16-bit lane with room for the lanes shut out).
constexpr int32_t avce_intra_best_penalty_limit = 16000;
typedef int32_t (*avce_intra_best_fn)(const uint8_t* src, const uint8_t* edge, int32_t dc,
                                      uint32_t allowed, int32_t predicted, int32_t penalty,
                                      int32_t* cost);

struct avce_intra_kernels {
  avce_intra_dir_fn pred4x4_dir, pred8x8_dir;
  avce_edge_filter_fn filter8x8;
  avce_pred_vertical_fn vertical16;
  avce_plane_fill_fn plane16, plane8;
  avce_intra_sad_fn sad4x4_all, sad8x8_all;
  avce_intra_build_fn build4x4, build8x8;
  avce_intra16_sad_fn sad16x16_vhd;
  avce_chroma_sad_fn sad_chroma_vhd;
  avce_chroma_dc_fn chroma_dc;
  avce_intra_best_fn best4x4, best8x8;
};

// The choice of avce_intra_best_fn from the nine SADs, as the plain member
// makes it, whatever form the allowed set takes (allowed(m) true where
// mode m may be used).
template <typename Allowed>
inline int32_t avce_intra_pick_by(const int32_t sad[9], const Allowed& allowed, int32_t predicted,
                                  int32_t penalty, int32_t* cost) {
  int32_t best = INT32_MAX, mode = 2;
  for (int32_t m = 0; m < 9; ++m) {
    if (!allowed(m)) continue;
    const int32_t c = sad[m] + (m == predicted ? 0 : penalty);
    if (c < best) best = c, mode = m;
  }
  *cost = best;
  return mode;
}

inline int32_t avce_intra_pick(const int32_t sad[9], uint32_t allowed, int32_t predicted,
                               int32_t penalty, int32_t* cost) {
  return avce_intra_pick_by(
      sad, [allowed](int32_t m) { return ((allowed >> m) & 1) != 0; }, predicted, penalty, cost);
}

void avce_intra_kernels_plain(avce_intra_kernels* k);
void avce_intra_kernels_sse2(avce_intra_kernels* k);
void avce_intra_kernels_avx2(avce_intra_kernels* k);
