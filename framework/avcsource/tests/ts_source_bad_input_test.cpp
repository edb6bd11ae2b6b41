// The H.264 transport-stream source on damaged and unusual streams: each
// gives a clear code (or the documented choice), never a crash, a hang or
// a thread left behind.
#include <gtest/gtest.h>

#include <cstring>

#include "avcsource/access_unit_queue.h"
#include "avcsource/avc_source_state.h"
#include "avcsource/ts_demux.h"
#include "common/job_words.h"
#include "hdtk_test/media.h"
#include "hdtk_test/ts_pmt_packet.h"
#include "reader/reader_state.h"
#include "ts_source_harness.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// One second at 25 pictures gives the cases enough video PES packets to damage the fourth one and
// still have a start before it. A failed build is reported here but does not stop the caller,
// which gets the empty path.
fs::path Base() {
  auto p = hdtk_test::ffmpegMedia(
      "avcts_bad_base.ts",
      "-f lavfi -i testsrc=size=320x240:rate=25:duration=1 -f lavfi -i "
      "sine=frequency=440:sample_rate=48000:duration=1 -ac 2 -c:v libx264 -preset veryfast "
      "-pix_fmt yuv420p -g 12 -bf 2 -x264-params aud=1 -c:a ac3 -b:a 128k -f mpegts");
  EXPECT_FALSE(p.empty());
  return p;
}

using hdtk_test::packetPid;
using hdtk_test::pmtPacket;
using hdtk_test::replacePmt;

// An entry is the stream type, the PID under three set bits and a 12-bit descriptor length under
// four set bits: 0xE1 0x00 is PID 0x100, 0xF0 0x00 no descriptors. The PIDs have to be those of
// the base file, since replacing the table leaves the other packets as they are.
const Bytes kVideo = {0x1B, 0xE1, 0x00, 0xF0, 0x00};
const Bytes kAudio = {0x81, 0xE1, 0x01, 0xF0, 0x00};
Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& b : parts) out.insert(out.end(), b.begin(), b.end());
  return out;
}
// The 10 counts the descriptor behind it: tag 5, length 8, then eight bytes from 'H' to bits. It
// must change with them.
Bytes Lpcm(uint8_t layoutAndRate, uint8_t bits) {
  return {0x80, 0xE1, 0x01, 0xF0, 10,   0x05,          0x08, 'H',
          'D',  'M',  'V',  0xFF, 0x80, layoutAndRate, bits};
}

// The first packet of the video PID that starts a PES.
size_t FirstVideoPes(const Bytes& ts, size_t nth = 0) {
  // Bit 0x40 marks a packet that starts a PES. nth is counted down on such video packets alone,
  // because && stops before it on others: nth 3 returns the fourth. The result 0 also means that
  // there is none, which works as long as the file does not begin with a video packet.
  for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
    if (packetPid(&ts[at]) == 0x100 && (ts[at + 1] & 0x40) && nth-- == 0) return at;
  }
  return 0;
}
// Steps over the four header bytes and, if flag 0x20 is set, over the adaptation field and its
// length byte: a field of 7 puts the payload at 12. It serves continuation packets too. The
// pointer is lost once ts is resized.
uint8_t* PesStart(Bytes& ts, size_t at) {
  uint8_t* p = &ts[at];
  return p + 4 + ((p[3] & 0x20) ? 1 + p[4] : 0);
}

// patch changes the bytes of the base stream in place, and result is what the job must report.
// name becomes part of both the file name and the test name, so it has to be unique and made of
// letters, digits and underscores.
struct Case {
  const char* name;
  void (*patch)(Bytes& ts);
  int32_t result;
  bool audio;  // an audio PID is taken
};

