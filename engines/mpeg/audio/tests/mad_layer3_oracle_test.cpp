// Layer III decoding against ffmpeg's float decoder on streams made by
// `lame -t` (no tag frame): CBR, VBR, the bit reservoir, short blocks from
// the clicks in the signal, and the lower sampling rates.
#include <gtest/gtest.h>

#include <cstring>

#include "audio/mad.h"
#include "audio_test_util.h"

using namespace mpa_test;

namespace {

// Tones, a sweep and clicks every quarter second (which bring short blocks).
std::string click_wav(int rate, int channels) {
  const std::string name =
      "clicks_" + std::to_string(rate) + "_" + std::to_string(channels) + ".wav";
  const std::string left =
      "0.3*sin(2*PI*440*t)+0.2*sin(2*PI*(200+3000*t)*t)+0.7*lt(mod(t\\,0.25)\\,0.004)*(random(0)-0."
      "5)";
  const std::string right =
      "0.3*sin(2*PI*660*t)+0.1*(random(1)-0.5)+0.6*lt(mod(t+0.1\\,0.25)\\,0.003)";
  const std::string expr = channels == 1 ? left : left + "|" + right;
  return cached(name, "ffmpeg -v error -y -f lavfi -i \"aevalsrc='" + expr +
                          "':s=" + std::to_string(rate) + ":d=2\" -c:a pcm_s16le {out}");
}

struct Case {
  const char* name;
  int rate, channels;
  const char* options;
  // ffmpeg's table of scale-factor bands at 24 kHz ends band 17 at 330, the
  // standard's (and lame's) at 332: a granule whose Huffman regions change
  // there decodes differently. Such streams are checked against lame's own
  // decoder, which is not rounded to nearest, hence the looser bound.
  bool lame_oracle = false;
};

const Case kCases[] = {
    {"cbr128_44k_joint", 44100, 2, "-b 128 -m j"},
    {"cbr192_48k_stereo", 48000, 2, "-b 192 -m s"},
    {"cbr320_44k_joint", 44100, 2, "-b 320 -m j"},
    {"vbr_v2_44k", 44100, 2, "-V 2"},
    {"vbr_v6_32k_mono", 32000, 1, "-V 6 -m m"},
    {"cbr64_24k_joint", 24000, 2, "-b 64 -m j", true},
    {"cbr48_22k_mono", 22050, 1, "-b 48 -m m"},
    {"vbr_v4_16k", 16000, 2, "-V 4"},
};

class MadLayer3 : public ::testing::TestWithParam<Case> {};

TEST_P(MadLayer3, MatchesFfmpegWithinIsoAccuracy) {
  const Case& c = GetParam();
  const std::string wav = click_wav(c.rate, c.channels);
  ASSERT_FALSE(wav.empty());
  const std::string mp3 =
      cached(std::string(c.name) + ".mp3",
             std::string("lame --quiet -t ") + c.options + " '" + wav + "' {out}");
  ASSERT_FALSE(mp3.empty()) << "lame failed for " << c.name;
  Decoded ours = decode(read_bytes(mp3));
  if (c.lame_oracle) {
    const std::string raw =
        cached(std::string(c.name) + ".lame.raw", "lame --quiet --decode -t '" + mp3 + "' {out}");
    std::vector<uint8_t> b = read_bytes(raw);
    std::vector<int16_t> ref(b.size() / 2);
    std::memcpy(ref.data(), b.data(), ref.size() * 2);
    // lame's decoder leaves out the 529 samples of filterbank delay.
    Diff d = compare(ours.pcm, ref, c.channels, 529);
    EXPECT_GE(d.compared + 1152 * c.channels, ref.size());
    EXPECT_LE(ours.pcm.size(), ref.size() + 2 * 1152 * size_t(c.channels));
    EXPECT_LT(d.rms, 0.5);
    EXPECT_LE(d.max_abs, 1);
    return;
  }
  std::vector<int16_t> ref = ffmpeg_decode(mp3, "mp3float", c.channels);
  ASSERT_FALSE(ref.empty());
  EXPECT_EQ(ours.channels, c.channels);
  EXPECT_EQ(ours.rate, c.rate);
  // Align on whole granules: a frame without its main data gives no output
  // here, and ffmpeg's demuxer may pass over a first frame.
  Diff best;
  best.rms = 1e9;
  for (int g = -3; g <= 3; ++g) {
    Diff d = compare(ours.pcm, ref, c.channels, g * 576, 1152);
    if (d.compared > 0 && d.rms < best.rms) best = d;
  }
  EXPECT_GE(best.compared + 4 * 1152 * c.channels, ref.size());
  EXPECT_LE(ours.pcm.size(), ref.size() + 4 * 1152 * size_t(c.channels));
  EXPECT_GE(ours.pcm.size() + 4 * 1152 * size_t(c.channels), ref.size());
  EXPECT_LT(best.rms, 0.2887) << c.name;
  EXPECT_LE(best.max_abs, 2) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Streams, MadLayer3, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) {
                           return std::string(i.param.name);
                         });

