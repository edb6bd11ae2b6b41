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
  // Implicit weights of an MBAFF frame's top- and bottom-field macroblocks,
  // by the field lists' indices and the fields' order counts.
  int32_t field_pair[2][avce_wp_refs][avce_wp_refs][3][2];
};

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