const Case kCases[] = {
    {"no_sync", [](Bytes& ts) { ts.assign(ts.begin() + 1, ts.begin() + 5000); }, -8, false},
    {"empty", [](Bytes& ts) { ts.clear(); }, -8, false},
    {"garbage",
     [](Bytes& ts) {
       // The sync byte 0x47 does occur, at 192, 448 and so on, but 256 bytes apart, so no two of
       // them lie 188 or 192 apart.
       for (size_t i = 0; i < ts.size(); ++i) ts[i] = uint8_t(i * 131 + 7);
     },
     -8, false},
    {"mpeg2_video_listed",
     [](Bytes& ts) {
       // The H.264 entry behind the type 0x02 entry does not save the job, and no audio PID is
       // kept.
       replacePmt(ts, pmtPacket(Join({{0x02, 0xE1, 0x05, 0xF0, 0x00}, kVideo, kAudio})));
     },
     -8, false},
    {"two_h264_first_taken",
     [](Bytes& ts) {
       replacePmt(ts, pmtPacket(Join({kVideo, {0x1B, 0xE1, 0x07, 0xF0, 0x00}, kAudio})));
     },
     1, true},
    {"lpcm_51_is_no_audio",
     [](Bytes& ts) {
       replacePmt(ts, pmtPacket(Join({kVideo, Lpcm(0x91, 0x40)})));
     },
     1, false},
    {"lpcm_24bit_is_no_audio",
     [](Bytes& ts) {
       replacePmt(ts, pmtPacket(Join({kVideo, Lpcm(0x31, 0xC0)})));
     },
     1, false},
    {"overlong_pmt",
     [](Bytes& ts) {
       replacePmt(ts, pmtPacket(Join({kVideo, kAudio}), 0x3FF));
     },
     1, true},
    {"overlong_es_info",
     [](Bytes& ts) {
       // The descriptor length 0xFFF claims 4095 bytes, more than the packet has, yet the audio
       // PID is still expected.
       replacePmt(ts, pmtPacket(Join({kVideo, {0x81, 0xE1, 0x01, 0xFF, 0xFF}}), 0x3FF));
     },
     1, true},
    {"descriptors_over_128",
     [](Bytes& ts) {
       // Ten descriptors of 15 bytes each, tag 0x40 and length 13, fill the 150 bytes exactly.
       // With its five leading bytes the entry takes 155 and still fits into one packet. No audio
       // is listed.
       Bytes info(150, 0x00);
       for (size_t i = 0; i + 2 <= info.size(); i += 15) {
         info[i] = 0x40;
         info[i + 1] = 13;
       }
       Bytes entry = {0x1B, 0xE1, 0x00, 0xF0, uint8_t(info.size())};
       entry.insert(entry.end(), info.begin(), info.end());
       replacePmt(ts, pmtPacket(entry));
     },
     1, false},
    {"damaged_pes_start", [](Bytes& ts) { PesStart(ts, FirstVideoPes(ts, 3))[0] = 0x12; }, -8,
     true},
    {"pes_header_past_packet",
     [](Bytes& ts) {
       // The header length claims more than the whole PES holds.
       uint8_t* pes = PesStart(ts, FirstVideoPes(ts, 3));
       // The PES declares 20 bytes behind its first six, 26 in all, while the header length 0xF0
       // would put the payload at 9 + 240 = 249.
       pes[4] = 0;
       pes[5] = 20;
       pes[8] = 0xF0;
     },
     -8, true},
    // Packets without their sync byte are skipped; what is left still reads.
    {"lost_sync",
     [](Bytes& ts) {
       for (size_t at = 20 * 188; at < 40 * 188; at += 188) ts[at] = 0x46;
     },
     1, true},
    {"truncated_last_packet",
     [](Bytes& ts) {
       // The last PES declares its true length, and the file ends inside it.
       size_t last = 0;
       // Ends when FirstVideoPes returns 0, which leaves the start of the last video PES in last.
       for (size_t n = 0; FirstVideoPes(ts, n) != 0; ++n) last = FirstVideoPes(ts, n);
       size_t end = ts.size();
       uint8_t* pes = PesStart(ts, last);
       // Counts the payload of the first packet. Another packet must follow it, as the index last
       // + 188 has to lie inside ts.
       size_t bytes = size_t(&ts[last + 188] - pes);
       for (size_t at = last + 188; at + 188 <= end; at += 188) {
         // No video PES starts behind last, so the payload of each later video packet belongs to
         // this one.
         if (packetPid(&ts[at]) == 0x100) bytes += 188 - size_t(PesStart(ts, at) - &ts[at]);
       }
       // The length field does not count the six bytes up to its own end. It has two bytes, high
       // byte first, so the PES may not exceed 65535 + 6.
       pes[4] = uint8_t((bytes - 6) >> 8);
       pes[5] = uint8_t(bytes - 6);
       size_t lastPacket = last;
       for (size_t at = last; at + 188 <= end; at += 188) {
         if (packetPid(&ts[at]) == 0x100) lastPacket = at;
       }
       // Keeps 100 of the 188 bytes of the last video packet and drops what follows, so fewer
       // bytes arrive than declared.
       ts.resize(lastPacket + 100);
     },
     -7, true},
};

