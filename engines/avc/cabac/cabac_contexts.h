#pragma once
// The context states of a CABAC slice: one byte each (pStateIdx * 2 +
// valMPS) in an order of the engine's own, grouped by syntax element and,
// for residual data, by block category. The macroblock writer and the bit
// estimation address the array by these slot numbers.
#include <cstdint>

struct avce_picture_encoder;

constexpr int32_t avce_cabac_slots = 479;
constexpr int32_t avce_cabac_ctx_idx_count = 460;

// Slots of the macroblock-level elements.
enum : int32_t {
  cabac_slot_field_flag = 0,   // + left pair field + upper pair field
  cabac_slot_mb_type = 3,      // I: 3..10; P: 3..5 intra suffix, 6..9; B: 3..5, 6..11
  cabac_slot_qp_delta = 12,    // 12..15
  cabac_slot_t8x8 = 16,        // 16..18
  cabac_slot_cbp_luma = 19,    // 19..22, held in reverse order
  cabac_slot_cbp_chroma = 23,  // 23..30
  cabac_slot_pred_flag = 31,
  cabac_slot_rem_mode = 32,
  cabac_slot_chroma_mode = 33,  // 33..36
  cabac_slot_skip = 452,        // 452..454, held in reverse order
  cabac_slot_sub_mb_type = 455,
  cabac_slot_ref_idx = 459,  // 459..464
  cabac_slot_mvd_x = 465,    // 465..471
  cabac_slot_mvd_y = 472,    // 472..478
};

// Slots of the residual groups by block category (0 Intra 16x16 DC, 1 Intra
// 16x16 AC, 2 luma 4x4, 3 chroma DC, 4 chroma AC, 5 luma 8x8). The AC groups
// start one slot before their first context, so that the scan position 1..14
// indexes them directly. Field groups lie `field_offset` slots after the
// frame groups; luma 8x8 blocks send no coded_block_flag.
struct avce_cabac_residual_slots {
  int16_t cbf;
  int16_t sig;   // frame significance group
  int16_t last;  // frame last-flag group
  int16_t level;
  int16_t field_offset;
};
// In the header: the residual writers fold their category's row.
inline constexpr avce_cabac_residual_slots cabac_residual_slots[6] = {
    {189, 193, 208, 257, 32},  // Intra 16x16 DC
    {267, 271, 286, 335, 32},  // Intra 16x16 AC
    {111, 115, 130, 179, 32},  // luma 4x4
    {345, 349, 352, 365, 8},   // chroma DC
    {374, 378, 393, 442, 32},  // chroma AC
    {-1, 37, 52, 101, 32},     // luma 8x8
};

// The initialisation pairs by ctxIdx: [ctxIdx][0] the I-slice pair, [1 + i]
// the pair for cabac_init_idc i.
extern const int8_t cabac_mn_table[avce_cabac_ctx_idx_count][4][2];

// ctxIdxInc of the luma 8x8 significance flags by scan position (frame and
// field macroblocks) and of their last flags; a 64th entry pads each.
extern const uint8_t cabac_sig8x8_frame[64];
extern const uint8_t cabac_sig8x8_field[64];
extern const uint8_t cabac_last8x8[64];

// The ctxIdx slot `slot` holds in a slice of this type (0 P, 1 B, 2 I), or
// -1 for a slot with no context there. Placeholders of the AC groups read
// -2: they are initialised from (0, 64) and never used.
int32_t cabac_slot_ctx_idx(int32_t slot, int32_t slice_type);

// Sets one state from its pair at QP `qp`; returns preCtxState.
int32_t cabac_init_context(uint8_t* state, const int8_t* mn, int32_t qp);
// Initialises every slot the slice type uses; the others stay untouched.
// `init_idc` is that of P and B slices (0..2), `qp` the slice QP.
void cabac_init_context_states(uint8_t* ctx, int32_t slice_type, int32_t init_idc, int32_t qp);
// The slice about to be coded: its type, the configured cabac_init_idc (0
// for I slices, a negative value counted as 0), recorded in the picture
// encoder for the slice header.
void cabac_init_contexts(avce_picture_encoder* pe, int32_t slice_qp);
// chroma_dc_ctx_inc and chroma_dc_last of the picture encoder's chroma format.
void cabac_select_chroma_dc_table(avce_picture_encoder* pe);
void cabac_chroma_dc_table(int32_t chroma_format_idc, uint8_t inc[16], int32_t* last);