std::vector<uint8_t> lame_stream(const char* name, int rate, int channels, const char* options) {
  const std::string wav = click_wav(rate, channels);
  return read_bytes(
      cached(name, std::string("lame --quiet -t ") + options + " '" + wav + "' {out}"));
}

// Byte positions of the frame headers the decoder meets.
std::vector<uint64_t> frame_starts(const std::vector<uint8_t>& s) {
  static std::vector<uint64_t> starts;
  starts.clear();
  mad_params p{};
  mad_instance* m = mad_initialize(&p);
  m->frame_hook = [](mad_instance* i) { starts.push_back(i->rd.fetched - i->rd.bits / 8 - 4); };
  m->head.data = s.data();
  m->head.length = static_cast<int32_t>(s.size());
  mad_decode(m);
  mad_deinitialize(m);
  return starts;
}

TEST(MadLayer3Frames, FrameWithoutItsMainDataGivesNoOutput) {
  std::vector<uint8_t> s = lame_stream("res_128.mp3", 44100, 2, "-b 128 -m j");
  std::vector<uint64_t> starts = frame_starts(s);
  ASSERT_GT(starts.size(), 20u);
  Decoded whole = decode(s);
  // Find a frame that borrows from the reservoir (main_data_begin > 0) and
  // start the stream there.
  for (size_t f = 5; f < starts.size(); ++f) {
    const uint8_t* side = &s[starts[f] + 4];
    const int main_data_begin = side[0] << 1 | side[1] >> 7;
    if (main_data_begin == 0) continue;
    std::vector<uint8_t> cut(s.begin() + static_cast<long>(starts[f]), s.end());
    Decoded d = decode(cut);
    EXPECT_EQ(d.frames, whole.frames - 2 * static_cast<int>(f) - 2);
    return;
  }
  GTEST_SKIP() << "lame used no reservoir";
}

TEST(MadLayer3Frames, ForbiddenBlockTypeStopsWithError100) {
  std::vector<uint8_t> s = lame_stream("res_128.mp3", 44100, 2, "-b 128 -m j");
  std::vector<uint64_t> starts = frame_starts(s);
  ASSERT_GT(starts.size(), 10u);
  // Frame 3, granule 0, channel 0: window switching on, block type 0. The
  // flag is bit 53 of the side information.
  const uint64_t bit = (starts[3] + 4) * 8 + 53;
  s[bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
  for (int k = 1; k <= 2; ++k) s[(bit + k) / 8] &= static_cast<uint8_t>(~(0x80 >> ((bit + k) % 8)));
  static int granules;
  granules = 0;
  mad_params p{};
  p.pcm_out = [](mad_instance*, int16_t*) { ++granules; };
  mad_instance* m = mad_initialize(&p);
  m->head.data = s.data();
  m->head.length = static_cast<int32_t>(s.size());
  mad_decode(m);
  EXPECT_EQ(m->head.error, mad_error_block_type);
  EXPECT_TRUE(m->head.flags & io_end);
  EXPECT_EQ(granules, 6);
  mad_deinitialize(m);
}

TEST(MadLayer3Frames, LowerRatesGiveOneGranulePerFrame) {
  std::vector<uint8_t> s = lame_stream("lsf_24k.mp3", 24000, 1, "-b 32 -m m");
  ASSERT_FALSE(s.empty());
  static std::vector<uint32_t> sizes;
  sizes.clear();
  mad_params p{};
  p.pcm_out = [](mad_instance* m, int16_t*) { sizes.push_back(m->pcm_samples); };
  mad_instance* m = mad_initialize(&p);
  m->head.data = s.data();
  m->head.length = static_cast<int32_t>(s.size());
  mad_decode(m);
  const size_t frames = frame_starts(s).size();
  ASSERT_GT(frames, 10u);
  EXPECT_GE(sizes.size() + 2, frames);
  EXPECT_LE(sizes.size(), frames);
  for (uint32_t n : sizes) EXPECT_EQ(n, 576u);
  mad_deinitialize(m);
}

}  // namespace
