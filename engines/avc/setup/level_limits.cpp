// The limits of the record's level.
#include <algorithm>

#include "setup/levels.h"
#include "setup/setup.h"

// Refuses with 1 a record that its level cannot carry, then derives from the level's row the DPB
// size, the vector range and the access-unit limits, and caps bit rate and CPB with a warning bit
// each. It reads the SPS width, frame sizes, factor, profile set and bit rate from the encoder, so
// those must be set before the call.
int32_t avce_apply_level(avce_encoder* e) {
  avce_encoder_param& p = e->param;
  const avce_level_row* row = avce_find_level(p.level_idc);
  if (!row) return 1;
  int32_t fs = e->frame_size_in_mbs;
  if (fs > row->max_fs) return 1;
  if (e->sps.pic_width_in_mbs > row->max_dim || e->frame_height_in_mbs > row->max_dim) return 1;
  int32_t frames = row->max_dpb_mbs / fs;
  if (p.max_num_ref_frames > frames) return 1;
  e->dpb_frames = std::min(frames, p.max_num_ref_frames);
  e->max_vmv_range = row->max_vmv_r * 4;
  if (p.level_idc >= 30) e->preset.word6_24[3] &= ~1;
  e->min_cr = row->min_cr;
  bool constrained = p.constraint_mode == 1 || p.constraint_mode == 2;
  if (constrained && p.level_idc == 41 && (e->profile_set & (avce_prof_main | avce_prof_high)))
    e->min_cr = 4;
  // The halving truncates before the turn to bits: fs 8160, max_mbps 245760 and min_cr 2 give
  // 1566720, then 783360, then 6266880 bits.
  double first = 384.0 * std::max(double(fs), row->max_mbps / 172.0) / e->min_cr;
  e->max_first_au_bits = 8 * (int64_t(first) / 2);
  double other = (384.0 / e->min_cr) * row->max_mbps * p.frame_rate_den / p.frame_rate_num;
  e->max_au_bits = 8 * (int64_t(other) / 2);
  int64_t max_br = int64_t(row->max_br) * e->factor;
  if (e->max_bit_rate > max_br) {
    e->max_bit_rate = max_br;
    e->warnings |= 0x2000;
  }
  int64_t max_cpb = int64_t(row->max_cpb) * e->factor;
  // Zero asks for the level's maximum and so raises no warning.
  if (p.cpb_size == 0) {
    p.cpb_size = int32_t(max_cpb);
  } else if (p.cpb_size > max_cpb) {
    p.cpb_size = int32_t(max_cpb);
    e->warnings |= 0x4000;
  }
  if (p.cpb_initial == 0) p.cpb_initial = p.cpb_size;
  return 0;
}
