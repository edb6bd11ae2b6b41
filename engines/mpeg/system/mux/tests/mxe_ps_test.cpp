// Program streams (generic MPEG-1/2, VCD, SVCD): read back by ffprobe and
// ffmpeg, and checked pack by pack against the P-STD model.
#include <gtest/gtest.h>

#include "es_source.h"
#include "hdtk_test/media.h"
#include "mux_run.h"
#include "ps_check.h"
#include "system/lpcm.h"

using namespace mxe_test;

namespace {

// The VCD and SVCD tests pass a buffer of 0 and a mode instead of a size, then hold the measured
// peaks against fixed limits. A null fn leaves the reading to the multiplexer.
mxe_stream entry(uint16_t id, int32_t rate, int32_t buffer, void* enc, mxe_pull_fn fn) {
  mxe_stream s{};
  s.stream_id = id;
  s.bit_rate = rate;
  s.buffer_bytes = buffer;
  s.encoder = enc;
  s.pull = fn;
  return s;
}

// Minimum and maximum rate are equal, which asks for a constant rate. The encoder's buffer of
// 327,680 bits is 40,960 bytes, below the 47,104 that the test allows for the video stream.
std::filesystem::path vcd_video() {
  return video_media(
      "mxe_vcd.m1v",
      "-c:v mpeg1video -b:v 1150k -maxrate 1150k -minrate 1150k -bufsize 327680 -g 12 -bf 2 "
      "-sc_threshold 1000000000 -f mpeg1video");
}
// The encoder's buffer of 1,835,008 bits is 229,376 bytes, which leaves some room under the
// 235,520 that the test allows.
std::filesystem::path svcd_video() {
  return hdtk_test::ffmpegMedia(
      "mxe_svcd.m2v",
      "-f lavfi -i testsrc=size=480x576:rate=25 -t 2 -c:v mpeg2video -b:v 2000k -maxrate "
      "2000k -bufsize 1835008 -g 12 -bf 2 -flags +cgop -sc_threshold 1000000000 -f mpeg2video");
}
std::filesystem::path mp2_44k() {
  return hdtk_test::ffmpegMedia(
      "mxe_audio44.mp2",
      "-f lavfi -i sine=frequency=330:sample_rate=44100 -t 2 -ac 2 -c:a mp2 -b:a 224k -f mp2");
}

// Appends to both vectors without clearing them, so they should come in empty. Unit times are in
// 27 MHz ticks, and dividing by 300 brings them to the 90 kHz of the packet stamps.
void units_of(const EsSource& s, std::vector<int64_t>* sizes, std::vector<int64_t>* dts90) {
  for (const Unit& u : s.units) {
    sizes->push_back(static_cast<int64_t>(u.end - u.begin));
    dts90->push_back(u.dts / 300);
  }
}

// The largest P-STD fullness of a stream in the output.
int64_t peak_of(const PsReport& rep, int id, const EsSource& src) {
  const PsStream& s = rep.streams.at(id);
  std::vector<int64_t> sizes, dts;
  units_of(src, &sizes, &dts);
  int64_t shift = 0;
  // The multiplexer may move all times by a start offset. It is recovered from the first packet
  // with a DTS, taken to belong to the first unit: a stamp of 45,000 for a unit at 0 gives a shift
  // of 45,000. Without any DTS the shift stays 0.
  for (const PsPacket& p : s.packets)
    if (p.dts >= 0) {
      shift = p.dts - dts[0];
      break;
    }
  return pstd_peak(s, sizes, dts, shift);
}

void expect_clean(const PsReport& rep) {
  for (const auto& e : rep.errors) ADD_FAILURE() << e;
}

}  // namespace

