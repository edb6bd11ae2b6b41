// Conversions of MP3 and four-channel MPEG audio sources and to four-channel
// Layer II and to Layer III output, read back by ffprobe and ffmpeg and, for
// the second programme, by the decoder wrapper.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "convert_harness.h"
#include "hdtk_test/media.h"
#include "wrapper_library.h"

namespace {

using namespace convert_test;

#define MPA_VIDEO "-f lavfi -i testsrc2=size=352x288:rate=25 "

std::string Probe(const std::filesystem::path& p, const std::string& entries) {
  std::string out;
  hdtk_test::runCommand("ffprobe -v error -select_streams a:0 -show_entries " + entries +
                            " -of csv=p=0 " + hdtk_test::shellQuote(p.string()),
                        &out);
  return out.substr(0, out.find('\n'));
}

std::vector<int64_t> AudioPts(const std::filesystem::path& p) {
  std::string text;
  hdtk_test::runCommand(
      "ffprobe -v error -select_streams a:0 -show_entries packet=pts -of "
      "csv=p=0 " +
          hdtk_test::shellQuote(p.string()),
      &text);
  std::istringstream in(text);
  std::vector<int64_t> pts;
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line != "N/A") pts.push_back(std::stoll(line));
  return pts;
}

std::string CrcErrors(const std::filesystem::path& p) {
  std::string errors;
  hdtk_test::runCommand("ffmpeg -v error -err_detect +crccheck -i " +
                            hdtk_test::shellQuote(p.string()) + " -f null - 2>&1",
                        &errors);
  return errors;
}

struct Timing {
  double offset = 0;  // audio start less video start, seconds
  double audioSpan = 0;
};

Timing TimingOf(const std::filesystem::path& p) {
  Timing t;
  auto views = Ffprobe(p);
  const StreamView* v = nullptr;
  const StreamView* au = nullptr;
  for (const StreamView& s : views) {
    if (s.codecType == "video") v = &s;
    if (s.codecType == "audio") au = &s;
  }
  EXPECT_NE(v, nullptr);
  EXPECT_NE(au, nullptr);
  if (v == nullptr || au == nullptr) return t;
  t.offset = au->startTime - v->startTime;
  t.audioSpan = PacketSpan(p, "a:0");
  return t;
}

// The output's audio starts against its video and lasts as the source's
// does, within one audio frame.
void ExpectInStep(const std::filesystem::path& src, const std::filesystem::path& out,
                  double frameSeconds) {
  const Timing a = TimingOf(src), b = TimingOf(out);
  EXPECT_NEAR(b.offset, a.offset, frameSeconds + 1e-3);
  EXPECT_NEAR(b.audioSpan, a.audioSpan, frameSeconds + 0.002);
}

// The output's audio copied out by ffmpeg and decoded by the wrapper.
mpa_wrap_test::Pcm WrapperDecode(const std::filesystem::path& out) {
  auto es = OutputPath(out.filename().string() + ".mp2");
  hdtk_test::runCommand("ffmpeg -v error -y -i " + hdtk_test::shellQuote(out.string()) +
                        " -map 0:a:0 -c copy -f mp2 " + hdtk_test::shellQuote(es.string()));
  mpa_wrap_test::DecoderLibrary dec;
  mpa_wrap_test::Pcm pcm;
  if (dec.load("mpadecwrap.dll"))
    pcm = mpa_wrap_test::DecodeAll(dec, hdtk_test::readFile(es), 4096, 4 * 9216);
  std::filesystem::remove(es);
  return pcm;
}

void ExpectTones(const mpa_wrap_test::Pcm& pcm, int rate, const std::vector<double>& hz) {
  ASSERT_EQ(pcm.channels, static_cast<int32_t>(hz.size()));
  for (size_t ch = 0; ch < hz.size(); ++ch) {
    std::vector<int16_t> x = mpa_wrap_test::Channel(pcm.samples, pcm.channels, int(ch));
    EXPECT_GT(mpa_wrap_test::ToneShare(x, rate, hz[ch]), 0.6) << "channel " << ch;
  }
}

