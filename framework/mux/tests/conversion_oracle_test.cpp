// Whole conversions through the module's exports, read back by ffprobe,
// decoded by ffmpeg and checked by an independent transport-stream reader.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include "convert_harness.h"
#include "hdtk_test/media.h"
#include "hdtk_test/threads.h"
#include "ts_check.h"

namespace {

using namespace convert_test;

// HDTK_KEEP_OUTPUT keeps what the conversions wrote, for a look at it.
void RemoveOutput(const std::filesystem::path& p) {
  if (std::getenv("HDTK_KEEP_OUTPUT") == nullptr) std::filesystem::remove(p);
}

struct SourceCase {
  const char* name;
  const char* file;
  const char* args;  // ffmpeg arguments before the output
  int width, height, frames;
  int sampleRate;  // 0: no audio
  int32_t bitRate;
  double minPsnr;
  // ffmpeg's 192-byte form labels its MPEG audio as private data (stream
  // type 6), which a converter takes for no audio: the output carries the
  // silent track.
  bool audioPrivate = false;
};

#define VIDEO_SRC(size) "-f lavfi -i testsrc2=size=" size ":rate=25 "
// A rising tone (300 Hz to 1.1 kHz over the second) repeats at no lag: a
// shifted track cannot line up with the source by a whole number of
// periods, as a steady tone does.
#define SWEEP(rate) "-f lavfi -i \"aevalsrc='0.25*sin(2*PI*(300+400*t)*t)':s=" rate "\" "

const SourceCase kSources[] = {
    {"hd1440i", "c_1440i_stereo_sweep.ts",
     VIDEO_SRC("1440x1080") SWEEP("48000") "-t 1 -c:v mpeg2video -b:v 25M -maxrate 25M -bufsize "
                                           "7340032 -g 12 -bf 2 -flags +ildct+ilme -top 1 -c:a mp2 "
                                           "-ac 2 -b:a 384k -f mpegts",
     1440, 1080, 25, 48000, 25000000, 38.0},
    {"sd576iPs", "c_576i_sweep.mpg",
     VIDEO_SRC("720x576") SWEEP("48000") "-t 1 -c:v mpeg2video -b:v 8M -g 12 -bf 2 -flags "
                                         "+ildct+ilme -top 1 -c:a mp2 -b:a 192k -f vob",
     720, 576, 25, 48000, 8000000, 35.0},
    {"hd720p", "c_720p_sweep.ts",
     VIDEO_SRC("1280x720") SWEEP("48000") "-t 1 -c:v mpeg2video -b:v 12M -g 12 -bf 2 -c:a mp2 "
                                          "-b:a 192k -f mpegts",
     1280, 720, 25, 48000, 12000000, 35.0},
    {"packets192", "c_576i_192_sweep.ts",
     VIDEO_SRC("720x576") SWEEP("48000") "-t 1 -c:v mpeg2video -b:v 8M -g 12 -bf 2 -c:a mp2 -b:a "
                                         "192k -mpegts_m2ts_mode 1 -f mpegts",
     720, 576, 25, 48000, 8000000, 35.0, true},
    {"noAudio", "c_576p_silent.ts",
     VIDEO_SRC("720x576") "-t 1 -c:v mpeg2video -b:v 8M -g 12 -bf 2 -f mpegts", 720, 576, 25, 0,
     8000000, 35.0},
    // The run script's own sample.
    {"ntsc480", "c_480_2997_sweep.ts",
     "-f lavfi -i testsrc2=size=720x480:rate=30000/1001 " SWEEP(
         "48000") "-t 1 -c:v mpeg2video "
                  "-b:v 6M -c:a mp2 -b:a 192k -f mpegts",
     720, 480, 30, 48000, 6000000, 35.0},
    {"audio44k", "c_576i_44k_sweep.ts",
     VIDEO_SRC("720x576") SWEEP("44100") "-t 1 -c:v mpeg2video -b:v 8M -g 12 -bf 2 -c:a mp2 -b:a "
                                         "192k -ar 44100 -f mpegts",
     720, 576, 25, 44100, 8000000, 35.0},
    // MPEG-1 audio has no 22.05 kHz: the output is resampled to 48 kHz.
    {"audio22k", "c_576i_22k_sweep.ts",
     VIDEO_SRC("720x576") SWEEP("22050") "-t 1 -c:v mpeg2video -b:v 8M -g 12 -bf 2 -c:a mp2 -b:a "
                                         "160k -ar 22050 -f mpegts",
     720, 576, 25, 48000, 8000000, 35.0},
};

struct ConvertCase {
  SourceCase source;
  bool transportOut;
};

std::vector<ConvertCase> AllCases() {
  std::vector<ConvertCase> v;
  for (const SourceCase& s : kSources)
    for (bool ts : {true, false}) v.push_back({s, ts});
  return v;
}

const StreamView* Find(const std::vector<StreamView>& streams, const std::string& type) {
  for (const StreamView& s : streams)
    if (s.codecType == type) return &s;
  return nullptr;
}

class Convert : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(Convert, SameSizeOutputThatFfmpegReads) {
  const ConvertCase& c = GetParam();
  const SourceCase& s = c.source;
  auto src = hdtk_test::ffmpegMedia(s.file, s.args);
  ASSERT_FALSE(src.empty());
  auto out = OutputPath(std::string(s.name) + (c.transportOut ? ".ts" : ".mpg"));
  ConvertArgs a;
  a.outputPreset = c.transportOut ? 2 : 1;
  a.videoBitRate = s.bitRate;
  ConvertOutcome o = ConvertExt(src, out, a);
  ASSERT_EQ(o.result, 1) << o.texts;

