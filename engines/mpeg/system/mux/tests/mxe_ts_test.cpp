// Transport streams: what ffprobe and ffmpeg read back from our output, and
// an independent check of packets, PCR, sections, time stamps and buffers.
#include <gtest/gtest.h>

#include <algorithm>

#include "es_source.h"
#include "hdtk_test/media.h"
#include "mux_run.h"
#include "ts_check.h"

using namespace mxe_test;

namespace {

struct TsSetup {
  EsSource video, audio;
  Section pat, pmt, pcr;
  std::vector<mxe_stream> streams;
  mxe_params params{};
  mxe_ts_rate_node rate{};

  // Video PID 256 and audio PID 257 by default; PAT, PMT on 0x1000 and a
  // PCR-only stream on 0x1001, all handed out by caller pulls.
  TsSetup(bool with_video, bool with_audio, bool fill = false) {
    std::vector<uint8_t> entries;
    if (with_video) {
      video = video_units(hdtk_test::readFile(mpeg2_video()));
      entries.insert(entries.end(), {0x02, 0xE1, 0x00, 0xF0, 0x00});
    }
    if (with_audio) {
      audio = audio_units(hdtk_test::readFile(mp2_audio()));
      entries.insert(entries.end(), {0x03, 0xE1, 0x01, 0xF0, 0x00});
    }
    pat.bytes = section(0x00, 1, {0x00, 0x01, 0xF0, 0x00});
    std::vector<uint8_t> pmt_body = {0xF0, 0x01, 0xF0, 0x00};
    pmt_body.insert(pmt_body.end(), entries.begin(), entries.end());
    pmt.bytes = section(0x02, 1, pmt_body);
    pcr.step = 1080000;
    pmt.time = 1;
    pcr.time = 2;
    streams.push_back(stream(0xE0, 0, 0, 4000000, with_video ? &video : nullptr, pull));
    streams.push_back(stream(0xC0, 0x101, 0, 192000, with_audio ? &audio : nullptr, pull));
    if (!with_video) streams.erase(streams.begin());
    if (!with_audio) streams.pop_back();
    streams.push_back(stream(0, 0x1001, 1, 0, &pcr, pull_section));
    streams.push_back(stream(0, 0x1000, 0, 15040, &pmt, pull_section));
    streams.push_back(stream(0, 0x0000, 0, 15040, &pat, pull_section));
    params.mode = mxe_mode_ts;
    params.flag[0] = fill ? 1 : 0;
    params.stream_count = static_cast<int32_t>(streams.size());
    params.streams = streams.data();
  }
  static mxe_stream stream(uint16_t id, uint16_t pid, uint16_t opt, int32_t rate, void* enc,
                           mxe_pull_fn fn) {
    mxe_stream s{};
    s.stream_id = id;
    s.pid = pid;
    s.options = opt;
    s.bit_rate = rate;
    s.encoder = enc;
    s.pull = fn;
    return s;
  }
};

}  // namespace

