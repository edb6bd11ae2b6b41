// avce_init_encoder, avce_deinit_encoder and avce_configuration.
#include <cstdlib>
#include <cstring>

#include "avce_api.h"
#include "input/planes.h"
#include "picture/batch_release.h"
#include "picture/slice_lending.h"
#include "setup/setup.h"
#include "support/random.h"
#include "support/sys.h"

namespace {

// Creates and destroys the encoder. The caller's parameters are checked and copied, and from then
// on only the copy is adjusted; the caller's record receives nothing but the result code. Rates,
// forced values and the preset come first, then the sequence parameter set, the header fields, the
// level and the HRD, and last the stores, queues and picture parameter set that depend on them. A
// failure after allocation goes through free_encoder, which therefore also has to handle a partly
// built encoder. The constant below replaces a rate of zero.
constexpr int64_t kUnlimitedRate = 2000000000;

// Bits per unit of the level table's rate and buffer columns, by profile. The NAL factor is
// derived from it as 12/10, so High has 1250 and 1500.
int32_t vcl_factor(uint32_t bit) {
  if (bit & (avce_prof_baseline | avce_prof_main | avce_prof_extended)) return 1000;
  if (bit == avce_prof_high) return 1250;
  if (bit & (avce_prof_high10 | avce_prof_high10_intra)) return 3000;
  return 4000;
}

// Changes settings the profile does not allow instead of refusing them, and notes each change in
// e->warnings, except for the final cap on reference frames. It must run before avce_build_sps,
// which codes the values left here.
void force_values(avce_encoder* e) {
  avce_encoder_param& p = e->param;
  uint32_t bit = e->profile_set;
  // Viewed as unsigned because the codes with the top bit set do not fit in an int32_t.
  uint32_t& w = reinterpret_cast<uint32_t&>(e->warnings);
  if (bit == avce_prof_baseline) {
    // A distance of 2 or more means B pictures between anchors, which Baseline lacks; 1 leaves
    // only P pictures.
    if (p.anchor_distance >= 2) {
      p.anchor_distance = 1;
      w |= 0x100;
    }
    if (p.weighted_pred || p.weighted_bipred_idc) {
      p.weighted_pred = p.weighted_bipred_idc = 0;
      w |= 0x200;
    }
    if (p.cabac == 1) {
      p.cabac = 0;
      w |= 0x400;
    }
  } else if (bit == avce_prof_extended) {
    if (p.direct_8x8_inference == 0) {
      p.direct_8x8_inference = 1;
      w |= 0x80000001u;
    }
    if (p.cabac == 1) {
      p.cabac = 0;
      w |= 0x80000002u;
    }
  } else if (p.data_partitioning) {
    p.data_partitioning = 0;
    w |= 0x1000;
  }
  // Intra profiles predict from no other picture, so both the anchor distance and the reference
  // count go to zero.
  if (bit & avce_prof_intra_set) {
    if (p.idr_interval != -1) {
      p.idr_interval = -1;
      w |= 0x80000003u;
    }
    if (p.anchor_distance != 0) {
      p.anchor_distance = 0;
      w |= 0x80000004u;
    }
    if (p.max_num_ref_frames != 0) {
      p.max_num_ref_frames = 0;
      w |= 0x80000005u;
    }
  }
  if (bit != avce_prof_baseline && bit != avce_prof_extended && p.level_idc >= 30 &&
      p.direct_8x8_inference == 0) {
    p.direct_8x8_inference = 1;
    w |= 0x80000001u;
  }
  if (p.max_num_ref_frames > 4) p.max_num_ref_frames = 4;
}

// A preset above 10 is the address of a full avce_preset, which is copied. Smaller numbers select
// a level: 1, 2 and 3 give 0, 1 and 2, and anything else gives 3.
void set_preset(avce_encoder* e) {
  intptr_t v = e->param.preset;
  if (v > 10) {
    std::memcpy(&e->preset, reinterpret_cast<const avce_preset*>(v), sizeof(avce_preset));
    return;
  }
  e->preset = avce_preset{};
  e->preset.level = v == 1 ? 0 : v == 2 ? 1 : v == 3 ? 2 : 3;
  const int32_t first[8] = {1, 1, 1, 0, 0, 0, 1, 1};  // words 1 to 8
  for (int i = 0; i < 4; ++i) e->preset.word1_4[i] = first[i];
  e->preset.recon_picture = nullptr;  // word 5
  // Index 4 of the table is skipped because word 5 is the pointer set just above.
  for (int i = 5; i < 8; ++i) e->preset.word6_24[i - 5] = first[i];
}

// Derives picture geometry from both the parameters and the finished sequence parameter set, so
// avce_build_sps has to come first.
void fill_header(avce_encoder* e) {
  const avce_encoder_param& p = e->param;
  const avce_sps& s = e->sps;
  e->width = p.width;
  e->height = p.height;
  e->interlace = p.interlace;
  e->chroma_format_idc = p.chroma_format_idc;
  e->one = 1;
  e->bit_depth_luma = p.bit_depth_luma;
  e->bit_depth_chroma = p.chroma_format_idc ? p.bit_depth_chroma : 0;
  // The zeros for monochrome must never be divisors, which is why each use is guarded by cf. The
  // crop tables hold 1 there instead and need no guard.
  static const int32_t sub_w[4] = {0, 2, 2, 1}, sub_h[4] = {0, 2, 1, 1};
  static const int32_t crop_x[4] = {1, 2, 2, 1}, crop_h[4] = {1, 2, 1, 1};
  int32_t cf = p.chroma_format_idc;
  if (cf) {
    // Rounds up, so an odd width keeps its last chroma column: 721 in 4:2:0 gives 361.
    e->chroma_width = (p.width + sub_w[cf] - 1) / sub_w[cf];
    e->chroma_height = (p.height + sub_h[cf] - 1) / sub_h[cf];
  }
  e->coded_width = s.pic_width_in_mbs * 16;
  e->frame_height_in_mbs = s.pic_height_in_map_units * (2 - s.frame_mbs_only_flag);
  e->coded_height = e->frame_height_in_mbs * 16;
  e->frame_size_in_mbs = s.pic_width_in_mbs * e->frame_height_in_mbs;
  if (cf) {
    e->coded_chroma_width = e->coded_width / sub_w[cf];
    e->coded_chroma_height = e->coded_height / sub_h[cf];
  }
  // The same vertical crop unit as in avce_build_sps, used to turn the coded offsets back into
  // luma samples. In interlaced 4:2:0 an offset of 8 lines was coded as 2, and 2 * 4 restores it.
  int32_t cy = crop_h[cf] * (2 - s.frame_mbs_only_flag);
  e->luma_x = s.frame_crop_left_offset * crop_x[cf];
  e->luma_y = s.frame_crop_top_offset * cy;
  if (cf) {
    e->chroma_x = e->luma_x / sub_w[cf];
    e->chroma_y = e->luma_y / sub_h[cf];
  }
  e->max_luma_value = (1 << p.bit_depth_luma) - 1;
  e->max_chroma_value = cf ? (1 << p.bit_depth_chroma) - 1 : 0;
  for (int32_t& l : e->search_levels) l = 1;
}

// The encoder block goes last, since the releases before it reach their data through e.
void free_encoder(avce_encoder* e) {
  avce_block_free(e->output.bitstream);
  std::free(e->slice_sizes);
  avce_reference_store_release(e);
  for (avce_pps*& pps : e->pps) {
    delete pps;
    pps = nullptr;
  }
  avce_drop_unheaded_pictures(e);
  avce_input_queue_release(e);
  avce_rate_control_release(e);
  avce_slice_board_release(e);
  sys_free_aligned(e);
}

}  // namespace

