// The reader against ffmpeg-made transport streams: the video units it
// queues must be ffprobe's packets in coded order, and the audio it queues
// the stream ffmpeg copies out.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "hdtk_test/media.h"
#include "hdtk_test/ts_patch.h"
#include "hdtk_test/ts_pmt_packet.h"
#include "reader/reader_state.h"
#include "reader/stream_reader.h"
#include "reader_harness.h"

namespace {

using namespace reader_test;
using hdtk_test::ffmpegMedia;
using hdtk_test::shellQuote;

const std::string kSources =
    "-f lavfi -i testsrc=size=352x288:rate=25:duration=4 "
    "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=4 -ac 2 "
    "-c:v mpeg2video -g 12 -bf 2 -b:v 1500k ";

std::filesystem::path Media(const std::string& name, const std::string& extra) {
  auto path = ffmpegMedia(name, kSources + extra);
  EXPECT_FALSE(path.empty()) << name;
  return path;
}

// ffmpeg's copy of the first audio stream in the given raw format.
std::vector<uint8_t> AudioCopy(const std::filesystem::path& ts, const std::string& format) {
  auto out = ffmpegMedia(ts.filename().string() + "." + format,
                         "-i " + shellQuote(ts.string()) + " -map 0:a:0 -c copy -f " + format);
  EXPECT_FALSE(out.empty());
  return ReadAll(out);
}

void ExpectUnitsArePackets(const std::vector<UnitRecord>& units,
                           const std::vector<ProbePacket>& packets, const std::string& what) {
  ASSERT_EQ(units.size(), packets.size()) << what;
  for (size_t i = 0; i < units.size(); ++i) {
    int64_t dts = units[i].dts != -1 ? units[i].dts : units[i].pts;
    EXPECT_EQ(Mod33(units[i].pts), Mod33(packets[i].pts)) << what << " unit " << i;
    EXPECT_EQ(Mod33(dts), Mod33(packets[i].dts)) << what << " unit " << i;
  }
}

struct Case {
  const char* name;
  const char* args;
  const char* copyFormat;
  uint32_t streamType;
  uint32_t packetSize;
};

class TransportOracle : public testing::TestWithParam<Case> {};

TEST_P(TransportOracle, UnitsAndAudioMatchFfmpeg) {
  const Case& c = GetParam();
  auto ts = Media(c.name, c.args);
  ASSERT_FALSE(ts.empty());
  NewJob();
  ProbeResult probe = RunProbe(ts);
  ASSERT_EQ(probe.result, 1);
  EXPECT_TRUE(probe.probeDone);
  EXPECT_EQ(probe.packetSize, c.packetSize);
  EXPECT_EQ(probe.frameRateNum, 25u);
  EXPECT_EQ(probe.frameRateDen, 1u);
  EXPECT_EQ(probe.sliceCount, 18u);
  ASSERT_GE(probe.sequenceHeader.size(), 12u);
  EXPECT_EQ(0, memcmp(probe.sequenceHeader.data(), "\0\0\1\xB3", 4));
  EXPECT_EQ(probe.audioStreamType, c.streamType);

  auto packets = FfprobeVideoPackets(ts);
  ASSERT_FALSE(packets.empty());
  int64_t latest = INT64_MIN;
  for (const ProbePacket& p : packets) latest = std::max(latest, p.pts);
  EXPECT_EQ(Mod33(probe.lastVideoStamp), Mod33(latest));
  EXPECT_EQ(Mod33(probe.firstVideoStamp), Mod33(packets[0].pts));

  RunResult run = RunConversion(ts);
  ASSERT_EQ(run.result, 1);
  ExpectUnitsArePackets(run.units, packets, c.name);
  // The first GOP ffmpeg writes is closed: nothing is skipped or renumbered.
  ASSERT_FALSE(run.units.empty());
  EXPECT_EQ(run.units[0].type, 1u);
  auto copy = AudioCopy(ts, c.copyFormat);
  ASSERT_FALSE(copy.empty());
  EXPECT_EQ(run.audio.size(), copy.size()) << c.name;
  EXPECT_TRUE(run.audio == copy) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Ffmpeg, TransportOracle,
    testing::Values(Case{"reader_mp2.ts", "-c:a mp2 -b:a 192k -f mpegts", "mp2", 3, 188},
                    Case{"reader_ac3.ts", "-c:a ac3 -b:a 192k -f mpegts", "ac3", 0x81, 188},
                    Case{"reader_aac.ts", "-c:a aac -b:a 128k -f mpegts", "adts", 0x0F, 188},
                    // ffmpeg marks MPEG audio of m2ts as private data (0x06),
                    // which the reader does not take for audio; AC-3 keeps 0x81.
                    Case{"reader_ac3.m2ts", "-c:a ac3 -b:a 192k -mpegts_m2ts_mode 1 -f mpegts",
                         "ac3", 0x81, 192},
                    // Stamps that start 0.3 s before 2^33 and wrap.
                    Case{"reader_wrap.ts", "-c:a mp2 -b:a 192k -output_ts_offset 95442 -f mpegts",
                         "mp2", 3, 188}),
    [](const testing::TestParamInfo<Case>& info) {
      std::string n = info.param.name;
      for (char& ch : n) {
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return n;
    });

TEST(TransportOracleWrap, StampsKeepTheirOrderAcrossTheWrap) {
  auto ts = Media("reader_wrap.ts", "-c:a mp2 -b:a 192k -output_ts_offset 95442 -f mpegts");
  NewJob();
  ASSERT_EQ(RunProbe(ts).result, 1);
  RunResult run = RunConversion(ts);
  ASSERT_EQ(run.result, 1);
  ASSERT_GT(run.units.size(), 50u);
  EXPECT_LT(Mod33(run.units.front().pts), kWrap);
  EXPECT_GT(run.units.back().pts, kWrap);  // counted on past 2^33
  for (size_t i = 1; i < run.units.size(); ++i) {
    int64_t a = run.units[i - 1].dts != -1 ? run.units[i - 1].dts : run.units[i - 1].pts;
    int64_t b = run.units[i].dts != -1 ? run.units[i].dts : run.units[i].pts;
    EXPECT_EQ(b - a, 3600) << i;
  }
  // Audio and video start within a frame of each other, not 2^33 apart.
  EXPECT_LT(std::llabs(run.firstVideoStamp - run.firstAudioStamp), 90000);
}

// Transport LPCM as Blu-ray recorders write it: ffmpeg writes the streams
// but not the registration descriptor that marks the stream as 48 kHz
// stereo 16-bit, so the PMT is given one here.
std::filesystem::path LpcmWithRegistration() {
  auto m2ts = Media("reader_lpcm_plain.m2ts", "-c:a pcm_bluray -mpegts_m2ts_mode 1 -f mpegts");
  std::vector<uint8_t> d = ReadAll(m2ts);
  EXPECT_TRUE(hdtk_test::addEsDescriptor(d, 192, 0x80, hdtk_test::hdmvLpcmDescriptor()));
  return WriteMedia("reader_lpcm.m2ts", d);
}

TEST(TransportOracleLpcm, RegisteredStereoLpcmIsQueuedPacketByPacket) {
  auto ts = LpcmWithRegistration();
  NewJob();
  ProbeResult probe = RunProbe(ts);
  ASSERT_EQ(probe.result, 1);
  EXPECT_EQ(probe.audioStreamType, 0x80u);
  RunResult run = RunConversion(ts);
  ASSERT_EQ(run.result, 1);
  ExpectUnitsArePackets(run.units, FfprobeVideoPackets(ts), "lpcm");
  auto copy = AudioCopy(ts, "data");  // each packet with its 4-byte LPCM header
  ASSERT_FALSE(copy.empty());
  EXPECT_EQ(run.audio.size(), copy.size());
  EXPECT_TRUE(run.audio == copy);
}

TEST(TransportOracleLpcm, LpcmWithoutRegistrationIsNoAudio) {
  auto ts = Media("reader_lpcm_plain.m2ts", "-c:a pcm_bluray -mpegts_m2ts_mode 1 -f mpegts");
  NewJob();
  ProbeResult probe = RunProbe(ts);
  ASSERT_EQ(probe.result, 1);
  EXPECT_EQ(probe.audioPid, kNoPid);
}

// Starting in the middle: the open GOP found there loses its leading B
// pictures, and the pictures after it are renumbered from its I picture.
TEST(TransportOracleStart, MidFileStartSkipsTheLeadingBPicturesOfAnOpenGop) {
  auto ts = Media("reader_mp2.ts", "-c:a mp2 -b:a 192k -f mpegts");
  NewJob();
  ASSERT_EQ(RunProbe(ts).result, 1);
  RunResult whole = RunConversion(ts);
  ASSERT_EQ(whole.result, 1);
  ASSERT_GT(whole.gopBytes, 0);  // measured from the first GOP
  RunResult mid = RunConversion(ts, -501);
  ASSERT_EQ(mid.result, 1);
  EXPECT_GT(mid.startPosition, 0);
  EXPECT_EQ(mid.startPosition % 188, 0);
  ASSERT_FALSE(mid.units.empty());
  EXPECT_EQ(mid.units[0].type, 1u);
  EXPECT_EQ(mid.units[0].tr, 0u);

  auto packets = FfprobeVideoPackets(ts);
  size_t first = 0;
  while (first < packets.size() && Mod33(packets[first].pts) != Mod33(mid.units[0].pts)) ++first;
  ASSERT_LT(first, packets.size());
  EXPECT_TRUE(packets[first].key);
  std::vector<ProbePacket> expected = {packets[first]};
  size_t i = first + 1;
  // B pictures follow the I picture of an open GOP in coded order but are
  // shown before it: those are the ones that cannot be decoded.
  while (i < packets.size() && packets[i].pts < packets[first].pts) ++i;
  EXPECT_EQ(i - first - 1, 2u);  // -bf 2
  expected.insert(expected.end(), packets.begin() + i, packets.end());
  ExpectUnitsArePackets(mid.units, expected, "mid-file");
}

}  // namespace

namespace {

// A broken link in the second GOP: its leading B pictures go, its I
// picture stands for them, and the pictures after it are renumbered.
TEST(TransportOracleStart, BrokenLinkGopDropsItsLeadingBPictures) {
  auto es = ffmpegMedia("reader_es.m2v",
                        "-f lavfi -i testsrc=size=352x288:rate=25:duration=2 -c:v mpeg2video "
                        "-g 12 -bf 2 -b:v 1500k -f mpeg2video");
  ASSERT_FALSE(es.empty());
  std::vector<uint8_t> d = ReadAll(es);
  int gops = 0;
  for (size_t i = 0; i + 8 <= d.size(); ++i) {
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && d[i + 3] == 0xB8 && ++gops == 2) {
      d[i + 7] |= 0x20;
      break;
    }
  }
  ASSERT_EQ(gops, 2);
  auto broken = WriteMedia("reader_broken.m2v", d);
  auto ts =
      ffmpegMedia("reader_broken.ts", "-fflags +genpts -r 25 -i " + shellQuote(broken.string()) +
                                          " -c:v copy -f mpegts");
  ASSERT_FALSE(ts.empty());
  NewJob();
  ASSERT_EQ(RunProbe(ts).result, 1);
  RunResult run = RunConversion(ts);
  ASSERT_EQ(run.result, 1);

