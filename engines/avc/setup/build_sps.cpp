// The sequence parameter set from the engine's record copy.
#include <algorithm>
#include <cstring>

#include "setup/scaling_lists.h"
#include "setup/setup.h"

namespace {

// Fills e->sps from the encoder's own copy of the parameters, starting from a blank record on each
// call. The profile decides first whether the High syntax applies; only then are chroma format,
// bit depths and scaling lists taken from the parameters. It also writes back to e->param
// (scaling_matrix, transform_8x8), so code that runs later sees the adjusted values.
// e->profile_set must be set before the call, and the picture parameter set and header fields are
// derived from the result afterwards.
bool is_high_syntax(int32_t coded_profile) {
  switch (coded_profile) {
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

const uint8_t* default_list(int i) {
  if (i < 3) return avce_default_4x4_intra;
  if (i < 6) return avce_default_4x4_inter;
  return i == 6 ? avce_default_8x8_intra : avce_default_8x8_inter;
}

uint8_t* list_of(avce_sps& s, int i) {
  return i < 6 ? s.scaling_list_4x4[i] : s.scaling_list_8x8[i - 6];
}

// Fills all eight lists, sent or not, so that each fall-back has something to copy. In mode 2 src
// stays empty and every list ends as a default.
void build_scaling_lists(avce_encoder* e) {
  avce_encoder_param& p = e->param;
  avce_sps& s = e->sps;
  if (p.scaling_matrix == 0) p.scaling_matrix = 3;
  intptr_t mode = p.scaling_matrix;
  // Modes 4 to 10 mean nothing: flat, like 1.
  if (mode == 1 || (mode >= 4 && mode <= 10) || mode < 0) return;
  s.seq_scaling_matrix_present_flag = 1;
  const uint8_t* src[8] = {};
  if (mode == 3) {
    src[0] = avce_engine_4x4_intra;
    src[3] = avce_engine_4x4_inter;
    src[6] = avce_engine_8x8_intra;
    src[7] = avce_engine_8x8_inter;
  } else if (mode > 10) {
    // Above 10 the mode is itself the address of an array of eight list pointers, where null means
    // the list is not sent.
    std::memcpy(src, reinterpret_cast<const uint8_t* const*>(mode), sizeof(src));
  }
  if (!p.transform_8x8) src[6] = src[7] = nullptr;
  for (int i = 0; i < 8; ++i) {
    size_t n = i < 6 ? 16 : 64;
    uint8_t* dst = list_of(s, i);
    if (src[i]) {
      s.seq_scaling_list_present_flag[i] = 1;
      // A leading zero entry asks for the default list by flag instead of sending entries.
      if (src[i][0] == 0) {
        s.use_default_scaling_matrix_flag[i] = 1;
        std::memcpy(dst, default_list(i), n);
      } else {
        std::memcpy(dst, src[i], n);
      }
    } else if (i == 0 || i == 3 || i >= 6) {
      std::memcpy(dst, default_list(i), n);  // fall-back rule A: the default
    } else {
      // Needs the ascending loop: list i - 1 must be complete already. In mode 3, lists 1 and 2
      // both end up equal to list 0.
      std::memcpy(dst, list_of(s, i - 1), n);  // fall-back rule A: the previous list
    }
  }
}

int32_t bit_width(uint32_t v) {
  int32_t n = 0;
  while (v) {
    ++n;
    v >>= 1;
  }
  return n;
}

}  // namespace

void avce_build_sps(avce_encoder* e, int32_t id) {
  avce_encoder_param& p = e->param;
  avce_sps& s = e->sps;
  s = avce_sps{};
  s.profile_idc = p.profile_idc & 0xFF;
  s.constraint_set3_flag = (e->profile_set & avce_prof_intra_set) ? 1 : 0;
  s.level_idc = p.level_idc;
  // Level 1b has no level_idc of its own in these profiles: it is coded as 11 with
  // constraint_set3_flag. p.level_idc keeps the 9.
  if (p.level_idc == 9 && (s.profile_idc == 66 || s.profile_idc == 77 || s.profile_idc == 88)) {
    s.constraint_set3_flag = 1;
    s.level_idc = 11;
  }
  s.seq_parameter_set_id = id;
  s.high_syntax = is_high_syntax(s.profile_idc);
  s.chroma_format_idc = 1;
  s.bit_depth_luma = s.bit_depth_chroma = 8;
  if (s.high_syntax) {
    s.chroma_format_idc = p.chroma_format_idc;
    s.bit_depth_luma = p.bit_depth_luma;
    s.bit_depth_chroma = p.chroma_format_idc ? p.bit_depth_chroma : 8;
    build_scaling_lists(e);
  } else {
    p.transform_8x8 = 0;
  }
  s.log2_max_frame_num = 4;
  s.pic_order_cnt_type = p.pic_order_cnt_type;
  if (s.pic_order_cnt_type == 0) {
    // The lsb must tell apart the pictures between two anchors of both
    // fields: 4 bits up to anchor distance 4, wider beyond.
    s.log2_max_pic_order_cnt_lsb = 4;
    // Distance 5 gives 4 * 5 - 1 = 19, which needs 5 bits; distance 4 gives 15 and still fits in
    // 4.
    if (p.anchor_distance > 4)
      s.log2_max_pic_order_cnt_lsb =
          std::min(16, bit_width(uint32_t(4 * int64_t(p.anchor_distance) - 1)));
  } else {
    // With anchor distance 3, each reference advances the count by 6 and a non-reference picture
    // is set back by 4, so the first one after an anchor lands on 2.
    s.offset_for_non_ref_pic = 2 - 2 * p.anchor_distance;
    s.offset_for_top_to_bottom_field = p.interlace == 0 ? 0 : (p.interlace == 1 ? 1 : -1);
    s.num_ref_frames_in_pic_order_cnt_cycle = 1;
    s.offset_for_ref_frame[0] = 2 * p.anchor_distance;
  }
  s.max_num_ref_frames = p.max_num_ref_frames;
  s.frame_mbs_only_flag = p.interlace == 0;
  s.mb_adaptive_frame_field_flag = p.interlace && p.mbaff;
  int32_t coded_w = (p.offset_x + p.width + 15) / 16 * 16;
  // With field coding a map unit spans two macroblock rows, so the height is rounded to 32. For
  // 1080 lines both cases give 1088, stored as 68 map units for frames only and 34 otherwise.
  int32_t rows = s.frame_mbs_only_flag ? 16 : 32;
  int32_t coded_h = (p.offset_y + p.height + rows - 1) / rows * rows;
  s.pic_width_in_mbs = coded_w / 16;
  s.pic_height_in_map_units = coded_h / 16 / (2 - s.frame_mbs_only_flag);
  s.direct_8x8_inference_flag = p.direct_8x8_inference & 0xFF;
  int32_t right = coded_w - p.width - p.offset_x;
  int32_t bottom = coded_h - p.height - p.offset_y;
  if (p.offset_x || p.offset_y || right || bottom) {
    static const int32_t crop_x[4] = {1, 2, 2, 1};
    static const int32_t sub_h[4] = {1, 2, 1, 1};
    int32_t cf = s.chroma_format_idc;
    // Cropping is counted in chroma sample units, doubled vertically when fields are allowed. The
    // 8 spare lines of 1080 in 4:2:0 become 4 for frames only and 2 for interlace.
    int32_t cy = sub_h[cf] * (2 - s.frame_mbs_only_flag);
    s.frame_cropping_flag = 1;
    s.frame_crop_left_offset = p.offset_x / crop_x[cf];
    s.frame_crop_right_offset = right / crop_x[cf];
    s.frame_crop_top_offset = p.offset_y / cy;
    s.frame_crop_bottom_offset = bottom / cy;
  }
  s.vui_parameters_present_flag = 1;
}
