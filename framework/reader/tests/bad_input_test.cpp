// Broken transport streams made from a good ffmpeg one: the reader must
// neither crash nor hang, and must give the result codes of a bad stream.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "hdtk_test/media.h"
#include "hdtk_test/ts_pmt_packet.h"
#include "reader/audio_scan.h"
#include "reader/reader_state.h"
#include "reader_harness.h"

namespace {

using namespace reader_test;
using Bytes = std::vector<uint8_t>;

// The two PIDs agree with the entries below: 0xE1 0x00 and 0xE1 0x01, masked to 13 bits, are 0x100
// and 0x101. They are also the PIDs ffmpeg's MPEG-TS muxer gives its first two streams by default,
// so a rebuilt PMT still points at the packets in the file.
constexpr uint32_t kVideoPid = 0x100, kAudioPid = 0x101;

// One second of picture and tone, 25 pictures in GOPs of 12 with B pictures. A failed ffmpeg run
// is only recorded here, because EXPECT does not stop the caller; the size check in the table test
// is what ends that test.
std::filesystem::path BaseTs() {
  auto path =
      hdtk_test::ffmpegMedia("reader_bad_base.ts",
                             "-f lavfi -i testsrc=size=352x288:rate=25:duration=1 "
                             "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 -ac 2 "
                             "-c:v mpeg2video -g 12 -bf 2 -b:v 1500k -c:a mp2 -b:a 192k -f mpegts");
  EXPECT_FALSE(path.empty());
  return path;
}

uint32_t Pid(const uint8_t* p) { return hdtk_test::packetPid(p); }
Bytes Pmt(const Bytes& loop, uint32_t sectionLength = 0) {
  return hdtk_test::pmtPacket(loop, sectionLength);
}

// Stream type 0x02 is MPEG-2 video. The last two bytes hold the descriptor loop length in their
// low 12 bits, so 0xF0 0x00 means no descriptors.
const Bytes kVideoEntry = {0x02, 0xE1, 0x00, 0xF0, 0x00};
const Bytes kAudioEntry = {0x03, 0xE1, 0x01, 0xF0, 0x00};

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

struct Expect {
  int32_t probe;       // the probe run's result
  int32_t conversion;  // the conversion run's result (0: not run)
};

// One row of the table. The damage function edits the good stream in place and may also change its
// size. The check may be null and is called only after a conversion, so a row whose expected
// conversion is 0 gets just the probe comparison.
struct Case {
  const char* name;
  std::function<void(Bytes&)> damage;
  Expect expect;
  std::function<void(const RunResult&)> check;
};

class BadInput : public testing::TestWithParam<Case> {};

// Each row writes a file with its own name, so rows do not overwrite one another. The conversion
// follows the probe without a new NewJob: RunConversion resets the job words itself but does not
// call ResetReaderForJob, so both runs belong to one job as far as the reader state goes.
TEST_P(BadInput, ReaderGivesTheRightResult) {
  const Case& c = GetParam();
  Bytes ts = ReadAll(BaseTs());
  // The damage functions index into the stream and subtract from its size without checks of their
  // own. On an almost empty file, size() - 100 would wrap round to a huge number.
  ASSERT_GT(ts.size(), 10000u);
  c.damage(ts);
  auto path = WriteMedia(std::string("reader_bad_") + c.name + ".ts", ts);
  NewJob();
  ProbeResult probe = RunProbe(path);
  EXPECT_EQ(probe.result, c.expect.probe) << c.name;
  if (c.expect.conversion == 0) return;
  RunResult run = RunConversion(path);
  EXPECT_EQ(run.result, c.expect.conversion) << c.name;
  if (c.check) c.check(run);
}

// Counts the video packets ffprobe finds in the undamaged file, as the yardstick for the units the
// reader hands out. The static keeps the result, so ffprobe is started once however many rows ask
// for it.
size_t GoodUnitCount() {
  static size_t count = FfprobeVideoPackets(BaseTs()).size();
  return count;
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadInput,
    testing::Values(
        Case{"pmt_longer_than_packet",
             [](Bytes& ts) {
               // The section claims 0x3FF = 1023 bytes while a packet has 188. The two entries lie
               // inside the packet, and both streams must still be found and read in full.
               hdtk_test::replacePmt(ts, Pmt(Join({kVideoEntry, kAudioEntry}), 0x3FF));
             },
             {1, 1},
             [](const RunResult& r) {
               EXPECT_EQ(r.units.size(), GoodUnitCount());
               EXPECT_FALSE(r.audio.empty());
             }},
        Case{"descriptors_longer_than_store",
             [](Bytes& ts) {
               // 150 descriptor bytes after the 5 byte entry head make 155, and the audio entry
               // brings the loop to 160. With 4 bytes of packet header, a pointer byte, 12 bytes
               // of section head and a 4 byte CRC that is 181, so the table still fits one packet
               // and only the length of the descriptors is being tested.
               Bytes video = {0x02, 0xE1, 0x00, 0xF0, 150};
               video.resize(5 + 150, 0x00);  // 75 empty descriptors
               hdtk_test::replacePmt(ts, Pmt(Join({video, kAudioEntry})));
             },
             {1, 1},
             [](const RunResult& r) {
               // The first byte of the store must read 127, not 150. The audio entry behind the
               // long loop must still be reached, with its own empty loop stored as 0.
               EXPECT_EQ(gReader.videoDescriptors[0], 127);
               EXPECT_EQ(gReader.audioDescriptors[0], 0);
               EXPECT_EQ(r.units.size(), GoodUnitCount());
               EXPECT_FALSE(r.audio.empty());
             }},
        Case{"es_info_beyond_packet",
             [](Bytes& ts) {
               // The audio entry's loop length is 0xFFF = 4095, far past the packet. The check
               // asks only that the video is complete, and says nothing about the audio.
               hdtk_test::replacePmt(
                   ts, Pmt(Join({kVideoEntry, {0x03, 0xE1, 0x01, 0xFF, 0xFF}}), 0x3FF));
             },
             {1, 1},
             [](const RunResult& r) { EXPECT_EQ(r.units.size(), GoodUnitCount()); }},
        Case{"h264_entry",
             [](Bytes& ts) {
               // Stream type 0x1B is H.264. The good MPEG-2 entry stands before it, yet both runs
               // must refuse the source.
               hdtk_test::replacePmt(ts, Pmt(Join({kVideoEntry, {0x1B, 0xE1, 0x02, 0xF0, 0x00}})));
             },
             {-8, -8},
             nullptr},
        Case{"lost_sync",
             [](Bytes& ts) {
               int hit = 0;
               for (size_t at = ts.size() / 2; at + 188 <= ts.size() && hit < 5; at += 188) {
                 if (Pid(&ts[at]) == kVideoPid) {
                   ts[at] = 0x00;
                   ++hit;
                 }
               }
             },
             {1, 1},
             [](const RunResult& r) {
               // At most two pictures may go missing, and none may be added. The 2 is added on the
               // left because subtracting it from an unsigned count could wrap.
               EXPECT_GE(r.units.size() + 2, GoodUnitCount());
               EXPECT_LE(r.units.size(), GoodUnitCount());
             }},
        Case{"truncated_last_packet",
             [](Bytes& ts) { ts.resize(ts.size() - 100); },
             {1, 1},
             nullptr},
        Case{"audio_without_header",
             [](Bytes& ts) {
               for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
                 uint8_t* p = &ts[at];
                 if (Pid(p) != kAudioPid) continue;
                 // Finds the payload: the packet header is 4 bytes, and when an adaptation field
                 // is present its length byte and contents come on top. With p[4] = 7 the payload
                 // starts at 5 + 7 = 12.
                 uint32_t start = (p[3] & 0x20) ? 5 + p[4] : 4;
                 // In a packet that starts a PES, its 9 fixed bytes and the optional header bytes
                 // are kept. The stream still parses as PES with its time stamps, and only the
                 // audio data turns to zeros, so no frame header is left to find.
                 if (p[1] & 0x40) start += 9 + p[start + 8];
                 for (uint32_t i = start; i < 188; ++i) p[i] = 0;
               }
             },
             {1, 1},
             [](const RunResult& r) {
               EXPECT_TRUE(r.audio.empty());
               EXPECT_EQ(r.units.size(), GoodUnitCount());
             }},
        Case{"pes_header_beyond_packet",
             [](Bytes& ts) {
               for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
                 uint8_t* p = &ts[at];
                 if (Pid(p) != kVideoPid || !(p[1] & 0x40)) continue;
                 // Only the first video packet that starts a PES is changed, hence the break
                 // below. A header of 9 + 255 = 264 bytes cannot fit the at most 184 payload bytes
                 // of a packet.
                 uint32_t start = (p[3] & 0x20) ? 5 + p[4] : 4;
                 p[start + 8] = 0xFF;  // PES_header_data_length past the packet
                 break;
               }
             },
             {-8, -7},
             nullptr},
        Case{"too_short_for_transport", [](Bytes& ts) { ts.resize(900); }, {-8, 0}, nullptr}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Far more audio than the scan may search, none of it valid: the stream
// is given up instead of collected, and the source reads as one without
// audio.
TEST(BadInputAudio, EndlessAudioWithoutHeaderIsGivenUp) {
  Bytes ts;
  Bytes pat(188, 0xFF);
  // Section length 0x0D = 13 counts 5 header bytes, one 4 byte program entry and a 4 byte CRC. The
  // array stops before the CRC, whose bytes stay 0xFF. Program 1 points at PID 0xF000 & 0x1FFF =
  // 0x1000 for its PMT.
  const uint8_t patHead[] = {0x47, 0x40, 0x00, 0x10, 0x00, 0x00, 0xB0, 0x0D, 0x00,
                             0x01, 0xC1, 0x00, 0x00, 0x00, 0x01, 0xF0, 0x00};
  memcpy(pat.data(), patHead, sizeof patHead);
  ts.insert(ts.end(), pat.begin(), pat.end());
  Bytes pmt = Pmt(kAudioEntry);
  ts.insert(ts.end(), pmt.begin(), pmt.end());
  // 12000 packets of 184 payload bytes are about 2.2 million bytes, all zeros apart from the PES
  // headers.
  for (int i = 0; i < 12000; ++i) {
    Bytes p(188, 0x00);
    p[0] = 0x47;
    p[1] = 0x01;
    p[2] = 0x01;
    // 0x10 means payload without adaptation field. The low four bits are the continuity counter,
    // which goes from 15 back to 0.
    p[3] = uint8_t(0x10 | (i & 15));
    if (i % 20 == 0) {
      // An audio PES header with length 0 and 5 optional bytes, which hold a PTS of 0. It comes in
      // every twentieth packet, 600 times in all.
      const uint8_t pes[] = {0x00, 0x00, 0x01, 0xC0, 0x00, 0x00, 0x80,
                             0x80, 0x05, 0x21, 0x00, 0x01, 0x00, 0x01};
      p[1] |= 0x40;
      memcpy(&p[4], pes, sizeof pes);
    }
    ts.insert(ts.end(), p.begin(), p.end());
  }
  auto path = WriteMedia("reader_bad_endless_audio.ts", ts);
  NewJob();
  RunResult run = RunConversion(path);
  EXPECT_EQ(run.result, 1);
  EXPECT_TRUE(run.audio.empty());
  // Giving up is not an error of the job: the result stays 1, and the audio PID named by the PMT
  // is replaced by kNoPid.
  EXPECT_TRUE(AudioScanGaveUp());
  EXPECT_EQ(gReader.audioPid.load(), kNoPid);
}

}  // namespace

