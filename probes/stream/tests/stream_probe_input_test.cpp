// StreamProbe on synthetic streams and on damaged input: the result codes the
// probe promises, and never a read outside what the file holds.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "media_tools.h"
#include "probe_library.h"
#include "synthetic_streams.h"

namespace {

// Rewrites the file on every call, so a changed generator cannot leave an old fixture in use.
std::string Fixture(const std::string& name, const Bytes& bytes) {
  std::string path = TestDataDir() + "/" + name;
  WriteAll(path, bytes);
  return path;
}

Bytes Ps() { return WrapProgramStream(SyntheticVideo(50, 12), SyntheticMp2(60)); }
Bytes Ts(const TsExtras& x = {}, bool m2ts = false) {
  return WrapTransportStream(SyntheticVideo(50, 12), SyntheticMp2(60), x, m2ts);
}

// The 13-bit PID of the packet starting at p: the low five bits of byte 1, then byte 2. 0x41 0x00
// gives 0x100. For 192-byte packets p would have to skip the four-byte prefix.
uint32_t Pid(const Bytes& b, size_t p) { return (uint32_t(b[p + 1] & 0x1F) << 8) | b[p + 2]; }

TEST(StreamProbeSynthetic, ProgramStreamRecord) {
  ProbeResult r = ProbePath(Fixture("synth.mpg", Ps()));
  ASSERT_EQ(r.rc, 1);
  EXPECT_EQ(r.info.flags, kProbeHasVideo | kProbeHasAudio | kProbeMpeg2Pes);
  EXPECT_EQ(r.info.ps_flags, kPsPackHeader | kPsMpeg2Pes);
  EXPECT_EQ(r.info.video_kind, 2u);
  EXPECT_EQ(r.info.audio_kind, 1u);
  // Video id 0xE0 is in the top byte of the upper half, audio id 0xC0 in the top byte of the lower
  // half.
  EXPECT_EQ(r.info.stream_ids, 0xE000C000u);
  // In units of 400 bit/s, so 15 Mbit/s.
  EXPECT_EQ(r.info.bit_rate, 37500u);
  EXPECT_EQ(r.info.vbv_buffer_size, 112u);
  EXPECT_EQ(r.info.aspect_ratio_information, 2u);
  // Main profile (4) at main level (8).
  EXPECT_EQ(r.info.profile_and_level, 0x48u);
  // The value that marks a variable bit rate stream.
  EXPECT_EQ(r.info.vbv_delay, 0xFFFFu);
  EXPECT_EQ(r.info.top_field_first, 1u);
  EXPECT_EQ(r.info.duration_frames, 50u);
  // The first four header bytes as one big-endian word; the A nibble is the bitrate_index 10
  // checked next.
  EXPECT_EQ(r.info.audio_header, 0xFFFDA404u);
  EXPECT_EQ(r.info.mpa[2], 10u);  // bitrate_index
  EXPECT_EQ(r.info.mc_config, 0u);
}

TEST(StreamProbeSynthetic, TransportStreamsOfBothPacketSizes) {
  // Both packet sizes carry the same streams, so one set of expectations serves for 188-byte
  // packets and for 192-byte ones.
  for (bool m2ts : {false, true}) {
    ProbeResult r = ProbePath(Fixture(m2ts ? "synth.m2ts" : "synth.ts", Ts({}, m2ts)));
    ASSERT_EQ(r.rc, 1) << m2ts;
    EXPECT_EQ(r.info.flags, kProbeHasVideo | kProbeHasAudio | kProbeTransport);
    // PMT PID in the upper half, PCR PID in the lower; the video PID carries the PCR.
    EXPECT_EQ(r.info.ts_pmt_pcr_pid, uint32_t(kSynthPmtPid) << 16 | kSynthVideoPid);
    EXPECT_EQ(r.info.ts_av_pid, uint32_t(kSynthVideoPid) << 16 | kSynthAudioPid);
    EXPECT_EQ(r.info.duration_frames, 50u);
    EXPECT_EQ(r.info.timecode_source, 0u);
  }
}

// With a camcorder time-code stream the duration comes from the PTS range.
TEST(StreamProbeSynthetic, TimecodeStreamsGiveTheirSourceAndPtsDuration) {
  TsExtras dv;
  dv.dv_packs = true;
  TsExtras rec;
  rec.picture_records = true;
  for (auto [name, extras, source] :
       {std::tuple{"synth_dv.ts", dv, 1u}, std::tuple{"synth_rec.ts", rec, 2u}}) {
    ProbeResult r = ProbePath(Fixture(name, Ts(extras)));
    ASSERT_EQ(r.rc, 1) << name;
    EXPECT_EQ(r.info.timecode_source, source) << name;
    EXPECT_EQ(r.info.duration_frames, 50u) << name;
  }
}

// 3:2 film: four pictures show as five frames; the pull-down code names it.
TEST(StreamProbeSynthetic, FilmPulldownCountsRepeatedFields) {
  VideoOptions film;
  film.film = true;
  film.frame_rate_code = 4;
  // 48 coded pictures at five frames for every four give the 60 expected below; a count of
  // pictures alone would give 48.
  ProbeResult r = ProbePath(
      Fixture("synth_film.mpg", WrapProgramStream(SyntheticVideo(48, 12, film), SyntheticMp2(60))));
  ASSERT_EQ(r.rc, 1);
  EXPECT_EQ(r.info.pulldown, 1u);
  EXPECT_EQ(r.info.duration_frames, 60u);
  EXPECT_EQ(r.info.repeat_first_field, 1u);
  EXPECT_EQ(r.info.progressive_frame, 1u);
}

// GOP time codes that do not advance: the duration comes from the PTS.
TEST(StreamProbeSynthetic, DiscontinuousTimecodesFallBackToPts) {
  VideoOptions frozen;
  frozen.frozen_timecode = true;
  ProbeResult r = ProbePath(Fixture(
      "synth_frozen.mpg", WrapProgramStream(SyntheticVideo(50, 12, frozen), SyntheticMp2(60))));
  ASSERT_EQ(r.rc, 1);
  EXPECT_EQ(r.info.duration_frames, 50u);
}

// A PMT met after many video packets: the file is read again from the start,
// so the first GOP is not lost.
TEST(StreamProbeSynthetic, LatePmtRereadsFromTheStart) {
  Bytes ts = Ts();
  // The first two packets hold the PAT and PMT. They move together behind 50 other packets, a
  // whole multiple of 188 bytes, so packet alignment survives.
  Bytes psi(ts.begin(), ts.begin() + 376);
  Bytes rest(ts.begin() + 376, ts.end());
  Bytes moved;
  size_t at = 50 * 188;
  moved.insert(moved.end(), rest.begin(), rest.begin() + long(at));
  moved.insert(moved.end(), psi.begin(), psi.end());
  moved.insert(moved.end(), rest.begin() + long(at), rest.end());
  ProbeResult r = ProbePath(Fixture("synth_late_pmt.ts", moved));
  ASSERT_EQ(r.rc, 1);
  EXPECT_EQ(r.info.duration_frames, 50u);
}

// Bytes of 0xAB act as a guard: the last byte within the limit must have changed and the one after
// it must not. Size 1000 exceeds the 700-byte buffer on purpose, so this run depends on the
// library stopping at its 600-byte record.
TEST(StreamProbeExports, CopiesAtMostTheRecordAndMapsOldCodes) {
  std::string path = Fixture("synth.mpg", Ps());
  uint8_t buf[700];
  std::memset(buf, 0xAB, sizeof buf);
  std::string lib = std::string(HDTK_BINARY_DIR) + "/bin/StreamProbe.so";
  for (uint32_t size : {100u, 1000u}) {
    void* h = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr);
    auto fn = reinterpret_cast<GetStreamProbeExFn>(dlsym(h, "GetStreamProbeEx"));
    // Refilled for each size, or the bytes from the previous call would hide a missing or excess
    // write.
    std::memset(buf, 0xAB, sizeof buf);
    EXPECT_EQ(fn(reinterpret_cast<const SourceFileGroup*>(path.c_str()), buf, size), 1);
    dlclose(h);
    uint32_t copied = std::min(size, 600u);
    EXPECT_NE(buf[copied - 1], 0xAB);
    EXPECT_EQ(buf[copied], 0xAB) << "wrote past " << copied;
  }
  EXPECT_EQ(ProbeOnce("/nonexistent/file.mpg", "GetStreamProbe").rc, -3);
  EXPECT_EQ(ProbeOnce("/nonexistent/file.mpg", "GetStreamProbeEx").rc, -3);
  Bytes garbage(5000, 0x11);
  // The temporary path string lives until the end of the full expression, which includes the probe
  // call.
  EXPECT_EQ(ProbeOnce(Fixture("garbage.bin", garbage).c_str(), "GetStreamProbe").rc, -8);
}

