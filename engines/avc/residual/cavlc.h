#pragma once
// The CAVLC macroblock-layer writer: skip runs, mb_field_decoding_flag and
// the macroblock layer of the decided macroblock (the picture encoder's
// working record and its coefficient lists), residual blocks by the
// CAVLC codes. Everything but residual blocks goes to the slice writer;
// residual blocks of intra macroblocks to writer B, of inter ones to
// writer C (all one writer without data partitions).
#include <cstdint>

struct avce_picture_encoder;
struct avce_bit_writer;

// Writes one macroblock, or counts a skipped one.
void cavlc_write_macroblock(avce_picture_encoder* pe);
// The same macroblock, its code lengths added to the picture encoder's
// est_bits instead (the skip run and the caches change as when writing).
void cavlc_count_macroblock(avce_picture_encoder* pe);
// Lengths of one 8x8 block of a P_8x8 or B_8x8 macroblock with
// sub-macroblock code `code`: sub_mb_type, reference indices, vector
// differences and, when its cbp bit is set, its four 4x4 blocks.
void cavlc_count_sub_mb(avce_picture_encoder* pe, int32_t b8, uint8_t code);
// Lengths of one intra block: the prediction mode code, then 4x4 block b
// of 8x8 block b8, or with `t8x8` the four 4x4 parts of the 8x8 block.
void cavlc_count_intra_block(avce_picture_encoder* pe, int32_t code, int32_t b8, int32_t b,
                             int32_t t8x8);
// One residual block through output O (cavlc_bits or cavlc_count, see
// cavlc_out.h); arguments as cavlc_write_residual_block.
template <class O>
void cavlc_residual_block(avce_picture_encoder* pe, int32_t b, int32_t comp, int32_t b8,
                          int32_t code);
// Block b (0..3) of 8x8 block or chroma row `b8` of component `comp`
// (0 Y, 1 Cb, 2 Cr); `code`: 16 luma 4x4, 15 AC block, 0 intra 16x16 DC,
// 4 x chroma 8x8 count chroma DC.
void cavlc_write_residual_block(avce_picture_encoder* pe, int32_t b, int32_t comp, int32_t b8,
                                int32_t code);
// mb_qp_delta and the luma 4x4 blocks of an inter or intra NxN macroblock.
void cavlc_write_luma_residual(avce_picture_encoder* pe);
void cavlc_write_mvd_16x16(avce_picture_encoder* pe, int32_t list);
// Sub-partitions at 4x4 rows y0..y1 - 1 and columns x0..x1 - 1, stepping by
// (sx, sy) 4x4 blocks.
void cavlc_write_mvd_parts(avce_picture_encoder* pe, int32_t y0, int32_t x0, int32_t x1, int32_t y1,
                           int32_t list, int32_t sx, int32_t sy);

// Levels: magnitude m already reduced where the syntax codes |level| - 1;
// `negative` the sign. suffixLength 0, and suffixLength n >= 1.
void cavlc_write_level0(avce_bit_writer* w, uint32_t m, uint32_t negative);
void cavlc_write_level(avce_bit_writer* w, uint32_t m, uint32_t negative, int32_t n);
// The level_prefix the level would need (above 15 only in High profiles).
int32_t cavlc_level_prefix(uint32_t m, uint32_t negative, int32_t n);
// How far an escape with value D (the level code past the regular codes)
// grows level_prefix beyond 15 and its suffix beyond 12 bits.
int32_t cavlc_escape_growth(uint32_t d);
// The bits cavlc_write_level0 (n = 0) or cavlc_write_level writes.
inline int32_t cavlc_level_bits(uint32_t m, uint32_t negative, int32_t n) {
  const uint32_t c = 2 * (m - 1) + (negative ? 1 : 0);
  if (n == 0) {
    if (c < 14) return int32_t(c) + 1;
    if (c < 30) return 19;
    return 28 + 2 * cavlc_escape_growth(c - 30);
  }
  if (c < (uint32_t(15) << n)) return int32_t(c >> n) + 1 + n;
  return 28 + 2 * cavlc_escape_growth(c - (uint32_t(15) << n));
}

// Mappings of the macroblock record onto the syntax.
int32_t cavlc_mb_type_i(const avce_picture_encoder* pe);
int32_t cavlc_mb_type_p(const avce_picture_encoder* pe);  // mb_type + 1
int32_t cavlc_mb_type_b(const avce_picture_encoder* pe);
int32_t cavlc_sub_mb_type(const avce_picture_encoder* pe, uint8_t code);
// codeNum of a coded_block_pattern.
int32_t cavlc_cbp_code_num(const avce_picture_encoder* pe, int32_t cbp, int32_t inter);
