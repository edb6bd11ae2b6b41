// The reader over ffmpeg-made program streams and bare video: the video
// units it queues must be ffprobe's packets in coded order, and the audio
// it queues the stream ffmpeg copies out.
#include <gtest/gtest.h>

#include "hdtk_test/media.h"
#include "progstream/ps_reader.h"
#include "reader/reader_state.h"
#include "reader_harness.h"

namespace {

using namespace reader_test;
using hdtk_test::ffmpegMedia;
using hdtk_test::shellQuote;

const std::string kVideo =
    "-f lavfi -i testsrc=size=352x288:rate=25:duration=3 "
    "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=3 -ac 2 "
    "-c:v mpeg2video -g 12 -bf 2 -b:v 1500k ";

class Installed : public testing::Test {
 protected:
  void SetUp() override { InstallProgramStreamReader(); }
};

std::vector<uint8_t> AudioCopy(const std::filesystem::path& ps, const std::string& format) {
  auto out = ffmpegMedia(ps.filename().string() + "." + format,
                         "-i " + shellQuote(ps.string()) + " -map 0:a:0 -c copy -f " + format);
  EXPECT_FALSE(out.empty());
  return ReadAll(out);
}

struct Case {
  const char* name;
  const char* args;
  const char* copyFormat;  // null: no audio
  uint32_t streamType;
};

class ProgramStreamOracle : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override { InstallProgramStreamReader(); }
};

TEST_P(ProgramStreamOracle, UnitsAndAudioMatchFfmpeg) {
  const Case& c = GetParam();
  auto ps = ffmpegMedia(c.name, kVideo + c.args);
  ASSERT_FALSE(ps.empty());
  NewJob();
  ProbeResult probe = RunProbe(ps);
  ASSERT_EQ(probe.result, 1);
  EXPECT_TRUE(probe.probeDone);
  EXPECT_EQ(probe.frameRateNum, 25u);
  EXPECT_EQ(probe.audioStreamType, c.streamType);
  auto packets = FfprobeVideoPackets(ps);
  ASSERT_FALSE(packets.empty());
  EXPECT_EQ(Mod33(probe.firstVideoStamp), Mod33(packets[0].pts));

  RunResult run = RunConversion(ps);
  ASSERT_EQ(run.result, 1);
  // A pack may hold the starts of several pictures and stamps only the
  // first: the others come without one (ffprobe guesses theirs). A stamp
  // the reader gives must be that picture's own.
  ASSERT_EQ(run.units.size(), packets.size());
  size_t stamped = 0;
  for (size_t i = 0; i < run.units.size(); ++i) {
    if (run.units[i].pts == -1) continue;
    ++stamped;
    EXPECT_EQ(Mod33(run.units[i].pts), Mod33(packets[i].pts)) << i;
  }
  EXPECT_GT(stamped, run.units.size() / 2);
  if (c.copyFormat != nullptr) {
    auto copy = AudioCopy(ps, c.copyFormat);
    ASSERT_FALSE(copy.empty());
    EXPECT_EQ(run.audio.size(), copy.size());
    EXPECT_TRUE(run.audio == copy);
  } else {
    EXPECT_TRUE(run.audio.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ffmpeg, ProgramStreamOracle,
    testing::Values(Case{"ps_mp2.vob", "-c:a mp2 -b:a 192k -f vob", "mp2", 3},
                    Case{"ps_mp2_mpeg1.mpg", "-c:a mp2 -b:a 128k -f mpeg", "mp2", 3},
                    Case{"ps_ac3.vob", "-c:a ac3 -b:a 192k -f vob", "ac3", 0x81},
                    Case{"ps_noaudio.vob", "-an -f vob", nullptr, 0}),
    [](const testing::TestParamInfo<Case>& info) {
      std::string n = info.param.name;
      for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

// Only 16-bit, 48 kHz, two-channel LPCM is taken; other LPCM is skipped
// and the job has no audio.
TEST_F(Installed, LpcmOfTheTakenFormatIsMarkedAndOthersAreSkipped) {
  auto good = ffmpegMedia("ps_lpcm.vob", kVideo + "-c:a pcm_dvd -f vob");
  auto mono = ffmpegMedia("ps_lpcm_mono.vob", kVideo + "-c:a pcm_dvd -ac 1 -f vob");
  ASSERT_FALSE(good.empty());
  NewJob();
  ProbeResult a = RunProbe(good);
  EXPECT_EQ(a.result, 1);
  EXPECT_EQ(a.audioStreamType, 0x80u);
  EXPECT_EQ(a.audioPid, 0u);
  NewJob();
  ProbeResult b = RunProbe(mono);
  EXPECT_EQ(b.result, 1);
  EXPECT_EQ(b.audioPid, kNoPid);
}

// A bare stream has no stamps: every unit comes without one and both first
// stamps are 0.
TEST_F(Installed, BareVideoUnitsAreThePicturesWithoutStamps) {
  auto es = ffmpegMedia("ps_bare.m2v", kVideo + "-an -f mpeg2video");
  ASSERT_FALSE(es.empty());
  NewJob();
  ProbeResult probe = RunProbe(es);
  ASSERT_EQ(probe.result, 1);
  EXPECT_TRUE(probe.probeDone);
  RunResult run = RunConversion(es);
  ASSERT_EQ(run.result, 1);
  EXPECT_EQ(run.units.size(), FfprobeVideoPackets(es).size());
  for (const UnitRecord& u : run.units) EXPECT_EQ(u.pts, -1);
  EXPECT_EQ(run.firstVideoStamp, 0);
  EXPECT_EQ(run.firstAudioStamp, 0);
  EXPECT_TRUE(run.audio.empty());
}

// Cut anywhere, a program stream ends its probe with a code, never a hang;
// junk ends the probe run without a picture.
TEST_F(Installed, TruncatedAndJunkSources) {
  auto ps = ffmpegMedia("ps_mp2.vob", kVideo + "-c:a mp2 -b:a 192k -f vob");
  std::vector<uint8_t> bytes = ReadAll(ps);
  for (size_t cut : {size_t(20), size_t(2048), size_t(2048 * 7 + 13), bytes.size() / 3}) {
    std::vector<uint8_t> part(bytes.begin(), bytes.begin() + long(cut));
    auto path = WriteMedia("ps_cut_" + std::to_string(cut) + ".vob", part);
    NewJob();
    ProbeResult probe = RunProbe(path);
    EXPECT_TRUE(probe.result == 1 || probe.result == -8) << cut << " " << probe.result;
  }
  std::vector<uint8_t> junk(300000);
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = uint8_t(i * 7 + (i >> 9));
  auto path = WriteMedia("ps_junk.bin", junk);
  NewJob();
  ProbeResult probe = RunProbe(path);
  EXPECT_FALSE(probe.probeDone);
  EXPECT_EQ(probe.audioPid, kNoPid);
}

}  // namespace
