// Conversions of sources whose audio is AC-3 or LPCM to MPEG audio.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "convert_harness.h"
#include "hdtk_test/media.h"

namespace {

using namespace convert_test;

const std::string kVideo = "-f lavfi -i testsrc2=size=352x288:rate=25 ";
const std::string kTones51 =
    "-f lavfi -i \"aevalsrc=0.3*sin(2*PI*300*t)|0.3*sin(2*PI*500*t)|0.3*sin(2*PI*700*t)|"
    "0.3*sin(2*PI*60*t)|0.3*sin(2*PI*1100*t)|0.3*sin(2*PI*1300*t):c=5.1:s=48000\" ";

struct Case {
  const char* name;
  std::string args;
  int32_t preset;  // 1 program stream, 2 transport stream
  int32_t audioMode;
  bool ac3Surround = false;
};

// Signal-to-noise ratio of got against ref (interleaved stereo) after the
// best gain, at the lag near expectedLag (ref index of got's first frame)
// that fits best: the MP2 coding delay is not known to the test.
double StereoSnr(const std::vector<int16_t>& ref, const std::vector<int16_t>& got,
                 long expectedLag) {
  const long refFrames = long(ref.size() / 2), gotFrames = long(got.size() / 2);
  auto fit = [&](long lag, long from, long to, double* gain) {
    double rr = 0, rg = 0, gg = 0;
    for (long i = from; i < to; ++i) {
      const long j = i + lag;
      if (j < 0 || j >= refFrames) continue;
      for (int c = 0; c < 2; ++c) {
        const double r = ref[2 * j + c], g = got[2 * i + c];
        rr += r * r;
        rg += r * g;
        gg += g * g;
      }
    }
    if (rr <= 0 || gg <= 0) return -100.0;
    *gain = rg / rr;
    const double signal = *gain * *gain * rr, noise = gg - 2 * *gain * rg + signal;
    return 10 * std::log10(signal / std::max(noise, 1e-9));
  };
  // Search on half a second after the start, measure on all but the edges.
  const long skip = 4800;
  long best = expectedLag;
  double bestSnr = -1000, gain = 0;
  for (long lag = expectedLag - 1500; lag <= expectedLag + 1500; ++lag) {
    const double s = fit(lag, skip, std::min(gotFrames, skip + 24000), &gain);
    if (s > bestSnr) bestSnr = s, best = lag;
  }
  return fit(best, skip, gotFrames - skip, &gain);
}

TEST(ConvertAudioSources, Ac3AndLpcmBecomeMpegAudioInSync) {
  const Case cases[] = {
      {"conv_ac3_51.ts", kVideo + kTones51 + "-t 2 -c:v mpeg2video -c:a ac3 -b:a 448k -f mpegts", 2,
       1, true},
      {"conv_ac3_20.ts",
       kVideo + kTones51 + "-t 2 -ac 2 -c:v mpeg2video -c:a ac3 -b:a 192k -f mpegts", 1, 5},
      {"conv_ac3_20.vob",
       kVideo + kTones51 + "-t 2 -ac 2 -c:v mpeg2video -c:a ac3 -b:a 192k -f vob", 1, 5},
      {"conv_ac3_51.vob", kVideo + kTones51 + "-t 2 -c:v mpeg2video -c:a ac3 -b:a 448k -f vob", 2,
       5, true},
      {"conv_lpcm.vob", kVideo + kTones51 + "-t 2 -ac 2 -c:v mpeg2video -c:a pcm_s16be -f vob", 2,
       1},
  };
  for (const Case& c : cases) {
    const std::string name = std::string(c.name) + " to " + (c.preset == 1 ? "PS" : "TS") +
                             " mode " + std::to_string(c.audioMode);
    auto src = hdtk_test::ffmpegMedia(c.name, c.args);
    ASSERT_FALSE(src.empty()) << name;
    auto out = OutputPath(std::string(c.name) + (c.preset == 1 ? ".mpg" : ".out.ts"));
    ConvertArgs a;
    a.outputPreset = c.preset;
    a.audioMode = c.audioMode;
    ConvertOutcome o = ConvertExt(src, out, a);
    ASSERT_EQ(o.result, 1) << name << " " << o.texts;
    std::vector<StreamView> in = Ffprobe(src), got = Ffprobe(out);
    const StreamView *inA = nullptr, *inV = nullptr, *outA = nullptr, *outV = nullptr;
    int outAudioStreams = 0;
    for (const auto& s : in) (s.codecType == "audio" ? inA : inV) = &s;
    for (const auto& s : got) {
      if (s.codecType == "audio" && outA == nullptr) outA = &s;
      if (s.codecType == "audio") ++outAudioStreams;
      if (s.codecType == "video") outV = &s;
    }
    ASSERT_TRUE(inA && inV && outA && outV) << name;
    EXPECT_EQ(outA->codec, "mp2") << name;
    EXPECT_EQ(outA->sampleRate, 48000) << name;
    // Mode 5 codes the stereo pair as two single-channel streams.
    EXPECT_EQ(outAudioStreams, c.audioMode == 5 ? 2 : 1) << name;
    // Duration (from the frames, not ffprobe's estimate) and the start
    // offset of audio against video, within one frame.
    const double inSpan = PacketSpan(src, "a:0");
    EXPECT_GT(inSpan, 1.9) << name;
    for (int s = 0; s < outAudioStreams; ++s) {
      EXPECT_NEAR(PacketSpan(out, "a:" + std::to_string(s)), inSpan, 0.033) << name << " " << s;
    }
    EXPECT_NEAR(outA->startTime - outV->startTime, inA->startTime - inV->startTime, 0.04) << name;

    // What the listener hears: our MP2 against ffmpeg's stereo downmix of
    // the source, in the right channels. A 5.1 AC-3 stream is mixed down
    // with the levels it carries: ffmpeg's encoder writes -4.5 dB for the
    // centre and -6 dB for the surrounds, while its -ac 2 would take -3 dB.
    const std::vector<int16_t> ref = DecodeS16(
        src, c.ac3Surround
                 ? "-map 0:a:0 -af 'pan=stereo|c0=c0+0.5946*c2+0.5*c4|c1=c1+0.5946*c2+0.5*c5'"
                 : "-map 0:a:0 -ac 2");
    const std::vector<int16_t> mp2 =
        DecodeS16(out, c.audioMode == 5 ? "-filter_complex '[0:a:0][0:a:1]amerge=inputs=2' -ac 2"
                                        : "-map 0:a:0 -ac 2");
    ASSERT_GT(mp2.size(), 2u * 48000) << name;
    const long expectedLag =
        std::lround((outA->startTime - outV->startTime + inV->startTime - inA->startTime) * 48000);
    const double snr = StereoSnr(ref, mp2, expectedLag);
    RecordProperty(std::string("snr_db ") + name, std::to_string(snr));
    EXPECT_GT(snr, 40.0) << name;
    std::error_code ec;
    std::filesystem::remove(out, ec);
  }
}

}  // namespace