  auto in = Ffprobe(src);
  auto got = Ffprobe(out);
  const StreamView* v = Find(got, "video");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->codec, "mpeg2video");
  EXPECT_EQ(v->width, s.width);
  EXPECT_EQ(v->height, s.height);
  EXPECT_EQ(v->frames, Find(in, "video")->frames);
  const StreamView* au = Find(got, "audio");
  ASSERT_NE(au, nullptr);
  EXPECT_EQ(au->codec, "mp2");
  EXPECT_EQ(got.size(), 2u);
  if (s.sampleRate != 0) {
    EXPECT_EQ(au->sampleRate, s.sampleRate);
    // The audio starts with the video, within one audio frame.
    EXPECT_NEAR(au->startTime - v->startTime,
                Find(in, "audio")->startTime - Find(in, "video")->startTime,
                1152.0 / s.sampleRate + 1e-3);
    // And it is the source's audio: its tone, at its level, in its place.
    if (!s.audioPrivate) {
      EXPECT_GE(AudioSnrDb(out, src), 20.0);
    }
  } else {
    // Without source audio the audio switch still stands: a silent track
    // from the first picture to one audio frame after the last.
    EXPECT_EQ(au->sampleRate, 48000);
    EXPECT_NEAR(au->startTime, v->startTime, 1152.0 / 48000 + 1e-3);
    EXPECT_NEAR(au->frames * 1152.0 / 48000, v->frames / 25.0, 2 * 1152.0 / 48000);
  }
  EXPECT_EQ(StrictDecodeErrors(out, true), "");
  EXPECT_GE(VideoPsnr(out, src), s.minPsnr);

  if (c.transportOut) {
    std::string programs;
    hdtk_test::runCommand(
        "ffprobe -v error -show_entries program=pmt_pid,pcr_pid:stream=id -of "
        "compact=p=0 " +
            hdtk_test::shellQuote(out.string()),
        &programs);
    EXPECT_NE(programs.find("pmt_pid="), std::string::npos) << programs;
    auto bytes = hdtk_test::readFile(out);
    int pmt = -1;
    const size_t at = programs.find("pmt_pid=");
    if (at != std::string::npos) pmt = std::stoi(programs.substr(at + 8));
    mxe_test::TsReport r = mxe_test::check_ts(bytes, {0, pmt});
    EXPECT_TRUE(r.errors.empty()) << (r.errors.empty() ? "" : r.errors[0]);
    EXPECT_GE(r.crc_checked, 2);
  }
  RemoveOutput(out);
}

INSTANTIATE_TEST_SUITE_P(Sources, Convert, ::testing::ValuesIn(AllCases()), [](const auto& info) {
  return std::string(info.param.source.name) + (info.param.transportOut ? "ToTs" : "ToPs");
});

using hdtk_test::ThreadCount;

TEST(Conversion, CancelOnTheFirstProgressCall) {
  auto src = hdtk_test::ffmpegMedia(kSources[2].file, kSources[2].args);
  ASSERT_FALSE(src.empty());
  const int before = ThreadCount();
  auto out = OutputPath("cancelled.ts");
  ConvertArgs a;
  a.videoBitRate = 12000000;
  a.cancelAtProgress = 0;
  ConvertOutcome o = ConvertExt(src, out, a);
  EXPECT_EQ(o.result, -1) << o.texts;
  EXPECT_GE(o.progressCalls, 1);
  EXPECT_EQ(ThreadCount(), before);
  RemoveOutput(out);
}

