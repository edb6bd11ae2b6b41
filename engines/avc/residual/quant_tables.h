#pragma once
// The quantiser tables: the QP split, built once, and the per-picture
// scale and rounding tables of a picture encoder.
#include <cstdint>

struct avce_picture_encoder;

// Slots of the 4x4 tables.
enum avce_quant_slot : int32_t {
  avce_slot_y_intra = 0,
  avce_slot_y_inter = 1,
  avce_slot_cb_intra = 2,
  avce_slot_cb_inter = 3,
  avce_slot_cr_intra = 4,
  avce_slot_cr_inter = 5,
};

void tq_init_qp_tables();
// The eight scaling lists in force for the picture (the standard's list
// indices; 6 and 7 are the 8x8 intra and inter luma lists), after the
// fall-back rules over the sequence and picture records.
void tq_resolve_scaling_lists(const avce_picture_encoder* pe, const uint8_t* lists[8]);
void tq_build_scaling_tables(avce_picture_encoder* pe);
void tq_build_rounding_offsets(avce_picture_encoder* pe);
// One slot from its list: Q[6][16] then D[6][16] (Q[6][64], D[6][64]).
void tq_build_scale4x4(int32_t* slot, const uint8_t* w);
void tq_build_scale8x8(int32_t* slot, const uint8_t* w);
// The picture body's stage: both of the above.
void tq_picture_tables(avce_picture_encoder* pe);
