#pragma once
// A valid record to start a test case from: Main, 1920x1080 progressive.
#include <cstring>

#include "avce_api.h"

namespace avce_test {

inline int32_t no_input(avce_encoder*, uint8_t**, int32_t) { return 0; }

// The coding tools a test case picks: CAVLC or CABAC, frames or fields
// (field_coding counts only when interlaced), MBAFF, 4:2:0 or 4:2:2, the
// 8x8 transform; anything past Main gets the profile that allows it.
struct CodingTools {
  int cabac = 0;
  int interlace = 0;
  int field_coding = 0;
  int mbaff = 0;
  int chroma = 1;
  int t8x8 = 0;
};

inline void set_coding_tools(avce_encoder_param* p, const CodingTools& t) {
  p->cabac = t.cabac;
  p->interlace = t.interlace;
  p->field_coding = t.interlace ? t.field_coding : -1;
  p->mbaff = t.mbaff;
  p->chroma_format_idc = t.chroma;
  if (t.chroma != 1 || t.t8x8) p->profile_idc = t.chroma == 2 ? 122 : 100;
  p->transform_8x8 = t.t8x8;
}

inline avce_encoder_param base_record() {
  avce_encoder_param p;
  std::memset(&p, 0, sizeof(p));
  p.version = 90;
  p.profile_idc = 77;
  p.level_idc = 40;
  p.idr_interval = 0;
  p.anchor_distance = 3;
  p.gop_length = 15;
  p.frame_rate_den = 1001;
  p.frame_rate_num = 30000;
  p.width = 1920;
  p.height = 1080;
  p.bit_depth_luma = p.bit_depth_chroma = 8;
  p.chroma_format_idc = 1;
  p.input_picture = no_input;
  p.max_num_ref_frames = 2;
  p.gop_flags = 5;
  p.cabac = 1;
  p.cabac_init_idc = -1;
  p.direct_8x8_inference = -1;
  p.mbaff = -1;
  p.bit_rate = 10000000;
  p.rc_buffer_reference = -1;
  return p;
}

// Owns a handle for the length of a test.
struct Handle {
  avce_encoder* e;
  explicit Handle(avce_encoder_param* p) : e(avce_init_encoder(p)) {}
  ~Handle() { avce_deinit_encoder(e); }
  avce_encoder* operator->() const { return e; }
};

}  // namespace avce_test