TEST(MxePsOracle, GenericMpeg2WithVideoAndAudio) {
  EsSource v = video_units(hdtk_test::readFile(mpeg2_video()));
  EsSource a = audio_units(hdtk_test::readFile(mp2_audio()));
  ASSERT_FALSE(v.units.empty());
  std::vector<mxe_stream> st = {entry(0xE0, 2000000, 237568, &v, pull),
                                entry(0xC0, 192000, 4096, &a, pull)};
  // p.ext will point at this node, so it has to stay alive until run_mux returns.
  mxe_mpeg2_node n2{};
  n2.tag = 100;
  // Checked near the end of the test, where a pstd_size below 0 marks a packet without the
  // extension.
  n2.pstd_repeat = 10;
  mxe_params p{};
  p.ext = reinterpret_cast<ext_node*>(&n2);
  p.mode = mxe_mode_ps;
  p.packet_bytes = 2048;
  p.packets_per_pack = 1;
  // Expected below as system headers in packs 0, 3, 6 and so on, counted from 0.
  p.packs_per_system_header = 3;
  p.stream_count = 2;
  p.streams = st.data();
  RunResult r = run_mux(p);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.flags & (mxe_std_underflow | mxe_model_lost), 0u);
  const PsReport rep = check_ps(r.out);
  expect_clean(rep);
  EXPECT_TRUE(rep.end_code);
  for (bool m2 : rep.mpeg2) EXPECT_TRUE(m2);
  // The last pack is 4 bytes longer because the program end code follows it.
  for (size_t k = 0; k < rep.pack_sizes.size(); ++k)
    EXPECT_EQ(rep.pack_sizes[k], k + 1 < rep.pack_sizes.size() ? 2048 : 2052);
  // System headers in packs 1, 4, 7, ...
  ASSERT_GE(rep.system_header_packs.size(), 3u);
  for (size_t k = 0; k < rep.system_header_packs.size(); ++k)
    EXPECT_EQ(rep.system_header_packs[k], int64_t(3 * k));
  EXPECT_EQ(rep.streams.at(0xE0).es, v.bytes);
  EXPECT_EQ(rep.streams.at(0xC0).es, a.bytes);
  // The limits are the buffer sizes given in the stream entries, so the peaks show whether the
  // multiplexer kept to what it was told.
  EXPECT_LE(peak_of(rep, 0xE0, v), 237568);
  EXPECT_LE(peak_of(rep, 0xC0, a), 4096);
  // The P-STD extension in the first packet of a stream and every 10th.
  const auto& vp = rep.streams.at(0xE0).packets;
  for (size_t k = 0; k < vp.size(); ++k) EXPECT_EQ(vp[k].pstd_size >= 0, k % 10 == 0) << k;

  const auto path = write_out("generic.mpg", r.out);
  const std::string probe = ffprobe(path, "-show_entries stream=codec_name -of csv=p=0");
  EXPECT_NE(probe.find("mpeg2video"), std::string::npos) << probe;
  EXPECT_NE(probe.find("mp2"), std::string::npos) << probe;
  EXPECT_EQ(ffmpeg_extract(path, "0:v", "mpeg2video"), v.bytes);
  EXPECT_EQ(ffmpeg_extract(path, "0:a", "mp2"), a.bytes);
  std::filesystem::remove(path);
}

TEST(MxePsOracle, VcdPacksAndRates) {
  EsSource v = video_units(hdtk_test::readFile(vcd_video()));
  EsSource a = audio_units(hdtk_test::readFile(mp2_44k()));
  ASSERT_FALSE(v.units.empty());
  ASSERT_FALSE(a.units.empty());
  std::vector<mxe_stream> st = {entry(0xE0, 1150000, 0, &v, pull),
                                entry(0xC0, 224000, 0, &a, pull)};
  mxe_params p{};
  p.mode = mxe_mode_vcd;
  p.stream_count = 2;
  p.streams = st.data();
  RunResult r = run_mux(p);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.flags & mxe_rate_exceeded, 0u);
  const PsReport rep = check_ps(r.out);
  expect_clean(rep);
  // The field counts units of 50 bytes a second, or 400 bits. The rate is 75 sectors x 2,352 bytes
  // x 8 = 1,411,200 bits a second, so 3,528 is stored.
  for (uint32_t mr : rep.mux_rate) EXPECT_EQ(mr, 1411200u / 400);
  for (bool m2 : rep.mpeg2) EXPECT_FALSE(m2);
  // Two opening packs with one-stream system headers, then video packs of
  // 2,324 bytes and audio packs of 2,304.
  ASSERT_GT(rep.pack_sizes.size(), 4u);
  EXPECT_EQ(rep.pack_sizes[0], 2324);
  EXPECT_EQ(rep.pack_sizes[1], 2304);
  EXPECT_EQ(rep.system_headers, 2);
  for (size_t k = 2; k < rep.pack_offsets.size(); ++k) {
    // An MPEG-1 pack header takes 12 bytes, and the stream id is the fourth byte of the start code
    // behind it. This holds from pack 2 on, since the two opening packs have a system header in
    // that place.
    const int code = r.out[rep.pack_offsets[k] + 12 + 3];
    EXPECT_EQ(rep.pack_sizes[k], code == 0xC0 ? 2304 : 2324) << k;
  }
  // SCRs follow the 2,352-byte sector clock at 75 sectors a second.
  for (size_t k = 1; k < rep.scr.size(); ++k) EXPECT_EQ((rep.scr[k] - rep.scr[0]) % 360000, 0) << k;
  EXPECT_EQ(rep.streams.at(0xE0).es, v.bytes);
  EXPECT_EQ(rep.streams.at(0xC0).es, a.bytes);
  EXPECT_LE(peak_of(rep, 0xE0, v), 47104);
  EXPECT_LE(peak_of(rep, 0xC0, a), 4096);
  const auto path = write_out("vcd.mpg", r.out);
  EXPECT_EQ(ffmpeg_extract(path, "0:v", "mpeg1video"), v.bytes);
  EXPECT_EQ(ffmpeg_extract(path, "0:a", "mp2"), a.bytes);
  std::filesystem::remove(path);
}

