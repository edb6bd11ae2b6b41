#include "support/pcm_slice_stage.h"

#include <cstring>

#include "avce_encoder.h"
#include "picture/picture_encoder.h"
#include "picture/slice_output.h"
#include "support/h264_test_writer.h"

namespace avce_test {

int32_t pcm_slice_stage(avce_picture_encoder* pe, int32_t first_mb) {
  const avce_sps& s = pe->sps;
  const avce_pps& p = pe->pps;
  RbspWriter w;
  w.ue(uint32_t(first_mb));
  w.ue(uint32_t(pe->slice_type + 5));  // every slice of the picture has this type
  w.ue(uint32_t(p.pic_parameter_set_id));
  w.u(uint32_t(pe->frame_num), s.log2_max_frame_num);
  if (!s.frame_mbs_only_flag) {
    w.flag(pe->field_pic);
    if (pe->field_pic) w.flag(pe->bottom_field);
  }
  if (pe->is_idr) w.ue(uint32_t(pe->idr_pic_id));
  if (s.pic_order_cnt_type == 0) {
    const int32_t lsb_mask = (1 << s.log2_max_pic_order_cnt_lsb) - 1;
    const int32_t first = pe->picture_structure == 2 ? pe->bottom_poc : pe->top_poc;
    w.u(uint32_t(first & lsb_mask), s.log2_max_pic_order_cnt_lsb);
    if (p.bottom_field_pic_order_in_frame_present_flag && !pe->field_pic)
      w.se(pe->bottom_poc - pe->top_poc);
  } else if (s.pic_order_cnt_type == 1 && !s.delta_pic_order_always_zero_flag) {
    w.se(pe->delta_poc[0]);
    if (p.bottom_field_pic_order_in_frame_present_flag && !pe->field_pic) w.se(pe->delta_poc[1]);
  }
  if (pe->slice_type == 1) w.flag(pe->direct_spatial);
  if (pe->slice_type != 2) {
    w.flag(1);  // num_ref_idx_active_override_flag: one reference per list
    w.ue(0);
    if (pe->slice_type == 1) w.ue(0);
    w.flag(0);  // ref_pic_list_modification_flag_l0
    if (pe->slice_type == 1) w.flag(0);
  }
  if (pe->is_reference) {
    if (pe->is_idr) {
      w.flag(0);  // no_output_of_prior_pics_flag
      w.flag(0);  // long_term_reference_flag
    } else {
      w.flag(0);  // adaptive_ref_pic_marking_mode_flag: sliding window
    }
  }
  w.se(0);  // slice_qp_delta
  if (p.deblocking_filter_control_present_flag) {
    w.ue(uint32_t(pe->deblock_ctl[0]));
    if (pe->deblock_ctl[0] != 1) {
      w.se(pe->deblock_ctl[1] / 2);
      w.se(pe->deblock_ctl[2] / 2);
    }
  }
  const int32_t pcm_type = pe->slice_type == 2 ? 25 : pe->slice_type == 0 ? 30 : 48;
  const int32_t wmbs = pe->width_mbs;
  const int32_t cw = pe->mb_width_c, ch = pe->mb_height_c;
  for (int32_t addr = first_mb; addr < pe->mb_count; ++addr) {
    if (pe->slice_type != 2) w.ue(0);           // mb_skip_run
    if (pe->mbaff && addr % 2 == 0) w.flag(0);  // mb_field_decoding_flag: frame pairs
    w.ue(uint32_t(pcm_type));
    while (!w.aligned()) w.u(0, 1);  // pcm_alignment_zero_bit
    // In an MBAFF frame the two macroblocks of a pair sit one above the other.
    const int32_t mx = pe->mbaff ? (addr / 2) % wmbs : addr % wmbs;
    const int32_t my = pe->mbaff ? (addr / 2) / wmbs * 2 + addr % 2 : addr / wmbs;
    for (int32_t y = 0; y < 16; ++y)
      for (int32_t x = 0; x < 16; ++x) {
        const uint8_t v = pe->src_planes[0][(my * 16 + y) * pe->src_strides[0] + mx * 16 + x];
        w.u(v, 8);
        pe->rec_planes[0][(my * 16 + y) * pe->rec_strides[0] + mx * 16 + x] = v;
      }
    for (int c = 1; c < 3 && cw; ++c)
      for (int32_t y = 0; y < ch; ++y)
        for (int32_t x = 0; x < cw; ++x) {
          const uint8_t v = pe->src_planes[c][(my * ch + y) * pe->src_strides[c] + mx * cw + x];
          w.u(v, 8);
          pe->rec_planes[c][(my * ch + y) * pe->rec_strides[c] + mx * cw + x] = v;
        }
    avce_mb_info& m = pe->mb_info[addr];
    std::memset(&m, 0, sizeof(m));
    m.mb_type = 0xC0;  // intra; PCM filters with QP 0, which changes nothing
    m.disable_idc = uint8_t(pe->deblock_ctl[0]);
  }
  w.trailing_bits();
  const auto& bytes = w.bytes();
  avce_slice_output* out = avce_slice_output_add(pe, int32_t(bytes.size()));
  if (!out) return -2;
  std::memcpy(out->part[0].bw.buffer, bytes.data(), bytes.size());
  out->part[0].bw.byte_pos = int32_t(bytes.size());
  pe->mbs_coded = pe->mb_count;
  return -1;
}

}  // namespace avce_test
