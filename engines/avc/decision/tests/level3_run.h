#pragma once
// The record the converter modules give the engine, for the level-3 tests,
// and its streams coded through the level-stream helpers.
#include <cstdint>
#include <cstring>
#include <vector>

#include "avce_api.h"
#include "decision/tests/level_streams.h"
#include "picture/tests/picture_fixture.h"

namespace avce_level3_test {

using avce_picture_test::Source;

// What the converter modules put into the record for an H.264 target (M
// = 2 B pictures, N = 15, two references, CABAC, field pictures when
// interlaced, the preset word left 0), at the source's size. `avchd`: the
// AVCHD mode byte, which only AVCHD sizes and rates may set.
inline avce_encoder_param module_record(const Source& s, int32_t interlace, int32_t bit_rate,
                                        bool avchd = false) {
  avce_encoder_param p;
  std::memset(&p, 0, sizeof(p));
  p.version = 90;
  p.profile_idc = 100;
  p.level_idc = s.width > 720 ? 40 : 30;
  p.constraint_mode = avchd ? 1 : 0;
  p.nal_hrd = 2;
  p.sps_repeat = 1;
  p.pps_repeat = 1;
  p.idr_interval = 20;
  p.anchor_distance = 3;
  p.gop_length = 15;
  p.frame_rate_den = 1001;
  p.frame_rate_num = 30000;
  p.width = s.width;
  p.height = s.height;
  p.bit_depth_luma = p.bit_depth_chroma = 8;
  p.chroma_format_idc = 1;
  p.interlace = interlace;
  p.input_picture = avce_picture_test::source_input;
  p.max_num_ref_frames = 2;
  p.gop_flags = 5;
  p.picture_flags = avchd ? 0 : 2;
  p.sei_flags = 6;
  p.cabac = 1;
  p.cabac_init_idc = -1;
  p.direct_spatial_mv_pred = -1;
  p.direct_8x8_inference = -1;
  p.field_coding = interlace ? 1 : 0;
  p.mbaff = -1;
  p.transform_8x8 = -1;
  p.bit_rate = bit_rate;
  return p;
}

// The whole stream, on `workers` picture encoders; empty when the
// encoder refused the record.
inline std::vector<uint8_t> code_stream(const avce_encoder_param& p, Source* src, int workers = 1) {
  return avce_test::level_encode(p, src, workers).bytes;
}

}  // namespace avce_level3_test
