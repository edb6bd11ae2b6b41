#pragma once
// The records of the last parsed sequence parameter set and pic_timing SEI
// of a job, and the parser that fills them from an access unit.
#include <cstdint>

#include "avcsource/avc_es_buffer.h"

struct AvcHrdParameters {
  uint8_t cpb_cnt_minus1;
  uint8_t bit_rate_scale;
  uint8_t cpb_size_scale;
  uint32_t bit_rate_value_minus1[32];
  uint32_t cpb_size_value_minus1[32];
  uint8_t cbr_flag[32];
  uint8_t initial_cpb_removal_delay_length_minus1;
  uint8_t cpb_removal_delay_length_minus1;
  uint8_t dpb_output_delay_length_minus1;
  uint8_t time_offset_length;
};

struct AvcSpsInfo {
  uint8_t profile_idc;
  uint8_t constraint_set0_flag;
  uint8_t constraint_set1_flag;
  uint8_t constraint_set2_flag;
  uint8_t constraint_set3_flag;
  uint8_t level_idc;
  uint8_t seq_parameter_set_id;
  uint8_t chroma_format_idc;
  uint8_t separate_colour_plane_flag;
  uint8_t bit_depth_luma_minus8;
  uint8_t bit_depth_chroma_minus8;
  uint8_t qpprime_y_zero_transform_bypass_flag;
  uint8_t seq_scaling_matrix_present_flag;
  uint8_t seq_scaling_list_present_flag[12];
  uint8_t scaling_list_4x4[6][16];
  uint8_t use_default_4x4[6][16];
  uint8_t scaling_list_8x8[6][64];
  uint8_t use_default_8x8[6][64];
  uint8_t log2_max_frame_num_minus4;
  uint8_t pic_order_cnt_type;
  uint8_t log2_max_pic_order_cnt_lsb_minus4;
  uint8_t delta_pic_order_always_zero_flag;
  int32_t offset_for_non_ref_pic;
  int32_t offset_for_top_to_bottom_field;
  uint32_t num_ref_frames_in_pic_order_cnt_cycle;
  int32_t offset_for_ref_frame[256];
  uint8_t max_num_ref_frames;
  uint8_t gaps_in_frame_num_value_allowed_flag;
  uint32_t pic_width_in_mbs_minus1;
  uint32_t pic_height_in_map_units_minus1;
  uint8_t frame_mbs_only_flag;
  uint8_t mb_adaptive_frame_field_flag;
  uint8_t direct_8x8_inference_flag;
  uint8_t frame_cropping_flag;
  uint32_t frame_crop_left_offset;
  uint32_t frame_crop_right_offset;
  uint32_t frame_crop_top_offset;
  uint32_t frame_crop_bottom_offset;
  uint8_t vui_parameters_present_flag;
  // VUI
  uint8_t aspect_ratio_info_present_flag;
  uint8_t aspect_ratio_idc;
  uint16_t sar_width;
  uint16_t sar_height;
  uint8_t overscan_info_present_flag;
  uint8_t overscan_appropriate_flag;
  uint8_t video_signal_type_present_flag;
  uint8_t video_format;
  uint8_t video_full_range_flag;
  uint8_t colour_description_present_flag;
  uint8_t colour_primaries;
  uint8_t transfer_characteristics;
  uint8_t matrix_coefficients;
  uint8_t chroma_loc_info_present_flag;
  uint8_t chroma_sample_loc_type_top_field;
  uint8_t chroma_sample_loc_type_bottom_field;
  uint8_t timing_info_present_flag;
  uint32_t num_units_in_tick;
  uint32_t time_scale;
  uint8_t fixed_frame_rate_flag;
  uint8_t nal_hrd_parameters_present_flag;
  AvcHrdParameters nal_hrd;
  uint8_t vcl_hrd_parameters_present_flag;
  AvcHrdParameters vcl_hrd;
  uint8_t low_delay_hrd_flag;
  uint8_t pic_struct_present_flag;
  uint8_t bitstream_restriction_flag;
  uint8_t motion_vectors_over_pic_boundaries_flag;
  uint8_t max_bytes_per_pic_denom;
  uint8_t max_bits_per_mb_denom;
  uint8_t log2_max_mv_length_horizontal;
  uint8_t log2_max_mv_length_vertical;
  uint8_t max_num_reorder_frames;
  uint8_t max_dec_frame_buffering;
};

struct AvcClockTimestamp {
  uint8_t clock_timestamp_flag;
  uint8_t ct_type;
  uint8_t nuit_field_based_flag;
  uint8_t counting_type;
  uint8_t full_timestamp_flag;
  uint8_t discontinuity_flag;
  uint8_t cnt_dropped_flag;
  uint8_t n_frames;
  uint8_t seconds_flag;
  uint8_t seconds_value;
  uint8_t minutes_flag;
  uint8_t minutes_value;
  uint8_t hours_flag;
  uint8_t hours_value;
  int32_t time_offset;
};

struct AvcPicTiming {
  uint8_t CpbDpbDelaysPresentFlag;
  uint8_t pic_struct_present_flag;
  uint8_t time_offset_length;  // 24 when no HRD gives one
  uint32_t cpb_removal_delay;
  uint32_t dpb_output_delay;
  uint32_t pic_struct;
  uint8_t NumClockTS;
  AvcClockTimestamp clock[3];
};

// The job's records; each parsed flag says whether its record holds data of
// the last call of ParseSpsAndSei.
extern AvcSpsInfo gAvcSps;
extern int32_t gAvcSpsParsed;
extern AvcPicTiming gAvcPicTiming;
extern int32_t gAvcPicTimingParsed;

// Clears both records, then fills them from the first SPS and the first
// pic_timing SEI of the unit. An SPS or SEI that is cut short, or an SPS
// whose counts exceed its arrays, leaves its parsed flag clear.
void ParseSpsAndSei(const AvcEsBuffer* unit);
// The same over an Annex B byte range.
void ParseSpsAndSeiBytes(const uint8_t* data, size_t length);

// One SPS NAL unit (from its header byte) into out, the job's record left
// alone. False when it is no SPS, is cut short or is refused.
bool ParseSpsNal(const uint8_t* nal, size_t size, AvcSpsInfo* out);
// field_pic_flag of the first slice of an Annex B range, read with the
// given SPS: 1 a field, 0 a frame (always for a frame-only SPS), -1 no
// slice or a header cut short.
int32_t FirstSliceIsField(const uint8_t* data, size_t length, const AvcSpsInfo& sps);

// ct_type of the first flagged clock time stamp of the last pic_timing (0
// progressive, 1 interlaced, 2 neither); -1 without pic_struct or such a
// time stamp, except that pic_struct 3 with two unflagged time stamps
// reads as progressive.
int32_t GetPicTimingScanType();
