// Uniform noise at QPs 0 to 10: macroblocks far beyond their raw size run
// through slices with and without limits, the slice buffers grow before a
// write could pass their end, and the largest macroblock is reported.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "avce_api.h"
#include "picture/picture_encoder.h"
#include "picture/stages.h"
#include "picture_fixture.h"
#include "support/decision_stage.h"

namespace {

using namespace avce_picture_test;

struct Limits {
  const char* name;
  std::vector<int32_t> slices;
  int bit_limits;
  bool measured = true;  // slices of more than one macroblock show their sizes
  // Every partition shape with far quarter-sample vectors and intra 4x4:
  // the most vector differences a macroblock can carry.
  bool partitions = false;
};

class NoiseStress : public ::testing::TestWithParam<Limits> {};

TEST_P(NoiseStress, CodesEveryPicture) {
  const Limits& l = GetParam();
  Source src;
  std::mt19937 rng(3);
  for (int i = 0; i < 5; ++i) {
    std::vector<uint8_t> f(size_t(src.width * src.height * 3 / 2));
    for (auto& v : f) v = uint8_t(rng());
    src.frames.push_back(f);
  }
  avce_encoder_param p = source_record(src);
  p.anchor_distance = 2;
  p.max_num_ref_frames = 2;
  std::vector<int32_t> slices = l.slices;
  p.slice_count = int32_t(slices.size());
  p.slice_sizes = slices.empty() ? nullptr : slices.data();
  avce_test::decision_mix = avce_test::DecisionMix{};
  avce_test::decision_mix.pcm = false;
  avce_test::decision_mix.qp_low = 0;
  avce_test::decision_mix.qp_high = 10;
  avce_test::decision_mix.engine_mc = avce_test::decision_mix.partitions =
      avce_test::decision_mix.far_vectors = avce_test::decision_mix.intra_nxn = l.partitions;
  avce_test::largest_mb_bits = 0;
  avce_stages.decide_mb = avce_test::decision_stage;
  avce_stages.rc_mb_qp = avce_test::decision_qp;
  int32_t raw = 0;
  size_t units = 0;
  {
    Encoder enc(p, &src);
    ASSERT_TRUE(enc.e) << enc.result;
    avce_picture_encoder* pe = avce_init_picture_encoder(enc.e);
    ASSERT_TRUE(pe);
    pe->slice_bit_limits = l.bit_limits;
    raw = pe->raw_mb_bits;
    for (int guard = 0; guard < 100; ++guard) {
      avce_encode_picture(pe);
      if (enc.e->output.size == 0) break;
      ++units;
    }
    avce_deinit_picture_encoder(pe);
  }
  avce_stages = avce_default_stages();
  EXPECT_EQ(src.frames.size(), units);
  // Without the I_PCM fallback of the full decision nothing holds a
  // macroblock to 128 + its raw bits yet; the buffers must cope.
  if (l.measured) {
    EXPECT_GT(avce_test::largest_mb_bits.load(), raw);
  }
  RecordProperty("largest_mb_bits", avce_test::largest_mb_bits.load());
  RecordProperty("raw_mb_bits", raw);
}

const Limits kLimits[] = {
    {"one_slice", {}, 0},
    {"four_macroblocks", {4}, 0},
    {"bit_limit_below_one_macroblock", {500}, 1, false},
    {"bit_limit_of_a_few", {20000}, 1},
    {"partitions_one_slice", {}, 0, true, true},
    {"partitions_bit_limit_below_one_macroblock", {500}, 1, false, true},
};

INSTANTIATE_TEST_SUITE_P(Limits, NoiseStress, ::testing::ValuesIn(kLimits),
                         [](const ::testing::TestParamInfo<Limits>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
