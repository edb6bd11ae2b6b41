// Conversions with AC-3 output, read back by ffprobe and ffmpeg and by an
// independent transport-stream reader.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "convert_harness.h"
#include "hdtk_test/media.h"
#include "ps_check.h"
#include "ts_check.h"

namespace {

using namespace convert_test;

#define AC3_VIDEO "-f lavfi -i testsrc2=size=352x288:rate=25 "

struct Ac3Case {
  const char* name;
  const char* file;
  const char* args;
  int32_t audioMode;
  int32_t kbps;
  int channels;
  const char* layout;
  int64_t bitRate;
};

const Ac3Case kCases[] = {
    {"mp2At192", "ac3o_mp2_48k.ts",
     AC3_VIDEO "-f lavfi -i sine=frequency=1000:sample_rate=48000 -t 2 -ac 2 -c:v mpeg2video "
               "-c:a mp2 -b:a 192k -f mpegts",
     2, 192, 2, "stereo", 192000},
    {"mp2At224Snapped", "ac3o_mp2_48k.ts", nullptr, 2, 224, 2, "stereo", 256000},
    {"resampled44k", "ac3o_mp2_44k.ts",
     AC3_VIDEO "-f lavfi -i sine=frequency=1000:sample_rate=44100 -t 2 -ac 2 -c:v mpeg2video "
               "-c:a mp2 -b:a 192k -f mpegts",
     2, 192, 2, "stereo", 192000},
    {"surround448", "ac3o_ac3_51.ts",
     AC3_VIDEO "-f lavfi -i \"aevalsrc=0.3*sin(2*PI*300*t)|0.3*sin(2*PI*500*t)|0.3*sin(2*PI*700*t)|"
               "0.3*sin(2*PI*60*t)|0.3*sin(2*PI*1100*t)|0.3*sin(2*PI*1300*t):c=5.1:s=48000\" -t 2 "
               "-c:v mpeg2video -c:a ac3 -b:a 448k -f mpegts",
     4, 448, 6, "5.1(side)", 448000},
    {"mono384Snapped", "ac3o_ac3_mono.ts",
     AC3_VIDEO "-f lavfi -i sine=frequency=1000:sample_rate=48000 -t 2 -ac 1 -c:v mpeg2video "
               "-c:a ac3 -b:a 96k -f mpegts",
     2, 384, 1, "mono", 128000},
};

const char* ArgsOf(const Ac3Case& c) {
  if (c.args != nullptr) return c.args;
  for (const Ac3Case& o : kCases)
    if (o.args != nullptr && std::string(o.file) == c.file) return o.args;
  return "";
}

std::string Probe(const std::filesystem::path& p, const std::string& entries) {
  std::string out;
  hdtk_test::runCommand("ffprobe -v error -select_streams a:0 -show_entries " + entries +
                            " -of csv=p=0 " + hdtk_test::shellQuote(p.string()),
                        &out);
  return out;
}

// The stream types of the PMT section's elementary loop.
std::vector<int> PmtTypes(const std::vector<uint8_t>& s) {
  std::vector<int> types;
  if (s.size() < 12 || s[0] != 0x02) return types;
  const size_t end = std::min(s.size(), size_t(3 + (((s[1] & 0x0F) << 8) | s[2])) - 4);
  size_t at = 12 + (((s[10] & 0x0F) << 8) | s[11]);
  while (at + 5 <= end) {
    types.push_back(s[at]);
    at += 5 + (((s[at + 3] & 0x0F) << 8) | s[at + 4]);
  }
  return types;
}

// A 1 kHz tone to what is left after the best-fitting 1 kHz sine, over one
// second of 48 kHz mono from 0.5 s in: the coding noise and any distortion
// on the way.
double ToneToRestDb(const std::vector<int16_t>& got) {
  double ss = 0, sc = 0, total = 0;
  for (size_t k = 0; k < 48000; ++k) {
    const double w = 2 * M_PI * 1000 * double(k) / 48000, x = got[24000 + k];
    ss += x * std::sin(w), sc += x * std::cos(w), total += x * x;
  }
  const double signal = (ss * ss + sc * sc) * 2 / 48000;
  return 10 * std::log10(signal / (total - signal));
}

class Ac3Output : public ::testing::TestWithParam<std::tuple<Ac3Case, bool>> {};

TEST_P(Ac3Output, CarriesTheCodedAudio) {
  const Ac3Case& c = std::get<0>(GetParam());
  const bool ts = std::get<1>(GetParam());
  auto src = hdtk_test::ffmpegMedia(c.file, ArgsOf(c));
  ASSERT_FALSE(src.empty());
  auto out = OutputPath(std::string("ac3o_") + c.name + (ts ? ".ts" : ".mpg"));
  ConvertArgs a;
  a.outputPreset = ts ? 2 : 1;
  a.audioMode = c.audioMode;
  a.audioKbps = c.kbps;
  ConvertOutcome o = ConvertExt(src, out, a);
  ASSERT_EQ(o.result, 1) << o.texts;

  std::stringstream want;
  want << "ac3,48000," << c.channels << "," << c.layout << "," << c.bitRate << "\n";
  const std::string probed =
      Probe(out, "stream=codec_name,sample_rate,channels,channel_layout,bit_rate");
  EXPECT_EQ(probed.substr(0, probed.find('\n') + 1), want.str());
  std::istringstream pts(Probe(out, "packet=pts"));
  std::vector<int64_t> stamps;
  for (std::string line; std::getline(pts, line);)
    if (!line.empty() && line != "N/A") stamps.push_back(std::stoll(line));
  ASSERT_GT(stamps.size(), 50u);
  for (size_t i = 1; i < stamps.size(); ++i) ASSERT_EQ(stamps[i] - stamps[i - 1], 2880) << i;

  std::string errors;
  hdtk_test::runCommand("ffmpeg -v error -err_detect +crccheck -i " +
                            hdtk_test::shellQuote(out.string()) + " -f null - 2>&1",
                        &errors);
  EXPECT_EQ(errors, "");

  auto views = Ffprobe(out);
  const StreamView* v = nullptr;
  const StreamView* au = nullptr;
  for (const StreamView& s : views) {
    if (s.codecType == "video") v = &s;
    if (s.codecType == "audio") au = &s;
  }
  ASSERT_NE(v, nullptr);
  ASSERT_NE(au, nullptr);
  EXPECT_NEAR(au->startTime, v->startTime, 0.032 + 1e-3);
  EXPECT_NEAR(PacketSpan(out, "a:0"), PacketSpan(out, "v:0"), 0.032 + 0.002);

  // ffmpeg's copy of the AC-3 stream, against our own reader's.
  auto copy = OutputPath(std::string("ac3o_") + c.name + (ts ? "_ts.ac3" : "_ps.ac3"));
  ASSERT_EQ(
      hdtk_test::runCommand("ffmpeg -v error -y -i " + hdtk_test::shellQuote(out.string()) +
                            " -map 0:a:0 -c copy -f ac3 " + hdtk_test::shellQuote(copy.string())),
      0);
  if (ts) {
    std::string programs;
    hdtk_test::runCommand("ffprobe -v error -show_entries program=pmt_pid -of csv=p=0 " +
                              hdtk_test::shellQuote(out.string()),
                          &programs);
    const int pmt = std::atoi(programs.c_str());
    mxe_test::TsReport r = mxe_test::check_ts(hdtk_test::readFile(out), {0, pmt});
    EXPECT_TRUE(r.errors.empty()) << (r.errors.empty() ? "" : r.errors[0]);
    EXPECT_EQ(PmtTypes(r.pids[pmt].es), (std::vector<int>{2, 0x81}));
    const auto audio = r.pids.find(au->id);
    ASSERT_NE(audio, r.pids.end());
    // Every audio PES carries 0xFD and its extension: each start packet
    // kept the room for it.
    EXPECT_EQ(audio->second.stream_id_count,
              (std::map<int, int>{{0xFD, int(audio->second.stamps.size())}}));
    EXPECT_EQ(hdtk_test::readFile(copy), audio->second.es);
  } else {
    // The AC-3 bytes of the private stream as an independent reader finds
    // them behind each packet's four sub-stream bytes.
    const mxe_test::PsReport r = mxe_test::check_ps(hdtk_test::readFile(out));
    EXPECT_TRUE(r.errors.empty()) << (r.errors.empty() ? "" : r.errors[0]);
    const auto audio = r.streams.find(0x80);
    ASSERT_NE(audio, r.streams.end());
    EXPECT_EQ(hdtk_test::readFile(copy), audio->second.es);
  }
  // Decoded against the source: 1 kHz stays 1 kHz (no speed change).
  if (c.channels <= 2) {
    std::vector<int16_t> got = DecodeS16(out, "-map 0:a:0 -ac 1");
    ASSERT_GT(got.size(), 48000u);
    // Zero crossings over one second from 0.5 s in: 2,000 at 1 kHz.
    int crossings = 0;
    for (size_t i = 24000; i < 72000; ++i)
      if ((got[i - 1] < 0) != (got[i] < 0)) ++crossings;
    EXPECT_NEAR(crossings, 2000, 8);
    EXPECT_GT(ToneToRestDb(got), 25.0);
  }
  if (std::getenv("HDTK_KEEP_OUTPUT") == nullptr) {
    std::filesystem::remove(copy);
    std::filesystem::remove(out);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Ac3Output,
                         ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "ToTs" : "ToPs");
                         });

