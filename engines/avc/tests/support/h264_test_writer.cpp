/*
 * Builds H.264 parameter sets and a flat intra picture bit by bit. RbspWriter gathers bits into
 * bytes, and the sps, pps and slice functions each fill a fresh writer field by field in syntax
 * order, close it with trailing_bits and return its bytes. append_nal then frames such a payload
 * with a start code, a header byte and escape bytes, and flat_idr_stream joins the units so that a
 * decoder meets the parameter sets before the slice that uses them. The records hold real values,
 * so the bias the syntax wants (minus 1, minus 4, minus 8, minus 26) is taken off at each write.
 */
#include "support/h264_test_writer.h"

namespace avce_test {

// Writes the low `bits` bits of value, most significant first. A zero byte is added whenever bit_
// has come round to 0, so only ones need storing afterwards. A width of 0 writes nothing, which ue
// relies on for value 0; widths above 32 would shift past the type.
void RbspWriter::u(uint32_t value, int bits) {
  for (int i = bits - 1; i >= 0; --i) {
    if (bit_ == 0) bytes_.push_back(0);
    if ((value >> i) & 1) bytes_.back() |= uint8_t(0x80 >> bit_);
    bit_ = (bit_ + 1) & 7;
  }
}

// Exp-Golomb code: value + 1 in binary, preceded by as many zeros as it has bits after its leading
// one. For value 3, v is 4 and len is 2, so the output is 00 then 100. The sum is 64-bit because
// the largest uint32_t plus one needs 33 bits.
void RbspWriter::ue(uint32_t value) {
  uint64_t v = uint64_t(value) + 1;
  int len = 0;
  while ((v >> len) > 1) ++len;
  u(0, len);
  // The value with its leading one, len + 1 bits, at most 33.
  if (len >= 32) {
    // Reached only when v is 2^32: the leading one goes out alone, since u takes at most 32 bits
    // at once.
    u(1, 1);
    u(uint32_t(v), 32);
  } else {
    u(uint32_t(v), len + 1);
  }
}

// Maps signed values onto ue codes, positive ones to odd codes and the rest to even ones: 1
// becomes 1, -1 becomes 2, 2 becomes 3. Doubling in 64 bits keeps large values from overflowing a
// signed int.
void RbspWriter::se(int32_t value) {
  ue(value > 0 ? uint32_t(2 * int64_t(value) - 1) : uint32_t(-2 * int64_t(value)));
}

// Writes the stop bit and pads with zeros to a byte boundary. When the data is already aligned
// this adds a whole 0x80 byte, so the last byte of a finished payload is never zero.
void RbspWriter::trailing_bits() {
  u(1, 1);
  while (bit_ != 0) u(0, 1);
}

namespace {

// Zig-zag scans: position k of the coded list is raster index scan[k].
const int kZigzag4x4[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
const int kZigzag8x8[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                            12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                            35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                            58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Held in raster order, unlike the 8x8 defaults below, so is_default compares these without going
// through a scan.
const uint8_t kDefault4x4[2][16] = {
    {6, 13, 20, 28, 13, 20, 28, 32, 20, 28, 32, 37, 28, 32, 37, 42},
    {10, 14, 20, 24, 14, 20, 24, 27, 20, 24, 27, 30, 24, 27, 30, 34}};

// The standard's 8x8 defaults by zig-zag position.
const uint8_t kDefault8x8Scan[2][64] = {
    {6,  10, 10, 13, 11, 13, 16, 16, 16, 16, 18, 18, 18, 18, 18, 23, 23, 23, 23, 23, 23, 25,
     25, 25, 25, 25, 25, 25, 27, 27, 27, 27, 27, 27, 27, 27, 29, 29, 29, 29, 29, 29, 29, 31,
     31, 31, 31, 31, 31, 33, 33, 33, 33, 33, 36, 36, 36, 36, 38, 38, 38, 40, 40, 42},
    {9,  13, 13, 15, 13, 15, 17, 17, 17, 17, 19, 19, 19, 19, 19, 21, 21, 21, 21, 21, 21, 22,
     22, 22, 22, 22, 22, 22, 24, 24, 24, 24, 24, 24, 24, 24, 25, 25, 25, 25, 25, 25, 25, 27,
     27, 27, 27, 27, 27, 28, 28, 28, 28, 28, 30, 30, 30, 30, 32, 32, 32, 33, 33, 35}};

// Tells whether a list equals the default for its place in the SPS: indexes 0 to 2 are intra 4x4,
// 3 to 5 inter 4x4, 6 intra 8x8 and 7 inter 8x8. A size other than 16 is taken as 64.
bool is_default(const uint8_t* raster, int size, int index) {
  if (size == 16) {
    const uint8_t* d = kDefault4x4[index < 3 ? 0 : 1];
    for (int k = 0; k < 16; ++k)
      if (raster[k] != d[k]) return false;
    return true;
  }
  const uint8_t* d = kDefault8x8Scan[index == 6 ? 0 : 1];
  for (int k = 0; k < 64; ++k)
    if (raster[kZigzag8x8[k]] != d[k]) return false;
  return true;
}

// A list equal to its default is signalled by next scale 0 at once; any
// other list is sent up to where a run of its last value begins, then a
// next scale of 0 makes the decoder repeat that value to the end.
void scaling_list(RbspWriter& w, const uint8_t* raster, int size, int index) {
  const int* scan = size == 16 ? kZigzag4x4 : kZigzag8x8;
  if (is_default(raster, size, index)) {
    // The decoder starts from a last scale of 8, so a delta of -8 makes the very first next scale
    // 0, the signal for the default list.
    w.se(-8);
    return;
  }
  int sent = size;  // positions sent with their own value
  // Finds the smallest n from which all entries equal entry n - 1. It starts at 1 because a stop
  // at position 0 would mean the default list. A flat list of 16 gives sent = 1 and goes out as 8,
  // then -16.
  for (int n = 1; n < size; ++n) {
    bool rest_repeats = true;
    for (int k = n; k < size; ++k) rest_repeats &= raster[scan[k]] == raster[scan[n - 1]];
    if (rest_repeats) {
      sent = n;
      break;
    }
  }
  int last = 8;
  for (int k = 0; k < sent; ++k) {
    int v = raster[scan[k]];
    int delta = v - last;
    // The decoder adds deltas modulo 256, so a step outside -128..127 is sent the other way round:
    // from 10 to 200 is 190, sent as -66, and 10 - 66 + 256 is 200. An entry of 0 would be read as
    // the stop signal, so entries must be 1 to 255.
    if (delta > 127) delta -= 256;
    if (delta < -128) delta += 256;
    w.se(delta);
    last = v;
  }
  if (sent < size) {
    // The stop delta must bring the next scale to 0 modulo 256. After a last value of 200 it is
    // -200, sent as 56, since 200 + 56 wraps to 0.
    int delta = -last;
    if (delta < -128) delta += 256;
    w.se(delta);
  }
}

void hrd(RbspWriter& w, const avce_hrd& h) {
  w.ue(uint32_t(h.cpb_cnt - 1));
  w.u(uint32_t(h.bit_rate_scale), 4);
  w.u(uint32_t(h.cpb_size_scale), 4);
  for (int i = 0; i < h.cpb_cnt; ++i) {
    w.ue(h.bit_rate_value - 1);
    w.ue(h.cpb_size_value - 1);
    w.flag(h.cbr_flag);
  }
  // The three delay lengths are 1 to 32 bits in the record and go out less one to fit 5 bits;
  // time_offset_length may be 0 and is sent as it is.
  w.u(uint32_t(h.initial_cpb_removal_delay_length - 1), 5);
  w.u(uint32_t(h.cpb_removal_delay_length - 1), 5);
  w.u(uint32_t(h.dpb_output_delay_length - 1), 5);
  w.u(uint32_t(h.time_offset_length), 5);
}

void vui(RbspWriter& w, const avce_sps& s) {
  const avce_vui& v = s.vui;
  w.flag(v.aspect_ratio_info_present_flag);
  if (v.aspect_ratio_info_present_flag) w.u(uint32_t(v.aspect_ratio_idc), 8);
  w.flag(0);  // overscan_info_present_flag
  w.flag(0);  // video_signal_type_present_flag
  w.flag(v.chroma_loc_info_present_flag);
  if (v.chroma_loc_info_present_flag) {
    w.ue(0);
    w.ue(0);
  }
  w.flag(v.timing_info_present_flag);
  if (v.timing_info_present_flag) {
    w.u(v.num_units_in_tick, 32);
    w.u(v.time_scale, 32);
    w.flag(v.fixed_frame_rate_flag);
  }
  w.flag(v.nal_hrd_parameters_present_flag);
  if (v.nal_hrd_parameters_present_flag) hrd(w, v.nal_hrd);
  w.flag(v.vcl_hrd_parameters_present_flag);
  if (v.vcl_hrd_parameters_present_flag) hrd(w, v.vcl_hrd);
  if (v.nal_hrd_parameters_present_flag || v.vcl_hrd_parameters_present_flag)
    w.flag(v.low_delay_hrd_flag);
  w.flag(v.pic_struct_present_flag);
  w.flag(v.bitstream_restriction_flag);
  if (v.bitstream_restriction_flag) {
    w.flag(1);                             // motion_vectors_over_pic_boundaries_flag
    w.ue(2);                               // max_bytes_per_pic_denom
    w.ue(1);                               // max_bits_per_mb_denom
    w.ue(16);                              // log2_max_mv_length_horizontal
    w.ue(16);                              // log2_max_mv_length_vertical
    w.ue(0);                               // max_num_reorder_frames
    w.ue(uint32_t(s.max_num_ref_frames));  // max_dec_frame_buffering
  }
}

// Profiles whose SPS carries the chroma format, bit depths and scaling lists. The PPS writer asks
// the same question about its SPS, so both units follow one answer.
bool has_high_syntax(int profile) {
  switch (profile) {
    case 100:
    case 110:
    case 122:
    case 244:
    case 44:
    case 83:
    case 86:
    case 118:
    case 128:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::vector<uint8_t> sps_rbsp(const avce_sps& s) {
  RbspWriter w;
  w.u(uint32_t(s.profile_idc), 8);
  w.flag(s.constraint_set0_flag);
  w.flag(s.constraint_set1_flag);
  w.flag(s.constraint_set2_flag);
  w.flag(s.constraint_set3_flag);
  w.u(0, 4);  // constraint_set4/5 and reserved_zero_2bits
  w.u(uint32_t(s.level_idc), 8);
  w.ue(uint32_t(s.seq_parameter_set_id));
  if (has_high_syntax(s.profile_idc)) {
    w.ue(uint32_t(s.chroma_format_idc));
    if (s.chroma_format_idc == 3) w.flag(s.separate_colour_plane_flag);
    // The record holds the depth itself. A field left at 0 would wrap to a huge code here, so a
    // record has to be filled in before it is written, even for 8-bit video.
    w.ue(uint32_t(s.bit_depth_luma - 8));
    w.ue(uint32_t(s.bit_depth_chroma - 8));
    w.flag(s.qpprime_y_zero_transform_bypass_flag);
    w.flag(s.seq_scaling_matrix_present_flag);
    if (s.seq_scaling_matrix_present_flag) {
      int lists = s.chroma_format_idc != 3 ? 8 : 12;
      for (int i = 0; i < lists && i < 8; ++i) {
        w.flag(s.seq_scaling_list_present_flag[i]);
        // An absent list costs one flag, and the decoder then applies its fall-back rule for that
        // index.
        if (!s.seq_scaling_list_present_flag[i]) continue;
        if (i < 6)
          scaling_list(w, s.scaling_list_4x4[i], 16, i);
        else
          scaling_list(w, s.scaling_list_8x8[i - 6], 64, i);
      }
    }
  }
  w.ue(uint32_t(s.log2_max_frame_num - 4));
  w.ue(uint32_t(s.pic_order_cnt_type));
  if (s.pic_order_cnt_type == 0) {
    w.ue(uint32_t(s.log2_max_pic_order_cnt_lsb - 4));
  } else if (s.pic_order_cnt_type == 1) {
    w.flag(s.delta_pic_order_always_zero_flag);
    w.se(s.offset_for_non_ref_pic);
    w.se(s.offset_for_top_to_bottom_field);
    w.ue(uint32_t(s.num_ref_frames_in_pic_order_cnt_cycle));
    for (int i = 0; i < s.num_ref_frames_in_pic_order_cnt_cycle && i < 1; ++i)
      w.se(s.offset_for_ref_frame[i]);
  }
  w.ue(uint32_t(s.max_num_ref_frames));
  w.flag(s.gaps_in_frame_num_value_allowed_flag);
  w.ue(uint32_t(s.pic_width_in_mbs - 1));
  // Counted in map units: one macroblock row when frame_mbs_only_flag is 1, a pair of rows
  // otherwise.
  w.ue(uint32_t(s.pic_height_in_map_units - 1));
  w.flag(s.frame_mbs_only_flag);
  if (!s.frame_mbs_only_flag) w.flag(s.mb_adaptive_frame_field_flag);
  w.flag(s.direct_8x8_inference_flag);
  w.flag(s.frame_cropping_flag);
  if (s.frame_cropping_flag) {
    w.ue(uint32_t(s.frame_crop_left_offset));
    w.ue(uint32_t(s.frame_crop_right_offset));
    w.ue(uint32_t(s.frame_crop_top_offset));
    w.ue(uint32_t(s.frame_crop_bottom_offset));
  }
  w.flag(s.vui_parameters_present_flag);
  if (s.vui_parameters_present_flag) vui(w, s);
  w.trailing_bits();
  return w.bytes();
}

// Needs the SPS only for its profile, which decides whether the 8x8 transform flag and the second
// chroma offset follow.
std::vector<uint8_t> pps_rbsp(const avce_pps& p, const avce_sps& s) {
  RbspWriter w;
  w.ue(uint32_t(p.pic_parameter_set_id));
  w.ue(uint32_t(p.seq_parameter_set_id));
  w.flag(p.entropy_coding_mode_flag);
  w.flag(p.bottom_field_pic_order_in_frame_present_flag);
  // The record must have one slice group, as no slice group map is written after this count.
  w.ue(uint32_t(p.num_slice_groups - 1));
  w.ue(uint32_t(p.num_ref_idx_l0_default_active - 1));
  w.ue(uint32_t(p.num_ref_idx_l1_default_active - 1));
  w.flag(p.weighted_pred_flag);
  w.u(uint32_t(p.weighted_bipred_idc), 2);
  w.se(p.pic_init_qp - 26);
  w.se(p.pic_init_qs - 26);
  w.se(p.chroma_qp_index_offset);
  w.flag(p.deblocking_filter_control_present_flag);
  w.flag(p.constrained_intra_pred_flag);
  w.flag(p.redundant_pic_cnt_present_flag);
  // A decoder finds these fields by seeing more data before the trailing bits, so for the other
  // profiles they must be left out altogether.
  if (has_high_syntax(s.profile_idc)) {
    w.flag(p.transform_8x8_mode_flag);
    w.flag(0);  // pic_scaling_matrix_present_flag: the sequence's lists hold
    w.se(p.second_chroma_qp_index_offset);
  }
  w.trailing_bits();
  return w.bytes();
}

std::vector<uint8_t> flat_idr_slice_rbsp(const avce_sps& s, const avce_pps& p) {
  RbspWriter w;
  w.ue(0);  // first_mb_in_slice
  w.ue(7);  // slice_type: I, and every slice of the picture is I
  w.ue(uint32_t(p.pic_parameter_set_id));
  w.u(0, s.log2_max_frame_num);           // frame_num
  if (!s.frame_mbs_only_flag) w.flag(0);  // field_pic_flag: a frame picture
  w.ue(0);                                // idr_pic_id
  if (s.pic_order_cnt_type == 0) {
    w.u(0, s.log2_max_pic_order_cnt_lsb);
    if (p.bottom_field_pic_order_in_frame_present_flag) w.se(0);
  } else if (s.pic_order_cnt_type == 1 && !s.delta_pic_order_always_zero_flag) {
    w.se(0);
    if (p.bottom_field_pic_order_in_frame_present_flag) w.se(0);
  }
  if (p.redundant_pic_cnt_present_flag) w.ue(0);
  w.flag(0);  // no_output_of_prior_pics_flag
  w.flag(0);  // long_term_reference_flag
  w.se(0);    // slice_qp_delta
  if (p.deblocking_filter_control_present_flag) {
    w.ue(0);  // disable_deblocking_filter_idc
    w.se(0);
    w.se(0);
  }
  const bool mbaff = !s.frame_mbs_only_flag && s.mb_adaptive_frame_field_flag;
  // A map unit covers two macroblock rows when frame_mbs_only_flag is 0: 120 wide and 34 units
  // high gives 120 * 34 * 2 = 8160 macroblocks. The flag is used as a number and must be exactly 0
  // or 1.
  const int mbs = s.pic_width_in_mbs * s.pic_height_in_map_units * (2 - s.frame_mbs_only_flag);
  for (int addr = 0; addr < mbs; ++addr) {
    // Sent once per pair, ahead of its top macroblock; 0 makes every pair a frame pair.
    if (mbaff && (addr % 2) == 0) w.flag(0);  // mb_field_decoding_flag
    // mb_type 3 is 1 plus prediction mode 2, with nothing added for chroma or luma AC
    // coefficients.
    w.ue(3);  // I_16x16, DC prediction, no chroma and no luma AC coefficients
    if (s.chroma_format_idc == 1 || s.chroma_format_idc == 2) w.ue(0);  // chroma DC
    w.se(0);                                                            // mb_qp_delta
    w.u(1, 1);  // Intra16x16DCLevel: coeff_token "1", no coefficients (nC 0..1)
  }
  w.trailing_bits();
  return w.bytes();
}

// Works on a finished payload, because escaping depends on the final byte values. The header packs
// both numbers in one byte, so nal_ref_idc 3 with type 7 gives 0x67.
void append_nal(std::vector<uint8_t>& out, int nal_ref_idc, int nal_unit_type,
                const std::vector<uint8_t>& rbsp) {
  static const uint8_t start[4] = {0, 0, 0, 1};
  out.insert(out.end(), start, start + 4);
  out.push_back(uint8_t((nal_ref_idc << 5) | nal_unit_type));
  int zeros = 0;
  for (uint8_t b : rbsp) {
    // After two zeros a byte of 0 to 3 could look like a start code, so a 3 goes in first and the
    // count restarts. 00 00 01 becomes 00 00 03 01; of three zeros, the third counts as the first
    // of a new run.
    if (zeros >= 2 && b <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
}

std::vector<uint8_t> flat_idr_stream(const avce_sps& sps, const avce_pps& pps) {
  std::vector<uint8_t> out;
  append_nal(out, 3, 7, sps_rbsp(sps));
  append_nal(out, 3, 8, pps_rbsp(pps, sps));
  avce_pps picture_pps = pps;
  // The slice writer produces CAVLC only, so a CABAC record is sent for the decoder to parse while
  // the picture refers to the twin. The record's own id should not be 1, or the twin would replace
  // it.
  if (pps.entropy_coding_mode_flag) {
    picture_pps.pic_parameter_set_id = 1;
    picture_pps.entropy_coding_mode_flag = 0;
    append_nal(out, 3, 8, pps_rbsp(picture_pps, sps));
  }
  append_nal(out, 3, 5, flat_idr_slice_rbsp(sps, picture_pps));
  return out;
}

}  // namespace avce_test
