// The H.264 transport-stream source against ffmpeg-made AVCHD-like
// streams: the units it queues are ffprobe's packets, the audio it queues
// is ffmpeg's copy, and a sequential decode gives ffmpeg's pictures.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "avcsource/access_unit_queue.h"
#include "avcsource/avc_source.h"
#include "avcsource/avc_source_state.h"
#include "avcsource/ts_demux.h"
#include "common/job_words.h"
#include "hdtk_test/media.h"
#include "hdtk_test/ts_patch.h"
#include "raw_compare.h"
#include "ts_source_harness.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using hdtk_test::shellQuote;

struct Shape {
  const char* name;
  const char* size;
  const char* x264;  // interlacing
  int32_t scan1, scan2;
};
const Shape kTff{"tff", "1920x1080", "interlaced=1:tff=1", 0, 0};
const Shape kBff{"bff", "1440x1080", "interlaced=1:bff=1", 0, 1};
const Shape kProgressive{"720p", "1280x720", "", 1, 2};

struct Audio {
  const char* name;
  const char* args;
  const char* copyFormat;
};
const Audio kAc3{"ac3", "-c:a ac3 -b:a 192k", "ac3"};
// Only the m2ts form marks LPCM as 0x80 (the 188-byte form as 0x06).
const Audio kLpcm{"lpcm", "-c:a pcm_bluray", "data"};
const Audio kMp2{"mp2", "-c:a mp2 -b:a 192k", "mp2"};

// extra: more x264 parameters (":name=value"), named by tag in the file name.
fs::path Stream(const Shape& s, const Audio& a, bool m2ts, const std::string& extra = "",
                const std::string& tag = "") {
  const std::string name =
      std::string("avcts_") + s.name + "_" + a.name + tag + (m2ts ? ".m2ts" : ".ts");
  std::string x264 = std::string("aud=1") + (s.x264[0] ? std::string(":") + s.x264 : "") + extra;
  auto path = hdtk_test::ffmpegMedia(
      name, std::string("-f lavfi -i testsrc=size=") + s.size +
                ":rate=25:duration=2 -f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 "
                "-ac 2 -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 12 -bf 2 -b:v 2M "
                "-x264-params " +
                x264 + " " + a.args + (m2ts ? " -mpegts_m2ts_mode 1" : "") + " -f mpegts");
  EXPECT_FALSE(path.empty()) << name;
  if (path.empty() || std::string(a.name) != "lpcm") return path;
  // LPCM counts as audio only with the recorders' registration.
  Bytes d = hdtk_test::readFile(path);
  EXPECT_TRUE(
      hdtk_test::addEsDescriptor(d, m2ts ? 192 : 188, 0x80, hdtk_test::hdmvLpcmDescriptor()));
  const fs::path patched = path.string() + ".hdmv" + path.extension().string();
  hdtk_test::writeFileAtomic(patched, d);
  return patched;
}

Bytes Copy(const fs::path& s, const std::string& map, const std::string& format) {
  auto out = hdtk_test::ffmpegMedia(
      s.filename().string() + "." + format,
      "-i " + shellQuote(s.string()) + " -map " + map + " -c copy -f " + format);
  EXPECT_FALSE(out.empty());
  return hdtk_test::readFile(out);
}

// LPCM packets compared with the quantisation bits of their header cleared.
Bytes WithoutLpcmQuantisation(Bytes d) {
  for (size_t at = 0; at + 4 <= d.size();) {
    const size_t size = size_t(d[at]) << 8 | d[at + 1];
    d[at + 3] &= 0xC0;
    at += 4 + size;
  }
  return d;
}

void ExpectUnitsArePackets(const SourceRun& run, const fs::path& s, const std::string& what) {
  const auto packets = FfprobeVideo(s);
  ASSERT_EQ(run.units.size(), packets.size()) << what;
  Bytes all;
  for (size_t i = 0; i < packets.size(); ++i) {
    const QueuedUnit& u = run.units[i];
    EXPECT_EQ(Mod33(u.pts), Mod33(packets[i].pts)) << what << " unit " << i;
    EXPECT_EQ(Mod33(u.dts >= 0 ? u.dts : u.pts), Mod33(packets[i].dts)) << what << " unit " << i;
    EXPECT_EQ(u.payload.size(), packets[i].size) << what << " unit " << i;
    ASSERT_GE(u.payload.size(), 5u);
    const size_t at = u.payload[2] == 1 ? 3 : 4;
    EXPECT_EQ(u.payload[at] & 0x1F, 9) << what << " unit " << i << " starts without a delimiter";
    all.insert(all.end(), u.payload.begin(), u.payload.end());
  }
  EXPECT_TRUE(all == Copy(s, "0:v", "h264")) << what;
}

struct Case {
  const Shape* shape;
  const Audio* audio;
  bool m2ts;
};

class AvcTsOracle : public testing::TestWithParam<Case> {};

