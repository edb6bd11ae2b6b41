#pragma once
// The caller's parameter record of the H.264 encoder and the callback types
// it carries. The caller zeroes the record, fills it and passes it to
// avce_init_encoder, which writes `result` (and, in the constraint mode, a few
// flag bytes) back and then works on its own copy.
#include <cstddef>
#include <cstdint>

struct avce_encoder;

// Returns nonzero when it wrote a picture into the three planes, 0 at the end
// of the input.
typedef int32_t (*avce_input_picture_fn)(avce_encoder* encoder, uint8_t* planes[3],
                                         int32_t frame_index);
// Sees each reconstructed frame in output order: the three planes at the
// visible picture's first sample, the strides in the handle's luma_pitch
// and chroma_pitch.
typedef void (*avce_recon_picture_fn)(avce_encoder* encoder, uint8_t* planes[3]);
// Fills disable_deblocking_filter_idc, slice_alpha_c0_offset_div2 and
// slice_beta_offset_div2 (the low byte of each word counts).
typedef int32_t (*avce_deblock_fn)(avce_encoder* encoder, int32_t values[3]);

// Events of a caller that runs several picture encoders on its threads.
struct avce_event_fns {
  void* (*create_event)();
  void (*close_event)(void* event);
  void (*set_event)(void* event);
  void (*wait_event)(void* event);
};

// The preset block of the picture encoder: 25 words, word 5 the callback that
// sees reconstructed pictures.
struct avce_preset {
  int32_t level;
  int32_t word1_4[4];
  void* recon_picture;
  int32_t word6_24[19];
};

enum avce_param_result : int32_t {
  avce_ok = 0,
  avce_bad_constrained_size = 1,
  avce_bad_constrained_interlace = 2,
  avce_odd_interlaced_size = 3,
  avce_bad_level = 4,
  avce_bad_profile = 5,
  avce_bad_chroma_format = 6,
  avce_no_reference_frames = 101,
  // Failures after the record check: the level's limits, memory.
  avce_level_limits = 102,
  avce_no_memory = 103,
  // Values the rest of the engine cannot code.
  avce_bad_gop = 104,
  avce_bad_frame_rate = 105,
  avce_bad_size = 106,
  avce_bad_bit_depth = 107,
  avce_bad_444 = 108,
  avce_bad_syntax_value = 109,
};

struct avce_encoder_param {
  int32_t version;
  int32_t profile_idc;
  int32_t level_idc;
  uint8_t constraint_mode;
  uint8_t nal_hrd;
  uint8_t sps_repeat;
  uint8_t pps_repeat;
  int32_t result;
  int32_t idr_interval;
  int32_t anchor_distance;
  int32_t gop_length;
  int32_t frame_rate_den;
  int32_t frame_rate_num;
  int32_t offset_x;
  int32_t offset_y;
  int32_t width;
  int32_t height;
  int32_t bit_depth_luma;
  int32_t bit_depth_chroma;
  int32_t chroma_format_idc;
  int32_t interlace;
  avce_input_picture_fn input_picture;
  int32_t pic_order_cnt_type;
  int32_t max_num_ref_frames;
  uint8_t gop_flags;
  uint8_t picture_flags;
  uint8_t aspect_flags;
  uint8_t sei_flags;
  uint8_t reserved_flags[3];
  uint8_t rate_flags;
  int32_t cabac;
  int32_t cabac_init_idc;  // negative counts as 0
  int32_t data_partitioning;
  int32_t direct_spatial_mv_pred;
  int32_t direct_8x8_inference;
  int32_t field_coding;
  int32_t mbaff;
  int32_t constrained_intra_pred;
  int32_t transform_8x8;
  int32_t weighted_pred;
  int32_t weighted_bipred_idc;
  int32_t chroma_qp_offset;
  int32_t second_chroma_qp_offset;
  int32_t bit_rate;
  int32_t cpb_size;
  int32_t cpb_initial;
  int32_t rc_buffer_target;
  int32_t rc_buffer_reference;
  const int32_t* rate_control;  // 11 words or null
  int32_t slice_count;
  const int32_t* slice_sizes;
  avce_event_fns events;
  int32_t reserved_a[4];
  avce_deblock_fn deblock_control;
  intptr_t scaling_matrix;  // a mode, or above 10 a pointer to eight list pointers
  intptr_t preset;          // a level, or above 10 a pointer to an avce_preset
  int32_t reserved_b[9];
};