TEST(StreamProbeExports, FileGroupReadsAsOneStream) {
  Bytes ps = Ps();
  // A third of the byte count, chosen without regard to pack or PES boundaries, so a packet may
  // well continue from one file into the next.
  size_t cut = ps.size() / 3;
  std::string a = Fixture("group_a.mpg", Bytes(ps.begin(), ps.begin() + long(cut)));
  std::string b = Fixture("group_b.mpg", Bytes(ps.begin() + long(cut), ps.end()));
  // Passed through the same pointer argument that otherwise takes a path. Its first byte is 0,
  // which a nonempty path cannot start with. The member order and types must match the layout the
  // library reads.
  struct {
    uint8_t marker = 0, kind = 0;
    uint16_t count = 2;
    const char* items[2];
  } group;
  // Borrowed pointers: a and b have to outlive the probe call.
  group.items[0] = a.c_str();
  group.items[1] = b.c_str();
  ProbeResult r = ProbeOnce(&group);
  ASSERT_EQ(r.rc, 1);
  EXPECT_EQ(r.info.duration_frames, 50u);
}

// One damaged input and the code expected for it. The bytes are built when the test runs, not when
// the table is registered. The name goes into both the file name and the test name, so it must be
// unique and use just letters, digits and underscores.
struct BadCase {
  const char* name;
  std::function<Bytes()> make;
  int32_t rc;
};