TEST_P(AvcTsOracle, UnitsAndAudioAreFfmpegs) {
  const Case& c = GetParam();
  const fs::path s = Stream(*c.shape, *c.audio, c.m2ts);
  ASSERT_FALSE(s.empty());
  NewAvcJob(25, 1, c.shape->scan1, c.shape->scan2);
  SourceRun run = CollectSource(s);
  ASSERT_EQ(run.openResult, 1);
  ASSERT_EQ(run.result, 1);
  EXPECT_EQ(run.packetSize, c.m2ts ? 192u : 188u);
  ExpectUnitsArePackets(run, s, s.filename().string());
  Bytes copy = Copy(s, "0:a", c.audio->copyFormat);
  ASSERT_FALSE(copy.empty());
  if (std::string(c.audio->name) == "lpcm") copy = WithoutLpcmQuantisation(copy);
  EXPECT_EQ(run.audio.size(), copy.size());
  EXPECT_TRUE(run.audio == copy);
  int64_t video = 0, audio = 0;
  ASSERT_TRUE(FfprobeFirstStamps(s, &video, &audio));
  EXPECT_EQ(Mod33(run.firstVideoStamp), Mod33(video));
  EXPECT_EQ(run.avStartOffset, video - audio);
}

INSTANTIATE_TEST_SUITE_P(Ffmpeg, AvcTsOracle,
                         testing::Values(Case{&kTff, &kAc3, false}, Case{&kTff, &kLpcm, true},
                                         Case{&kBff, &kAc3, true}, Case{&kBff, &kMp2, false},
                                         Case{&kProgressive, &kLpcm, true},
                                         Case{&kProgressive, &kAc3, false}),
                         [](const testing::TestParamInfo<Case>& i) {
                           return std::string(i.param.shape->name == std::string("720p")
                                                  ? "p720"
                                                  : i.param.shape->name) +
                                  "_" + i.param.audio->name + (i.param.m2ts ? "_m2ts" : "_ts");
                         });

// A sequential decode from start to stop: ffmpeg's pictures in count and
// order, the audio offset as ffprobe sees it, and no thread left behind.
class AvcTsDecode : public testing::TestWithParam<int32_t> {};

TEST_P(AvcTsDecode, PicturesAreFfmpegsAndNoThreadStays) {
  for (const Shape* shape : {&kTff, &kProgressive}) {
    const fs::path s = Stream(*shape, kAc3, false);
    ASSERT_FALSE(s.empty());
    const Bytes raw = FfmpegRaw(s);
    const int threadsBefore = SettledThreadCount();
    NewAvcJob(25, 1, shape->scan1, shape->scan2);
    Decoded d;
    SourceRun run = DecodeSource(s, GetParam(), &d);
    ASSERT_EQ(run.openResult, 1) << shape->name;
    EXPECT_EQ(run.result, 1) << shape->name;
    ExpectEqualToFfmpeg(d, raw, shape->name);
    int64_t video = 0, audio = 0;
    ASSERT_TRUE(FfprobeFirstStamps(s, &video, &audio));
    EXPECT_EQ(run.avStartOffset, video - audio) << shape->name;
    EXPECT_EQ(ThreadCountBackTo(threadsBefore), threadsBefore) << shape->name;
  }
}

INSTANTIATE_TEST_SUITE_P(Workers, AvcTsDecode, testing::Values(0, -2, 1, 2, 4));

// A start in the middle of an open-GOP stream: the B pictures behind the
// first I picture (in decode order) up to the first P picture go, and the
// decode from there is ffmpeg's decode of the same pictures.
TEST(AvcTsStart, MidFileStartDropsTheLeadingBPicturesOfAnOpenGop) {
  const fs::path s = Stream(kProgressive, kAc3, false, ":open-gop=1", "_opengop");
  ASSERT_FALSE(s.empty());
  NewAvcJob(25, 1, 1, 2);
  SourceRun whole = CollectSource(s);
  ASSERT_EQ(whole.result, 1);
  ASSERT_GT(gReader.gopBytes, 0);
  SourceRun mid = CollectSource(s, -501);
  ASSERT_EQ(mid.result, 1);
  EXPECT_GT(mid.startPosition, 0);
  EXPECT_EQ(mid.startPosition % 188, 0);
  ASSERT_FALSE(mid.units.empty());
  EXPECT_EQ(mid.units[0].type, 0u);
  size_t first = 0;
  while (first < whole.units.size() && whole.units[first].pts != mid.units[0].pts) ++first;
  ASSERT_LT(first, whole.units.size());
  size_t next = first + 1;
  while (next < whole.units.size() && whole.units[next].type == 2) ++next;
  EXPECT_GT(next - first - 1, 0u) << "the stream has no leading B pictures";
  ASSERT_EQ(mid.units.size(), 1 + whole.units.size() - next);
  EXPECT_TRUE(mid.units[1].payload == whole.units[next].payload);

  // ffmpeg decodes the same units as one stream.
  Bytes es;
  for (const QueuedUnit& u : mid.units) es.insert(es.end(), u.payload.begin(), u.payload.end());
  const fs::path cut = hdtk_test::mediaDir() / "avcts_midstart.h264";
  hdtk_test::writeFileAtomic(cut, es);
  const Bytes raw = FfmpegRaw(cut);
  NewAvcJob(25, 1, 1, 2);
  CollectSource(s);  // measures the GOP again for this job
  Decoded d;
  SourceRun run = DecodeSource(s, 0, &d, -501);
  ASSERT_EQ(run.result, 1);
  ExpectEqualToFfmpeg(d, raw, "mid-file start");
}

