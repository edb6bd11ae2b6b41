/*
 * Turns the sequence and picture parameter set records into H.264 payload bits. sps_write and
 * pps_write each start a bit writer on the caller's buffer, put the syntax elements in the order
 * the standard fixes, add the trailing bits and return the byte position. The sequence writer
 * hands its bit writer on to scaling_list_write and vui_write, and vui_write hands it to
 * hrd_write, so these append at the current bit. The payload carries no field markers: an element
 * moved or left out shifts the reading of everything after it.
 */
#include "picture/param_set_write.h"

#include <cstring>

#include "setup/scaling_lists.h"

namespace {

// Indexes 0..2 are the 4x4 intra lists, 3..5 the 4x4 inter lists, 6 the 8x8 intra list; anything
// above takes 8x8 inter. The caller's size must match, since the comparison reads that many bytes
// from the table.
const uint8_t* default_list(int32_t index) {
  if (index < 3) return avce_default_4x4_intra;
  if (index < 6) return avce_default_4x4_inter;
  return index == 6 ? avce_default_8x8_intra : avce_default_8x8_inter;
}

}  // namespace

// Entries must be 1..255: a zero entry would be read as the end of the list, or as the default
// list at the first position.
void scaling_list_write(int32_t index, avce_bit_writer* w, const uint8_t* list, int32_t size) {
  if (std::memcmp(list, default_list(index), size_t(size)) == 0) {
    bs_put_se(w, -8);  // next scale 0 at the first position: the default list
    return;
  }
  // The list is stored in raster order but coded as differences along the zigzag scan, so every
  // access below goes through scan.
  const uint8_t* scan = size == 16 ? avce_zigzag_4x4 : avce_zigzag_8x8;
  // The final run of values equal to the last one is implied by a next
  // scale of 0 right after its first position.
  int32_t k = size - 1;
  while (k > 0 && list[scan[k - 1]] == list[scan[size - 1]]) --k;
  // The decoder predicts the first entry from 8. A flat list of 16s gives k = 0 and sends 8 (16 -
  // 8), then -16 for the closing zero, and stops after two codes.
  int32_t last = 8;
  for (int32_t j = 0; j < size; ++j) {
    // k is where the final run starts, so the zero comes one position later, once the run's value
    // has been sent. With k = size - 1 there is no run to imply and no zero is sent.
    int32_t next = j == k + 1 ? 0 : list[scan[j]];
    int32_t delta = next - last;
    // The decoder adds differences modulo 256, so each is folded into -128..127. From 8 to 200 is
    // 192, sent as -64, and 8 - 64 + 256 is 200 again.
    if (delta > 127) delta -= 256;
    if (delta < -128) delta += 256;
    bs_put_se(w, delta);
    if (next == 0) break;
    last = next;
  }
}

void hrd_write(avce_bit_writer* w, const avce_hrd* h) {
  bs_put_ue(w, uint32_t(h->cpb_cnt - 1));
  bs_put(w, uint32_t(h->bit_rate_scale) & 15, 4);
  bs_put(w, uint32_t(h->cpb_size_scale) & 15, 4);
  for (int32_t i = 0; i < h->cpb_cnt && i < 1; ++i) {
    bs_put_ue(w, h->bit_rate_value - 1);
    bs_put_ue(w, h->cpb_size_value - 1);
    bs_put_bit(w, h->cbr_flag ? 1 : 0);
  }
  // The three delay lengths are sent less one, so 1..32 fits five bits and 24 goes out as 23. The
  // time offset length below is sent as it stands, as 0 is a valid length there.
  bs_put(w, uint32_t(h->initial_cpb_removal_delay_length - 1) & 31, 5);
  bs_put(w, uint32_t(h->cpb_removal_delay_length - 1) & 31, 5);
  bs_put(w, uint32_t(h->dpb_output_delay_length - 1) & 31, 5);
  bs_put(w, uint32_t(h->time_offset_length) & 31, 5);
}

