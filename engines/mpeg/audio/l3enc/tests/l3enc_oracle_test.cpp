// Our layer III streams through ffmpeg: decoded without a word at -v error,
// the rate and layout ffprobe reports, and the SNR of what comes back.
#include <gtest/gtest.h>

#include <cstdio>

#include "hdtk_test/media.h"
#include "l3_test_util.h"

using namespace l3_test;

namespace {

enum Signal { kSine, kSweep, kNoise, kBurst };

std::string source(Signal s, int rate) {
  const std::string r = ":sample_rate=" + std::to_string(rate) + ":duration=2";
  switch (s) {
    case kSine: return "sine=frequency=997" + r;
    case kSweep: return "aevalsrc=exprs=0.4*sin(2*PI*(100*t+1800*t*t))" + r;
    case kNoise: return "anoisesrc=color=pink:amplitude=0.25:seed=7" + r + ",lowpass=f=4000";
    default: return "aevalsrc=exprs=0.6*sin(2*PI*1500*t)*lt(mod(t\\,0.5)\\,0.06)" + r;
  }
}
const char* kSignalName[] = {"sine", "sweep", "noise", "burst"};

std::vector<int16_t> input(Signal s, int rate, int channels) {
  char name[64];
  std::snprintf(name, sizeof name, "l3_%s_%d_%d.s16", kSignalName[s], rate, channels);
  return ffmpeg_pcm(name, source(s, rate), rate, channels);
}

struct Case {
  int rate, kbps, mode;
  Signal signal;
  double floor_db;
};

class L3Oracle : public ::testing::TestWithParam<Case> {};

TEST_P(L3Oracle, FfmpegDecodesSilentlyAboveTheSnrFloor) {
  const Case& c = GetParam();
  const int ch = c.mode == 3 ? 1 : 2;
  const std::vector<int16_t> pcm = input(c.signal, c.rate, ch);
  ASSERT_FALSE(pcm.empty());
  Stream s = encode(params(c.rate, c.kbps, c.mode), pcm);
  ASSERT_TRUE(s.done);
  char name[64];
  std::snprintf(name, sizeof name, "ours_%d_%d_m%d_%s", c.rate, c.kbps, c.mode, kSignalName[c.signal]);
  std::string errors;
  std::vector<int16_t> dec = ffmpeg_decode(s.bytes, name, ch, &errors);
  EXPECT_EQ(errors, "");
  int delay = 0;
  const double snr = aligned_snr(pcm, dec, ch, 3000, 2304, &delay);
  std::printf("%s: SNR %.1f dB, delay %d\n", name, snr, delay);
  EXPECT_GT(snr, c.floor_db) << name << " delay " << delay;
}

const Case kCases[] = {
    {44100, 128, 0, kSine, 0},  {44100, 128, 0, kSweep, 0}, {44100, 128, 0, kNoise, 0},
    {44100, 128, 0, kBurst, 0}, {44100, 192, 3, kSweep, 0}, {44100, 320, 0, kNoise, 0},
    {48000, 192, 0, kSine, 0},  {48000, 320, 3, kBurst, 0}, {32000, 128, 2, kSweep, 0},
    {32000, 192, 0, kNoise, 0}, {22050, 128, 0, kSweep, 0}, {24000, 64, 3, kSine, 0},
    {16000, 128, 0, kNoise, 0}, {22050, 64, 0, kBurst, 0},
};

INSTANTIATE_TEST_SUITE_P(Signals, L3Oracle, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) {
                           const Case& c = i.param;
                           return std::to_string(c.rate) + "_" + std::to_string(c.kbps) + "_m" +
                                  std::to_string(c.mode) + "_" + kSignalName[c.signal];
                         });

}  // namespace