  auto packets = FfprobeVideoPackets(ts);
  size_t second = 1;
  while (second < packets.size() && !packets[second].key) ++second;
  ASSERT_LT(second, packets.size());
  size_t after = second + 1;
  while (after < packets.size() && packets[after].pts < packets[second].pts) ++after;
  ASSERT_EQ(after - second - 1, 2u);
  std::vector<ProbePacket> expected(packets.begin(), packets.begin() + second + 1);
  expected.insert(expected.end(), packets.begin() + after, packets.end());
  ExpectUnitsArePackets(run.units, expected, "broken link");
  ASSERT_GT(run.units.size(), second + 1);
  EXPECT_EQ(run.units[second].type, 1u);
  EXPECT_EQ(run.units[second].tr, 0u);
  EXPECT_EQ(run.units[second].displayCount, 3u);  // 1 + its temporal reference as coded
  EXPECT_EQ(run.units[second + 1].displayCount, 1u);
}

// The camera words the two metadata sources below carry.
constexpr uint32_t kTc = 0x00102000, kUser = 0x1234, kDate = 0x26071500, kTime = 0x00203040;
constexpr uint32_t kStreamTc = 0x01020300;

// Puts count null packets behind the first PMT of ts (behind the packet
// that follows it when one was inserted there).
void InsertNullPackets(std::vector<uint8_t>& ts, size_t behindPmt, size_t count) {
  std::vector<uint8_t> nulls(188 * count, 0xFF);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t head[] = {0x47, 0x1F, 0xFF, 0x10};
    memcpy(&nulls[188 * i], head, sizeof head);
  }
  size_t pmtAt = 0;
  while (hdtk_test::packetPid(&ts[pmtAt]) != 0x1000) pmtAt += 188;
  ts.insert(ts.begin() + long(pmtAt + 188 * (1 + behindPmt)), nulls.begin(), nulls.end());
}

