// H.264 sources made by ffmpeg, converted through HdToMp2Ext and HdToMp2,
// read back by ffprobe, decoded by ffmpeg and checked picture by picture.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "convert_harness.h"
#include "hd_checks.h"
#include "hd_sources.h"
#include "hdtk_test/media.h"
#include "ts_check.h"

namespace {

using namespace convert_test;
using hd_test::PicturePsnr;
using hd_test::ProbeVideo;
using hd_test::VideoView;

void RemoveOutput(const std::filesystem::path& p) {
  if (std::getenv("HDTK_KEEP_OUTPUT") == nullptr) std::filesystem::remove(p);
}

struct SourceCase {
  const char* name;
  const char* file;
  const char* args;  // ffmpeg arguments before the output
  int width, height;
  const char* fieldOrder;  // "progressive" or "interlaced"
  double frameRate;
  bool audio;
  // Video format and rate code of the camcorder's descriptor; 0 for an
  // MP4/MOV clip, which is used as ffmpeg makes it.
  uint8_t registration;
  int32_t result;  // of a conversion
  bool plain;      // also through HdToMp2
};

// A rising tone (300 Hz to 1.1 kHz a second): unlike a steady one it does
// not match itself shifted by whole periods, so a misplaced track fails
// the SNR check.
#define SWEEP "-f lavfi -i \"aevalsrc='0.25*sin(2*PI*(300+400*t)*t)':s=48000\" "
// Access-unit delimiters, as camcorders write them.
#define X264 "-c:v libx264 -preset veryfast -pix_fmt yuv420p -g 15 -x264-params aud=1"
// libx264 marks interlaced frames with a pic_struct that reads as
// progressive frames carried as field pairs: without its SEI the decoded
// field order decides, as for ffprobe.
#define INTERLACED ":interlaced=1:tff=1 -aspect 16:9 -bsf:v filter_units=remove_types=6 "
// ffmpeg's multiplexer puts a delimiter that allows every slice type in
// front of each unit that has none.
#define X264_PLAIN "-c:v libx264 -preset veryfast -pix_fmt yuv420p -g 15 -x264-params keyint=15"

const SourceCase kSources[] = {
    {"hd1080i2997", "hd_1080i2997_sweep.ts",
     "-f lavfi -i testsrc2=size=1920x1080:rate=30000/1001 " SWEEP "-t 1 " X264 INTERLACED
     "-b:v 10M -c:a mp2 -b:a 192k -f mpegts",
     1920, 1080, "interlaced", 30000.0 / 1001, true, 0x44, 1, false},
    {"hd1440i25", "hd_1440i25_sweep.ts",
     "-f lavfi -i testsrc2=size=1440x1080:rate=25 " SWEEP "-t 1 " X264 INTERLACED
     "-b:v 10M -c:a mp2 -b:a 256k -f mpegts",
     1440, 1080, "interlaced", 25, true, 0x43, 1, true},
    {"hd720p5994", "hd_720p5994_sweep.ts",
     "-f lavfi -i testsrc2=size=1280x720:rate=60000/1001 " SWEEP "-t 1 " X264
     " -b:v 8M -c:a mp2 -b:a 192k -f mpegts",
     1280, 720, "progressive", 60000.0 / 1001, true, 0x57, 1, false},
    {"noAudio", "hd_576p_silent.ts",
     "-f lavfi -i testsrc2=size=720x576:rate=25 -t 1 " X264 " -b:v 4M -f mpegts", 720, 576,
     "progressive", 25, false, 0x33, 1, false},
    {"m2tsAc3", "hd_1440i_ac3_sweep.m2ts",
     "-f lavfi -i testsrc2=size=1440x1080:rate=25 " SWEEP "-t 1 " X264 INTERLACED
     "-b:v 8M -c:a ac3 -b:a 256k -mpegts_m2ts_mode 1 -f mpegts",
     1440, 1080, "interlaced", 25, true, 0x43, 1, false},
    {"tsAac", "hd_1440i_aac_sweep.ts",
     "-f lavfi -i testsrc2=size=1440x1080:rate=25 " SWEEP "-t 1 " X264 INTERLACED
     "-b:v 8M -c:a aac -b:a 128k -f mpegts",
     1440, 1080, "interlaced", 25, true, 0x43, 1, false},
    {"m2tsLpcm", "hd_1440i_lpcm_stereo_sweep.m2ts",
     "-f lavfi -i testsrc2=size=1440x1080:rate=25 " SWEEP "-t 1 " X264 INTERLACED
     "-b:v 8M -c:a pcm_bluray -ac 2 -sample_fmt s16 -mpegts_m2ts_mode 1 -f mpegts",
     1440, 1080, "interlaced", 25, true, 0x43, 1, true},
    {"tsAnyTypeDelimiters", "hd_1440i_anytype_sweep.ts",
     "-f lavfi -i testsrc2=size=1440x1080:rate=25 " SWEEP "-t 1 " X264_PLAIN INTERLACED
     "-b:v 8M -c:a mp2 -b:a 192k -f mpegts",
     1440, 1080, "interlaced", 25, true, 0x43, 1, false},
    // The same pictures with no delimiter at all.
    {"tsNoDelimiters", "hd_1440i_nodelim_sweep.ts",
     "-f lavfi -i testsrc2=size=1440x1080:rate=25 " SWEEP "-t 1 " X264_PLAIN INTERLACED
     "-b:v 8M -c:a mp2 -b:a 192k -f mpegts",
     1440, 1080, "interlaced", 25, true, 0x43, 1, false},
    {"movLpcm", "hd_720p25_pcm_sweep.mov",
     "-f lavfi -i testsrc2=size=1280x720:rate=25 " SWEEP "-t 1 " X264
     " -b:v 6M -c:a pcm_s16le -ac 2 -f mov",
     1280, 720, "progressive", 25, true, 0, 1, false},
    // A camcorder-style MP4 clip, with and without its AAC track.
    {"mp4Aac", "hd_720p25_aac_sweep.mp4",
     "-f lavfi -i testsrc2=size=1280x720:rate=25 " SWEEP "-t 1 " X264
     " -b:v 6M -c:a aac -b:a 128k -f mp4",
     1280, 720, "progressive", 25, true, 0, 1, true},
    {"mp4VideoOnly", "hd_720p25_video.mp4",
     "-f lavfi -i testsrc2=size=1280x720:rate=25 -t 1 " X264 " -b:v 6M -f mp4", 1280, 720,
     "progressive", 25, false, 0, 1, false},
};

struct ConversionCase {
  const SourceCase* source;
  int form;  // 0 HdToMp2Ext to TS, 1 HdToMp2Ext to PS, 2 HdToMp2
};

class HdConvert : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(HdConvert, PicturesAudioAndStreamAsTheSource) {
  const SourceCase& s = *GetParam().source;
  const int form = GetParam().form;
  const auto src = s.registration == 0
                       ? hdtk_test::ffmpegMedia(s.file, s.args)
                       : hd_test::CamcorderStream(s.file, s.args, s.registration,
                                                  std::string(s.name) == "m2tsLpcm",
                                                  std::string(s.name) == "tsNoDelimiters");
  ASSERT_FALSE(src.empty()) << s.args;
  const bool ts = form == 0;
  const auto out =
      OutputPath(std::string("hd_") + s.name + std::to_string(form) + (ts ? ".m2t" : ".m2p"));
  // An earlier output under the name stays as it was unless the job
  // succeeds.
  { std::ofstream(out) << "earlier"; }
  ConvertOutcome o;
  if (form == 2) {
    o = ConvertHdToMp2(src, out, "HdToMp2Par.dll", 0);
  } else {
    ConvertArgs a;
    a.module = "HdToMp2Par.dll";
    a.extEntry = "HdToMp2Ext";
    a.outputPreset = ts ? 2 : 1;
    o = ConvertExt(src, out, a);
  }
  ASSERT_EQ(o.result, s.result) << o.texts;
  if (s.result != 1) {
    std::ifstream in(out);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "earlier");
    RemoveOutput(out);
    return;
  }
  EXPECT_GE(o.progressCalls, 1);