// Takes the bytes by value, so the edit works on a copy and a case can stay a single expression.
Bytes Mutated(Bytes b, const std::function<void(Bytes&)>& f) {
  f(b);
  return b;
}

// The first packet of pid at or after packet index n.
size_t PacketOf(const Bytes& ts, uint32_t pid, size_t n = 0) {
  for (size_t p = n * 188; p + 188 <= ts.size(); p += 188) {
    if (Pid(ts, p) == pid) return p;
  }
  // Also the answer for a match in packet 0, so callers must ask for a PID the stream contains.
  return 0;
}

// Code 1 marks damage the probe has to get past while still reporting the streams; the negative
// codes mark input it must give up on.
std::vector<BadCase> BadCases() {
  return {
      {"empty", [] { return Bytes(); }, -8},
      {"garbage", [] { return Bytes(100000, 0x5A); }, -8},
      {"riff", [] { return Mutated(Ps(), [](Bytes& b) { std::memcpy(b.data(), "RIFF", 4); }); },
       -8},
      {"ftyp", [] { return Mutated(Ps(), [](Bytes& b) { std::memcpy(b.data() + 4, "ftyp", 4); }); },
       -8},
      // The input ends inside a PES packet during the first scan: -7 inside,
      // -8 to the caller; during the tail pass the -7 itself is the answer.
      {"ps_cut_in_first_scan",
       [] {
         Bytes b = Ps();
         b.resize(10007);
         return b;
       },
       -8},
      {"ps_cut_in_tail_pass",
       [] {
         Bytes b = Ps();
         b.resize(b.size() * 9 / 10);
         return b;
       },
       -7},
      {"ps_length_past_end",
       [] {
         return Mutated(Ps(), [](Bytes& b) {
           b.resize(3000);
           // The pack header takes 14 bytes and the PES length follows the four-byte start code.
           // 0xFFFF claims 65535 bytes in a file cut to 3000.
           b[14 + 4] = 0xFF;  // first video PES length
           b[14 + 5] = 0xFF;
         });
       },
       -8},
      {"ts_cut_in_packet",
       [] {
         Bytes b = Ts();
         // Leaves 88 bytes of the last 188-byte packet.
         b.resize(b.size() - 100);
         return b;
       },
       1},
      {"ts_lost_sync",
       [] {
         return Mutated(Ts(), [](Bytes& b) {
           // Every seventh packet from number 20 on loses its 0x47 sync byte; the tables at the
           // front stay intact.
           for (size_t p = 20 * 188; p < b.size(); p += 7 * 188) b[p] = 0x00;
         });
       },
       1},
      {"ts_adaptation_length_over_183",
       [] {
         return Mutated(Ts(), [](Bytes& b) {
           for (size_t p = 2 * 188; p < b.size(); p += 188) {
             // Packets that start a PES are left alone, so the video headers in them can still be
             // found.
             if ((b[p + 1] & 0x40) == 0 && Pid(b, p) == kSynthVideoPid) {
               b[p + 3] |= 0x20;
               // 240 bytes, although just 183 remain in the packet after the length byte.
               b[p + 4] = 0xF0;
             }
           }
         });
       },
       1},
      {"ts_pmt_es_info_past_packet",
       [] {
         return Mutated(Ts(), [](Bytes& b) {
           size_t pmt = PacketOf(b, kSynthPmtPid);
           // Four header bytes and the pointer field lead to the section; its first entry starts
           // 12 bytes in, with the type and PID ahead of this length.
           b[pmt + 5 + 12 + 3] = 0xFF;  // first entry's ES_info_length: 0xFFF
           b[pmt + 5 + 12 + 4] = 0xFF;
         });
       },
       1},
      {"ts_pmt_section_past_packet",
       [] {
         return Mutated(Ts(), [](Bytes& b) {
           size_t pmt = PacketOf(b, kSynthPmtPid);
           b[pmt + 6] = 0xB3;  // section_length 0x3FF
           b[pmt + 7] = 0xFF;
           // Filled so that a reader following the claimed 1023 bytes meets plausible entries, not
           // stuffing: type 2, PID 0x0202, ES_info_length 514.
           for (size_t i = pmt + 5 + 27; i < pmt + 188; ++i) b[i] = 0x02;
         });
       },
       1},
      {"ts_pat_section_past_packet",
       [] {
         return Mutated(Ts(), [](Bytes& b) {
           // The PAT is the first packet, so bytes 6 and 7 hold its section_length, which becomes
           // 1023 as well.
           b[6] = 0xB3;
           b[7] = 0xFF;
         });
       },
       1},
      {"ts_picture_record_past_pes",
       [] {
         TsExtras x;
         x.picture_records = true;
         return Mutated(Ts(x), [&](Bytes& b) {
           for (size_t p = 0; p + 188 <= b.size(); p += 188) {
             if (Pid(b, p) == x.record_pid) {
               // The record's own length runs far past its PES.
               size_t pes = p + 4 + 1 + b[p + 4];
               b[pes + 7] = 0xFF;
             }
           }
         });
       },
       1},
      {"id3_size_256mb",
       [] {
         // ID3 sizes use seven bits a byte, so four times 0x7F is 268435455 bytes, in a file of
         // 3000.
         Bytes b = {'I', 'D', '3', 3, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F};
         b.resize(3000, 0);
         return b;
       },
       -8},
      {"bare_video_cut",
       [] {
         Bytes es;
         // Joins the video units with no container around them; the cut then lands in the final
         // unit or units.
         for (auto& u : SyntheticVideo(40, 12)) es.insert(es.end(), u.bytes.begin(), u.bytes.end());
         es.resize(es.size() - 150);
         return es;
       },
       1},
      {"sequence_header_cut",
       [] {
         // The start code and two bytes: 0x2D0 gives a width of 720, and the height breaks off
         // after four bits.
         Bytes es = {0, 0, 1, 0xB3, 0x2D, 0x02};
         return es;
       },
       -8},
  };
}

class StreamProbeBadInput : public ::testing::TestWithParam<BadCase> {};

TEST_P(StreamProbeBadInput, GivesItsResultCode) {
  const BadCase& c = GetParam();
  // The prefix keeps these files apart from the fixtures of the other tests.
  std::string path = Fixture(std::string("bad_") + c.name, c.make());
  EXPECT_EQ(ProbePath(path).rc, c.rc);
}

INSTANTIATE_TEST_SUITE_P(Table, StreamProbeBadInput, ::testing::ValuesIn(BadCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A plain TEST outside the table, since Fixture would create the file. A file that cannot be
// opened gives -3, distinct from the -8 for content that is not recognized.
TEST(StreamProbeBadInput, MissingFile) {
  EXPECT_EQ(ProbePath(TestDataDir() + "/does_not_exist.mpg").rc, -3);
}

}  // namespace