// The tail scan finds the last stamp whether the probe read a tenth of the
// file (a scan of the last part) or most of it (the collection stops).
TEST(AvcTsTail, LastStampIsFfprobesLargestPts) {
  const fs::path s = Stream(kProgressive, kAc3, false);
  ASSERT_FALSE(s.empty());
  int64_t largest = 0;
  for (const FfprobePacket& p : FfprobeVideo(s)) largest = std::max(largest, p.pts);
  const int64_t size = int64_t(fs::file_size(s));
  for (int percent : {10, 80}) {
    NewAvcJob(25, 1, 1, 2);
    gAvcSource.readPauseBytes = size * percent / 100;
    gJobState = kJobRunning;
    ASSERT_EQ(OpenAvcSource(reinterpret_cast<const SourceFileGroup*>(s.c_str()), 0, 0, 0, nullptr),
              1);
    while (gReader.bytesRead.load() < gAvcSource.readPauseBytes.load() &&
           gReaderEnded.load() == 0) {
      // The queue takes 50 pictures of this stream; drain it as a probe's
      // consumer would.
      ByteQueue* q = gReader.audioQueue;
      if (q->stored.load() > 0) ByteQueueGet(q, nullptr, q->stored.load());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      AvcEsBuffer* u = nullptr;
      ByteQueue* units = gAccessUnits.units;
      while (units->stored.load() >= sizeof u) {
        ByteQueueGet(units, &u, sizeof u);
        ReleaseEsUnit(u);
      }
    }
    EXPECT_EQ(ProbeAvcTail(), 1) << percent;
    EXPECT_EQ(Mod33(gReader.lastVideoStamp.load()), Mod33(largest)) << percent;
    EXPECT_EQ(gAvcSource.tailScan.load(), percent == 10 ? 1 : 0);
  }
}

}  // namespace

namespace {

// GOP-parallel decoding against the sequential decode of the same stream:
// the same pictures, bit for bit, in the same order with the same stamps,
// whatever the worker count and the look-ahead (0 by a small machine, 23
// by a large one), on open GOPs with B-pyramids.
MachineInfo SmallMachine() { return MachineInfo{512ull << 20, 4}; }
MachineInfo LargeMachine() { return MachineInfo{8ull << 30, 4}; }

void ExpectSamePictures(const Decoded& got, const Decoded& want, const std::string& what) {
  ASSERT_EQ(got.pictures.size(), want.pictures.size()) << what;
  const SequenceInfo& g = want.geometry;
  const size_t luma = size_t(g.lumaWidth) * size_t(g.lumaHeight);
  const size_t chroma = size_t(g.chromaWidth) * size_t(g.chromaHeight);
  for (size_t i = 0; i < want.pictures.size(); ++i) {
    const VideoPicture* a = got.pictures[i];
    const VideoPicture* b = want.pictures[i];
    EXPECT_EQ(a->info.timestamp, b->info.timestamp) << what << " picture " << i;
    ASSERT_TRUE(a->planar() && b->planar()) << what;
    const bool same = memcmp(a->plane[0], b->plane[0], luma) == 0 &&
                      memcmp(a->plane[1], b->plane[1], chroma) == 0 &&
                      memcmp(a->plane[2], b->plane[2], chroma) == 0;
    EXPECT_TRUE(same) << what << " picture " << i;
    if (!same) return;
  }
}

TEST(AvcTsGop, EqualsTheSequentialDecode) {
  for (const Shape* shape : {&kTff, &kBff, &kProgressive}) {
    const fs::path s = Stream(*shape, kMp2, false, ":open-gop=1:b-pyramid=normal", "_opengop");
    ASSERT_FALSE(s.empty());
    NewAvcJob(25, 1, shape->scan1, shape->scan2);
    Decoded sequential;
    ASSERT_EQ(DecodeSource(s, 0, &sequential).result, 1) << shape->name;
    ASSERT_EQ(sequential.pictures.size(), 50u) << shape->name;
    const int threadsBefore = SettledThreadCount();
    for (auto machine : {SmallMachine, LargeMachine}) {
      for (int32_t workers : {1, 2, 4, 8}) {
        const std::string what = std::string(shape->name) + " workers " + std::to_string(workers) +
                                 (machine == SmallMachine ? " g=0" : " g=23");
        NewAvcJob(25, 1, shape->scan1, shape->scan2);
        gAvcSource.machine = machine;
        Decoded d;
        const SourceRun run = DecodeSource(s, workers, &d);
        gAvcSource.machine = CurrentMachine;
        EXPECT_EQ(run.result, 1) << what;
        ExpectSamePictures(d, sequential, what);
        EXPECT_EQ(ThreadCountBackTo(threadsBefore), threadsBefore) << what;
      }
    }
  }
}

}  // namespace
