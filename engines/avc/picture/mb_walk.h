#pragma once
// The macroblock walk of a slice: where a macroblock lies, its set-up
// before the decision, and what follows once it is final.
#include <cstdint>

#include "cabac/cabac_macroblock.h"
#include "decision/macroblock.h"

struct avce_picture_encoder;

// Position and neighbours of macroblock `a`.
void mb_position(avce_picture_encoder* pe, int32_t a);
// Pointers, lists, QP carry and source copy of macroblock `a`, coded as a
// field macroblock when `field` (MBAFF).
void mb_setup(avce_picture_encoder* pe, int32_t a, int32_t field);
// The field flag a pair with both macroblocks skipped would take: the left
// pair's, else the upper pair's, else frame.
int32_t mb_inferred_field(const avce_picture_encoder* pe);
void mb_qp_delta_fix(avce_picture_encoder* pe);
void mb_write(avce_picture_encoder* pe);
// The entropy writer's part of mb_write, with the QP fixed and the skip
// flag set.
void mb_entropy_write(avce_picture_encoder* pe);
void mb_store(avce_picture_encoder* pe);
int32_t mb_all_ref0(const avce_macroblock* mb);
// A macroblock result kept while another coding of it is tried: the
// working record's span, its coefficients and its reconstruction.
// The coefficient area is sized for 4:2:2, the largest chroma format the
// parameter check lets through.
constexpr int32_t avce_trial_coeff_bytes = 1292 + 136 * 8;
struct avce_mb_trial {
  uint8_t record[avce_mb_trial_bytes];
  alignas(16) uint8_t coeffs[avce_trial_coeff_bytes];
  alignas(16) uint8_t recon[3][256];
};
void mb_save_decision(avce_picture_encoder* pe, avce_mb_trial* t);
// Back into the working record, with its reconstruction into the picture.
void mb_load_decision(avce_picture_encoder* pe, const avce_mb_trial* t);
// The skip flag of the decided macroblock.
void mb_set_skip_flag(avce_picture_encoder* pe);
// The pair decision from the 16 x 32 luma of the pair.
int32_t mbaff_field_by_source(const uint8_t* src, int32_t stride);
// The pair decision from the pre-search cost records (ten words each) of
// the pair's two frame macroblocks and of its two field macroblocks.
int32_t mbaff_field_by_presearch(const int32_t* const frame[2], const int32_t* const field[2]);
// QPc of a luma QP through a chroma offset.
int32_t avce_chroma_qp(int32_t qp_y, int32_t offset, int32_t qp_bd_offset_c);
// The macroblock's luma and chroma QPs.
void mb_set_qp(avce_picture_encoder* pe, int32_t qp);
// Codes the macroblock as I_PCM: the source is its reconstruction.
void mb_code_pcm(avce_picture_encoder* pe);
// What the CABAC writer gets beside the record, from the picture encoder.
avce_cabac_mb_args mb_cabac_args(const avce_picture_encoder* pe);
// The mb_qp_delta the macroblock sends (0 when it sends none), wrapped into
// the range the syntax allows.
int32_t mb_qp_delta_of(const avce_picture_encoder* pe);
// Called by mb_write just before (after 0) and after (after 1) the entropy
// writer, with the QP and skip flag fixed: a seam for tests that compare
// the rate estimates with what is written. Does nothing by default.
extern void (*mb_write_probe)(avce_picture_encoder* pe, int32_t after);