void vui_write(avce_bit_writer* w, const avce_sps* s) {
  const avce_vui& v = s->vui;
  bs_put_bit(w, v.aspect_ratio_info_present_flag ? 1 : 0);
  if (v.aspect_ratio_info_present_flag) {
    bs_put(w, uint32_t(v.aspect_ratio_idc) & 255, 8);
    if (v.aspect_ratio_idc == 255) {
      // Extended_SAR: the record keeps no sample aspect, so it is unknown.
      bs_put(w, 0, 16);
      bs_put(w, 0, 16);
    }
  }
  bs_put_bit(w, 0);  // overscan_info_present_flag
  bs_put_bit(w, 0);  // video_signal_type_present_flag
  bs_put_bit(w, v.chroma_loc_info_present_flag ? 1 : 0);
  if (v.chroma_loc_info_present_flag) {
    // Chroma sample location type 0, for the top field and then for the bottom field.
    bs_put_ue(w, 0);
    bs_put_ue(w, 0);
  }
  bs_put_bit(w, v.timing_info_present_flag ? 1 : 0);
  if (v.timing_info_present_flag) {
    bs_put_long(w, v.num_units_in_tick, 32);
    bs_put_long(w, v.time_scale, 32);
    bs_put_bit(w, v.fixed_frame_rate_flag ? 1 : 0);
  }
  bs_put_bit(w, v.nal_hrd_parameters_present_flag ? 1 : 0);
  if (v.nal_hrd_parameters_present_flag) hrd_write(w, &v.nal_hrd);
  bs_put_bit(w, v.vcl_hrd_parameters_present_flag ? 1 : 0);
  if (v.vcl_hrd_parameters_present_flag) hrd_write(w, &v.vcl_hrd);
  // This flag exists in the syntax only after at least one HRD block; written without one, it
  // would be read as pic_struct_present_flag.
  if (v.nal_hrd_parameters_present_flag || v.vcl_hrd_parameters_present_flag)
    bs_put_bit(w, v.low_delay_hrd_flag ? 1 : 0);
  bs_put_bit(w, v.pic_struct_present_flag ? 1 : 0);
  bs_put_bit(w, v.bitstream_restriction_flag ? 1 : 0);
  if (v.bitstream_restriction_flag) {
    // The restriction block is made of fixed values, except the last, which follows the sequence's
    // reference count.
    bs_put_bit(w, 1);                               // motion_vectors_over_pic_boundaries_flag
    bs_put_ue(w, 2);                                // max_bytes_per_pic_denom
    bs_put_ue(w, 1);                                // max_bits_per_mb_denom
    bs_put_ue(w, 16);                               // log2_max_mv_length_horizontal
    bs_put_ue(w, 16);                               // log2_max_mv_length_vertical
    bs_put_ue(w, 0);                                // max_num_reorder_frames
    bs_put_ue(w, uint32_t(s->max_num_ref_frames));  // max_dec_frame_buffering
  }
}

int32_t sps_write(avce_param_set_buffer& buffer, const avce_sps* s) {
  avce_bit_writer w;
  // The parameter is a reference to an array, so sizeof gives the whole buffer; with a plain
  // pointer it would give the pointer's size.
  bs_init(&w, buffer, sizeof(buffer));
  bs_put(&w, uint32_t(s->profile_idc) & 255, 8);
  bs_put_bit(&w, s->constraint_set0_flag ? 1 : 0);
  bs_put_bit(&w, s->constraint_set1_flag ? 1 : 0);
  bs_put_bit(&w, s->constraint_set2_flag ? 1 : 0);
  bs_put_bit(&w, s->constraint_set3_flag ? 1 : 0);
  // Four zero bits complete the byte begun by the four constraint flags, so level_idc starts on a
  // byte boundary.
  bs_put(&w, 0, 4);
  bs_put(&w, uint32_t(s->level_idc) & 255, 8);
  bs_put_ue(&w, uint32_t(s->seq_parameter_set_id));
  // A decoder decides from profile_idc whether this block is there, so high_syntax has to agree
  // with the profile written above.
  if (s->high_syntax) {
    bs_put_ue(&w, uint32_t(s->chroma_format_idc));
    if (s->chroma_format_idc == 3) bs_put_bit(&w, 0);  // separate_colour_plane_flag
    bs_put_ue(&w, uint32_t(s->bit_depth_luma - 8));
    bs_put_ue(&w, uint32_t(s->bit_depth_chroma - 8));
    bs_put_bit(&w, s->qpprime_y_zero_transform_bypass_flag ? 1 : 0);
    bs_put_bit(&w, s->seq_scaling_matrix_present_flag ? 1 : 0);
    if (s->seq_scaling_matrix_present_flag) {
      for (int32_t i = 0; i < 8; ++i) {
        bs_put_bit(&w, s->seq_scaling_list_present_flag[i] ? 1 : 0);
        if (!s->seq_scaling_list_present_flag[i]) continue;
        // Indexes 6 and 7 select entries 0 and 1 of the 8x8 array.
        if (i < 6)
          scaling_list_write(i, &w, s->scaling_list_4x4[i], 16);
        else
          scaling_list_write(i, &w, s->scaling_list_8x8[i - 6], 64);
      }
    }
  }
  // Sent less 4, so the value must be at least 4; a smaller one would wrap to a huge unsigned
  // number.
  bs_put_ue(&w, uint32_t(s->log2_max_frame_num - 4));
  bs_put_ue(&w, uint32_t(s->pic_order_cnt_type));
  // Picture order count type 2 needs no further fields, so neither branch runs for it.
  if (s->pic_order_cnt_type == 0) {
    bs_put_ue(&w, uint32_t(s->log2_max_pic_order_cnt_lsb - 4));
  } else if (s->pic_order_cnt_type == 1) {
    bs_put_bit(&w, s->delta_pic_order_always_zero_flag ? 1 : 0);
    bs_put_se(&w, s->offset_for_non_ref_pic);
    bs_put_se(&w, s->offset_for_top_to_bottom_field);
    // The record keeps one cycle entry.
    int32_t cycle =
        s->num_ref_frames_in_pic_order_cnt_cycle > 1 ? 1 : s->num_ref_frames_in_pic_order_cnt_cycle;
    bs_put_ue(&w, uint32_t(cycle));
    for (int32_t i = 0; i < cycle; ++i) bs_put_se(&w, s->offset_for_ref_frame[i]);
  }
  bs_put_ue(&w, uint32_t(s->max_num_ref_frames));
  bs_put_bit(&w, s->gaps_in_frame_num_value_allowed_flag ? 1 : 0);
  bs_put_ue(&w, uint32_t(s->pic_width_in_mbs - 1));
  bs_put_ue(&w, uint32_t(s->pic_height_in_map_units - 1));
  bs_put_bit(&w, s->frame_mbs_only_flag ? 1 : 0);
  // The macroblock-adaptive flag is in the syntax only when field coding is possible.
  if (!s->frame_mbs_only_flag) bs_put_bit(&w, s->mb_adaptive_frame_field_flag ? 1 : 0);
  bs_put_bit(&w, s->direct_8x8_inference_flag ? 1 : 0);
  bs_put_bit(&w, s->frame_cropping_flag ? 1 : 0);
  if (s->frame_cropping_flag) {
    bs_put_ue(&w, uint32_t(s->frame_crop_left_offset));
    bs_put_ue(&w, uint32_t(s->frame_crop_right_offset));
    bs_put_ue(&w, uint32_t(s->frame_crop_top_offset));
    bs_put_ue(&w, uint32_t(s->frame_crop_bottom_offset));
  }
  bs_put_bit(&w, s->vui_parameters_present_flag ? 1 : 0);
  if (s->vui_parameters_present_flag) vui_write(&w, s);
  // The trailing bits fill up the last byte, so this must come before byte_pos is taken as the
  // length.
  bs_trailing(&w);
  return w.byte_pos;
}