// The mp2 source with a PMT that names a stream of DVPK packs and one
// pack packet behind the first PMT; nulls null packets follow it.
std::filesystem::path DvpkSource(size_t nulls = 0) {
  auto base = Media("reader_mp2.ts", "-c:a mp2 -b:a 192k -f mpegts");
  std::vector<uint8_t> ts = ReadAll(base);
  hdtk_test::replacePmt(ts, hdtk_test::pmtPacket({0x02, 0xE1, 0x00, 0xF0, 0x00, 0x03, 0xE1, 0x01,
                                                  0xF0, 0x00, 0xA2, 0xE1, 0xFF, 0xF0, 0x00}));
  std::vector<uint8_t> dv(188, 0xFF);
  const uint8_t head[] = {0x47, 0x01, 0xFF, 0x20, 183, 0x02, 25, 'D', 'V', 'P', 'K', 0x00};
  memcpy(dv.data(), head, sizeof head);
  size_t at = sizeof head;
  for (auto [id, word] :
       {std::pair<uint8_t, uint32_t>{0x13, kTc}, {0x14, kUser}, {0x92, kDate}, {0x93, kTime}}) {
    dv[at++] = id;
    for (int i = 0; i < 4; ++i) dv[at++] = uint8_t(word >> (8 * i));
  }
  size_t pmtAt = 0;
  while (hdtk_test::packetPid(&ts[pmtAt]) != 0x1000) pmtAt += 188;
  ts.insert(ts.begin() + long(pmtAt + 188), dv.begin(), dv.end());
  InsertNullPackets(ts, 1, nulls);
  return WriteMedia("reader_dvpk" + std::to_string(nulls) + ".ts", ts);
}