TEST(Conversion, SeparatePcrPidCarriesThePcrOnly) {
  auto src = hdtk_test::ffmpegMedia(kSources[2].file, kSources[2].args);
  ASSERT_FALSE(src.empty());
  auto out = OutputPath("pcr.ts");
  ConvertArgs a;
  a.videoBitRate = 12000000;
  a.pmtPid = 0x42;
  a.videoPid = 0x44;
  a.audioPid = 0x45;
  a.pcrPid = 0x50;
  ConvertOutcome o = ConvertExt(src, out, a);
  ASSERT_EQ(o.result, 1) << o.texts;
  auto bytes = hdtk_test::readFile(out);
  mxe_test::TsReport r = mxe_test::check_ts(bytes, {0, 0x42});
  EXPECT_TRUE(r.errors.empty()) << (r.errors.empty() ? "" : r.errors[0]);
  // PCRs all through the file, each on the PCR PID.
  ASSERT_GE(r.pcr.size(), 20u);
  for (int64_t i : r.pcr_packet) {
    const uint8_t* p = bytes.data() + i * 188;
    EXPECT_EQ(((p[1] & 0x1F) << 8) | p[2], 0x50);
  }
  std::string programs;
  hdtk_test::runCommand(
      "ffprobe -v error -show_entries program=pmt_pid,pcr_pid:stream=id -of "
      "compact=p=0 " +
          hdtk_test::shellQuote(out.string()),
      &programs);
  EXPECT_NE(programs.find("pmt_pid=66"), std::string::npos) << programs;
  EXPECT_NE(programs.find("pcr_pid=80"), std::string::npos) << programs;
  EXPECT_NE(programs.find("id=0x44"), std::string::npos) << programs;
  EXPECT_NE(programs.find("id=0x45"), std::string::npos) << programs;
  auto got = Ffprobe(out);
  ASSERT_NE(Find(got, "video"), nullptr);
  EXPECT_EQ(Find(got, "video")->frames, 25);
  RemoveOutput(out);
}

struct AudioModeCase {
  int32_t audioMode;
  const char* codec;
  size_t audioStreams;
};

class AudioModes : public ::testing::TestWithParam<AudioModeCase> {};

TEST_P(AudioModes, TheMultiplexersOwnEncodersCodeTheAudio) {
  const AudioModeCase& c = GetParam();
  // A stereo source: mode 5 splits its pair.
  auto src = hdtk_test::ffmpegMedia(
      "c_576i_stereo_sweep.ts", VIDEO_SRC("720x576") SWEEP("48000") "-t 1 -c:v mpeg2video -b:v 8M -g 12 "
                                                             "-bf 2 -c:a mp2 -ac 2 -b:a 192k -f "
                                                             "mpegts");
  ASSERT_FALSE(src.empty());
  auto out = OutputPath("mode" + std::to_string(c.audioMode) + ".ts");
  ConvertArgs a;
  a.videoBitRate = 8000000;
  a.audioMode = c.audioMode;
  ConvertOutcome o = ConvertExt(src, out, a);
  ASSERT_EQ(o.result, 1) << o.texts;
  auto got = Ffprobe(out);
  size_t audio = 0;
  for (const StreamView& s : got) {
    if (s.codecType != "audio") continue;
    ++audio;
    EXPECT_EQ(s.codec, c.codec);
    EXPECT_NEAR(s.frames * (c.audioMode == 6 ? 384.0 : 1152.0) / 48000, 1.0, 0.1);
  }
  EXPECT_EQ(audio, c.audioStreams);
  EXPECT_EQ(StrictDecodeErrors(out, true), "");
  RemoveOutput(out);
}

// 5: the stereo pair as two single-channel streams; 6: Layer I.
INSTANTIATE_TEST_SUITE_P(Modes, AudioModes,
                         ::testing::Values(AudioModeCase{5, "mp2", 2}, AudioModeCase{6, "mp1", 1}),
                         [](const auto& info) {
                           return "mode" + std::to_string(info.param.audioMode);
                         });

