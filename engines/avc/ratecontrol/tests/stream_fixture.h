#pragma once
// Whole streams through the picture encoders with the synthetic coder in
// the slice seam, and the checks a decoder's buffer would make of them.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "avce_api.h"
#include "picture/stages.h"
#include "picture/tests/picture_fixture.h"
#include "synthetic_coder.h"
#include "tests/record.h"

namespace avce_rc_test {

using avce_picture_test::Unit;

struct SyntheticStage {
  SyntheticStage() { avce_stages.code_slice = synthetic_slice; }
  ~SyntheticStage() { avce_stages = avce_default_stages(); }
};

// 320x240 at 30000/1001, 1 Mbit/s, GOP 15 with anchor distance 3, cuts
// honoured, HRD parameters in the stream and the whole access unit counted.
inline avce_encoder_param stream_record(Synthetic& s) {
  avce_encoder_param p = avce_test::base_record();
  p.width = s.width;
  p.height = s.height;
  p.level_idc = 30;
  p.cabac = 0;
  p.bit_rate = 1000000;
  p.input_picture = synthetic_input;
  p.gop_flags = 1;
  p.sei_flags = 6;
  p.nal_hrd = 1;
  p.sps_repeat = 1;
  p.pps_repeat = 1;
  p.field_coding = 0;
  return p;
}

struct Stream {
  avce_encoder* e = nullptr;
  int32_t result = 0;
  Stream(avce_encoder_param p, Synthetic* s) {
    e = avce_init_encoder(&p);
    result = p.result;
    if (e) e->user = s;
  }
  ~Stream() { avce_deinit_encoder(e); }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
};

// The payload of the NAL unit whose start code is at or after `offset`,
// emulation prevention removed (it may end with the zero bytes before the
// next start code).
std::vector<uint8_t> nal_payload(const Unit& u, int32_t offset);

// The initial_cpb_removal_delay of the buffering period in the first unit.
int64_t initial_removal_delay(const avce_encoder* e, const Unit& first);

// A decoder's coded picture buffer fed at the signalled constant rate from
// time 0, each unit removed at its decoding time after the initial delay.
// Returns a message for the first unit that underflows or overflows it, or
// an empty string.
std::string check_constant_rate_buffer(const avce_encoder* e, const std::vector<Unit>& units);

// Bits per second of the stream.
double mean_rate(const avce_encoder* e, const std::vector<Unit>& units, int32_t frames);

}  // namespace avce_rc_test
