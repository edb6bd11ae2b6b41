// VUI, HRD, the constraint mode's slices and rate limits.
#include <algorithm>
#include <cstdlib>

#include "setup/levels.h"
#include "setup/setup.h"

namespace {

// Finishes the sequence parameter set once its size fields and the level are settled: VUI, HRD,
// and in the constraint mode a slice layout and rate limits. Limits are applied before the HRD is
// built, because the HRD's rounded rate and buffer size are stored back in the encoder. Each value
// lowered on the way leaves a bit in e->warnings. The helpers split a number into a scale and a
// value and size the delay field.
int32_t trailing_zeros_max15(uint64_t v) {
  if (v == 0) return 15;
  int32_t n = 0;
  while (!(v & 1) && n < 15) {
    v >>= 1;
    ++n;
  }
  return n;
}

int32_t significant_bits(uint64_t v) {
  int32_t n = 0;
  while (v) {
    ++n;
    v >>= 1;
  }
  return n;
}

// Codes from the standard's sample aspect ratio table. Width 1440 gets 14, which is 4:3, so it is
// shown as wide as 1920 square samples.
int32_t aspect_ratio_idc(const avce_encoder_param& p) {
  bool wide = p.aspect_flags & 1;
  if (p.width == 720) {
    if (p.height == 480) return wide ? 5 : 3;
    return wide ? 4 : 2;
  }
  if (p.width == 1440) return 14;
  return 1;
}

}  // namespace

void avce_build_hrd(int64_t cpb_size, int64_t max_bit_rate, const avce_encoder* e, avce_hrd* h) {
  *h = avce_hrd{};
  h->cpb_cnt = 1;
  uint64_t rate = uint64_t(std::max<int64_t>(max_bit_rate, 0));
  uint64_t cpb = uint64_t(std::max<int64_t>(cpb_size, 0));
  // Trailing zeros go into the scale, so no bits are lost there. 40000000 >> 6 is 625000, which
  // gives scale 3 and value 78125.
  h->bit_rate_scale = trailing_zeros_max15(rate >> 6);
  h->bit_rate_value = uint32_t(rate >> (6 + h->bit_rate_scale));
  h->cpb_size_scale = trailing_zeros_max15(cpb >> 4);
  h->cpb_size_value = uint32_t(cpb >> (4 + h->cpb_size_scale));
  h->cbr_flag = !(e->rate_control[0] != 0);
  // The delay the buffering period signals is at most the time a full CPB
  // takes to fill at the signalled rate; size the field for that.
  uint64_t signalled_rate = uint64_t(h->bit_rate_value) << (6 + h->bit_rate_scale);
  uint64_t signalled_cpb = uint64_t(h->cpb_size_value) << (4 + h->cpb_size_scale);
  // In 90 kHz ticks: 30000000 bits at 40000000 bit/s give 67500, which needs 17 bits. A rate that
  // rounds to zero gives 0 instead of a division by zero.
  uint64_t delay = signalled_rate ? signalled_cpb * 90000 / signalled_rate : 0;
  h->initial_cpb_removal_delay_length = std::min(32, significant_bits(delay));
  h->cpb_removal_delay_length = 8;
  h->dpb_output_delay_length = 8;
  h->time_offset_length = 0;
}

void avce_complete_sps(avce_encoder* e) {
  avce_encoder_param& p = e->param;
  avce_sps& s = e->sps;
  avce_vui& v = s.vui;
  bool constrained = p.constraint_mode == 1 || p.constraint_mode == 2;
  if (constrained) {
    s.vui_parameters_present_flag = 1;
    v.aspect_ratio_info_present_flag = 1;
    v.timing_info_present_flag = 1;
    v.chroma_loc_info_present_flag = 0;
    v.low_delay_hrd_flag = 0;
    v.aspect_ratio_idc = aspect_ratio_idc(p);
  }
  if (constrained && p.level_idc == 41 && p.slice_count == 0 && e->slice_sizes) {
    int32_t h = s.pic_height_in_map_units;
    int32_t t = h / 2, b = h - t;
    // The second part of each split takes the remainder, so the four always add up to h: 34 map
    // units give 8, 9, 8, 9. The sizes are stored in macroblocks.
    int32_t rows[4] = {t / 2, t - t / 2, b / 2, b - b / 2};
    int32_t mbs_per_row = s.pic_width_in_mbs * (2 - s.frame_mbs_only_flag);
    for (int i = 0; i < 4; ++i) e->slice_sizes[i] = rows[i] * mbs_per_row;
    p.slice_count = 4;
    p.slice_sizes = e->slice_sizes;
  }
  if (constrained) {
    avce_avchd_rate lim = avce_avchd_rate_limit(p.level_idc);
    if (e->max_bit_rate >= lim.max_bit_rate) {
      e->max_bit_rate = lim.max_bit_rate;
      e->warnings |= 0x2000;
    }
    if (p.cpb_size >= lim.cpb_size) {
      p.cpb_size = int32_t(lim.cpb_size);
      e->warnings |= 0x4000;
    }
    if (p.cpb_initial > e->max_bit_rate) {
      p.cpb_initial = int32_t(e->max_bit_rate);
      e->warnings |= 0x8000;
    }
  }
  // Runs after cpb_size may have been lowered, since the initial fullness cannot exceed the
  // buffer.
  if (p.cpb_initial > p.cpb_size) {
    p.cpb_initial = p.cpb_size;
    e->warnings |= 0x8000;
  }
  // The HRD codes the rate in units of 64 bit/s and the size in units of 16
  // bits, rounding down; rate control works to what decoders are told.
  avce_hrd hrd;
  avce_build_hrd(p.cpb_size, e->max_bit_rate, e, &hrd);
  // A limit of 1000001 bit/s comes back as 15625 * 64 = 1000000.
  e->hrd_bit_rate = int64_t(hrd.bit_rate_value) << (6 + hrd.bit_rate_scale);
  e->hrd_cpb_size = int64_t(hrd.cpb_size_value) << (4 + hrd.cpb_size_scale);
  if (p.sei_flags & 6) {
    if (p.nal_hrd) {
      v.nal_hrd_parameters_present_flag = 1;
      v.nal_hrd = hrd;
    } else {
      v.vcl_hrd_parameters_present_flag = 1;
      v.vcl_hrd = hrd;
    }
  }
  v.timing_info_present_flag = 1;
  v.num_units_in_tick = uint32_t(p.frame_rate_den);
  // A tick lasts one field, hence the doubling: 30000/1001 frames per second becomes 60000 over
  // 1001.
  v.time_scale = 2 * uint32_t(p.frame_rate_num);
  v.fixed_frame_rate_flag = 1;
}