// Returns null on failure with the reason in param->result, except when param itself is null. On
// success the encoder belongs to the caller, who ends it with avce_deinit_encoder.
avce_encoder* avce_init_encoder(avce_encoder_param* param) {
  if (!param) return nullptr;
  param->result = avce_check_params(param);
  if (param->result) return nullptr;

  auto* e = static_cast<avce_encoder*>(sys_calloc_aligned(sizeof(avce_encoder)));
  if (!e) {
    param->result = avce_no_memory;
    return nullptr;
  }
  e->profile_set = avce_profile_bit(param->profile_idc);
  e->param = *param;
  avce_encoder_param& p = e->param;

  // The constraint mode at level 4.1 may lay out four slices of its own.
  int32_t slots = p.slice_count > 4 ? p.slice_count : 4;
  e->slice_sizes = static_cast<int32_t*>(std::calloc(size_t(slots), sizeof(int32_t)));
  if (!e->slice_sizes) {
    free_encoder(e);
    param->result = avce_no_memory;
    return nullptr;
  }
  if (p.slice_count) {
    std::memcpy(e->slice_sizes, p.slice_sizes, size_t(p.slice_count) * sizeof(int32_t));
    // Points the copied parameters at the encoder's own array, so slice sizes no longer depend on
    // the caller's memory.
    p.slice_sizes = e->slice_sizes;
  }

  e->max_bit_rate = p.bit_rate ? p.bit_rate : kUnlimitedRate;
  if (p.rate_control) {
    std::memcpy(e->rate_control, p.rate_control, sizeof(e->rate_control));
    // A nonzero first word selects variable rate, where the second word is the peak and replaces
    // bit_rate. With zero there, bit_rate stays the limit and the HRD is marked constant rate.
    if (e->rate_control[0])
      e->max_bit_rate = e->rate_control[1] ? e->rate_control[1] : kUnlimitedRate;
  }
  e->vcl_factor = vcl_factor(e->profile_set);
  e->nal_factor = e->vcl_factor * 12 / 10;
  e->factor = p.nal_hrd ? e->nal_factor : e->vcl_factor;

  force_values(e);
  set_preset(e);
  if (p.direct_8x8_inference < 0) p.direct_8x8_inference = 1;
  // Field coding and levels from 3 up require 8x8 inference. This also catches the cases
  // force_values leaves alone, such as interlace below level 3, without a warning.
  if (p.direct_8x8_inference == 0 && (p.interlace || p.level_idc >= 30)) p.direct_8x8_inference = 1;
  e->top_field_first = p.interlace == 1;

  avce_build_sps(e, 0);
  fill_header(e);
  if (avce_apply_level(e)) {
    free_encoder(e);
    param->result = avce_level_limits;
    return nullptr;
  }
  avce_complete_sps(e);
  if (avce_reference_store_init(e)) {
    free_encoder(e);
    param->result = avce_no_memory;
    return nullptr;
  }
  // Half a frame in 27 MHz ticks: at 30000/1001 it is 450450. The product exceeds 32 bits, hence
  // the int64_t.
  e->field_duration = int64_t(p.frame_rate_den) * 13500000 / p.frame_rate_num;
  e->dts_offset = p.anchor_distance >= 2 ? 2 : 0;
  e->batch_count = e->batch_base = e->batch_field = e->picture_count = e->idr_countdown = 0;
  e->anchor_count = -1;
  // Evaluation stops at the first failure. avce_build_pps reads the syntax and frame flags from
  // e->sps, so it cannot move ahead of avce_build_sps.
  if (avce_rate_control_init(e) || avce_input_queue_init(e) || avce_build_pps(e)) {
    free_encoder(e);
    param->result = avce_no_memory;
    return nullptr;
  }
  avce_quant_tables_init();
  avce_random_fill();
  e->ring_read = e->ring_write = 0;
  e->pending = nullptr;
  e->next_idr_pic_id = e->idr_poc_base = e->frame_num = 0;
  e->b_run = e->b_delta_poc = e->last_bp_count = 0;
  e->last_threaded = nullptr;
  e->picture_encoders = 0;
  e->stream_failed = 0;
  e->publish_stopped = 0;
  e->headers_batch = 0;
  return e;
}

void avce_deinit_encoder(avce_encoder* e) {
  if (e) free_encoder(e);
}

int32_t avce_configuration(int32_t query) { return query == 0 ? 91 : -1; }