  const VideoView source = ProbeVideo(src);
  const VideoView v = ProbeVideo(out);
  EXPECT_EQ(v.codec, "mpeg2video");
  EXPECT_EQ(v.width, s.width);
  EXPECT_EQ(v.height, s.height);
  // ffprobe's reading of the source's field order (libx264's, without its
  // SEI) is what the output keeps.
  EXPECT_EQ(v.fieldOrder, source.fieldOrder);
  EXPECT_EQ(v.fieldOrder == "progressive", std::string(s.fieldOrder) == "progressive");
  EXPECT_EQ(v.frames, source.frames);
  const auto streams = Ffprobe(out);
  // A source without audio gets a silent track, as MPEG-2 sources do.
  const StreamView* audio = nullptr;
  for (const StreamView& st : streams)
    if (st.codecType == "audio") audio = &st;
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(audio->codec, "mp2");
  EXPECT_EQ(audio->sampleRate, 48000);
  if (!s.audio) {
    EXPECT_NEAR(audio->frames * 1152.0 / 48000, static_cast<double>(v.frames) / s.frameRate,
                2 * 1152.0 / 48000);
  } else {
    // The source's own tone, at its own speed and place.
    const double snr = AudioSnrDb(out, src);
    RecordProperty("audio_snr_db", std::to_string(snr));
    EXPECT_GE(snr, 20.0);
  }
  EXPECT_NEAR(PacketSpan(out, "v:0"), PacketSpan(src, "v:0"), 1.0 / s.frameRate + 1e-3);
  EXPECT_EQ(StrictDecodeErrors(out, true), "");
  if (ts) {
    const auto bytes = hdtk_test::readFile(out);
    std::string programs;
    hdtk_test::runCommand("ffprobe -v error -show_entries program=pmt_pid -of compact=p=0 " +
                              hdtk_test::shellQuote(out.string()),
                          &programs);
    int pmt = -1;
    const size_t at = programs.find("pmt_pid=");
    if (at != std::string::npos) pmt = std::stoi(programs.substr(at + 8));
    mxe_test::TsReport r = mxe_test::check_ts(bytes, {0, pmt});
    EXPECT_TRUE(r.errors.empty()) << (r.errors.empty() ? "" : r.errors[0]);
  }
  // Dropped, shifted or repeated pictures show as pictures far below the
  // mean.
  const std::vector<double> psnr = PicturePsnr(out, src);
  ASSERT_EQ(static_cast<int64_t>(psnr.size()), source.frames);
  double mean = 0;
  for (double p : psnr) mean += p;
  mean /= static_cast<double>(psnr.size());
  EXPECT_GE(mean, 38.0);
  for (size_t i = 0; i < psnr.size(); ++i)
    EXPECT_GE(psnr[i], mean - 10.0) << "picture " << i << " of " << psnr.size();
  RemoveOutput(out);
}