void RemoveUnlessKept(const std::filesystem::path& out) {
  if (std::getenv("HDTK_KEEP_OUTPUT") == nullptr) std::filesystem::remove(out);
}

TEST(MpegAudioOutput, Mp3SourceToLayerTwo) {
  auto src = hdtk_test::ffmpegMedia("mpao_mp3_48k.ts", MPA_VIDEO
                                    "-f lavfi -i sine=frequency=1000:sample_rate=48000 -t 2 -ac 2 "
                                    "-c:v mpeg2video -c:a libmp3lame -b:a 128k -f mpegts");
  ASSERT_FALSE(src.empty());
  auto out = OutputPath("mpao_mp3_to_mp2.ts");
  ConvertArgs a;
  ConvertOutcome o = ConvertExt(src, out, a);
  ASSERT_EQ(o.result, 1) << o.texts;
  EXPECT_EQ(Probe(out, "stream=codec_name,sample_rate,channels"), "mp2,48000,2");
  EXPECT_EQ(CrcErrors(out), "");
  ExpectInStep(src, out, 0.024);
  RemoveUnlessKept(out);
}

// Our four-channel stream in a transport stream made by ffmpeg.
std::filesystem::path FourChannelSource() {
  const std::filesystem::path es =
      std::filesystem::path(HDTK_BINARY_DIR) / "test_media" / "mpao_four_48k.mp2";
  if (!std::filesystem::exists(es)) {
    mpa_wrap_test::EncoderLibrary enc;
    if (!enc.load("mpaencwrap.dll")) return {};
    std::vector<int16_t> pcm = mpa_wrap_test::FourTones(48000, 2.0, 300, false);
    mpa_wrap_test::Coded coded = mpa_wrap_test::EncodeFour(enc, pcm, 48000, 384, false);
    std::filesystem::create_directories(es.parent_path());
    hdtk_test::writeFileAtomic(es, coded.stream);
  }
  return hdtk_test::ffmpegMedia("mpao_four_48k.ts",
                                MPA_VIDEO "-f mp3 -i " + hdtk_test::shellQuote(es.string()) +
                                    " -t 2 -c:v mpeg2video -c:a copy -f mpegts");
}

TEST(MpegAudioOutput, FourChannelSourceToFourChannelsAndToStereo) {
  auto src = FourChannelSource();
  ASSERT_FALSE(src.empty());
  for (int32_t mode : {3, 1}) {
    auto out = OutputPath("mpao_four_mode" + std::to_string(mode) + ".ts");
    ConvertArgs a;
    a.audioMode = mode;
    a.audioKbps = 384;
    ConvertOutcome o = ConvertExt(src, out, a);
    ASSERT_EQ(o.result, 1) << mode << " " << o.texts;
    EXPECT_EQ(Probe(out, "stream=codec_name,sample_rate,channels"), "mp2,48000,2");
    EXPECT_EQ(CrcErrors(out), "");
    ExpectInStep(src, out, 0.024);
    mpa_wrap_test::Pcm pcm = WrapperDecode(out);
    EXPECT_EQ(pcm.error, 0);
    if (mode == 3) {
      ExpectTones(pcm, 48000, {300, 600, 900, 1200});
    } else {
      ExpectTones(pcm, 48000, {300, 600});
    }
    RemoveUnlessKept(out);
  }
}

