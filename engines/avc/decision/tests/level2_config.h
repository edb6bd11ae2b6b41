#pragma once
// Seeded configurations of small level-2 streams for the tests of the
// randomised decision: sizes, entropy coder, frame, field and MBAFF
// coding, chroma format, transform, weights, direct mode, slices,
// references, group structure and per-macroblock QP ranges, and the
// moving source the streams code.
#include <cstdint>
#include <string>
#include <vector>

#include "avce_api.h"

namespace avce_level2_test {

struct Config {
  uint32_t seed = 0;
  int32_t width = 48, height = 32;
  int32_t cabac = 0;
  int32_t interlace = 0;  // 0 progressive, 1 top field first, 2 bottom field first
  int32_t field_coding = -1;
  int32_t mbaff = 0;  // 1 field pairs, -1 drawn per pair
  int32_t chroma = 1;
  int32_t t8x8 = 0;
  int32_t weighted_pred = 0, weighted_bipred = 0;
  int32_t direct_spatial = 1;
  int32_t constrained_intra = 0;
  int32_t refs = 2;
  int32_t level_idc = 22;  // 3.0 and above: no sub-partitions, fewer vectors
  int32_t anchor = 3, gop = 6;
  int32_t frames = 5;
  int32_t qp_low = 10, qp_high = 40;
  int32_t sub8x8 = 1;
  bool noise = false;  // a source of noise alone
  int32_t level = 2;   // the preset level: 2, or another to compare with
  bool flash = false;  // pictures between anchors far brighter than the anchors
  std::vector<int32_t> slices;
};

Config configure(uint32_t seed);
std::string describe(const Config& c);

// The record of a configuration at its preset level with `preset` (which
// must outlive the encoder's initialisation); the encoder's user pointer
// must then point at the configuration, which frames_input reads.
avce_encoder_param level2_record(const Config& c, avce_preset* preset);
int32_t frames_input(avce_encoder* e, uint8_t* planes[3], int32_t index);
// QPs drawn per macroblock from the configuration's range, through the
// tests' decision QP stage (until the stages are reset).
void use_drawn_qps(const Config& c);

}  // namespace avce_level2_test
