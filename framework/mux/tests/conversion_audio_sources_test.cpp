// Conversions of sources whose audio is AC-3 or LPCM to MPEG audio.
#include <gtest/gtest.h>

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
};

TEST(ConvertAudioSources, Ac3AndLpcmBecomeMpegAudioInSync) {
  const Case cases[] = {
      {"conv_ac3_51.ts", kVideo + kTones51 + "-t 2 -c:v mpeg2video -c:a ac3 -b:a 448k -f mpegts", 2,
       1},
      {"conv_lpcm.vob", kVideo + kTones51 + "-t 2 -ac 2 -c:v mpeg2video -c:a pcm_s16be -f vob", 2,
       1},
  };
  for (const Case& c : cases) {
    auto src = hdtk_test::ffmpegMedia(c.name, c.args);
    ASSERT_FALSE(src.empty()) << c.name;
    auto out = OutputPath(std::string(c.name) + (c.preset == 1 ? ".mpg" : ".out.ts"));
    ConvertArgs a;
    a.outputPreset = c.preset;
    a.audioMode = c.audioMode;
    ConvertOutcome o = ConvertExt(src, out, a);
    ASSERT_EQ(o.result, 1) << c.name << " " << o.texts;
    std::vector<StreamView> in = Ffprobe(src), got = Ffprobe(out);
    const StreamView *inA = nullptr, *inV = nullptr, *outA = nullptr, *outV = nullptr;
    for (const auto& s : in) (s.codecType == "audio" ? inA : inV) = &s;
    for (const auto& s : got) (s.codecType == "audio" ? outA : outV) = &s;
    ASSERT_TRUE(inA && inV && outA && outV) << c.name;
    EXPECT_EQ(outA->codec, "mp2") << c.name;
    EXPECT_EQ(outA->sampleRate, 48000) << c.name;
    // Duration and the start offset of audio against video within one frame.
    EXPECT_NEAR(outA->duration, inA->duration, 0.05) << c.name;
    EXPECT_NEAR(outA->startTime - outV->startTime, inA->startTime - inV->startTime, 0.04) << c.name;
  }
}

}  // namespace