// The mp2 source with a metadata stream of its own (stream type 0xA1): one
// pack stamped with the first picture's time, behind the first PMT; nulls
// null packets follow it.
std::filesystem::path MetadataStreamSource(size_t nulls = 0) {
  auto base = Media("reader_mp2.ts", "-c:a mp2 -b:a 192k -f mpegts");
  std::vector<uint8_t> ts = ReadAll(base);
  auto packets = FfprobeVideoPackets(base);
  EXPECT_FALSE(packets.empty());
  if (packets.empty()) return {};
  hdtk_test::replacePmt(ts, hdtk_test::pmtPacket({0x02, 0xE1, 0x00, 0xF0, 0x00, 0x03, 0xE1, 0x01,
                                                  0xF0, 0x00, 0xA1, 0xE1, 0xFE, 0xF0, 0x00}));
  std::vector<uint8_t> body(41, 0);
  uint64_t stamp = uint64_t(packets[0].pts);
  for (int i = 0; i < 4; ++i) {
    body[8 + i] = uint8_t(stamp >> (8 * i));
    body[29 + i] = uint8_t(kStreamTc >> (8 * i));
    body[33 + i] = uint8_t(kDate >> (8 * i));
    body[37 + i] = uint8_t(kTime >> (8 * i));
  }
  body[12] = uint8_t(stamp >> 32);
  body[28] = 7;
  std::vector<uint8_t> meta(188, 0xFF);
  const uint8_t head[] = {0x47, 0x41, 0xFE, 0x10, 0x00, 0x00, 0x01, 0xBF, 0x00, 43, 0x44, 41};
  memcpy(meta.data(), head, sizeof head);
  memcpy(meta.data() + sizeof head, body.data(), body.size());
  size_t pmtAt = 0;
  while (hdtk_test::packetPid(&ts[pmtAt]) != 0x1000) pmtAt += 188;
  ts.insert(ts.begin() + long(pmtAt + 188), meta.begin(), meta.end());
  InsertNullPackets(ts, 1, nulls);
  return WriteMedia("reader_meta" + std::to_string(nulls) + ".ts", ts);
}

