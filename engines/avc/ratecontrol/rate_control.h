#pragma once
// Rate control: the encoder's model of the stream (budgets, the coded
// picture buffer, the learned complexities) and the steps that give each
// batch, picture and macroblock its share. The model is read and written
// under its lock by the picture headers and by rc_picture_setup and
// rc_picture_end; every other step works on the picture encoder alone.
#include <cstdint>
#include <mutex>

#include "ratecontrol/rate_models.h"

struct avce_encoder;
struct avce_picture_encoder;
struct avce_buffer_state;

constexpr int32_t avce_rc_batch_fields = 64;  // two fields of each batch entry

struct avce_rate_control {
  std::mutex lock;
  int32_t rc_mode;  // 0 constant, 1 variable bit rate
  double bits_per_field;
  double max_bits_per_field;
  double cap_bits_per_field;
  int32_t window;  // variable rate: fields of the averaging window, halved
  double vbr_base, vbr_slope;
  double inv_pixels;
  double qscale;  // virtual-buffer bits to QP
  int64_t buffer_size;
  int64_t initial_level;
  int64_t cpb_level;
  int64_t cpb_margin, cpb_target;
  int64_t end_level;  // 0: none
  int64_t bits_total, bytes_total, slice_bytes_total;
  int64_t batch_budget, batch_min_budget;
  int64_t max_bits_idr, max_bits_field;
  int64_t bit_rate;  // the signalled rate the buffer fills at
  int32_t qp_bd_offset_y;
  int32_t adaptive_off;  // the quantisation options switch the activity offset off
  // Fields per batch of each kind, for the starting QPs.
  int32_t fields_i, fields_p, fields_b;
  double qp_start[3];  // I, P, B
  double qp_type[3];   // minimum QPs of variable rate, QpBdOffsetY added
  int64_t d_start[3];
  double min_qp_carry[3];
  double model_x[avce_field_codes];
  int32_t model_c[avce_field_codes];
  int32_t model_valid[avce_field_codes];
  // The current batch, field by field in coding order.
  int32_t batch_fields;
  int32_t batch_reset;  // a segment start has already cleared the models
  // The last picture in display order of the batches so far.
  int32_t last_display_index, last_display_reference;
  uint8_t field_code[avce_rc_batch_fields];
  int32_t field_complexity[avce_rc_batch_fields];
  uint8_t field_new_segment[avce_rc_batch_fields];
};

// Model index of a slice type (0 P, 1 B, 2 I): 0 I, 1 P, 2 B.
inline int32_t rc_type_index(int32_t slice_type) {
  return slice_type == 2 ? 0 : slice_type == 0 ? 1 : 2;
}

// Set-up, from avce_init_encoder: 1 when memory is short.
int32_t rc_init(avce_encoder* e);
void rc_release(avce_encoder* e);

// In the picture header.
void rc_batch_start(avce_encoder* e);
void rc_picture_start(avce_picture_encoder* pe);

// In the body: once per picture, then before every coding pass.
void rc_picture_setup(avce_picture_encoder* pe);
void rc_pass_start(avce_picture_encoder* pe);

// The slice loop's macroblock steps. `slice_bits` counts the bits written in
// the current slice so far. The checkpoint acts at every 64th macroblock and
// at a slice start; rc_mb_qp_get sets the lambdas and force_pcm (the buffer is
// drained even at QP 0) and returns the QPY.
void rc_checkpoint(avce_picture_encoder* pe, int32_t address, int64_t slice_bits, bool slice_start);
int32_t rc_mb_qp_get(avce_picture_encoder* pe, int32_t address, int64_t slice_bits);
// The adaptive QP offset of a macroblock activity: from -4 (flat) to 10.
int32_t rc_activity_offset(int32_t activity);
// A macroblock was written with `qp` (QPY) and an estimated bit count.
void rc_mb_coded(avce_picture_encoder* pe, int32_t qp, int64_t est_bits);
// A slice is finished with `slice_bits` bits.
void rc_slice_end(avce_picture_encoder* pe, int64_t slice_bits);

// After the access unit is assembled: 1 when the picture is to be coded
// again. May pad the access unit with zero bytes.
int32_t rc_pass_check(avce_picture_encoder* pe);
// After the accepted picture: learning and the stream totals.
void rc_picture_end(avce_picture_encoder* pe);
// The buffer state the picture's buffering period carries.
avce_buffer_state rc_buffer_report(const avce_picture_encoder* pe);
