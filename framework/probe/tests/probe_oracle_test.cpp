// The stream information a probe-only call of the module reports, against
// ffprobe, over sources of every container the reader takes; the refused
// kinds; and several jobs in one module image.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "hdtk_test/media.h"
#include "module_probe.h"

using probe_test::FfprobeStream;
using probe_test::ProbeThroughModule;

namespace {

const char* const kChirp =
    "-f lavfi -i \"aevalsrc=0.4*sin(2*PI*(300+900*t)*t)|0.3*sin(2*PI*(500+300*t)*t):s=%d\" ";

std::string Audio(int rate) {
  char buf[256];
  snprintf(buf, sizeof buf, kChirp, rate);
  return buf;
}

struct SourceCase {
  const char* name;
  int width, height;
  const char* rate;  // ffmpeg and ffprobe form
  bool interlaced;
  bool topFirst;
  int audioRate;  // 0: no audio
  const char* container;
  // 192-byte packets: each 188-byte packet gets a 4-byte arrival stamp.
  // (ffmpeg's own m2ts mode marks MPEG audio as private data.)
  bool packetPrefix = false;
};

std::string AddPacketPrefixes(const std::string& path188, const std::string& name) {
  std::filesystem::path out = hdtk_test::mediaDir() / name;
  if (std::filesystem::exists(out)) return out.string();
  std::vector<uint8_t> in = hdtk_test::readFile(path188);
  std::vector<uint8_t> bytes;
  uint32_t stamp = 0;
  for (size_t at = 0; at + 188 <= in.size(); at += 188) {
    stamp += 5000;
    for (int i = 3; i >= 0; --i) bytes.push_back(static_cast<uint8_t>((stamp >> (8 * i)) & 0x3F));
    bytes.insert(bytes.end(), in.begin() + long(at), in.begin() + long(at) + 188);
  }
  std::filesystem::path tmp = out;
  tmp += ".tmp" + std::to_string(getpid());
  {
    std::ofstream f(tmp, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  std::filesystem::rename(tmp, out);
  return out.string();
}

std::string MakeSource(const SourceCase& c) {
  std::string args = "-f lavfi -i testsrc2=size=" + std::to_string(c.width) + "x" +
                     std::to_string(c.height) + ":rate=" + c.rate + " ";
  if (c.audioRate != 0) args += Audio(c.audioRate);
  args += "-t 1.2 -c:v mpeg2video -b:v 8M -g 12 -bf 2 ";
  if (c.interlaced) args += std::string("-flags +ilme+ildct -top ") + (c.topFirst ? "1 " : "0 ");
  if (c.audioRate != 0) args += "-c:a mp2 -b:a 192k -ar " + std::to_string(c.audioRate) + " ";
  args += c.container;
  if (!c.packetPrefix) return hdtk_test::ffmpegMedia(c.name, args).string();
  std::string ts = hdtk_test::ffmpegMedia(std::string(c.name) + ".188.ts", args).string();
  return ts.empty() ? ts : AddPacketPrefixes(ts, c.name);
}

class ProbeCorpus : public ::testing::TestWithParam<SourceCase> {};

TEST_P(ProbeCorpus, StreamInformationAgreesWithFfprobe) {
  const SourceCase& c = GetParam();
  std::string path = MakeSource(c);
  ASSERT_FALSE(path.empty());
  auto v = FfprobeStream(path, "video");
  ASSERT_EQ(std::stoi(v["width"]), c.width);

  auto out = ProbeThroughModule(path);
  ASSERT_EQ(out.result, 1) << out.texts;
  ASSERT_EQ(out.recordsSeen, 1);
  const SourceStreamInfo& s = out.record;
  EXPECT_EQ(s.size, static_cast<int32_t>(sizeof(SourceStreamInfo)));
  EXPECT_EQ(s.width, std::stoi(v["width"]));
  EXPECT_EQ(s.height, std::stoi(v["height"]));
  EXPECT_EQ(std::to_string(s.frameRateNum) + "/" + std::to_string(s.frameRateDen),
            v["r_frame_rate"]);
  EXPECT_EQ(s.codedFrameRateNum, s.frameRateNum);
  const std::string order = v["field_order"];
  if (order == "progressive") {
    EXPECT_EQ(s.progressive, 1);
    EXPECT_EQ(s.fieldOrder, 2);
  } else {
    EXPECT_EQ(s.progressive, 0) << order;
    EXPECT_EQ(s.fieldOrder, order == "tt" ? 0 : 1) << order;
  }
  EXPECT_EQ(s.videoKind, 7);
  // Within one frame of the frames ffprobe counts.
  const double frames = std::stod(v["nb_read_packets"]);
  const double fps = double(s.frameRateNum) / s.frameRateDen;
  EXPECT_NEAR(double(s.duration) / 90000.0, frames / fps, 1.0 / fps + 1e-9);
  EXPECT_NEAR(s.frameCount, frames, 1.0);

  if (c.audioRate != 0) {
    auto a = FfprobeStream(path, "audio");
    EXPECT_EQ(s.audioChannels, std::stoi(a["channels"]));
    EXPECT_EQ(s.audioSampleRate, std::stoi(a["sample_rate"]));
    EXPECT_EQ(s.audioBitRate, std::stoi(a["bit_rate"]));
    EXPECT_EQ(s.audioKind, 2);
    EXPECT_NE(out.texts.find("MP2 Ch=2 Freq=" + a["sample_rate"]), std::string::npos) << out.texts;
  } else {
    EXPECT_EQ(s.audioChannels, 0);
    EXPECT_EQ(s.audioSampleRate, 0);
  }
  EXPECT_NE(out.texts.find("Width=" + v["width"] + " Height=" + v["height"]), std::string::npos);
  // The stream probe's own lines stay inside the module.
  EXPECT_EQ(out.texts.find("Ch=2 Freq=") != std::string::npos &&
                out.texts.find("\nCh=") != std::string::npos,
            false)
      << out.texts;
}

INSTANTIATE_TEST_SUITE_P(
    Sources, ProbeCorpus,
    ::testing::Values(
        SourceCase{"probe_ps_480i.mpg", 720, 480, "30000/1001", true, true, 48000, "-f vob"},
        SourceCase{"probe_mpeg1sys_576i.mpg", 720, 576, "25", true, false, 44100, "-f mpeg"},
        SourceCase{"probe_ps_720p.mpg", 1280, 720, "60000/1001", false, false, 48000, "-f vob"},
        SourceCase{"probe_ts_1440.ts", 1440, 1080, "25", true, true, 48000, "-f mpegts"},
        SourceCase{"probe_m2ts_1080i.m2ts", 1920, 1080, "30000/1001", true, true, 48000,
                   "-f mpegts", true},
        SourceCase{"probe_ts_720p_44k.ts", 1280, 720, "50", false, false, 44100, "-f mpegts"},
        SourceCase{"probe_es_480i.m2v", 720, 480, "30000/1001", true, false, 0, "-f mpeg2video"},
        SourceCase{"probe_es_1080i.m2v", 1920, 1080, "25", true, true, 0, "-f mpeg2video"},
        SourceCase{"probe_ps_noaudio.mpg", 720, 576, "25", true, true, 0, "-f vob"}),
    [](const ::testing::TestParamInfo<SourceCase>& info) {
      std::string n = info.param.name;
      for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

// One small file per kind the reader does not take.
TEST(ProbeRefusal, FilesOfOtherKindsGiveBadStream) {
  struct Refused {
    const char* name;
    const char* args;
  } cases[] = {
      {"refuse.wav", "-f lavfi -i sine=d=0.5 -f wav"},
      {"refuse.mp4", "-f lavfi -i testsrc2=size=64x64:d=0.5 -c:v mpeg2video -f mp4"},
      {"refuse.asf", "-f lavfi -i testsrc2=size=64x64:d=0.5 -c:v mpeg2video -f asf"},
      {"refuse.jpg", "-f lavfi -i testsrc2=size=64x64 -frames:v 1 -c:v mjpeg -f image2pipe"},
      {"refuse.png", "-f lavfi -i testsrc2=size=64x64 -frames:v 1 -c:v png -f image2pipe"},
      {"refuse.gif", "-f lavfi -i testsrc2=size=64x64 -frames:v 1 -f gif"},
      {"refuse.bmp", "-f lavfi -i testsrc2=size=64x64 -frames:v 1 -c:v bmp -f image2pipe"},
      {"refuse.tif", "-f lavfi -i testsrc2=size=64x64 -frames:v 1 -c:v tiff -f image2pipe"},
      {"refuse_id3.mp3", "-f lavfi -i sine=d=0.5 -c:a libmp3lame -f mp3"},
      {"refuse.mp2", "-f lavfi -i sine=d=0.5 -c:a mp2 -f mp2"},
      {"refuse.ac3", "-f lavfi -i sine=d=0.5 -c:a ac3 -f ac3"},
  };
  for (const Refused& c : cases) {
    std::string path = hdtk_test::ffmpegMedia(c.name, c.args).string();
    ASSERT_FALSE(path.empty()) << c.name;
    auto out = ProbeThroughModule(path);
    EXPECT_EQ(out.result, -8) << c.name << "\n" << out.texts;
    EXPECT_EQ(out.recordsSeen, 0) << c.name;
  }
}

// A program stream behind the signature of another kind (as a RIFF-wrapped
// recording) is refused, whichever of the stream probe and the reader sees
// it first.
TEST(ProbeRefusal, ProgramStreamBehindAnotherSignatureIsRefused) {
  SourceCase ps{"probe_ps_480i.mpg", 720, 480, "30000/1001", true, true, 48000, "-f vob"};
  std::vector<uint8_t> body = hdtk_test::readFile(MakeSource(ps));
  ASSERT_GT(body.size(), 100000u);
  const std::vector<uint8_t> asf = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                    0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
  struct Prefix {
    const char* name;
    std::vector<uint8_t> bytes;
  } prefixes[] = {
      {"riff", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'C', 'D', 'X', 'A'}},
      {"ftyp", {0, 0, 0, 16, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0, 0, 0, 0}},
      {"asf", asf},
      {"jpeg", {0xFF, 0xD8, 0xFF, 0xE0}},
      {"png", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}},
      {"gif", {'G', 'I', 'F', '8', '9', 'a'}},
      {"bmp", {'B', 'M', 0, 0}},
      {"tiff_ii", {'I', 'I', 42, 0}},
      {"tiff_mm", {'M', 'M', 0, 42}},
      {"id3", {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0}},
  };
  for (const Prefix& p : prefixes) {
    std::vector<uint8_t> bytes = p.bytes;
    bytes.insert(bytes.end(), body.begin(), body.end());
    std::filesystem::path path =
        hdtk_test::mediaDir() / ("prefixed_" + std::string(p.name) + std::to_string(getpid()));
    {
      std::ofstream f(path, std::ios::binary);
      f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    auto out = ProbeThroughModule(path);
    std::filesystem::remove(path);
    EXPECT_EQ(out.result, -8) << p.name << "\n" << out.texts;
    // Refused by the stream probe, or by the reader after it (the record
    // then goes out without video words).
    EXPECT_EQ(out.record.width, 0) << p.name;
  }
  // Without a prefix the same bytes are taken.
  EXPECT_EQ(ProbeThroughModule(MakeSource(ps)).result, 1);
}

// AC-3 audio is probed through its decoder's library: the record carries
// the stream's channels and rate.
TEST(ProbeAudio, Ac3SourceReportsItsAudio) {
  std::string path =
      hdtk_test::ffmpegMedia("probe_ps_ac3.mpg",
                             "-f lavfi -i testsrc2=size=720x480:rate=30000/1001 " + Audio(48000) +
                                 "-t 1 -c:v mpeg2video -c:a ac3 -f vob")
          .string();
  auto out = ProbeThroughModule(path);
  EXPECT_EQ(out.result, 1);
  EXPECT_EQ(out.recordsSeen, 1);
  EXPECT_EQ(out.record.width, 720);
  EXPECT_EQ(out.record.audioChannels, 2);
  EXPECT_EQ(out.record.audioSampleRate, 48000);
}

// The module keeps its words from job to job: each job must still see its
// own source (a program stream, then a bare stream, then a refused file,
// then a transport stream).
TEST(ProbeJobs, EachJobInOneImageProbesItsOwnSource) {
  SourceCase ps{"probe_ps_480i.mpg", 720, 480, "30000/1001", true, true, 48000, "-f vob"};
  SourceCase es{"probe_es_1080i.m2v", 1920, 1080, "25", true, true, 0, "-f mpeg2video"};
  SourceCase ts{"probe_ts_1440.ts", 1440, 1080, "25", true, true, 48000, "-f mpegts"};
  std::string psPath = MakeSource(ps), esPath = MakeSource(es), tsPath = MakeSource(ts);
  std::string refused = hdtk_test::ffmpegMedia("refuse.wav", "-f lavfi -i sine=d=0.5 -f wav");

  for (int round = 0; round < 2; ++round) {
    auto a = ProbeThroughModule(psPath);
    EXPECT_EQ(a.result, 1);
    EXPECT_EQ(a.record.width, 720);
    EXPECT_EQ(a.record.audioSampleRate, 48000);
    auto b = ProbeThroughModule(esPath);
    EXPECT_EQ(b.result, 1);
    EXPECT_EQ(b.record.width, 1920);
    EXPECT_EQ(b.record.audioChannels, 0);
    EXPECT_EQ(ProbeThroughModule(refused).result, -8);
    auto c = ProbeThroughModule(tsPath);
    EXPECT_EQ(c.result, 1);
    EXPECT_EQ(c.record.width, 1440);
    EXPECT_EQ(c.record.audioSampleRate, 48000);
  }
}

// The host may change the aspect pair during the call: the settings'
// callback sees the call first and the job goes on.
TEST(ProbeHost, AspectPairChangedByTheHostIsKept) {
  SourceCase ps{"probe_ps_480i.mpg", 720, 480, "30000/1001", true, true, 48000, "-f vob"};
  std::string path = MakeSource(ps);
  const int32_t aspect[2] = {32, 18};
  auto out = ProbeThroughModule(path, 1, aspect);
  EXPECT_EQ(out.result, 1);
  EXPECT_EQ(out.recordsSeen, 1);
}

}  // namespace
