// The check of the caller's record: the first failing rule gives the result.
#include <cstdint>

#include "setup/setup.h"

// Tests the caller's record in a fixed order and returns the first error found, or avce_ok.
// avce_check_params turns profile_idc into a profile bit, applies the constraint-mode rules, then
// the interlace, reference and chroma rules, and leaves the value ranges to check_values. The bit
// is handed down so that a rule can test it against whole sets of profiles. Only the
// constraint-mode step writes to the record, and its writes stay even when a later rule refuses.
uint32_t avce_profile_bit(int32_t profile_idc) {
  switch (profile_idc) {
    case 66:
      return avce_prof_baseline;
    case 77:
      return avce_prof_main;
    case 88:
      return avce_prof_extended;
    case 100:
      return avce_prof_high;
    case 110:
      return avce_prof_high10;
    case 366:
      return avce_prof_high10_intra;
    case 122:
      return avce_prof_high422;
    case 378:
      return avce_prof_high422_intra;
    case 244:
      return avce_prof_high444;
    case 500:
      return avce_prof_high444_intra;
    case 44:
      return avce_prof_cavlc444_intra;
    default:
      return 0;
  }
}

namespace {

// Masks off the low three bits, so only a profile other than Baseline, Main and Extended leaves
// something nonzero.
bool high_syntax_profile(uint32_t bit) { return bit & ~uint32_t(0x7); }

// Constraint-mode rules of step 2 (the write-backs come first).
int32_t check_constraint_mode(avce_encoder_param* p, uint32_t bit) {
  p->picture_flags |= 2;
  p->sei_flags |= 6;
  p->nal_hrd = p->sps_repeat = p->pps_repeat = 2;
  int32_t l = p->level_idc;
  if (bit == avce_prof_high) {
    if (l != 40 && l != 41) return avce_bad_level;
  } else if (bit == avce_prof_main) {
    // Main also takes levels 30 to 32 here: 31 passes, 22 and 42 do not.
    if (l != 40 && l != 41 && (l < 30 || l > 32)) return avce_bad_level;
  } else {
    return avce_bad_profile;
  }
  // Width 720 is settled in this block: interlace must be exactly 1, so 2 fails here although
  // check_values would accept it.
  if (p->width == 720) {
    if (p->height != 480 && p->height != 576) return avce_bad_constrained_size;
    if (p->interlace != 1) return avce_bad_constrained_interlace;
    return avce_ok;
  }
  if (p->width == 1280 && p->height == 720)
    return p->interlace ? avce_bad_constrained_interlace : 0;
  // These sizes put no rule on interlace here; the caller's general interlace tests still apply to
  // them.
  if ((p->width == 1440 || p->width == 1920) && p->height == 1080) return avce_ok;
  return avce_bad_constrained_size;
}

// Largest coded dimension: quarter-sample positions, with the search margin
// of 32 samples, must stay within signed 16 bits.
constexpr int32_t kMaxCodedDim = 8160;

int32_t check_values(const avce_encoder_param* p, uint32_t bit) {
  // Batches hold at most 32 pictures, and a fixed GOP must hold its anchor
  // distance (as forced for the profile).
  if (p->gop_length < 1 || p->gop_length > 32) return avce_bad_gop;
  int32_t anchor = p->anchor_distance;
  // The local copy follows the forcing, so the GOP test judges the distance in use: Baseline with
  // distance 3 and a fixed GOP of 1 is tested as 1 and passes.
  if (bit == avce_prof_baseline && anchor >= 2) anchor = 1;
  if (bit & avce_prof_intra_set) anchor = 0;
  if (anchor < 0) return avce_bad_syntax_value;
  if ((p->gop_flags & 1) && anchor > p->gop_length) return avce_bad_gop;

  if (p->frame_rate_den <= 0 || p->frame_rate_num <= 0) return avce_bad_frame_rate;

  if (p->width < 1 || p->height < 1 || p->offset_x < 0 || p->offset_y < 0) return avce_bad_size;
  // Each value is bounded alone first, so the sums below cannot overflow 32 bits.
  if (p->width > kMaxCodedDim || p->height > kMaxCodedDim || p->offset_x > kMaxCodedDim ||
      p->offset_y > kMaxCodedDim)
    return avce_bad_size;
  // Interlaced rows round up to 32, others to 16: offset 0 and height 1060 become 1088 interlaced
  // but 1072 progressive.
  int32_t rows = p->interlace ? 32 : 16;
  if ((p->offset_x + p->width + 15) / 16 * 16 > kMaxCodedDim ||
      (p->offset_y + p->height + rows - 1) / rows * rows > kMaxCodedDim)
    return avce_bad_size;

  if (p->bit_depth_luma != 8) return avce_bad_bit_depth;
  if (p->chroma_format_idc != 0 && p->bit_depth_chroma != 8) return avce_bad_bit_depth;
  if (p->chroma_format_idc == 0 && p->bit_depth_chroma != 0 && p->bit_depth_chroma != 8)
    return avce_bad_bit_depth;

  // 4:4:4 gets this far only with a profile of the 4:4:4 set, and is refused with a result of its
  // own.
  if (p->chroma_format_idc == 3) return avce_bad_444;

  // Values the syntax forbids or the signalled profile does not allow.
  if (p->interlace < 0 || p->interlace > 2) return avce_bad_syntax_value;
  if (p->interlace && bit == avce_prof_baseline) return avce_bad_syntax_value;
  if (p->pic_order_cnt_type < 0 || p->pic_order_cnt_type > 1) return avce_bad_syntax_value;
  if (p->weighted_bipred_idc < 0 || p->weighted_bipred_idc > 2) return avce_bad_syntax_value;
  if (p->cabac_init_idc > 2) return avce_bad_syntax_value;
  if (p->cabac && bit == avce_prof_cavlc444_intra) return avce_bad_syntax_value;
  if (p->chroma_qp_offset < -12 || p->chroma_qp_offset > 12 || p->second_chroma_qp_offset < -12 ||
      p->second_chroma_qp_offset > 12)
    return avce_bad_syntax_value;
  if (p->max_num_ref_frames < 0 || p->idr_interval < -1) return avce_bad_syntax_value;
  if (p->bit_rate < 0 || p->cpb_size < 0 || p->cpb_initial < 0 || p->rc_buffer_target < 0 ||
      p->rc_buffer_reference < -1)
    return avce_bad_syntax_value;
  // The HRD codes the rate in units of 64 bit/s and the CPB in 16 bits.
  if ((p->bit_rate > 0 && p->bit_rate < 64) || (p->cpb_size > 0 && p->cpb_size < 16))
    return avce_bad_syntax_value;
  // The array may be null, and its second entry is tested only when the first is nonzero; a rate
  // of 0 passes.
  if (p->rate_control && p->rate_control[0] &&
      (p->rate_control[1] < 0 || (p->rate_control[1] > 0 && p->rate_control[1] < 64)))
    return avce_bad_syntax_value;
  // The null test must come before the loop, which reads slice_count entries.
  if (p->slice_count < 0 || (p->slice_count > 0 && !p->slice_sizes)) return avce_bad_syntax_value;
  for (int32_t i = 0; i < p->slice_count; ++i)
    if (p->slice_sizes[i] < 1) return avce_bad_syntax_value;
  if (!p->input_picture) return avce_bad_syntax_value;
  const avce_event_fns& ev = p->events;
  // Each !! gives 0 or 1, so the sum counts the callbacks: none or all four pass, a partial set
  // fails.
  int set = !!ev.create_event + !!ev.close_event + !!ev.set_event + !!ev.wait_event;
  if (set != 0 && set != 4) return avce_bad_syntax_value;
  return avce_ok;
}

}  // namespace