std::vector<ConversionCase> AllCases() {
  std::vector<ConversionCase> cases;
  for (const SourceCase& s : kSources) {
    cases.push_back({&s, 0});
    // The other forms only for the sources that convert.
    if (s.result == 1) {
      cases.push_back({&s, 1});
      if (s.plain) cases.push_back({&s, 2});
    }
  }
  return cases;
}

std::string CaseName(const ::testing::TestParamInfo<ConversionCase>& info) {
  static const char* kForms[] = {"ToTs", "ToPs", "Plain"};
  return std::string(info.param.source->name) + kForms[info.param.form];
}

INSTANTIATE_TEST_SUITE_P(Sources, HdConvert, ::testing::ValuesIn(AllCases()), CaseName);

// A camcorder-style MP4 clip (H.264 with AAC) converts like a transport
// stream: every picture, and the clip's own audio.
TEST(HdConvertClip, Mp4WithAacBecomesATransportStream) {
  const auto src = hdtk_test::ffmpegMedia(
      "hd_720p25_aac_sweep.mp4", "-f lavfi -i testsrc2=size=1280x720:rate=25 " SWEEP
                                 "-t 2 -c:v libx264 -preset veryfast "
                                 "-pix_fmt yuv420p -g 15 -b:v 6M -c:a aac -b:a 128k -f mp4");
  ASSERT_FALSE(src.empty());
  const auto out = OutputPath("hd_clip_mp4.m2t");
  ConvertArgs a;
  a.module = "HdToMp2Par.dll";
  a.extEntry = "HdToMp2Ext";
  a.outputPreset = 2;
  const ConvertOutcome o = ConvertExt(src, out, a);
  ASSERT_EQ(o.result, 1) << o.texts;
  const VideoView v = ProbeVideo(out);
  EXPECT_EQ(v.codec, "mpeg2video");
  EXPECT_EQ(v.width, 1280);
  EXPECT_EQ(v.height, 720);
  EXPECT_EQ(v.frames, ProbeVideo(src).frames);
  EXPECT_GE(AudioSnrDb(out, src), 20.0);
  // The tone is there from the first picture on: nothing of the clip's
  // opening became silence (beyond the Layer II coder's delay).
  const std::vector<int16_t> pcm = DecodeS16(out, "-map 0:a:0 -ac 1 -ar 48000");
  size_t loud = 0;
  while (loud < pcm.size() && std::abs(int(pcm[loud])) < 3000) ++loud;
  EXPECT_LE(loud, 481u + 480u);
  EXPECT_EQ(StrictDecodeErrors(out, true), "");
  RemoveOutput(out);
}

