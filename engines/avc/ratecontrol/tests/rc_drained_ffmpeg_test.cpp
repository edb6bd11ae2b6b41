// Streams whose rate is more than QP 0 can spend: rate control drains its
// buffer, forces I_PCM macroblocks among the coded ones of every picture
// type and pads pictures with zero bytes. ffmpeg decodes every such stream
// to exactly the pictures the encoder reconstructed.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "decision/tests/level_streams.h"
#include "hdtk_test/media.h"
#include "picture/picture_encoder.h"
#include "picture/stages.h"

namespace {

std::atomic<int64_t> forced[3], decided[3];  // by slice type

int32_t counting_decision(avce_picture_encoder* pe) {
  if (pe->force_pcm) ++forced[pe->slice_type];
  ++decided[pe->slice_type];
  return avce_default_stages().decide_mb(pe);
}

struct Row {
  const char* name;
  int level, cabac, interlace, field_coding, mbaff;
};

class DrainedBuffer : public ::testing::TestWithParam<Row> {};

TEST_P(DrainedBuffer, DecoderFramesEqualTheReconstruction) {
  const Row& r = GetParam();
  avce_test::LevelCase c;
  c.name = r.name;
  c.level = r.level;
  c.cabac = r.cabac;
  c.interlace = r.interlace;
  c.field_coding = r.field_coding;
  c.mbaff = r.mbaff;
  c.frames = 12;
  avce_picture_test::Source src = avce_test::moving_source(c.frames, 64, 64, 1);
  avce_preset preset;
  avce_encoder_param p = avce_test::level_param(c, &src, &preset);
  // About 100 kbit a picture where QP 0 spends far less on the I pictures
  // and some of the P and B pictures' macroblocks.
  p.bit_rate = 1200000;
  for (auto& f : forced) f = 0;
  for (auto& f : decided) f = 0;
  avce_stages = avce_default_stages();
  avce_stages.decide_mb = counting_decision;
  const avce_test::LevelStream s = avce_test::level_encode(p, &src, 1);
  avce_stages = avce_default_stages();
  ASSERT_TRUE(s.ok) << s.result;
  std::printf("%s: %zu bytes; I_PCM forced in I %lld of %lld, P %lld of %lld, B %lld of %lld\n",
              r.name, s.bytes.size(), (long long)forced[2].load(), (long long)decided[2].load(),
              (long long)forced[0].load(), (long long)decided[0].load(),
              (long long)forced[1].load(), (long long)decided[1].load());
  // Forced macroblocks among coded ones in inter pictures.
  const int64_t inter_forced = forced[0].load() + forced[1].load();
  EXPECT_GT(inter_forced, 0);
  EXPECT_LT(inter_forced, decided[0].load() + decided[1].load());
  EXPECT_EQ("", avce_test::level_decode_mismatch(
                    s, 1, hdtk_test::mediaDir() / "avce_rate" / (std::string(r.name) + ".264")));
}

INSTANTIATE_TEST_SUITE_P(
    Streams, DrainedBuffer,
    ::testing::Values(Row{"level3_cabac", 3, 1, 0, 0, 0}, Row{"level3_cavlc_fields", 3, 0, 1, 1, 0},
                      Row{"level0_cabac_mbaff", 0, 1, 1, 0, -1}, Row{"level1_cavlc", 1, 0, 0, 0, 0},
                      Row{"level1_cabac_mbaff", 1, 1, 1, 0, -1}),
    [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

}  // namespace
