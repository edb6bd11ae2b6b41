// Our decoder against ffmpeg's on streams of ffmpeg's own AAC encoder.
#include <gtest/gtest.h>

#include <cmath>

#include "decode_driver.h"
#include "hdtk_test/media.h"

namespace {

struct Layout {
  const char* name;  // ffmpeg's layout name
  int32_t code;
  // ffmpeg channel of each of our planes
  std::vector<int32_t> ffmpegChannel;
};

struct Case {
  const char* label;
  Layout layout;
  int32_t rate;
  const char* bitrate;
  const char* extra;  // more encoder options
  bool pns;
};

const Layout kMono{"mono", 1, {0}};
const Layout kStereo{"stereo", 2, {0, 1}};
// ffmpeg orders FL FR FC LFE BL BR (SL SR); our planes follow the elements.
const Layout k30{"3.0", 3, {2, 0, 1}};
const Layout k40{"4.0", 4, {2, 0, 1, 3}};
const Layout k50{"5.0", 5, {2, 0, 1, 3, 4}};
const Layout k51{"5.1", 6, {2, 0, 1, 4, 5, 3}};
const Layout k71{"7.1", 7, {2, 0, 1, 6, 7, 4, 5, 3}};

std::string sourceFor(const Case& c) {
  // Distinct tones per channel plus a little noise, so that a channel mix-up
  // or a dropped band shows.
  std::string s = "-f lavfi -i \"aevalsrc=";
  const int n = static_cast<int>(c.layout.ffmpegChannel.size());
  for (int ch = 0; ch < n; ++ch) {
    if (ch) s += "|";
    s += "0.3*sin(" + std::to_string(220 * (ch + 1)) + "*2*PI*t)+0.1*sin(" +
         std::to_string(3100 + 700 * ch) + "*2*PI*t)*lt(mod(t\\,0.5)\\,0.25)";
  }
  s += ":s=" + std::to_string(c.rate) + ":d=1.5:c=" + c.layout.name + "\"";
  return s;
}

class DecoderOracle : public ::testing::TestWithParam<Case> {};

TEST_P(DecoderOracle, MatchesFfmpegShiftedByOneFrame) {
  const Case& c = GetParam();
  const auto file = hdtk_test::ffmpegMedia(
      std::string("aac_dec/") + c.label + ".aac",
      sourceFor(c) + " -c:a aac -b:a " + c.bitrate + " " + c.extra + " -f adts");
  ASSERT_FALSE(file.empty());
  const auto frames = splitAdts(hdtk_test::readFile(file));
  ASSERT_GT(frames.size(), 10u);
  std::vector<std::vector<uint8_t>> blocks;
  for (const auto& f : frames) blocks.push_back(f.payload);
  aac_dec_config cfg{};
  cfg.profile = frames[0].profile;
  cfg.sampling_index = frames[0].samplingIndex;
  cfg.channel_config = frames[0].channelConfig;
  const DecodeRun run = decodeBlocks(cfg, blocks);
  ASSERT_EQ(run.createCode, 0);
  ASSERT_EQ(run.firstFailure, 0);
  ASSERT_EQ(run.code, c.layout.code);
  EXPECT_EQ(run.frames, static_cast<int32_t>(frames.size()) - 1);
  int32_t ffChannels = 0;
  const auto ref = ffmpegDecodeFloat(file, &ffChannels);
  ASSERT_EQ(ffChannels, run.channels);
  const size_t refFrames = ref.size() / ffChannels;
  // Ours is ffmpeg's output one frame later: sample i of ours is sample
  // i + 1024 of ffmpeg's.
  constexpr size_t kShift = 1024;
  double sumSq = 0, peak = 0;
  size_t count = 0;
  for (int32_t p = 0; p < run.channels; ++p) {
    const int32_t ch = c.layout.ffmpegChannel[p];
    const auto& ours = run.planes[p];
    for (size_t i = 0; i < ours.size() && i + kShift < refFrames; ++i) {
      const double d = ours[i] - ref[(i + kShift) * ffChannels + ch];
      sumSq += d * d;
      peak = std::max(peak, std::fabs(d));
      ++count;
    }
  }
  ASSERT_GT(count, 0u);
  const double rms = std::sqrt(sumSq / count);
  RecordProperty("rms", std::to_string(rms));
  RecordProperty("peak", std::to_string(peak));
  if (!c.pns) {
    EXPECT_LE(rms, std::ldexp(1.0, -15) / std::sqrt(12.0)) << c.label;
    EXPECT_LE(peak, std::ldexp(1.0, -14)) << c.label;
  } else {
    // The two decoders' noise differs sample by sample; its energy must not.
    for (int32_t p = 0; p < run.channels; ++p) {
      const int32_t ch = c.layout.ffmpegChannel[p];
      const auto& ours = run.planes[p];
      for (size_t f = 0; (f + 1) * 1024 <= ours.size() && (f + 1) * 1024 + kShift <= refFrames;
           ++f) {
        double eo = 0, er = 0;
        for (size_t i = f * 1024; i < (f + 1) * 1024; ++i) {
          eo += double(ours[i]) * ours[i];
          const double r = ref[(i + kShift) * ffChannels + ch];
          er += r * r;
        }
        if (er < 1e-6 * 1024) continue;
        EXPECT_NEAR(10 * std::log10(eo / er), 0.0, 1.0)
            << c.label << " plane " << p << " frame " << f;
      }
    }
  }
  std::printf("%s: rms %.3g peak %.3g\n", c.label, rms, peak);
}

const Case kCases[] = {
    {"mono48", kMono, 48000, "96k", "-aac_pns 0", false},
    {"stereo44", kStereo, 44100, "128k", "-aac_pns 0", false},
    {"c30", k30, 48000, "192k", "-aac_pns 0", false},
    {"c40", k40, 48000, "256k", "-aac_pns 0", false},
    {"c50", k50, 48000, "320k", "-aac_pns 0", false},
    {"c51", k51, 48000, "384k", "-aac_pns 0", false},
    {"c71", k71, 48000, "512k", "-aac_pns 0", false},
    {"r8low", kStereo, 8000, "16k", "-aac_pns 0", false},
    {"r11high", kStereo, 11025, "64k", "-aac_pns 0", false},
    {"r16low", kMono, 16000, "16k", "-aac_pns 0", false},
    {"r22high", kStereo, 22050, "96k", "-aac_pns 0", false},
    {"r32low", kStereo, 32000, "32k", "-aac_pns 0", false},
    {"r64high", kStereo, 64000, "256k", "-aac_pns 0", false},
    {"r88low", kMono, 88200, "64k", "-aac_pns 0", false},
    {"r96high", kStereo, 96000, "320k", "-aac_pns 0", false},
    {"r44low", kStereo, 44100, "48k", "-aac_pns 0", false},
    {"pnsStereo44low", kStereo, 44100, "48k", "", true},
    {"pnsMono32", kMono, 32000, "32k", "", true},
    {"pns51", k51, 48000, "192k", "", true},
};

INSTANTIATE_TEST_SUITE_P(Streams, DecoderOracle, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