TEST(MxeTsOracle, VideoAndAudioReadBackByFfmpegAndChecker) {
  // With null packets in the idle slots the PCRs give every packet's time
  // exactly, so the checker's buffers see what the multiplexer modelled.
  TsSetup t(true, true, true);
  ASSERT_FALSE(t.video.units.empty());
  ASSERT_FALSE(t.audio.units.empty());
  RunResult r = run_mux(t.params);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(r.flags & mxe_std_underflow, 0u);
  ASSERT_EQ(r.out.size() % 188, 0u);
  // Pieces are blocks of 21 packets, the last one smaller, and a final 0.
  for (size_t i = 0; i + 2 < r.pieces.size(); ++i) EXPECT_EQ(r.pieces[i], 3948);
  EXPECT_EQ(r.pieces.back(), 0);

  const TsReport rep = check_ts(r.out, {0, 0x1000}, {{256, 15000000 * 1.2}, {257, 2000000}});
  for (const auto& e : rep.errors) ADD_FAILURE() << e;
  EXPECT_GE(rep.crc_checked, 2);
  // PAT and PMT repeat every 100 ms of the packet clock.
  for (int pid : {0, 0x1000}) {
    const auto& starts = rep.pids.at(pid).section_packets;
    ASSERT_GE(starts.size(), 15u) << pid;
    for (size_t k = 1; k < starts.size(); ++k)
      EXPECT_LE(rep.packet_time[size_t(starts[k])] - rep.packet_time[size_t(starts[k - 1])],
                2700000 * 1.05)
          << pid << " " << k;
  }
  ASSERT_TRUE(rep.pids.count(256) && rep.pids.count(257));
  EXPECT_EQ(rep.pids.at(256).stream_id, 0xE0);
  EXPECT_EQ(rep.pids.at(257).stream_id, 0xC0);
  EXPECT_EQ(rep.pids.at(256).es, t.video.bytes);
  EXPECT_EQ(rep.pids.at(257).es, t.audio.bytes);
  // Every picture and frame starts a PES with its own stamps, offsets kept.
  const auto& vs = rep.pids.at(256).stamps;
  ASSERT_EQ(vs.size(), t.video.units.size());
  for (size_t i = 1; i < vs.size(); ++i) {
    EXPECT_EQ(vs[i].dts - vs[0].dts, (t.video.units[i].dts - t.video.units[0].dts) / 300);
    EXPECT_EQ(vs[i].pts - vs[0].dts, (t.video.units[i].pts - t.video.units[0].dts) / 300);
  }
  // And the stamps themselves: every unit's time is a whole number of
  // 90 kHz ticks, so each stamp is its unit's own plus one start offset that
  // all streams share, to the tick.
  {
    const int64_t offset = vs[0].dts - t.video.units[0].dts / 300;
    for (size_t i = 0; i < vs.size(); ++i) {
      ASSERT_EQ(t.video.units[i].pts % 300, 0);
      EXPECT_EQ(vs[i].pts, t.video.units[i].pts / 300 + offset) << i;
      EXPECT_EQ(vs[i].dts, t.video.units[i].dts / 300 + offset) << i;
    }
    const auto& as = rep.pids.at(257).stamps;
    ASSERT_EQ(as.size(), t.audio.units.size());
    for (size_t i = 0; i < as.size(); ++i) {
      ASSERT_EQ(t.audio.units[i].pts % 300, 0);
      EXPECT_EQ(as[i].pts, t.audio.units[i].pts / 300 + offset) << i;
    }
  }
  // Elementary buffer: what has arrived and is not yet decoded stays within
  // the sequence's VBV buffer plus the 256 bytes of the T-STD.
  {
    std::vector<int64_t> sizes, dts;
    const int64_t shift = vs[0].dts * 300 - t.video.units[0].dts;
    for (const Unit& u : t.video.units) {
      sizes.push_back(int64_t(u.end - u.begin));
      dts.push_back(u.dts + shift);
    }
    const int64_t vbv = 1835008 / 8;
    EXPECT_LE(elementary_peak(rep.pids.at(256), sizes, dts), vbv + 256);
    EXPECT_GT(elementary_peak(rep.pids.at(256), sizes, dts), vbv / 4);
  }
  // Video PES packets are unbounded; audio ones carry their length.
  for (size_t i = 0; i < r.out.size(); i += 188) {
    const uint8_t* q = &r.out[i];
    if (!(q[1] & 0x40) || (((q[1] & 0x1F) << 8) | q[2]) != 256) continue;
    const int pos = (q[3] & 0x20) ? 5 + q[4] : 4;
    EXPECT_EQ(q[pos + 4] << 8 | q[pos + 5], 0);
  }
  // The first section of the PAT leads the stream.
  EXPECT_EQ(((r.out[1] & 0x1F) << 8) | r.out[2], 0);

  const auto path = write_out("ts5.ts", r.out);
  const std::string probe = ffprobe(path, "-show_entries stream=codec_name,id -of csv=p=0");
  EXPECT_NE(probe.find("mpeg2video,0x100"), std::string::npos) << probe;
  EXPECT_NE(probe.find("mp2,0x101"), std::string::npos) << probe;
  const double duration =
      std::atof(ffprobe(path, "-show_entries format=duration -of csv=p=0").c_str());
  EXPECT_NEAR(duration, 2.0, 0.15);
  EXPECT_EQ(ffmpeg_extract(path, "0:v", "mpeg2video"), t.video.bytes);
  EXPECT_EQ(ffmpeg_extract(path, "0:a", "mp2"), t.audio.bytes);
  std::filesystem::remove(path);
}