// Milliseconds from the first picture to the first loud audio sample.
double BurstAfterVideoMs(const std::filesystem::path& file) {
  const std::vector<int16_t> pcm = DecodeS16(file, "-map 0:a:0 -ac 1 -ar 48000");
  double video = 0, audio = 0;
  bool haveVideo = false, haveAudio = false;
  for (const StreamView& st : Ffprobe(file)) {
    if (st.codecType == "video" && !haveVideo) video = st.startTime, haveVideo = true;
    if (st.codecType == "audio" && !haveAudio) audio = st.startTime, haveAudio = true;
  }
  if (!haveVideo || !haveAudio) return -1e9;
  for (size_t i = 0; i < pcm.size(); ++i)
    if (std::abs(int(pcm[i])) > 3000) return (double(i) / 48000 + audio - video) * 1000;
  return -1e9;
}

// The audio keeps its place against the pictures, whatever its coding and
// container (for a clip, whichever of its two reader threads is first): a
// tone burst 1 s after the first picture comes 1 s after it in the output
// too, behind the Layer II coder's delay (481 samples) that no stamp
// carries. AAC in a transport stream is stamped from its first block,
// which the decoder withholds; in a clip the writer's edit skips it.
TEST(HdConvertClip, AudioKeepsItsPlaceAgainstThePictures) {
#define BURST "-f lavfi -i \"aevalsrc='if(between(t,1,1.2),0.5*sin(2*PI*1000*t),0)':s=48000\" "
  const struct {
    const char* file;
    const char* args;
  } clips[] = {
      {"hd_360p25_burst_aac.mp4", "-f lavfi -i testsrc2=size=640x360:rate=25 " BURST
                                  "-t 2 -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 15 "
                                  "-b:v 3M -c:a aac -b:a 128k -f mp4"},
      {"hd_360p25_burst_pcm.mov", "-f lavfi -i testsrc2=size=640x360:rate=25 " BURST
                                  "-t 2 -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 15 "
                                  "-b:v 3M -c:a pcm_s16le -f mov"},
      {"hd_360p25_burst_aac.ts", "-f lavfi -i testsrc2=size=640x360:rate=25 " BURST
                                 "-t 2 -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 15 "
                                 "-b:v 3M -c:a aac -b:a 128k -f mpegts"},
      {"hd_360p25_burst_mp2.ts", "-f lavfi -i testsrc2=size=640x360:rate=25 " BURST
                                 "-t 2 -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 15 "
                                 "-b:v 3M -c:a mp2 -b:a 192k -f mpegts"},
      {"hd_360p25_burst_ac3.ts", "-f lavfi -i testsrc2=size=640x360:rate=25 " BURST
                                 "-t 2 -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 15 "
                                 "-b:v 3M -c:a ac3 -b:a 192k -f mpegts"},
  };
#undef BURST
  for (const auto& c : clips) {
    SCOPED_TRACE(c.file);
    const auto src = hdtk_test::ffmpegMedia(c.file, c.args);
    ASSERT_FALSE(src.empty());
    const double want = BurstAfterVideoMs(src) + 481 * 1000.0 / 48000;
    // Two runs: the two threads may meet in another order each time.
    for (int run = 0; run < 2; ++run) {
      const auto out = OutputPath("hd_clip_burst.m2t");
      ConvertArgs a;
      a.module = "HdToMp2Par.dll";
      a.extEntry = "HdToMp2Ext";
      a.outputPreset = 2;
      const ConvertOutcome o = ConvertExt(src, out, a);
      ASSERT_EQ(o.result, 1) << o.texts;
      EXPECT_NEAR(BurstAfterVideoMs(out), want, 3.0) << "run " << run;
      RemoveOutput(out);
    }
  }
}

}  // namespace
