#pragma once
// The picture encoder's record of the picture being coded, and the
// per-macroblock coding record that the loop filter and the motion search
// read. The coding core writes the macroblock records as it codes; readers
// use the fields by name only, so the core may add fields as it needs.
#include <cstdint>

struct avce_plane_set;

struct avce_mb_info {
  // Head: a copy of the macroblock record from its type code to the
  // deblocking control of the slice.
  uint8_t mb_type;  // bit 6 or bit 7 set: an intra type
  uint8_t cbp;
  uint8_t skip_flag;
  uint8_t transform_8x8;  // the luma residual uses the 8x8 transform
  uint8_t intra_chroma_mode;
  uint8_t dc_cbf[3];  // coded_block_flag of the luma, Cb and Cr DC blocks
  uint8_t sub_mb_code[4];
  int8_t pred_dir[4];
  uint8_t field;           // MBAFF: the macroblock belongs to a field pair
  uint8_t slice_num;       // equal for the macroblocks of one slice
  uint8_t disable_idc;     // disable_deblocking_filter_idc of the slice
  int8_t filter_offset_a;  // twice slice_alpha_c0_offset_div2
  int8_t filter_offset_b;  // twice slice_beta_offset_div2
  // I_PCM: QPY 0 and the chroma QPs that QPY 0 maps to through the chroma
  // offsets, as the loop filter must see them.
  int8_t qp_y;
  int8_t qp_cb;  // QPc of Cb, after the chroma offset mapping
  int8_t qp_cr;
  // coded_block_flag of the luma, Cb and Cr 4x4 blocks, raster order: bit
  // 4 * row + column.
  uint16_t cbf_mask[3];
  // Intra 4x4 / 8x8 prediction modes per 4x4 block in raster order (2 when
  // the macroblock is neither).
  int8_t intra_modes[16];
  // Bit 4 * row + column: the luma 4x4 block at (column, row) has nonzero
  // coefficients; with the 8x8 transform all four bits of a coded 8x8 block.
  uint16_t coded_mask;
  // Left by the picture pre-analysis of a P or B picture for the level-3
  // decision, and read before the macroblock's own record is stored.
  uint8_t pa_intra8x8_modes[4];
  uint8_t pa_intra_kind;       // 0x80 intra 16x16, 0x40 intra 4x4, 0x41 intra 8x8
  uint8_t pa_inter_shape;      // 4 16x16, 1 16x8, 2 8x16, 3 8x8
  uint8_t pa_intra16x16_mode;  // Intra16x16PredMode of the estimate
  uint8_t pa_nb_mask;          // neighbours present: 1 left, 2 top, 4 top-right, 8 top-left
  int32_t pa_intra_cost;       // INT_MAX: not estimated
  int32_t pa_inter_cost;       // INT_MAX: no shape tried
};

inline bool avce_mb_is_intra(const avce_mb_info& m) { return (m.mb_type & 0xC0) != 0; }

struct coded_picture {
  int32_t field;  // nonzero for a field picture
  int32_t width;  // luma samples of the frame or field
  int32_t height;
  uint8_t* y;
  uint8_t* cb;
  uint8_t* cr;
  int32_t stride_y;  // for a field, the field's stride
  int32_t stride_cb;
  int32_t stride_cr;
  avce_mb_info* mb_info;  // one per macroblock, in address order
  // One entry per luma 4x4 block, rows of 4 x PicWidthInMbs entries; in an
  // MBAFF frame the top macroblock of a pair is macroblock row 2 x pair row
  // and the bottom one the row after, whatever the pair's kind.
  int16_t (*mv_l0)[2];  // quarter samples, horizontal first
  int16_t (*mv_l1)[2];
  int32_t* ref_id_l0;  // equal identities: the same reference picture
  int32_t* ref_id_l1;
  avce_plane_set* planes;
};
