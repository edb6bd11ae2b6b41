#pragma once
// Weighted-prediction parameters of a slice: explicit weights from the luma
// sums of the source pictures, implicit weights of B slices from order
// counts, and the slice header's pred_weight_table.
#include <cstdint>

struct avce_picture_encoder;
struct avce_plane_set;
struct avce_bit_writer;

constexpr int32_t avce_wp_refs = 8;  // entries per list of every weight table

struct avce_wp_params {
  int32_t luma_log2_weight_denom, chroma_log2_weight_denom;
  int32_t luma_round, chroma_round;  // added before the shift
  // Per list and reference index: Y, Cb, Cr.
  int32_t weight[2][avce_wp_refs][3];
  int32_t offset[2][avce_wp_refs][3];
  // B slices, per (list-0 index, list-1 index) and component: the weights
  // of the list-0 and of the list-1 prediction.
  int32_t pair[avce_wp_refs][avce_wp_refs][3][2];
  // Implicit weights of the top- and bottom-field macroblocks of an MBAFF
  // frame, by their field lists' indices: from the order counts of the
  // macroblock's field and of the reference fields.
  int32_t field_pair[2][avce_wp_refs][avce_wp_refs][3][2];
};
typedef int32_t avce_wp_pair[3][2];

// The sum of the luma samples of a source picture (a field: its rows).
int64_t wp_luma_sum(const avce_plane_set* d);
// Denominators 5, weights 32, offsets 0.
void wp_defaults(avce_picture_encoder* pe);
void wp_explicit_p(avce_picture_encoder* pe);
// weighted_bipred_idc 1 (explicit) or 2 (implicit).
void wp_b(avce_picture_encoder* pe);
// The parameters of the current slice by the picture parameters.
void wp_setup(avce_picture_encoder* pe);
void wp_write_table(const avce_picture_encoder* pe, avce_bit_writer* w);
// The tables' index for reference index `ref_idx` of the macroblock being
// coded: the field macroblocks of an MBAFF frame list each frame's two
// fields, which take the frame's explicit weights (index ref_idx >> 1).
int32_t wp_index(const avce_picture_encoder* pe, int32_t ref_idx);
// The bi-prediction weights of the macroblock being coded for the pair of
// reference indices (r0, r1), by component.
const avce_wp_pair& wp_pair(const avce_picture_encoder* pe, int32_t r0, int32_t r1);
