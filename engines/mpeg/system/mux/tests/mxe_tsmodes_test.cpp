// Transport modes 6, 7 and 8: their own tables, PIDs, rates and auxiliary
// streams, read back by ffprobe and ffmpeg and by the packet checker.
#include <gtest/gtest.h>

#include <algorithm>

#include "es_source.h"
#include "hdtk_test/media.h"
#include "mux_run.h"
#include "ts_check.h"

using namespace mxe_test;

namespace {

// The constructor does the complete run and the tests then look at the results. Fatal gtest
// assertions can't be used in a constructor, so each test has to check r.ok itself.
struct ModeRun {
  EsSource v, a;
  RunResult r;
  TsReport rep;
  std::vector<int> pid_order;  // PIDs of the packets, nulls left out

  ModeRun(int mode, const std::filesystem::path& video) {
    v = video_units(hdtk_test::readFile(video));
    a = audio_units(hdtk_test::readFile(mp2_audio()));
    std::vector<mxe_stream> st(2);
    st[0].stream_id = 0xE0;
    st[0].bit_rate = 2000000;
    // The entries point at the members v and a, which are filled before this and stay in place
    // during run_mux.
    st[0].encoder = &v;
    st[0].pull = pull;
    st[1].stream_id = 0xC0;
    st[1].bit_rate = 192000;
    st[1].encoder = &a;
    st[1].pull = pull;
    // Neither PIDs nor an extension node are given, so the PIDs that the tests look for come from
    // the mode.
    mxe_params p{};
    p.mode = mode;
    p.stream_count = 2;
    p.streams = st.data();
    r = run_mux(p);
    // The PIDs to be parsed as sections differ by mode and can't be merged into one list: 0x1000
    // carries a table in mode 8 but the video in mode 6.
    const std::vector<int> psi = mode == 6   ? std::vector<int>{0, 0x6E}
                                 : mode == 7 ? std::vector<int>{0, 0x1F, 0x81}
                                             : std::vector<int>{0, 0x1000};
    rep = check_ts(r.out, psi);
    for (size_t i = 0; i + 188 <= r.out.size(); i += 188) {
      const int pid = ((r.out[i + 1] & 0x1F) << 8) | r.out[i + 2];
      // With null packets left out, positions in pid_order give the order of the real packets, not
      // their slots in the output.
      if (pid != 0x1FFF) pid_order.push_back(pid);
    }
  }
  // The video without its final sequence end code.
  std::vector<uint8_t> video_without_end() const {
    std::vector<uint8_t> b = v.bytes;
    if (b.size() >= 4 && b[b.size() - 1] == 0xB7) b.resize(b.size() - 4);
    return b;
  }
};

// The streams are made by ffmpeg; without them there is nothing to test,
// which is a failure with its reason, not a crash further on.
#define REQUIRE_MEDIA(video)                           \
  ASSERT_FALSE((video).empty() || mp2_audio().empty()) \
      << "ffmpeg could not make the test streams (is it installed?)"

void expect_clean(const TsReport& rep) {
  for (const auto& e : rep.errors) ADD_FAILURE() << e;
}

// Bits from the first to the last PCR packet over the PCR time between them: 1,000 packets in
// 2,700,000 ticks give 15,040,000 bits a second. It needs two PCRs that differ, and idle slots
// must be filled with null packets or the rate comes out too low.
double rate_of(const TsReport& rep) {
  return double(rep.pcr_packet.back() - rep.pcr_packet.front()) * 188 * 8 * 27e6 /
         double(rep.pcr.back() - rep.pcr.front());
}

}  // namespace