TEST(MxeTsOracle, FillFlagWritesNullPacketsAtTheRequestedRate) {
  TsSetup t(false, true, true);
  t.rate.tag = 103;
  t.rate.rate = 1000000;
  t.params.ext = reinterpret_cast<ext_node*>(&t.rate);
  RunResult r = run_mux(t.params);
  ASSERT_TRUE(r.ok);
  const TsReport rep = check_ts(r.out, {0, 0x1000});
  for (const auto& e : rep.errors) ADD_FAILURE() << e;
  EXPECT_GT(rep.null_packets, 0);
  // With null packets every slot is written: the PCRs follow the byte count.
  ASSERT_GE(rep.pcr.size(), 2u);
  const double rate = double(rep.pcr_packet.back() - rep.pcr_packet.front()) * 188 * 8 * 27e6 /
                      double(rep.pcr.back() - rep.pcr.front());
  EXPECT_NEAR(rate, 1000000, 100);
  EXPECT_EQ(rep.pids.at(257).es, t.audio.bytes);
  const auto path = write_out("ts5a.ts", r.out);
  EXPECT_EQ(ffmpeg_extract(path, "0:a", "mp2"), t.audio.bytes);
  std::filesystem::remove(path);
}

// A stream's packet reserve leaves that much stuffing in the adaptation
// field of each of its PES start packets (behind a PCR where one is
// carried); its bytes and stamps are unchanged, other streams keep their
// layout, and a reserve outside 0-64 is refused.
TEST(MxeTsOracle, PacketReserveKeepsStuffingInEveryStartPacket) {
  TsSetup plain(true, true);
  const RunResult before = run_mux(plain.params);
  ASSERT_TRUE(before.ok);
  for (int reserve : {3, 12}) {
    SCOPED_TRACE(reserve);
    TsSetup t(true, true);
    t.streams[1].packet_reserve = reserve;
    // The video stream carries the PCR here: its start packets keep room
    // behind it.
    t.streams[0].options = 1;
    t.streams[0].packet_reserve = reserve;
    const RunResult r = run_mux(t.params);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.flags & mxe_std_underflow, 0u);
    int starts[2] = {0, 0};
    for (size_t i = 0; i + 188 <= r.out.size(); i += 188) {
      const uint8_t* q = &r.out[i];
      const int pid = ((q[1] & 0x1F) << 8) | q[2];
      if (!(q[1] & 0x40) || (pid != 256 && pid != 257)) continue;
      ++starts[pid - 256];
      ASSERT_TRUE(q[3] & 0x20) << "packet " << i / 188;
      const int length = q[4];
      int used = 1;
      if (q[5] & 0x10) used += 6;
      int stuffing = 0;
      for (int k = used; k < length; ++k) stuffing += q[5 + k] == 0xFF;
      EXPECT_EQ(stuffing, length - used) << "packet " << i / 188;
      EXPECT_GE(stuffing, reserve) << "packet " << i / 188;
    }
    const TsReport rep = check_ts(r.out, {0, 0x1000});
    for (const auto& e : rep.errors) ADD_FAILURE() << e;
    EXPECT_EQ(starts[0], int(t.video.units.size()));
    EXPECT_EQ(starts[1], int(t.audio.units.size()));
    EXPECT_EQ(rep.pids.at(256).es, t.video.bytes);
    EXPECT_EQ(rep.pids.at(257).es, t.audio.bytes);
    EXPECT_EQ(rep.pids.at(257).stamps.size(), t.audio.units.size());
  }
  for (int bad : {-1, 65}) {
    TsSetup t(true, true);
    t.streams[1].packet_reserve = bad;
    mxe_instance* m = mxe_initialize(&t.params);
    EXPECT_EQ(m, nullptr) << bad;
    if (m != nullptr) mxe_deinitialize(m);
  }
  // Without a reserve nothing changes.
  TsSetup again(true, true);
  EXPECT_EQ(run_mux(again.params).out, before.out);
}
