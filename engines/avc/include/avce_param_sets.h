#pragma once
// Field records of the sequence and picture parameter sets. Values are kept
// as themselves (bit depths, sizes, counts); the writer subtracts what the
// minus1 / minus4 / minus8 / minus26 syntax elements imply.
#include <cstdint>

struct avce_hrd {
  int32_t cpb_cnt;
  int32_t bit_rate_scale;
  int32_t cpb_size_scale;
  uint32_t bit_rate_value;
  uint32_t cpb_size_value;
  int32_t cbr_flag;
  int32_t initial_cpb_removal_delay_length;
  int32_t cpb_removal_delay_length;
  int32_t dpb_output_delay_length;
  int32_t time_offset_length;
};

struct avce_vui {
  int32_t aspect_ratio_info_present_flag;
  int32_t aspect_ratio_idc;
  int32_t chroma_loc_info_present_flag;
  int32_t timing_info_present_flag;
  uint32_t num_units_in_tick;
  uint32_t time_scale;
  int32_t fixed_frame_rate_flag;
  int32_t nal_hrd_parameters_present_flag;
  int32_t vcl_hrd_parameters_present_flag;
  avce_hrd nal_hrd;
  avce_hrd vcl_hrd;
  int32_t low_delay_hrd_flag;
  int32_t pic_struct_present_flag;
  int32_t bitstream_restriction_flag;
};

struct avce_sps {
  int32_t profile_idc;
  int32_t constraint_set0_flag, constraint_set1_flag, constraint_set2_flag, constraint_set3_flag;
  int32_t level_idc;
  int32_t seq_parameter_set_id;
  int32_t high_syntax;  // chroma format, bit depths and scaling lists are coded
  int32_t chroma_format_idc;
  int32_t separate_colour_plane_flag;
  int32_t bit_depth_luma;
  int32_t bit_depth_chroma;
  int32_t qpprime_y_zero_transform_bypass_flag;
  int32_t seq_scaling_matrix_present_flag;
  int32_t seq_scaling_list_present_flag[8];
  // A present list whose use_default flag is set is signalled with the
  // standard's use-default code; the list itself then holds that default.
  int32_t use_default_scaling_matrix_flag[8];
  uint8_t scaling_list_4x4[6][16];  // raster order
  uint8_t scaling_list_8x8[2][64];
  int32_t log2_max_frame_num;
  int32_t pic_order_cnt_type;
  int32_t log2_max_pic_order_cnt_lsb;
  int32_t delta_pic_order_always_zero_flag;
  int32_t offset_for_non_ref_pic;
  int32_t offset_for_top_to_bottom_field;
  int32_t num_ref_frames_in_pic_order_cnt_cycle;
  int32_t offset_for_ref_frame[1];
  int32_t max_num_ref_frames;
  int32_t gaps_in_frame_num_value_allowed_flag;
  int32_t pic_width_in_mbs;
  int32_t pic_height_in_map_units;
  int32_t frame_mbs_only_flag;
  int32_t mb_adaptive_frame_field_flag;
  int32_t direct_8x8_inference_flag;
  int32_t frame_cropping_flag;
  int32_t frame_crop_left_offset, frame_crop_right_offset;
  int32_t frame_crop_top_offset, frame_crop_bottom_offset;
  int32_t vui_parameters_present_flag;
  avce_vui vui;
};

struct avce_pps {
  int32_t pic_parameter_set_id;
  int32_t seq_parameter_set_id;
  int32_t entropy_coding_mode_flag;
  int32_t bottom_field_pic_order_in_frame_present_flag;
  int32_t num_slice_groups;
  int32_t num_ref_idx_l0_default_active;
  int32_t num_ref_idx_l1_default_active;
  int32_t weighted_pred_flag;
  int32_t weighted_bipred_idc;
  int32_t pic_init_qp;
  int32_t pic_init_qs;
  int32_t chroma_qp_index_offset;
  int32_t deblocking_filter_control_present_flag;
  int32_t constrained_intra_pred_flag;
  int32_t redundant_pic_cnt_present_flag;
  int32_t transform_8x8_mode_flag;
  int32_t pic_scaling_matrix_present_flag;
  int32_t second_chroma_qp_index_offset;
  // The picture-level lists (raster order); the engine sets none of them.
  int32_t pic_scaling_list_present_flag[8];
  uint8_t pic_scaling_list_4x4[6][16];
  uint8_t pic_scaling_list_8x8[2][64];
};

// The limits of one level that the engine uses.
struct avce_level_row {
  int32_t level_idc;  // 9 for level 1b
  int32_t max_mbps;
  int32_t max_fs;
  int32_t max_dpb_mbs;
  int32_t max_br;     // units of the bit-rate factor
  int32_t max_cpb;    // units of the bit-rate factor
  int32_t max_vmv_r;  // luma samples
  int32_t min_cr;
  int32_t max_dim;  // floor(sqrt(8 * max_fs)) macroblocks
};