class AvcTsBadInput : public testing::TestWithParam<Case> {};

// The threads are counted before the source opens and again after CollectSource has closed it, so
// a reader left running shows as a difference.
TEST_P(AvcTsBadInput, GivesItsCodeAndLeavesNoThread) {
  const Case& c = GetParam();
  const fs::path base = Base();
  ASSERT_FALSE(base.empty());
  Bytes ts = hdtk_test::readFile(base);
  c.patch(ts);
  const fs::path path = hdtk_test::mediaDir() / (std::string("avcts_bad_") + c.name + ".ts");
  hdtk_test::writeFileAtomic(path, ts);
  const int threads = SettledThreadCount();
  NewAvcJob(25, 1, 1, 2);
  // The packet size has to be found anew in each file, not taken over from an earlier case.
  gAvcDemux.packetSizeKnown = false;
  SourceRun run = CollectSource(path);
  EXPECT_EQ(run.result, c.result);
  EXPECT_EQ(run.audioPid != kNoPid, c.audio);
  // Without audio there is no second stamp to subtract, so the offset has to stay 0.
  if (c.result == 1 && !c.audio) {
    EXPECT_EQ(run.avStartOffset, 0);
  }
  EXPECT_EQ(ThreadCountBackTo(threads), threads);
}

INSTANTIATE_TEST_SUITE_P(Streams, AvcTsBadInput, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& i) {
                           return std::string(i.param.name);
                         });

// A 192-byte stream whose prefixes break the 188-byte test is found at 4.
TEST(AvcTsPacketSize, PrefixedStreamIsFoundAtFour) {
  Bytes ts = hdtk_test::readFile(Base());
  Bytes m2ts;
  for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
    // 0x47 now repeats every 192 bytes at offsets 0 and 1 as well as at the real 4. The last
    // prefix byte adds no further one: at is a multiple of 188, so its low byte is divisible by 4,
    // and 0x47 is odd.
    const uint8_t prefix[4] = {0x47, 0x47, 0x00, uint8_t(at)};
    m2ts.insert(m2ts.end(), prefix, prefix + 4);
    m2ts.insert(m2ts.end(), ts.begin() + long(at), ts.begin() + long(at + 188));
  }
  const fs::path path = hdtk_test::mediaDir() / "avcts_prefixed.m2ts";
  hdtk_test::writeFileAtomic(path, m2ts);
  NewAvcJob(25, 1, 1, 2);
  SourceRun run = CollectSource(path);
  EXPECT_EQ(run.result, 1);
  EXPECT_EQ(run.packetSize, 192u);
  EXPECT_GT(run.units.size(), 20u);
}