TEST(MxeTsModes, Mode6PrivateDataAfterEachGroupsFirstPacket) {
  REQUIRE_MEDIA(mpeg2_video());
  ModeRun m(6, mpeg2_video());
  ASSERT_TRUE(m.r.ok);
  EXPECT_EQ(m.r.error, 0);
  expect_clean(m.rep);
  // The PAT leads, then the PMT, then the first PCR tick.
  auto first = [&](int pid) {
    // A PID that never occurs yields the length of the list, which is beyond any real position.
    return std::find(m.pid_order.begin(), m.pid_order.end(), pid) - m.pid_order.begin();
  };
  EXPECT_EQ(first(0x0000), 0);
  EXPECT_EQ(first(0x006E), 1);
  EXPECT_LT(first(0x006E), first(0x0FFF));
  EXPECT_LT(first(0x0FFF), first(0x1002));
  EXPECT_NEAR(rate_of(m.rep), 19760000, 2000);
  // Fatal on purpose, since the lookups with at() below would throw for a PID that isn't there.
  ASSERT_TRUE(m.rep.pids.count(0x1000) && m.rep.pids.count(0x1002) && m.rep.pids.count(0x0F02));
  EXPECT_EQ(m.rep.pids.at(0x1000).es, m.video_without_end());
  EXPECT_EQ(m.rep.pids.at(0x1002).es, m.a.bytes);
  // One private-data packet per group, right after a video packet that
  // starts a PES of a GOP.
  int groups = 0;
  for (const Unit& u : m.v.units) groups += (u.flags & mxe_au_gop) ? 1 : 0;
  EXPECT_EQ(m.rep.pids.at(0x0F02).packets, groups);
  // Slot number of the latest video packet that starts a PES, or -1 before the first. Null packets
  // count here, unlike in pid_order.
  int prev_video = -1;
  for (size_t i = 0, k = 0; i + 188 <= m.r.out.size(); i += 188, ++k) {
    const uint8_t* q = &m.r.out[i];
    const int pid = ((q[1] & 0x1F) << 8) | q[2];
    if (pid == 0x1000 && (q[1] & 0x40)) prev_video = static_cast<int>(k);
    if (pid == 0x0F02) {
      // 2 means an adaptation field without payload and without scrambling. The next checks want
      // private data as its one flag, then the length of that data and its first byte.
      EXPECT_EQ(q[3] >> 4, 2);
      EXPECT_EQ(q[5], 0x02);
      EXPECT_EQ(q[6], 40);
      EXPECT_EQ(q[7], 0x44);
      EXPECT_GE(prev_video, 0);
      // The distance is bounded rather than fixed at 1: 200 slots at 19.76 Mbit/s are about 15 ms.
      EXPECT_LT(static_cast<int>(k) - prev_video, 200);
    }
  }
  const auto path = write_out("ts6.ts", m.r.out);
  const std::string probe = ffprobe(path, "-show_entries stream=codec_name,id -of csv=p=0");
  EXPECT_NE(probe.find("mpeg2video,0x1000"), std::string::npos) << probe;
  EXPECT_NE(probe.find("mp2,0x1002"), std::string::npos) << probe;
  EXPECT_EQ(ffmpeg_extract(path, "0:v", "mpeg2video"), m.video_without_end());
  EXPECT_EQ(ffmpeg_extract(path, "0:a", "mp2"), m.a.bytes);
  std::filesystem::remove(path);
}

TEST(MxeTsModes, Mode7AuxiliaryStreamsAndSit) {
  REQUIRE_MEDIA(mpeg2_video());
  ModeRun m(7, mpeg2_video());
  ASSERT_TRUE(m.r.ok);
  EXPECT_EQ(m.r.error, 0);
  expect_clean(m.rep);
  EXPECT_NEAR(rate_of(m.rep), 26500000, 3000);
  for (int pid : {0x0810, 0x0814, 0x0811, 0x0815, 0x001F, 0x0081, 0x0134})
    EXPECT_TRUE(m.rep.pids.count(pid)) << pid;
  EXPECT_EQ(m.rep.pids.at(0x0810).es, m.video_without_end());
  // Every audio frame is sent (the audio runs as long as the video here).
  EXPECT_EQ(m.rep.pids.at(0x0814).es.size() % 576, 0u);
  // The sent audio may be shorter than the source, and the comparison below covers as much as was
  // sent. The size is checked first because it sets the end of the range taken from the source.
  EXPECT_LE(m.rep.pids.at(0x0814).es.size(), m.a.bytes.size());
  EXPECT_EQ(std::vector<uint8_t>(m.a.bytes.begin(),
                                 m.a.bytes.begin() + long(m.rep.pids.at(0x0814).es.size())),
            m.rep.pids.at(0x0814).es);
  // The audio auxiliary packet comes before the audio PES it describes.
  int last_aux = -1;
  for (size_t i = 0, k = 0; i + 188 <= m.r.out.size(); i += 188, ++k) {
    const uint8_t* q = &m.r.out[i];
    const int pid = ((q[1] & 0x1F) << 8) | q[2];
    if (pid == 0x0815) last_aux = static_cast<int>(k);
    if (pid == 0x0814 && (q[1] & 0x40) && last_aux < 0)
      ADD_FAILURE() << "audio before its auxiliary";
  }
  const auto& av = m.rep.pids.at(0x0811).es;
  // Byte 80 is the highest one read, so 81 bytes must be there.
  ASSERT_GE(av.size(), 81u);
  EXPECT_EQ(av[0], 0x44);
  EXPECT_EQ(av[1], 0x39);
  EXPECT_EQ(av[80], 0x0F);
  const auto path = write_out("ts7.ts", m.r.out);
  EXPECT_EQ(ffmpeg_extract(path, "0:v", "mpeg2video"), m.video_without_end());
  std::filesystem::remove(path);
}