TEST(MxePsOracle, SvcdPacksAndRates) {
  EsSource v = video_units(hdtk_test::readFile(svcd_video()));
  EsSource a = audio_units(hdtk_test::readFile(mp2_44k()));
  ASSERT_FALSE(v.units.empty());
  std::vector<mxe_stream> st = {entry(0xE0, 2000000, 0, &v, pull),
                                entry(0xC0, 224000, 0, &a, pull)};
  mxe_params p{};
  p.mode = mxe_mode_svcd;
  p.stream_count = 2;
  p.streams = st.data();
  RunResult r = run_mux(p);
  ASSERT_TRUE(r.ok);
  const PsReport rep = check_ps(r.out);
  expect_clean(rep);
  // 2,788,800 bits a second is 150 sectors of 2,324 bytes, stored as 6,972 units of 400 bits.
  for (uint32_t mr : rep.mux_rate) EXPECT_EQ(mr, 2788800u / 400);
  // This includes the last pack, so unlike in the generic stream nothing may be appended behind
  // it.
  for (int sz : rep.pack_sizes) EXPECT_EQ(sz, 2324);
  EXPECT_EQ(rep.system_headers, 1);
  ASSERT_GE(rep.scr.size(), 4u);
  EXPECT_EQ(rep.scr[0], 0);
  // At 150 sectors a second one sector lasts 180,000 ticks, so the first four packs are three
  // sector times, or 20 ms, apart.
  EXPECT_EQ(rep.scr[1], 540000);
  EXPECT_EQ(rep.scr[2], 1080000);
  EXPECT_EQ(rep.scr[3], 1620000);
  EXPECT_EQ(rep.streams.at(0xE0).es, v.bytes);
  EXPECT_EQ(rep.streams.at(0xC0).es, a.bytes);
  EXPECT_LE(peak_of(rep, 0xE0, v), 235520);
  const auto path = write_out("svcd.mpg", r.out);
  EXPECT_EQ(ffmpeg_extract(path, "0:v", "mpeg2video"), v.bytes);
  EXPECT_EQ(ffmpeg_extract(path, "0:a", "mp2"), a.bytes);
  std::filesystem::remove(path);
}

TEST(MxePs, VcdWithNothingToSendIsTheTwoOpeningPacks) {
  // Default sources have no units, so the multiplexer has nothing to send for either stream.
  EsSource none1, none2;
  std::vector<mxe_stream> st = {entry(0xE0, 1150000, 0, &none1, pull),
                                entry(0xC0, 224000, 0, &none2, pull)};
  mxe_params p{};
  p.mode = mxe_mode_vcd;
  p.stream_count = 2;
  p.streams = st.data();
  RunResult r = run_mux(p);
  ASSERT_TRUE(r.ok);
  // The exact size also shows that no 4-byte end code is added here, whereas the one-stream run
  // below must have one.
  EXPECT_EQ(r.out.size(), 2324u + 2304u);
  // A single-stream VCD record is a generic stream with the VCD sizes.
  st.pop_back();
  p.stream_count = 1;
  EsSource a = audio_units(hdtk_test::readFile(mp2_44k()));
  st[0] = entry(0xC0, 224000, 0, &a, pull);
  r = run_mux(p);
  ASSERT_TRUE(r.ok);
  const PsReport rep = check_ps(r.out);
  expect_clean(rep);
  EXPECT_EQ(rep.system_headers, 1);
  EXPECT_TRUE(rep.end_code);
  for (uint32_t mr : rep.mux_rate) EXPECT_EQ(mr, 1411200u / 400);
  EXPECT_EQ(rep.streams.at(0xC0).es, a.bytes);
}