// At 29.97 Hz the queue holds 60 pictures; once audio runs at most 7 wait.
TEST(AvcAccessUnitQueue, SizedInPointersWithTheAudioReserve) {
  ResetReaderForJob();
  ASSERT_EQ(CreateAccessUnitQueue(30000, 1001), 1);
  EXPECT_EQ(gAccessUnits.units->capacity, 60 * sizeof(void*));
  EXPECT_EQ(gAccessUnits.repeats.size(), 120u);
  EXPECT_EQ(AccessUnitRoomNeeded(), sizeof(void*));
  // Any audio stamp stands for running audio here; the reset at the end takes it back for later
  // tests.
  gReader.firstAudioStamp = 1000;
  const uint32_t capacity = gAccessUnits.units->capacity;
  // A unit goes in while the needed room is free. With 8-byte pointers the capacity is 480; a need
  // of 432 allows 48 stored bytes, six units, and the one then added makes seven.
  EXPECT_EQ((capacity - AccessUnitRoomNeeded()) / sizeof(void*) + 1, 7u);
  FreeAccessUnitQueue();
  ResetReaderForJob();
}

}  // namespace

namespace {

// Puts a nine-byte PES header without optional fields in front of payload, so the payload starts
// at data + 9. The buffer has to grow before the copy, and used is set by hand.
AvcEsBuffer* PesOf(const Bytes& payload) {
  AvcEsBuffer* b = nullptr;
  CreateAvcEsBuffer(&b);
  Bytes pes = {0, 0, 1, 0xE0, 0, 0, 0x80, 0x00, 0x00};
  pes.insert(pes.end(), payload.begin(), payload.end());
  GrowEsUnit(b, uint32_t(pes.size()));
  memcpy(b->data, pes.data(), pes.size());
  b->used = uint32_t(pes.size());
  return b;
}

// The view join alternates base and dependent segments and refuses a side
// that does not start with its delimiter.
TEST(AvcMvcJoin, SegmentsAlternateAndAMissingDelimiterIsRefused) {
  // Each side holds two segments, opened by 0x09 in the base view and 0x18 in the dependent one.
  // The result must be base, dependent, base, dependent, with three- and four-byte start codes
  // kept as they were.
  const Bytes base = {0, 0, 0, 1,    0x09, 0x10, 0, 0, 1,    0x65, 0xAA,
                      0, 0, 1, 0x09, 0x30, 0,    0, 1, 0x41, 0xBB};
  const Bytes dep = {0, 0, 1, 0x18, 0x01, 0, 0, 1, 0x14, 0xCC,
                     0, 0, 1, 0x18, 0x02, 0, 0, 1, 0x14, 0xDD};
  AvcEsBuffer* out = nullptr;
  ASSERT_EQ(MergeMvcViewPes(&out, PesOf(base), PesOf(dep), false), 1);
  ASSERT_NE(out, nullptr);
  const Bytes want = {0,    0,    0,    1, 0x09, 0x10, 0,    0,    1, 0x65, 0xAA, 0,    0,   1,
                      0x18, 0x01, 0,    0, 1,    0x14, 0xCC, 0,    0, 1,    0x09, 0x30, 0,   0,
                      1,    0x41, 0xBB, 0, 0,    1,    0x18, 0x02, 0, 0,    1,    0x14, 0xDD};
  EXPECT_EQ(Bytes(out->data + 9, out->data + out->used), want);
  ReleaseEsUnit(out);
  // out still holds the released buffer here. The refusals must set it to null, which the last
  // check proves. They cover a base without delimiter, a dependent side without one, and a side
  // too short for a start code.
  EXPECT_EQ(MergeMvcViewPes(&out, PesOf({0, 0, 1, 0x65, 0xAA}), PesOf(dep), false), -8);
  EXPECT_EQ(MergeMvcViewPes(&out, PesOf(base), PesOf({0, 0, 1, 0x14, 0xCC}), false), -8);
  EXPECT_EQ(MergeMvcViewPes(&out, PesOf(base), PesOf({0, 0}), false), -8);
  EXPECT_EQ(out, nullptr);
}

}  // namespace