TEST(Conversion, PlainEntryPointWithItsDefaultPids) {
  auto src = hdtk_test::ffmpegMedia(kSources[1].file, kSources[1].args);
  ASSERT_FALSE(src.empty());
  auto out = OutputPath("plain.ts");
  ConvertOutcome o = ConvertPlain(src, out, 2);
  ASSERT_EQ(o.result, 1) << o.texts;
  std::string programs;
  hdtk_test::runCommand(
      "ffprobe -v error -show_entries program=pmt_pid,pcr_pid:stream=id -of "
      "compact=p=0 " +
          hdtk_test::shellQuote(out.string()),
      &programs);
  EXPECT_NE(programs.find("pmt_pid=63"), std::string::npos) << programs;
  EXPECT_NE(programs.find("pcr_pid=48"), std::string::npos) << programs;
  EXPECT_NE(programs.find("id=0x30"), std::string::npos) << programs;
  EXPECT_NE(programs.find("id=0x31"), std::string::npos) << programs;
  auto got = Ffprobe(out);
  ASSERT_NE(Find(got, "video"), nullptr);
  EXPECT_EQ(Find(got, "video")->frames, 25);
  EXPECT_EQ(StrictDecodeErrors(out, true), "");
  RemoveOutput(out);
}

// ffmpeg writes bit_rate 0x3FFFF ("variable bit rate") into the sequence
// header whenever no maximum rate is set; with no rate given the output must
// still follow what the source really carries.
TEST(Conversion, VariableRateSourceWithoutRateFollowsItsMeasuredRate) {
  struct Case {
    const char* file;
    const char* args;
  };
  const Case cases[] = {
      {"c_vbr_288.m1v", VIDEO_SRC("352x288") "-t 2 -c:v mpeg1video -b:v 1.5M -f mpeg1video"},
      {"c_vbr_576i.m2v", VIDEO_SRC("720x576") "-t 2 -c:v mpeg2video -b:v 6M -g 12 -bf 2 -flags "
                                              "+ildct+ilme -top 1 -f mpeg2video"},
  };
  for (const Case& c : cases) {
    auto src = hdtk_test::ffmpegMedia(c.file, c.args);
    ASSERT_FALSE(src.empty());
    auto out = OutputPath(std::string(c.file) + ".ts");
    ConvertOutcome o = ConvertExt(src, out, ConvertArgs{});
    ASSERT_EQ(o.result, 1) << o.texts;
    const auto in = Ffprobe(src);
    const auto got = Ffprobe(out);
    ASSERT_NE(Find(in, "video"), nullptr);
    ASSERT_NE(Find(got, "video"), nullptr);
    const double seconds = Find(in, "video")->frames / 25.0;
    ASSERT_GT(seconds, 1.5);
    const double measured = 8.0 * VideoBytes(src) / seconds;
    const double written = 8.0 * VideoBytes(out) / (Find(got, "video")->frames / 25.0);
    EXPECT_LE(written, 2 * measured) << c.file << ": " << measured << " measured";
    EXPECT_GE(written, measured / 2) << c.file << ": " << measured << " measured";
    EXPECT_EQ(StrictDecodeErrors(out, true), "") << c.file;
    RemoveOutput(out);
  }
}

TEST(Conversion, FailuresGiveTheirCodesAndNoOutputPresentedAsGood) {
  auto src = hdtk_test::ffmpegMedia(kSources[4].file, kSources[4].args);
  ASSERT_FALSE(src.empty());
  ConvertArgs a;
  a.videoBitRate = 8000000;
  // A missing source.
  EXPECT_EQ(ConvertExt("/nonexistent/source.ts", OutputPath("x.ts"), a).result, -3);
  // An output folder that does not exist.
  EXPECT_EQ(ConvertExt(src, "/nonexistent/folder/out.ts", a).result, -4);
  // A file that may not grow past 256 KB: the short write ends the job
  // with -6.
  {
    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 256 * 1024;
    setrlimit(RLIMIT_FSIZE, &small);
    auto out = OutputPath("short.ts");
    ConvertOutcome o = ConvertExt(src, out, a);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(o.result, -6) << o.texts;
    // Neither the short file nor a temporary one is left.
    EXPECT_FALSE(std::filesystem::exists(out));
    for (const auto& e : std::filesystem::directory_iterator(out.parent_path()))
      EXPECT_NE(e.path().filename().string().rfind("." + out.filename().string(), 0), 0u)
          << e.path();
    std::filesystem::remove(out);
  }
  // Audio the multiplexer cannot code yet is refused before anything runs.
  a.audioMode = 2;
  EXPECT_EQ(ConvertExt(src, OutputPath("ac3.ts"), a).result, -10);
  EXPECT_FALSE(std::filesystem::exists(OutputPath("ac3.ts")));
}

}  // namespace
