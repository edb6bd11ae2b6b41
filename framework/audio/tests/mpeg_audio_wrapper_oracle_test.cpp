// Layer III and four-channel MPEG audio sources decoded the way a job does
// it, through the MPEG audio decoder wrapper.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "audio/decoded_audio_format.h"
#include "audio/mpeg_audio_decoder.h"
#include "audio/mpeg_audio_wrapper_decoder.h"
#include "hdtk_test/media.h"
#include "job_decode.h"
#include "wrapper_library.h"

namespace {

using hdtk_test::ffmpegMedia;
using hdtk_test::shellQuote;

const std::string kVideo = "-f lavfi -i testsrc2=size=352x288:rate=25 ";

// The delivered PCM arrives as bytes and is reread here as interleaved 16-bit samples. The empty
// check keeps memcpy from being handed an empty vector's pointer, which may be null.
std::vector<int16_t> Samples(const audio_test::Decoded& d) {
  std::vector<int16_t> pcm(d.pcm.size() / 2);
  if (!pcm.empty()) memcpy(pcm.data(), d.pcm.data(), pcm.size() * 2);
  return pcm;
}

audio_test::Decoded Decode(const std::filesystem::path& path, int32_t audioMode) {
  return audio_test::DecodeLikeAJob(path, audioMode, StartMpegAudioDecoder, StopMpegAudioDecoder);
}

TEST(MpegAudioWrapperDecode, LayerThreeMatchesFfmpeg) {
  // Layer III is lossy, so the output is held against ffmpeg's float decode of the same file, not
  // against the source tones.
  auto mp3 = ffmpegMedia("wrap_ps_mp3.vob",
                         kVideo +
                             "-f lavfi -i \"aevalsrc=0.4*sin(2*PI*440*t)|0.3*sin(2*PI*"
                             "(300+900*t)*t):s=48000\" -t 2 -c:v mpeg2video -c:a libmp3lame "
                             "-b:a 128k -f vob");
  ASSERT_FALSE(mp3.empty());
  audio_test::Decoded d = Decode(mp3, 1);
  ASSERT_EQ(d.probeResult, 1);
  EXPECT_EQ(gMpegSourceLayer, 3);
  ASSERT_EQ(d.startResult, 1);
  EXPECT_EQ(d.result, 1);
  EXPECT_EQ(d.wave.channels, 2);
  std::vector<int16_t> ours = Samples(d);
  auto ref32 = ffmpegMedia("wrap_ps_mp3.vob.f32", "-c:a mp3float -i " + shellQuote(mp3.string()) +
                                                      " -map 0:a:0 -c:a pcm_f32le -f f32le");
  std::vector<uint8_t> bytes = hdtk_test::readFile(ref32);
  std::vector<float> ref(bytes.size() / 4);
  memcpy(ref.data(), bytes.data(), ref.size() * 4);
  // The offset is in 90 kHz units: -9000 gives -4800 frames, so the first 9600 stereo samples of
  // our output are leading silence and are skipped. A positive count skips the same stretch of the
  // reference instead, because those frames were dropped from our output.
  const int32_t relCnt = static_cast<int32_t>(d.avStartOffset * 48000 / 90000);
  const size_t oursFrom = relCnt < 0 ? size_t(-relCnt) * 2 : 0;
  const size_t refFrom = relCnt > 0 ? size_t(relCnt) * 2 : 0;
  double sum = 0, worst = 0;
  size_t n = 0;
  // n counts single samples of both channels, not frames, and stops at the shorter side.
  for (; n + oursFrom < ours.size() && n + refFrom < ref.size(); ++n) {
    const double e = ours[n + oursFrom] / 32768.0 - ref[n + refFrom];
    sum += e * e;
    worst = std::max(worst, std::fabs(e));
  }
  // Two seconds of stereo are about 192000 samples. Requiring most of them keeps a short decode
  // from passing and n from being zero in the division below.
  ASSERT_GT(n, 150000u);
  // Rounding to 16 bits alone gives an rms of 2^-15 / sqrt(12); the factor leaves a tenth more.
  EXPECT_LT(std::sqrt(sum / n), std::pow(2.0, -15) / std::sqrt(12.0) * 1.1);
  EXPECT_LE(worst, std::pow(2.0, -14));
  // Within a frame of ffmpeg's length.
  EXPECT_NEAR(double(ours.size() - oursFrom), double(ref.size() - refFrom), 2 * 1152);
}

TEST(MpegAudioWrapperDecode, MissingWrapperRefusesTheStart) {
  auto mp3 = ffmpegMedia("wrap_ps_mp3_short.vob",
                         kVideo +
                             "-f lavfi -i \"aevalsrc=0.4*sin(2*PI*440*t):s=48000\" -t 1 "
                             "-c:v mpeg2video -c:a libmp3lame -b:a 128k -f vob");
  ASSERT_FALSE(mp3.empty());
  const char* name = gMpegAudioDecoderWrapperName;
  gMpegAudioDecoderWrapperName = "no_such_wrapper.dll";
  audio_test::Decoded d = Decode(mp3, 1);
  // The name is a global that later tests also use, so it is restored before anything is checked.
  gMpegAudioDecoderWrapperName = name;
  EXPECT_EQ(d.startResult, -15);
  EXPECT_EQ(d.result, -15);
}

// Our four-channel stream, carried in a transport stream by ffmpeg.
std::filesystem::path FourChannelTs() {
  const std::filesystem::path es =
      std::filesystem::path(HDTK_BINARY_DIR) / "test_media" / "wrap_four_48k.mp2";
  // The encoded stream is kept between runs, so a change to the encoder or the tones shows only
  // after this file is deleted.
  if (!std::filesystem::exists(es)) {
    mpa_wrap_test::EncoderLibrary enc;
    // An empty path makes the calling test fail at its first assertion.
    if (!enc.load("mpaencwrap.dll")) return {};
    std::vector<int16_t> pcm = mpa_wrap_test::FourTones(48000, 2.0, 300, false);
    mpa_wrap_test::Coded coded = mpa_wrap_test::EncodeFour(enc, pcm, 48000, 256, false);
    std::filesystem::create_directories(es.parent_path());
    hdtk_test::writeFileAtomic(es, coded.stream);
  }
  // The audio is copied, not encoded again, since ffmpeg's own MP2 encoder writes two channels at
  // most.
  return ffmpegMedia("wrap_four_48k.ts", kVideo + "-f mp3 -i " + shellQuote(es.string()) +
                                             " -t 2 -c:v mpeg2video -c:a copy -f mpegts");
}

TEST(MpegAudioWrapperDecode, FourChannelSourceGivesFourOrTwoChannels) {
  auto ts = FourChannelTs();
  ASSERT_FALSE(ts.empty());
  for (int32_t audioMode : {3, 1}) {
    audio_test::Decoded d = Decode(ts, audioMode);
    ASSERT_EQ(d.probeResult, 1);
    ASSERT_EQ(d.startResult, 1) << audioMode;
    EXPECT_EQ(d.result, 1);
    const int channels = audioMode == 3 ? 4 : 2;
    EXPECT_EQ(d.wave.channels, channels);
    if (audioMode == 3) {
      EXPECT_EQ(d.wave.formatTag, kWaveFormatExtensible);
      // 51 is 1 + 2 + 16 + 32: front left, front right, back left and back right.
      EXPECT_EQ(d.wave.channelMask, 51u);
    }
    std::vector<int16_t> pcm = Samples(d);
    ASSERT_GT(pcm.size(), size_t(channels) * 48000);
    // Two seconds, within a frame.
    EXPECT_NEAR(double(pcm.size()) / channels, 96000, 2 * 1152) << audioMode;
    for (int ch = 0; ch < channels; ++ch) {
      std::vector<int16_t> x = mpa_wrap_test::Channel(pcm, channels, ch);
      // Channel 0 must hold mostly 300 Hz, channel 1 600 Hz, and so on up to 1200 Hz, so swapped
      // or mixed channels fail. In mode 1 the two outputs must be the first two tones.
      EXPECT_GT(mpa_wrap_test::ToneShare(x, 48000, 300.0 * (ch + 1)), 0.7)
          << "mode " << audioMode << " channel " << ch;
    }
  }
}

}  // namespace
