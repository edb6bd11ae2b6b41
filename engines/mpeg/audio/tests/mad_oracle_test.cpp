// The layer I/II decoder against ffmpeg's float decoder on streams made by
// twolame and ffmpeg.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>

#include "audio/mad.h"
#include "audio_test_util.h"

using namespace mpa_test;

namespace {

// A two-second test signal: a tone, a sweep and some noise, different per
// channel, as a WAV file.
std::string source_wav(int rate, int channels) {
  const std::string name = "src_" + std::to_string(rate) + "_" + std::to_string(channels) + ".wav";
  const std::string expr =
      channels == 1 ? "0.4*sin(2*PI*440*t)+0.2*sin(2*PI*(200+2000*t)*t)+0.05*(random(0)-0.5)"
                    : "0.4*sin(2*PI*440*t)+0.05*(random(0)-0.5)|0.3*sin(2*PI*(300+1500*t)*t)+"
                      "0.2*sin(2*PI*3000*t)";
  return cached(name, "ffmpeg -v error -y -f lavfi -i \"aevalsrc='" + expr +
                          "':s=" + std::to_string(rate) + ":d=2\" -c:a pcm_s16le {out}");
}

struct OracleCase {
  const char* name;
  const char* tool;  // "twolame" or "ffmpeg"
  int rate, channels, kbps;
  const char* options;  // twolame mode/CRC options, or ffmpeg extra options
};

const OracleCase kCases[] = {
    {"tl_48k_stereo_192", "twolame", 48000, 2, 192, "-m s"},
    {"tl_48k_joint_384_crc", "twolame", 48000, 2, 384, "-m j -p"},
    {"tl_44k_joint_128", "twolame", 44100, 2, 128, "-m j"},
    {"tl_44k_stereo_256_crc", "twolame", 44100, 2, 256, "-m s -p"},
    {"tl_32k_mono_32", "twolame", 32000, 1, 32, "-m m"},
    {"tl_32k_dual_64", "twolame", 32000, 2, 64, "-m d"},
    {"tl_24k_stereo_96", "twolame", 24000, 2, 96, "-m s"},
    {"tl_22k_mono_64_crc", "twolame", 22050, 1, 64, "-m m -p"},
    {"tl_16k_joint_48", "twolame", 16000, 2, 48, "-m j"},
    {"ff_44k_stereo_384", "ffmpeg", 44100, 2, 384, ""},
    {"ff_48k_mono_64", "ffmpeg", 48000, 1, 64, ""},
    {"ff_32k_stereo_96", "ffmpeg", 32000, 2, 96, ""},
    {"ff_22k_stereo_64", "ffmpeg", 22050, 2, 64, ""},
};

std::string encode_case(const OracleCase& c) {
  const std::string wav = source_wav(c.rate, c.channels);
  if (wav.empty()) return "";
  if (std::string(c.tool) == "twolame")
    return cached(std::string(c.name) + ".mp2", "twolame --quiet -b " + std::to_string(c.kbps) +
                                                    " " + c.options + " '" + wav + "' {out}");
  return cached(std::string(c.name) + ".mp2", "ffmpeg -v error -y -i '" + wav + "' -c:a mp2 -b:a " +
                                                  std::to_string(c.kbps) + "k " + c.options +
                                                  " -f mp2 {out}");
}

class MadOracle : public ::testing::TestWithParam<OracleCase> {};

TEST_P(MadOracle, MatchesFfmpegWithinIsoAccuracy) {
  const OracleCase& c = GetParam();
  const std::string mp2 = encode_case(c);
  ASSERT_FALSE(mp2.empty()) << "could not make " << c.name;
  Decoded ours = decode(read_bytes(mp2));
  std::vector<int16_t> ref = ffmpeg_decode(mp2, "mp2float", c.channels);
  ASSERT_FALSE(ref.empty());
  EXPECT_EQ(ours.channels, c.channels);
  EXPECT_EQ(ours.rate, c.rate);
  EXPECT_EQ(ours.crc_errors, 0u);
  // ffmpeg's demuxer may pass over the first frames of a stream while it
  // looks for a steady header, and then starts from a silent filterbank:
  // align on whole frames and leave its first frame out.
  Diff d = compare(ours.pcm, ref, c.channels);
  for (int skip = 1; skip <= 3 && d.rms > 1; ++skip)
    d = compare(ours.pcm, ref, c.channels, skip * 1152, 1152);
  EXPECT_GE(d.compared + 2 * 1152 * c.channels, ref.size());
  // The decoded length itself: within the frames either side may skip.
  EXPECT_LE(ours.pcm.size(), ref.size() + 3 * 1152 * size_t(c.channels));
  EXPECT_GE(ours.pcm.size() + 3 * 1152 * size_t(c.channels), ref.size());
  // ISO/IEC 11172-4 full accuracy: rms below 2^-15 / sqrt(12) of full scale
  // and no sample off by more than 2^-14 (here in 16-bit steps).
  EXPECT_LT(d.rms, 0.2887) << c.name;
  EXPECT_LE(d.max_abs, 2) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Streams, MadOracle, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<OracleCase>& i) {
                           return std::string(i.param.name);
                         });

// No Debian tool writes layer I: our encoder's frames, decoded by ffmpeg and
// by us, cover it.
TEST(MadOracleLayer1, OurLayer1StreamsMatchFfmpeg) {
  struct Case {
    int rate, kbps, mode;
  } cases[] = {{44100, 384, 1}, {48000, 192, 0}, {32000, 128, 3}, {22050, 128, 2}};
  for (const Case& c : cases) {
    const int ch = c.mode == 3 ? 1 : 2;
    Encoded enc =
        encode(params(1, c.rate, c.kbps, c.mode, true), make_signal(kSweep, c.rate, ch, 1.0));
    const std::string path = std::string(HDTK_BINARY_DIR) + "/test_media/audio/ours_" +
                             std::to_string(c.rate) + "_" + std::to_string(c.kbps) + "_" +
                             std::to_string(c.mode) + ".mp1";
    write_bytes(path, enc.bytes);
    std::remove((path + ".mp1float.f32").c_str());
    std::vector<int16_t> ref = ffmpeg_decode(path, "mp1float", ch);
    Decoded ours = decode(enc.bytes);
    ASSERT_FALSE(ref.empty());
    EXPECT_EQ(ours.crc_errors, 0u);
    Diff d = compare(ours.pcm, ref, ch);
    EXPECT_GE(d.compared + 384 * ch, ref.size());
    EXPECT_LE(ours.pcm.size(), ref.size() + 2 * 384 * size_t(ch));
    EXPECT_GE(ours.pcm.size() + 2 * 384 * size_t(ch), ref.size());
    EXPECT_LT(d.rms, 0.2887) << c.rate << " " << c.kbps;
    EXPECT_LE(d.max_abs, 2) << c.rate << " " << c.kbps;
  }
}

}  // namespace