int32_t avce_check_params(avce_encoder_param* p) {
  uint32_t bit = avce_profile_bit(p->profile_idc);
  if (!bit) return avce_bad_profile;
  if (p->constraint_mode == 1 || p->constraint_mode == 2) {
    int32_t r = check_constraint_mode(p, bit);
    if (r) return r;
  }
  bool skip_interlace = (p->constraint_mode == 1 || p->constraint_mode == 2) && p->width == 1280;
  if (p->interlace && !skip_interlace) {
    // Interlaced coding needs a level from 21 to 41, and an even height and vertical offset so
    // that both fields get the same number of rows.
    if (p->level_idc < 21 || p->level_idc > 41) return avce_bad_level;
    if ((p->height & 1) || (p->offset_y & 1)) return avce_odd_interlaced_size;
  }
  // Only the intra profiles may run without a reference frame.
  if (!(bit & avce_prof_intra_set) && p->max_num_ref_frames == 0) return avce_no_reference_frames;
  if (p->chroma_format_idc < 0 || p->chroma_format_idc > 3) return avce_bad_chroma_format;
  if (p->chroma_format_idc == 0 && !high_syntax_profile(bit)) return avce_bad_chroma_format;
  if (p->chroma_format_idc == 2 && !(bit & avce_prof_422_set)) return avce_bad_chroma_format;
  if (p->chroma_format_idc == 3 && !(bit & avce_prof_444_set)) return avce_bad_chroma_format;
  // Baseline, Main and Extended code 4:2:0 only.
  if (!high_syntax_profile(bit) && p->chroma_format_idc != 1) return avce_bad_chroma_format;
  return check_values(p, bit);
}