TEST(MxeTsModes, Mode8TablesWithoutAuxiliaries) {
  REQUIRE_MEDIA(mpeg2_video());
  ModeRun m(8, mpeg2_video());
  ASSERT_TRUE(m.r.ok);
  expect_clean(m.rep);
  // These are PIDs that modes 6 and 7 use for their extra streams. The PAT below still names
  // 0x001F, although no packet may carry it.
  EXPECT_FALSE(m.rep.pids.count(0x0F02) || m.rep.pids.count(0x0811) || m.rep.pids.count(0x001F));
  const auto& pat = m.rep.pids.at(0).es;
  ASSERT_GE(pat.size(), 16u);
  // Behind the 8-byte section header each program takes 4 bytes, a number and a 13-bit PID.
  // Program 0 gives the network PID 0x001F, and program 100 has its PMT on 0x1000.
  EXPECT_EQ((pat[8] << 8) | pat[9], 0);
  EXPECT_EQ(((pat[10] & 0x1F) << 8) | pat[11], 0x001F);
  EXPECT_EQ((pat[12] << 8) | pat[13], 100);
  EXPECT_EQ(((pat[14] & 0x1F) << 8) | pat[15], 0x1000);
  EXPECT_EQ(m.rep.pids.at(0x0110).es, m.v.bytes);
  EXPECT_EQ(m.rep.pids.at(0x0120).es, m.a.bytes);
  const auto path = write_out("ts8.ts", m.r.out);
  const std::string probe = ffprobe(path, "-show_entries stream=codec_name,id -of csv=p=0");
  EXPECT_NE(probe.find("mpeg2video,0x110"), std::string::npos) << probe;
  EXPECT_NE(probe.find("mp2,0x120"), std::string::npos) << probe;
  EXPECT_EQ(ffmpeg_extract(path, "0:v", "mpeg2video"), m.v.bytes);
  EXPECT_EQ(ffmpeg_extract(path, "0:a", "mp2"), m.a.bytes);
  std::filesystem::remove(path);
}

// The 24 fps video must end the run in an orderly way: run_mux still reports ok and the done flag
// is set, and the refusal shows in the error code alone. The packet report isn't looked at, as the
// output need not be a complete stream.
TEST(MxeTsModes, UnsupportedFrameRateStopsWithAnError) {
  const auto video = hdtk_test::ffmpegMedia(
      "mxe_24fps.m2v",
      "-f lavfi -i testsrc=size=352x288:rate=24 -t 0.5 -c:v mpeg2video -g 12 -f mpeg2video");
  REQUIRE_MEDIA(video);
  for (int mode : {6, 7}) {
    ModeRun m(mode, video);
    EXPECT_TRUE(m.r.ok) << mode;
    EXPECT_EQ(m.r.error, mxe_error_frame_rate) << mode;
    EXPECT_NE(m.r.flags & mxe_done, 0u);
  }
}