// A PMT that names a stream of DVPK packs puts the reader on whole PES
// packets: the units and the audio must be the same, and the pictures
// carry the camera words.
TEST(TransportOracleCamera, DvpkPacksReachThePictures) {
  auto base = Media("reader_mp2.ts", "-c:a mp2 -b:a 192k -f mpegts");
  auto path = DvpkSource();

  NewJob();
  ProbeResult probe = RunProbe(path);
  ASSERT_EQ(probe.result, 1);
  EXPECT_EQ(gReader.probeCamera[0], int64_t(kTc));
  EXPECT_EQ(gReader.probeCamera[1], int64_t(kUser));
  EXPECT_EQ(gReader.probeCamera[2], int64_t(kDate));
  EXPECT_EQ(gReader.probeCamera[3], int64_t(kTime));
  EXPECT_EQ(gReader.cameraMetadataWanted.load(), 1);

  RunResult run = RunConversion(path);
  ASSERT_EQ(run.result, 1);
  ExpectUnitsArePackets(run.units, FfprobeVideoPackets(base), "unit path");
  EXPECT_TRUE(run.audio == AudioCopy(base, "mp2"));
  ASSERT_GT(run.units.size(), 3u);
  EXPECT_EQ(run.units[0].timeCode, int64_t(kTc));
  EXPECT_EQ(run.units[0].date, int64_t(kDate));
  // The P picture shown three frames later.
  EXPECT_EQ(run.units[1].timeCode, int64_t(kTc + 3));
}

// A metadata stream read by a third reader: its pack stamped with the
// first picture's time reaches that picture.
TEST(TransportOracleCamera, MetadataStreamPackReachesItsPicture) {
  auto base = Media("reader_mp2.ts", "-c:a mp2 -b:a 192k -f mpegts");
  auto packets = FfprobeVideoPackets(base);
  auto path = MetadataStreamSource();
  ASSERT_FALSE(path.empty());

  NewJob();
  ProbeResult probe = RunProbe(path);
  ASSERT_EQ(probe.result, 1);
  EXPECT_EQ(gReader.probeCamera[0], int64_t(kStreamTc));
  EXPECT_EQ(gReader.probeCamera[2], int64_t(kDate));
  EXPECT_EQ(gReader.probeCamera[3], int64_t(kTime));
  EXPECT_EQ(gReader.cameraMetadataWanted.load(), 1);

  RunResult run = RunConversion(path);
  ASSERT_EQ(run.result, 1);
  ExpectUnitsArePackets(run.units, packets, "metadata stream");
  EXPECT_TRUE(run.audio == AudioCopy(base, "mp2"));
  ASSERT_FALSE(run.units.empty());
  EXPECT_EQ(run.units[0].timeCode, int64_t(kStreamTc));
  EXPECT_EQ(run.units[0].date, int64_t(kDate));
}

// The audio reader started from a PMT reads by the metadata mode of the
// whole PMT, even when it runs far ahead of the reader thread: it must not
// read the audio as a source without camera metadata (and clear the
// request) because the metadata entry comes after the audio entry.
TEST(TransportOracleCamera, AudioReaderAheadOfTheReaderKeepsThePmtsMode) {
  auto base = Media("reader_mp2.ts", "-c:a mp2 -b:a 192k -f mpegts");
  std::vector<uint8_t> audio = AudioCopy(base, "mp2");
  struct HoldReader {
    HoldReader() {
      gAudioReaderStartedHook = [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); };
    }
    ~HoldReader() { gAudioReaderStartedHook = nullptr; }
  } hold;
  for (auto [what, path] : {std::pair<const char*, std::filesystem::path>{"dvpk", DvpkSource()},
                            {"metadata stream", MetadataStreamSource()}}) {
    SCOPED_TRACE(what);
    NewJob();
    ProbeResult probe = RunProbe(path);
    EXPECT_EQ(probe.result, 1);
    EXPECT_EQ(gReader.probeCamera[2], int64_t(kDate));
    EXPECT_EQ(gReader.cameraMetadataWanted.load(), 1);
    RunResult run = RunConversion(path);
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(gReader.cameraMetadataWanted.load(), 1);
    EXPECT_TRUE(run.audio == audio);
    ASSERT_FALSE(run.units.empty());
    EXPECT_EQ(run.units[0].date, int64_t(kDate));
  }
}

