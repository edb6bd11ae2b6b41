#pragma once
// The working record of the macroblock being decided and coded: the caches
// of neighbour data that vector prediction, intra prediction, direct
// prediction and the entropy coders read, then the decisions about the
// macroblock itself. The span from ref_idx_cache to nb_info is saved and
// restored whole by the mode decision's trial buffers, so it stays one
// contiguous run of plain bytes.
#include <cstddef>
#include <cstdint>

#include "avce_coded_picture.h"

// Per-4x4 caches are grids of 6 columns by 5 rows. Row 0 is the row above
// the macroblock (entry 0 above-left, 1..4 above, 5 above-right); rows 1..4
// hold the left neighbour in entry 0 and the macroblock's own blocks in
// entries 1..4. Entry 5 of rows 1..4 is never loaded.
constexpr int avce_grid_entries = 30;
constexpr int avce_grid(int x, int y) { return 7 + 6 * y + x; }  // own block (x, y), 0..3

// The largest coefficient area of any chroma format (4:4:4: 16 chroma 4x4 blocks).
constexpr int avce_mb_coeffs_max = 1292 + 136 * 16;

// Macroblock type codes of mb_shape.
enum : uint8_t {
  avce_shape_16x8 = 0x01,
  avce_shape_8x16 = 0x02,
  avce_shape_8x8 = 0x03,
  avce_shape_16x16 = 0x04,
  avce_shape_direct = 0x08,
  avce_shape_skip = 0x10,
  avce_shape_i4x4 = 0x40,
  avce_shape_i8x8 = 0x41,
  avce_shape_i16x16 = 0x80,
  avce_shape_pcm = 0x82,
};

struct avce_macroblock {
  // Neighbour caches.
  int8_t ref_idx_cache[2][avce_grid_entries];  // negative: unavailable, intra or list unused
  int16_t mv_cache[2][avce_grid_entries][2];   // quarter samples, x then y
  // Entry r (1..3): the above-left neighbour of the left-column block of
  // row r, which lies in the left macroblock.
  int8_t left_d_ref[2][4];
  int16_t left_d_mv[2][4][2];
  int16_t mvd_cache[2][avce_grid_entries][2];
  uint8_t nnz_cache[3][avce_grid_entries];        // Y, Cb, Cr total_coeff; 0xFF unavailable
  int8_t intra4x4_mode_cache[avce_grid_entries];  // -1: unavailable or not usable
  // Bytes 0..3: bit x, the left neighbour of block (x, row) is available;
  // bytes 4..7: bit x top-left, bit x + 1 top, bit x + 2 top-right of
  // block (x, row - 4).
  uint8_t intra_avail[8];
  // [0] left's sub_mb_code of its top-right 8x8, [1] top's of its
  // bottom-left, [2] left's of its bottom-right, [3] top's of its
  // bottom-right, [4] top's cbp bits 2 and 3 as bits 1 and 2, [5] left's
  // cbp bit 1, [6] left's cbp bit 3.
  uint8_t cabac_nb[7];
  uint8_t field_flag_coded;  // mb_field_decoding_flag goes out with this macroblock
  // Per plane: [0] bits 1..4 the top neighbour's bottom-row flags; [1..4]
  // for row r bit 0 the left neighbour's flag, bits 1..4 the own flags.
  uint8_t cbf_cache[3][8];

  // Decisions. mb_shape up to deblock_ctl is the head that avce_mb_info
  // copies.
  uint8_t mb_shape;
  uint8_t cbp;  // bits 0..3 luma 8x8 blocks, bits 4..5 chroma 0..2
  uint8_t skip_flag;
  uint8_t transform_8x8;
  uint8_t intra_chroma_mode;
  uint8_t dc_cbf[3];  // luma DC, Cb DC, Cr DC coded_block_flag
  // Per 8x8 block: bit 0 list 0, bit 1 list 1, bit 2 no horizontal split,
  // bit 3 same motion as the block below, bit 4 no vertical split, bit 5
  // same motion as the block to the right, bit 6 undivided, bit 7 direct.
  uint8_t sub_mb_code[4];
  int8_t pred_dir[4];  // per 8x8 block: 0 list 0, 1 list 1, 2 bi, -1 intra
  uint8_t field;       // mb_field_decoding_flag
  uint8_t slice_num;
  int8_t deblock_ctl[3];  // disable_deblocking_filter_idc, FilterOffsetA, FilterOffsetB
  uint8_t nb_field[2];    // field flags of the left and the top pair
  uint8_t intra16x16_mode;
  // Per 4x4 block in decoding order (8x8 blocks at 0, 4, 8, 12): -1 the
  // predicted mode, else rem_intra_pred_mode.
  int8_t intra_mode_code[16];
  int32_t qp;
  int32_t qp_cb, qp_cr;
  // The first eight head bytes of the left and the top neighbour; for a
  // missing neighbour the neutral values (see the neighbour loading).
  uint8_t nb_a_head[8];
  uint8_t nb_b_head[8];
  avce_mb_info* nb_info[4];  // A left, B top, C top-right, D top-left; null when unavailable

  // Quantised coefficients and DC values; the residual coder lays it out.
  alignas(16) uint8_t coeffs[avce_mb_coeffs_max];
};

// The span the trial buffers copy.
constexpr size_t avce_mb_trial_bytes =
    offsetof(avce_macroblock, nb_info) + sizeof(avce_macroblock::nb_info);
constexpr size_t avce_mb_head_bytes =
    offsetof(avce_macroblock, deblock_ctl) + 3 - offsetof(avce_macroblock, mb_shape);
static_assert(offsetof(avce_macroblock, nb_info) + sizeof(void*) * 4 <=
              offsetof(avce_macroblock, coeffs));
static_assert(avce_mb_head_bytes == offsetof(avce_mb_info, filter_offset_b) + 1);
static_assert(offsetof(avce_macroblock, sub_mb_code) - offsetof(avce_macroblock, mb_shape) ==
              offsetof(avce_mb_info, sub_mb_code));
static_assert(offsetof(avce_macroblock, field) - offsetof(avce_macroblock, mb_shape) ==
              offsetof(avce_mb_info, field));
