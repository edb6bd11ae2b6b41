// The quantiser's tables: the QP split and, per picture, the forward and
// inverse factors of every slot and the rounding offsets (dead zone) the
// engine chooses by picture type, block size and prediction.
#include "residual/quant_tables.h"

#include "picture/picture_encoder.h"
#include "residual/quant_constants.h"
#include "setup/scaling_lists.h"

int32_t qp_per_table[avce_qp_table_size];
int32_t qp_rem_table[avce_qp_table_size];

namespace {

// Rounding offsets in 1/2048 of a step, raster order. Intra pictures keep
// more of their small levels, since every later picture predicts from them.
constexpr int32_t round_intra_4x4[16] = {682, 682, 682, 500, 682, 682, 682, 450,
                                         682, 682, 450, 350, 500, 450, 350, 300};
constexpr int32_t round_inter_4x4[16] = {430, 380, 342, 324, 380, 342, 324, 290,
                                         342, 324, 290, 234, 324, 290, 234, 200};

void fill_rounding(int32_t (*rows)[16], const int32_t* r) {
  for (int per = 0; per < 9; ++per)
    for (int p = 0; p < 16; ++p) rows[per][p] = r[p] << (per + 4);
}

void fill_rounding_8x8(int32_t (*rows)[64], bool intra) {
  for (int per = 0; per < 9; ++per)
    for (int p = 0; p < 64; ++p) {
      const int32_t ij = p / 8 + p % 8;
      const int32_t r = intra ? 682 - 50 * (ij > 7 ? ij - 7 : 0) : 482 - 20 * ij;
      rows[per][p] = r << (per + 5);
    }
}

// Weights run 1..255 in every list a stream can carry; a caller's list with
// a 0 past its first entry is not one, and must not stop the encoder.
int32_t nonzero(uint8_t w) { return w ? w : 1; }

}  // namespace

void tq_init_qp_tables() {
  for (int q = 0; q < 52; ++q) {
    qp_per_table[q] = q / 6;
    qp_rem_table[q] = q % 6;
  }
}

void tq_build_scale4x4(int32_t* slot, const uint8_t* w) {
  for (int rem = 0; rem < 6; ++rem)
    for (int p = 0; p < 16; ++p) {
      slot[16 * rem + p] = avce_mf4[rem][p] * 16 / nonzero(w[p]);
      slot[96 + 16 * rem + p] = w[p] * avce_norm_adjust_4x4[rem][p];
    }
}

void tq_build_scale8x8(int32_t* slot, const uint8_t* w) {
  for (int rem = 0; rem < 6; ++rem)
    for (int p = 0; p < 64; ++p) {
      slot[64 * rem + p] = avce_mf8[rem][p] * 16 / nonzero(w[p]);
      slot[384 + 64 * rem + p] = w[p] * avce_norm_adjust_8x8[rem][p];
    }
}

void tq_resolve_scaling_lists(const avce_picture_encoder* pe, const uint8_t* lists[8]) {
  const avce_sps& s = pe->sps;
  const avce_pps& p = pe->pps;
  const uint8_t* defaults[8] = {avce_default_4x4_intra,
                                nullptr,
                                nullptr,
                                avce_default_4x4_inter,
                                nullptr,
                                nullptr,
                                avce_default_8x8_intra,
                                avce_default_8x8_inter};
  if (!s.seq_scaling_matrix_present_flag && !p.pic_scaling_matrix_present_flag) {
    for (int i = 0; i < 6; ++i) lists[i] = avce_flat_4x4_16;
    lists[6] = lists[7] = avce_flat_8x8_16;
    return;
  }
  // A list that is not sent falls back to the one before it of the same
  // prediction (chroma to luma); the first of each kind to the default
  // (rule A) or, for the picture, to the sequence's list (rule B).
  const uint8_t* seq[8];
  for (int i = 0; i < 8; ++i) {
    if (s.seq_scaling_matrix_present_flag && s.seq_scaling_list_present_flag[i])
      seq[i] = i < 6 ? s.scaling_list_4x4[i] : s.scaling_list_8x8[i - 6];
    else if (defaults[i])
      seq[i] = defaults[i];
    else
      seq[i] = seq[i - 1];
  }
  if (!p.pic_scaling_matrix_present_flag) {
    for (int i = 0; i < 8; ++i) lists[i] = seq[i];
    return;
  }
  for (int i = 0; i < 8; ++i) {
    if (p.pic_scaling_list_present_flag[i])
      lists[i] = i < 6 ? p.pic_scaling_list_4x4[i] : p.pic_scaling_list_8x8[i - 6];
    else if (!defaults[i])
      lists[i] = lists[i - 1];
    else
      lists[i] = s.seq_scaling_matrix_present_flag ? seq[i] : defaults[i];
  }
}

void tq_build_scaling_tables(avce_picture_encoder* pe) {
  const uint8_t* lists[8];
  tq_resolve_scaling_lists(pe, lists);
  for (int i = 0; i < 6; ++i)
    tq_build_scale4x4(&pe->quant_scale4x4[2 * (i % 3) + i / 3][0][0][0], lists[i]);
  if (pe->pps.transform_8x8_mode_flag) {
    tq_build_scale8x8(&pe->quant_scale8x8[0][0][0][0], lists[6]);
    tq_build_scale8x8(&pe->quant_scale8x8[1][0][0][0], lists[7]);
  }
}

void tq_build_rounding_offsets(avce_picture_encoder* pe) {
  const bool intra_picture = pe->slice_type == 2;
  for (int slot = 0; slot < 6; ++slot) {
    if (intra_picture && slot % 2) continue;  // inter slots unused in I pictures
    fill_rounding(pe->quant_round4x4[slot], intra_picture ? round_intra_4x4 : round_inter_4x4);
  }
  if (pe->pps.transform_8x8_mode_flag) {
    fill_rounding_8x8(pe->quant_round8x8[0], true);
    if (!intra_picture) fill_rounding_8x8(pe->quant_round8x8[1], false);
  }
}

void tq_picture_tables(avce_picture_encoder* pe) {
  tq_build_scaling_tables(pe);
  tq_build_rounding_offsets(pe);
}