// The end scan of a source read as whole PES packets starts in the middle
// of the file, mostly inside a PES packet: the part before the next packet
// start is no unit and must not be taken for one. The null packets in
// front of the pictures keep the held probe reader a third into the file
// (400 of them put the scan start inside a video PES packet of this source),
// as a reader of a long recording is when its first GOP is handed on, so
// that the scan starts inside the video.
TEST(TransportOracleCamera, EndScanOfAPacketSourceFindsTheLastStamp) {
  auto base = Media("reader_mp2.ts", "-c:a mp2 -b:a 192k -f mpegts");
  auto packets = FfprobeVideoPackets(base);
  ASSERT_FALSE(packets.empty());
  int64_t latest = INT64_MIN;
  for (const ProbePacket& p : packets) latest = std::max(latest, p.pts);
  for (auto [what, path] : {std::pair<const char*, std::filesystem::path>{"dvpk", DvpkSource(400)},
                            {"metadata stream", MetadataStreamSource(400)}}) {
    SCOPED_TRACE(what);
    NewJob();
    ProbeResult probe = RunProbe(path, true);
    ASSERT_EQ(probe.result, 1);
    EXPECT_EQ(gReader.endScan.load(), 1);
    EXPECT_EQ(Mod33(probe.lastVideoStamp), Mod33(latest));
    EXPECT_EQ(gReader.cameraMetadataWanted.load(), 1);
  }
}

// The probe hands on the first GOP at once; the rest of a long source is
// then searched from its end for the last stamp.
TEST(TransportOracleProbe, EndScanFindsTheLastStamp) {
  auto ts = ffmpegMedia("reader_long.ts",
                        "-f lavfi -i testsrc=size=176x144:rate=25:duration=30 "
                        "-f lavfi -i sine=sample_rate=48000:duration=30 -ac 2 "
                        "-c:v mpeg2video -g 12 -bf 2 -b:v 1500k -c:a mp2 -f mpegts");
  ASSERT_FALSE(ts.empty());
  NewJob();
  ProbeResult probe = RunProbe(ts, true);
  ASSERT_EQ(probe.result, 1);
  EXPECT_EQ(gReader.endScan.load(), 1);  // the tail was read, not the whole file
  auto packets = FfprobeVideoPackets(ts);
  int64_t latest = INT64_MIN;
  for (const ProbePacket& p : packets) latest = std::max(latest, p.pts);
  EXPECT_EQ(probe.lastVideoStamp, latest);
  EXPECT_EQ(probe.firstVideoStamp, packets[0].pts);
  EXPECT_EQ(probe.sliceCount, 9u);
}

TEST(TransportOracleAudio, FirstOfTwoAudioStreamsIsRead) {
  auto ts = ffmpegMedia("reader_two_audio.ts",
                        "-f lavfi -i testsrc=size=176x144:rate=25:duration=3 "
                        "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=3 "
                        "-f lavfi -i sine=frequency=880:sample_rate=44100:duration=3 "
                        "-map 0:v -map 1:a -map 2:a -c:v mpeg2video -c:a mp2 -f mpegts");
  ASSERT_FALSE(ts.empty());
  NewJob();
  ASSERT_EQ(RunProbe(ts).result, 1);
  RunResult run = RunConversion(ts);
  ASSERT_EQ(run.result, 1);
  auto copy = AudioCopy(ts, "mp2");
  EXPECT_EQ(run.audio.size(), copy.size());
  EXPECT_TRUE(run.audio == copy);
}

}  // namespace