TEST(MpegAudioOutput, SurroundSourceToTwoPairs) {
  auto src = hdtk_test::ffmpegMedia(
      "mpao_ac3_51.ts", MPA_VIDEO
      "-f lavfi -i \"aevalsrc=0.3*sin(2*PI*300*t)|0.3*sin(2*PI*500*t)|0.3*sin(2*PI*700*"
      "t)|0.3*sin(2*PI*60*t)|0.3*sin(2*PI*1100*t)|0.3*sin(2*PI*1300*t):c=5.1:s=48000\" "
      "-t 2 -c:v mpeg2video -c:a ac3 -b:a 448k -f mpegts");
  ASSERT_FALSE(src.empty());
  auto out = OutputPath("mpao_ac3_51_to_four.ts");
  ConvertArgs a;
  a.audioMode = 3;
  a.audioKbps = 384;
  ConvertOutcome o = ConvertExt(src, out, a);
  ASSERT_EQ(o.result, 1) << o.texts;
  EXPECT_EQ(CrcErrors(out), "");
  ExpectInStep(src, out, 0.024);
  mpa_wrap_test::Pcm pcm = WrapperDecode(out);
  EXPECT_EQ(pcm.error, 0);
  // L R in the first pair, the surround pair in the second.
  ExpectTones(pcm, 48000, {300, 500, 1100, 1300});
  RemoveUnlessKept(out);
}

TEST(MpegAudioOutput, HdvPresetResamplesFourChannels) {
  auto src = hdtk_test::ffmpegMedia(
      "mpao_ac3_51_44k.ts",
      "-f lavfi -i testsrc2=size=720x576:rate=25 -f lavfi -i \"aevalsrc=0.3*sin(2*PI*300*t)|0.3*"
      "sin(2*PI*500*t)|0.3*sin(2*PI*700*t)|0.3*sin(2*PI*60*t)|0.3*sin(2*PI*1100*t)|0.3*sin(2*PI*"
      "1300*t):c=5.1:s=44100\" -t 2 -c:v mpeg2video -b:v 8M -c:a ac3 -b:a 448k -f mpegts");
  ASSERT_FALSE(src.empty());
  auto out = OutputPath("mpao_hdv_four.m2t");
  ConvertArgs a;
  a.outputPreset = 6;  // HDV, four-channel MPEG audio
  a.audioMode = 3;
  a.audioKbps = 384;
  ConvertOutcome o = ConvertExt(src, out, a);
  ASSERT_EQ(o.result, 1) << o.texts;
  EXPECT_EQ(Probe(out, "stream=codec_name,sample_rate"), "mp2,48000");
  // The HDV multiplexer places its audio as for its own stereo Layer II:
  // the same source converted that way is the reference.
  auto stereo = OutputPath("mpao_hdv_stereo.m2t");
  ConvertArgs b;
  b.outputPreset = 3;
  ASSERT_EQ(ConvertExt(src, stereo, b).result, 1);
  ExpectInStep(stereo, out, 0.024);
  RemoveUnlessKept(stereo);
  mpa_wrap_test::Pcm pcm = WrapperDecode(out);
  ExpectTones(pcm, 48000, {300, 500, 1100, 1300});
  RemoveUnlessKept(out);
}

// Zero crossings of one channel of the decoded stream between 0.5 s and
// 1.5 s: twice the tone's frequency when it plays at the source's speed. A
// channel read unconverted from 44.1 or 22.05 kHz plays fast, one read as
// pairs of samples is noise.
int CrossingsPerSecond(const std::filesystem::path& out, const std::string& args) {
  const std::vector<int16_t> pcm = DecodeS16(out, args);
  if (pcm.size() < 72000u) return -1;
  int crossings = 0;
  for (size_t i = 24000; i < 72000; ++i)
    if ((pcm[i - 1] < 0) != (pcm[i] < 0)) ++crossings;
  return crossings;
}

std::string AudioStreams(const std::filesystem::path& out) {
  std::string text;
  hdtk_test::runCommand(
      "ffprobe -v error -select_streams a -show_entries stream=codec_name,sample_rate,channels "
      "-of csv=p=0 " +
          hdtk_test::shellQuote(out.string()),
      &text);
  // A transport stream lists its streams again under its program.
  return text.substr(0, text.find("\n\n"));
}

#define PAIR_SOURCE(rate)                                                \
  "-f lavfi -i testsrc2=size=720x576:rate=25 -f lavfi -i "               \
  "\"aevalsrc=0.3*sin(2*PI*500*t)|0.3*sin(2*PI*1000*t):c=stereo:s=" rate \
  "\" -t 2 -c:v "                                                        \
  "mpeg2video -b:v 8M -c:a mp2 -b:a 160k -f mpegts"

