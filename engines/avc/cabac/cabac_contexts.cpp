#include "cabac/cabac_contexts.h"

#include <cassert>

#include "avce_encoder.h"
#include "picture/picture_encoder.h"

namespace {

// A run of slots holding consecutive contexts (or, reversed, descending).
struct slot_group {
  int16_t slot;
  int16_t count;
  int16_t ctx_idx;  // the context of the first slot; -2 a placeholder
  int8_t step;      // +1, or -1 for the groups kept in reverse order
  uint8_t types;    // bit t: present in slices of type t (0 P, 1 B, 2 I)
};

constexpr uint8_t all = 7, pb = 3, p_only = 1, b_only = 2, i_only = 4;

// clang-format off
constexpr slot_group groups[] = {
    {0, 3, 70, 1, all},
    {3, 8, 3, 1, i_only},
    {3, 3, 18, 1, p_only}, {6, 4, 14, 1, p_only},
    {3, 3, 33, 1, b_only}, {6, 6, 27, 1, b_only},
    {12, 4, 60, 1, all},
    {16, 3, 399, 1, all},
    {19, 4, 76, -1, all},
    {23, 8, 77, 1, all},
    {31, 1, 68, 1, all},
    {32, 1, 69, 1, all},
    {33, 4, 64, 1, all},
    // Luma 8x8: significance, last, field significance, field last, levels.
    {37, 15, 402, 1, all}, {52, 9, 417, 1, all},
    {69, 15, 436, 1, all}, {84, 9, 451, 1, all},
    {101, 10, 426, 1, all},
    // Luma 4x4.
    {111, 4, 93, 1, all},
    {115, 15, 134, 1, all}, {130, 15, 195, 1, all},
    {147, 15, 306, 1, all}, {162, 15, 367, 1, all},
    {179, 10, 247, 1, all},
    // Intra 16x16 DC.
    {189, 4, 85, 1, all},
    {193, 15, 105, 1, all}, {208, 15, 166, 1, all},
    {225, 15, 277, 1, all}, {240, 15, 338, 1, all},
    {257, 10, 227, 1, all},
    // Intra 16x16 AC.
    {267, 4, 89, 1, all},
    {271, 1, -2, 1, all}, {272, 14, 120, 1, all},
    {286, 1, -2, 1, all}, {287, 14, 181, 1, all},
    {303, 1, -2, 1, all}, {304, 14, 292, 1, all},
    {318, 1, -2, 1, all}, {319, 14, 353, 1, all},
    {335, 10, 237, 1, all},
    // Chroma DC.
    {345, 4, 97, 1, all},
    {349, 3, 149, 1, all}, {352, 3, 210, 1, all},
    {357, 3, 321, 1, all}, {360, 3, 382, 1, all},
    {365, 9, 257, 1, all},
    // Chroma AC.
    {374, 4, 101, 1, all},
    {378, 1, -2, 1, all}, {379, 14, 152, 1, all},
    {393, 1, -2, 1, all}, {394, 14, 213, 1, all},
    {410, 1, -2, 1, all}, {411, 14, 324, 1, all},
    {425, 1, -2, 1, all}, {426, 14, 385, 1, all},
    {442, 10, 266, 1, all},
    // Skip flag (reverse), sub_mb_type, reference indices, vector differences.
    {452, 3, 13, -1, p_only}, {452, 3, 26, -1, b_only},
    {455, 3, 21, 1, p_only}, {455, 4, 36, 1, b_only},
    {459, 6, 54, 1, pb},
    {465, 7, 40, 1, pb},
    {472, 7, 47, 1, pb},
};
// clang-format on

constexpr int8_t placeholder_mn[2] = {0, 64};

}  // namespace