// An HDV preset codes its MPEG audio at 48 kHz whatever the source's
// rate: a 44.1 kHz source reaches that encoder through the resampler, in
// frames of the decoded PCM, at the source's speed.
struct HdvCase {
  const char* codec;
  // Tone to the rest of the decoded output, in dB: the MP2 source's own
  // coding limits it; the AC-3 source read at the wrong frame size gives
  // about 50 dB.
  double floorDb;
};

class HdvAudio : public ::testing::TestWithParam<HdvCase> {};

TEST_P(HdvAudio, SourceOfAnotherRateIsResampled) {
  const std::string codec = GetParam().codec;
  auto src = hdtk_test::ffmpegMedia(
      "ac3o_hdv_mono44k_" + codec + ".ts",
      "-f lavfi -i testsrc2=size=720x576:rate=25 -f lavfi -i "
      "sine=frequency=1000:sample_rate=44100 -t 2 -ac 1 -c:v mpeg2video -b:v 8M -c:a " +
          codec + " -b:a 128k -f mpegts");
  ASSERT_FALSE(src.empty());
  auto out = OutputPath("ac3o_hdv_mono44k_" + codec + ".m2t");
  ConvertArgs a;
  a.outputPreset = 3;
  ConvertOutcome o = ConvertExt(src, out, a);
  ASSERT_EQ(o.result, 1) << o.texts;
  EXPECT_EQ(Probe(out, "stream=codec_name,sample_rate,channels").substr(0, 11), "mp2,48000,2");
  EXPECT_NEAR(PacketSpan(out, "a:0"), PacketSpan(out, "v:0"), 0.05);
  std::vector<int16_t> got = DecodeS16(out, "-map 0:a:0 -ac 1");
  ASSERT_GT(got.size(), 72000u);
  int crossings = 0;
  for (size_t i = 24000; i < 72000; ++i)
    if ((got[i - 1] < 0) != (got[i] < 0)) ++crossings;
  EXPECT_NEAR(crossings, 2000, 8);
  EXPECT_GT(ToneToRestDb(got), GetParam().floorDb);
  if (std::getenv("HDTK_KEEP_OUTPUT") == nullptr) std::filesystem::remove(out);
}

INSTANTIATE_TEST_SUITE_P(MonoSources, HdvAudio,
                         ::testing::Values(HdvCase{"mp2", 33.0}, HdvCase{"ac3", 57.0}),
                         [](const auto& info) { return std::string(info.param.codec); });

}  // namespace