namespace {
// n counts the sample frames already delivered, and total is 1 s at 48 kHz.
struct Tone {
  int64_t n = 0, total = 48000;
};
// The source callback gets no user pointer, so it finds its state here. It must be set on the
// thread that runs the source, before the first call, and the Tone must outlive the run.
thread_local Tone* g_tone;
// Delivers up to the encoder's capacity and 0 when total is reached. The right channel is the left
// one negated, so swapped or mixed channels show up: frame 1 is -9963 and 9963.
int32_t tone_source(pae_instance* w, void* buf) {
  Tone& t = *g_tone;
  const int64_t k = std::min<int64_t>(w->source_capacity, t.total - t.n);
  auto* s = static_cast<int16_t*>(buf);
  for (int64_t i = 0; i < k; ++i) {
    const int16_t v = static_cast<int16_t>(((t.n + i) * 37) % 20000 - 10000);
    s[2 * i] = v;
    s[2 * i + 1] = static_cast<int16_t>(-v);
  }
  t.n += k;
  return static_cast<int32_t>(k);
}
}  // namespace

TEST(MxePsOracle, LpcmThroughTheBuiltInPullDecodesToTheSamePcm) {
  Tone tone;
  g_tone = &tone;
  pae_params wp{};
  wp.sampling_rate = 48000;
  wp.channels = 2;
  wp.bits = 16;
  wp.dynamic_range = 0x80;  // no range control, as DVD players expect
  wp.source = tone_source;
  pae_instance* w = pae_initialize(&wp);
  ASSERT_NE(w, nullptr);
  // The null pull is the point of this test: the multiplexer has to read the pae_instance by
  // itself.
  std::vector<mxe_stream> st = {entry(0xA0, 1536000, 8192, w, nullptr)};
  mxe_params p{};
  mxe_mpeg2_node n2{};
  n2.tag = 100;
  p.ext = reinterpret_cast<ext_node*>(&n2);
  p.mode = mxe_mode_ps;
  p.packet_bytes = 2048;
  p.packets_per_pack = 1;
  p.stream_count = 1;
  p.streams = st.data();
  RunResult r = run_mux(p);
  // Freed after the run, which still reads from it, and before the assertion, which would leave
  // the function on failure.
  pae_deinitialize(w);
  ASSERT_TRUE(r.ok);
  EXPECT_NE(r.flags & mxe_has_lpcm, 0u);
  const PsReport rep = check_ps(r.out);
  expect_clean(rep);
  const auto path = write_out("lpcm.mpg", r.out);
  const auto pcm = ffmpeg_decode(path, "0:a", "s16le");
  ASSERT_FALSE(pcm.empty());
  std::vector<uint8_t> expect;
  // Rebuilds the source's samples with the same formula, low byte first as s16le has them. Frame 0
  // is -10000 and 10000, which gives the bytes F0 D8 10 27.
  for (int64_t i = 0; i < tone.total; ++i) {
    const int16_t v = static_cast<int16_t>((i * 37) % 20000 - 10000);
    const int16_t u = static_cast<int16_t>(-v);
    expect.push_back(static_cast<uint8_t>(v));
    expect.push_back(static_cast<uint8_t>(v >> 8));
    expect.push_back(static_cast<uint8_t>(u));
    expect.push_back(static_cast<uint8_t>(u >> 8));
  }
  // Comparing whole vectors also checks the length, 48,000 x 4 = 192,000 bytes, so lost or added
  // samples fail as well.
  EXPECT_EQ(pcm, expect);
  std::filesystem::remove(path);
}