// AudioMode 5 codes the pair as two single-channel streams. Where their
// encoders run at 48 kHz for a source of another rate (22.05 kHz, which
// MPEG-1 audio does not have), each channel goes through a resampler of its
// own, one channel a frame.
TEST(MpegAudioOutput, SplitPairResampledChannelByChannel) {
  auto src = hdtk_test::ffmpegMedia("mpao_mp2_pair_22k.ts", PAIR_SOURCE("22050"));
  ASSERT_FALSE(src.empty());
  auto out = OutputPath("mpao_split_22k.ts");
  ConvertArgs a;
  a.audioMode = 5;
  ConvertOutcome o = ConvertExt(src, out, a);
  ASSERT_EQ(o.result, 1) << o.texts;
  EXPECT_EQ(AudioStreams(out), "mp2,48000,1\nmp2,48000,1");
  EXPECT_NEAR(CrossingsPerSecond(out, "-map 0:a:0"), 1000, 8);
  EXPECT_NEAR(CrossingsPerSecond(out, "-map 0:a:1"), 2000, 8);
  for (const char* selector : {"a:0", "a:1"})
    EXPECT_NEAR(PacketSpan(out, selector), PacketSpan(out, "v:0"), 0.05) << selector;
  EXPECT_EQ(CrcErrors(out), "");
  RemoveUnlessKept(out);
}

// An HDV preset codes one stereo Layer II stream at 48 kHz and takes
// precedence over AudioMode 5: the pair stays together, each channel in
// its place and at the source's speed.
TEST(MpegAudioOutput, HdvPresetKeepsThePairTogether) {
  auto src = hdtk_test::ffmpegMedia("mpao_mp2_pair_44k.ts", PAIR_SOURCE("44100"));
  ASSERT_FALSE(src.empty());
  auto out = OutputPath("mpao_hdv_split.m2t");
  ConvertArgs a;
  a.outputPreset = 3;
  a.audioMode = 5;
  ConvertOutcome o = ConvertExt(src, out, a);
  ASSERT_EQ(o.result, 1) << o.texts;
  EXPECT_EQ(AudioStreams(out), "mp2,48000,2");
  EXPECT_NEAR(CrossingsPerSecond(out, "-map 0:a:0 -af 'pan=mono|c0=c0'"), 1000, 8);
  EXPECT_NEAR(CrossingsPerSecond(out, "-map 0:a:0 -af 'pan=mono|c0=c1'"), 2000, 8);
  EXPECT_NEAR(PacketSpan(out, "a:0"), PacketSpan(out, "v:0"), 0.05);
  RemoveUnlessKept(out);
}
#undef PAIR_SOURCE

TEST(MpegAudioOutput, LayerThreeOutput) {
  auto src = hdtk_test::ffmpegMedia("mpao_mp2_48k.ts", MPA_VIDEO
                                    "-f lavfi -i sine=frequency=1000:sample_rate=48000 -t 2 -ac 2 "
                                    "-c:v mpeg2video -c:a mp2 -b:a 192k -f mpegts");
  ASSERT_FALSE(src.empty());
  auto out = OutputPath("mpao_layer3.ts");
  ConvertArgs a;
  a.audioMode = 7;
  ConvertOutcome o = ConvertExt(src, out, a);
  ASSERT_EQ(o.result, 1) << o.texts;
  EXPECT_EQ(Probe(out, "stream=codec_name,sample_rate"), "mp3,48000");
  std::vector<int64_t> pts = AudioPts(out);
  ASSERT_GT(pts.size(), 50u);
  for (size_t i = 1; i < pts.size(); ++i) ASSERT_EQ(pts[i] - pts[i - 1], 2160) << i;
  EXPECT_EQ(CrcErrors(out), "");
  ExpectInStep(src, out, 0.024);
  RemoveUnlessKept(out);
}

}  // namespace
