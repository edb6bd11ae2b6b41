// Picture parameter set 0.
#include <new>

#include "setup/setup.h"

int32_t avce_build_pps(avce_encoder* e) {
  const avce_encoder_param& p = e->param;
  auto* pps = new (std::nothrow) avce_pps{};
  if (!pps) return 1;
  pps->pic_parameter_set_id = 0;
  pps->seq_parameter_set_id = 0;
  pps->entropy_coding_mode_flag = p.cabac != 0;
  pps->bottom_field_pic_order_in_frame_present_flag = p.interlace != 0;
  pps->num_slice_groups = 1;
  int32_t refs = p.max_num_ref_frames * (e->sps.frame_mbs_only_flag ? 1 : 2);
  pps->num_ref_idx_l0_default_active = pps->num_ref_idx_l1_default_active = refs < 1 ? 1 : refs;
  pps->weighted_pred_flag = p.weighted_pred != 0;
  pps->weighted_bipred_idc = p.weighted_bipred_idc;
  pps->pic_init_qp = pps->pic_init_qs = 26;
  if (p.chroma_format_idc != 0) {
    pps->chroma_qp_index_offset = p.chroma_qp_offset;
    // Without the High syntax the parameter set cannot carry a second
    // offset, and a decoder takes the first for Cr as well.
    pps->second_chroma_qp_index_offset =
        e->sps.high_syntax ? p.second_chroma_qp_offset : p.chroma_qp_offset;
  }
  pps->deblocking_filter_control_present_flag = p.deblock_control != nullptr;
  pps->constrained_intra_pred_flag = p.constrained_intra_pred & 0xFF;
  pps->redundant_pic_cnt_present_flag = 0;
  if (e->sps.high_syntax) pps->transform_8x8_mode_flag = p.transform_8x8 != 0;
  e->pps[0] = pps;
  return 0;
}