const uint8_t cabac_sig8x8_frame[64] = {
    0, 1, 2, 3,  4,  5,  5,  4, 4, 3,  3,  4, 4,  4,  5,  5,  4,  4,  4,  4, 3,  3,
    6, 7, 7, 7,  8,  9,  10, 9, 8, 7,  7,  6, 11, 12, 13, 11, 6,  7,  8,  9, 14, 10,
    9, 8, 6, 11, 12, 13, 11, 6, 9, 14, 10, 9, 11, 12, 13, 11, 14, 10, 12, 0,
};
const uint8_t cabac_sig8x8_field[64] = {
    0,  1,  1,  2, 2,  3,  3,  4,  5,  6,  7, 7, 7,  8,  4,  5,  6,  9,  10, 10, 8,  11,
    12, 11, 9,  9, 10, 10, 8,  11, 12, 11, 9, 9, 10, 10, 8,  11, 12, 11, 9,  9,  10, 10,
    8,  13, 13, 9, 9,  10, 10, 8,  13, 13, 9, 9, 10, 10, 14, 14, 14, 14, 14, 0,
};
const uint8_t cabac_last8x8[64] = {
    0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7, 8, 8, 8, 8,
};

int32_t cabac_slot_ctx_idx(int32_t slot, int32_t slice_type) {
  for (const slot_group& g : groups) {
    if (!(g.types & (1 << slice_type)) || slot < g.slot || slot >= g.slot + g.count) continue;
    if (g.ctx_idx < 0) return g.ctx_idx;
    return g.ctx_idx + g.step * (slot - g.slot);
  }
  return -1;
}

int32_t cabac_init_context(uint8_t* state, const int8_t* mn, int32_t qp) {
  // >> on a negative product rounds toward minus infinity, as the rule wants.
  int32_t pre = ((mn[0] * qp) >> 4) + mn[1];
  pre = pre < 1 ? 1 : pre > 126 ? 126 : pre;
  *state = uint8_t(pre <= 63 ? (63 - pre) * 2 : (pre - 64) * 2 + 1);
  return pre;
}

void cabac_init_context_states(uint8_t* ctx, int32_t slice_type, int32_t init_idc, int32_t qp) {
  assert(init_idc >= 0 && init_idc <= 2);
  if (qp < 0) qp = 0;
  const int32_t column = slice_type == 2 ? 0 : 1 + init_idc;
  for (const slot_group& g : groups) {
    if (!(g.types & (1 << slice_type))) continue;
    for (int32_t i = 0; i < g.count; i++) {
      const int8_t* mn =
          g.ctx_idx < 0 ? placeholder_mn : cabac_mn_table[g.ctx_idx + g.step * i][column];
      cabac_init_context(&ctx[g.slot + i], mn, qp);
    }
  }
}

void cabac_init_contexts(avce_picture_encoder* pe, int32_t slice_qp) {
  int32_t idc = 0;
  if (pe->slice_type != 2) {
    idc = pe->encoder->param.cabac_init_idc;
    // The parameter check refuses values above 2; a negative one counts as 0.
    assert(idc <= 2);
    idc = idc < 0 ? 0 : idc > 2 ? 2 : idc;
  }
  pe->cabac_init_idc = idc;
  cabac_init_context_states(pe->cabac_ctx, pe->slice_type, idc, slice_qp);
}

void cabac_chroma_dc_table(int32_t chroma_format_idc, uint8_t inc[16], int32_t* last) {
  // ctxIdxInc of chroma DC coefficient i: Min(i / NumC8x8, 2).
  const int32_t num_c8x8 = chroma_format_idc == 1 ? 1 : chroma_format_idc == 2 ? 2 : 4;
  for (int32_t i = 0; i < 16; i++) {
    const int32_t v = chroma_format_idc == 1 ? i : i / num_c8x8;
    inc[i] = uint8_t(chroma_format_idc == 1 || v < 2 ? v : 2);
  }
  *last = chroma_format_idc == 1 ? 3 : chroma_format_idc == 2 ? 7 : 15;
}

void cabac_select_chroma_dc_table(avce_picture_encoder* pe) {
  cabac_chroma_dc_table(pe->chroma_format_idc, pe->chroma_dc_ctx_inc, &pe->chroma_dc_last);
}