namespace {

// A PAT with a network PID and two programs, and a selection information
// section on the network PID carrying a partial transport stream
// descriptor; then the same with a descriptor that claims more than its
// loop holds.
Bytes WithSelectionInfo(uint8_t descriptorLength) {
  Bytes ts = ReadAll(BaseTs());
  Bytes pat(188, 0xFF);
  // Section length 0x15 = 21 is 5 + 3 * 4 + 4. Program number 0 carries the network PID 0x1F,
  // program 1 the PMT PID 0x1000 and program 2 the PMT PID 0x1100.
  const uint8_t head[] = {0x47, 0x40, 0x00, 0x10, 0x00, 0x00, 0xB0, 0x15, 0x00,
                          0x01, 0xC1, 0x00, 0x00, 0x00, 0x00, 0xE0, 0x1F, 0x00,
                          0x01, 0xF0, 0x00, 0x00, 0x02, 0xF1, 0x00};
  memcpy(pat.data(), head, sizeof head);
  Bytes sit(188, 0xFF);
  // The loop length 0x0B = 11 holds exactly a tag, a length byte and 9 bytes of content. The array
  // gives 8 of those 9; the last one comes from the 0xFF filling of the packet.
  const uint8_t sitHead[] = {0x47,
                             0x40,
                             0x1F,
                             0x10,
                             0x00,
                             0x7F,
                             0xF0,
                             0x19,
                             0xFF,
                             0xFF,
                             0xC1,
                             0x00,
                             0x00,
                             0xF0,
                             0x0B,
                             0x63,
                             descriptorLength,
                             0xC0,
                             0x12,
                             0x34,
                             0xFF,
                             0xFF,
                             0xFF,
                             0xFF,
                             0xFF};
  memcpy(sit.data(), sitHead, sizeof sitHead);
  // The tables are repeated through the file, so every packet with PID 0 is replaced. One left
  // over would bring back the PAT without a network PID.
  for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
    if (Pid(&ts[at]) == 0) memcpy(&ts[at], pat.data(), 188);
  }
  // One whole packet goes in at a packet border, so the sync bytes behind it stay 188 bytes apart.
  ts.insert(ts.begin() + 188, sit.begin(), sit.end());
  return ts;
}

TEST(ProgramTables, NetworkPidProgramsAndPartialTsDescriptor) {
  NewJob();
  ASSERT_EQ(RunConversion(WriteMedia("reader_sit.ts", WithSelectionInfo(9))).result, 1);
  EXPECT_EQ(gReader.networkPid, 0x1Fu);
  EXPECT_EQ(gReader.pmtPid, 0x1000u);
  // The entry for program number 0 is not counted as a program.
  EXPECT_EQ(gReader.programCount, 2);
  const uint8_t expected[] = {0x63, 9, 0xC0, 0x12, 0x34, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(0, memcmp(gReader.partialTsDescriptor, expected, sizeof expected));

  // Clears the descriptor stored by the first conversion, since RunConversion does not reset the
  // reader state. Without it the check for 0 could meet the old 0x63.
  NewJob();
  ASSERT_EQ(RunConversion(WriteMedia("reader_sit_long.ts", WithSelectionInfo(200))).result, 1);
  EXPECT_EQ(gReader.partialTsDescriptor[0], 0);  // does not fit: not stored
}

}  // namespace