int32_t pps_write(avce_param_set_buffer& buffer, const avce_pps* p, int32_t high_syntax) {
  avce_bit_writer w;
  bs_init(&w, buffer, sizeof(buffer));
  bs_put_ue(&w, uint32_t(p->pic_parameter_set_id));
  bs_put_ue(&w, uint32_t(p->seq_parameter_set_id));
  bs_put_bit(&w, p->entropy_coding_mode_flag ? 1 : 0);
  bs_put_bit(&w, p->bottom_field_pic_order_in_frame_present_flag ? 1 : 0);
  // Zero stands for one slice group, which is why no slice group map follows.
  bs_put_ue(&w, 0);  // num_slice_groups_minus1
  bs_put_ue(&w, uint32_t(p->num_ref_idx_l0_default_active - 1));
  bs_put_ue(&w, uint32_t(p->num_ref_idx_l1_default_active - 1));
  bs_put_bit(&w, p->weighted_pred_flag ? 1 : 0);
  bs_put(&w, uint32_t(p->weighted_bipred_idc) & 3, 2);
  // Both initial QPs are sent relative to 26: 30 goes out as 4 and 20 as -6.
  bs_put_se(&w, p->pic_init_qp - 26);
  bs_put_se(&w, p->pic_init_qs - 26);
  bs_put_se(&w, p->chroma_qp_index_offset);
  bs_put_bit(&w, p->deblocking_filter_control_present_flag ? 1 : 0);
  bs_put_bit(&w, p->constrained_intra_pred_flag ? 1 : 0);
  bs_put_bit(&w, p->redundant_pic_cnt_present_flag ? 1 : 0);
  // This tail is optional, and a decoder notices it by the data left before the trailing bits.
  // Without it the 8x8 transform is off and the second chroma offset equals the first, so
  // transform_8x8_mode_flag and second_chroma_qp_index_offset have no effect on the payload.
  if (high_syntax) {
    bs_put_bit(&w, p->transform_8x8_mode_flag ? 1 : 0);
    // The picture set never carries its own matrix: the sequence's holds.
    bs_put_bit(&w, 0);
    bs_put_se(&w, p->second_chroma_qp_index_offset);
  }
  bs_trailing(&w);
  return w.byte_pos;
}
