#include "support/slice_header.h"

#include <vector>

#include "picture/bit_writer.h"
#include "picture/picture_encoder.h"
#include "picture/weights.h"

namespace avce_test {

namespace {

// The engine writes the weight table with its own writer; its bits are
// carried over one by one.
void copy_weight_table(RbspWriter& w, const avce_picture_encoder* pe) {
  std::vector<uint8_t> buf(4096, 0);
  avce_bit_writer bw;
  bs_init(&bw, buf.data(), int32_t(buf.size()));
  wp_write_table(pe, &bw);
  const int32_t bits = bs_bit_pos(&bw);
  bs_align_if_needed(&bw);
  for (int32_t i = 0; i < bits; ++i) w.u((buf[size_t(i / 8)] >> (7 - i % 8)) & 1, 1);
}

}  // namespace

void write_slice_header(RbspWriter& w, const avce_picture_encoder* pe, int32_t first_mb) {
  const avce_sps& s = pe->sps;
  const avce_pps& p = pe->pps;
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
    w.flag(1);  // num_ref_idx_active_override_flag
    // A list with no entry is still sent with one; nothing refers to it.
    w.ue(uint32_t(pe->ref_count[0] > 1 ? pe->ref_count[0] - 1 : 0));
    if (pe->slice_type == 1) w.ue(uint32_t(pe->ref_count[1] > 1 ? pe->ref_count[1] - 1 : 0));
    w.flag(0);  // ref_pic_list_modification_flag_l0
    if (pe->slice_type == 1) w.flag(0);
  }
  if ((p.weighted_pred_flag && pe->slice_type == 0) ||
      (p.weighted_bipred_idc == 1 && pe->slice_type == 1))
    copy_weight_table(w, pe);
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
}

}  // namespace avce_test
