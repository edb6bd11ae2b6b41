// Demultiplexer: ffmpeg-made and our own program and transport streams give
// the elementary bytes ffmpeg extracts; damaged transport streams still give
// everything around the damage; a table of bad inputs ends cleanly.
#include "system/demux/mxd.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "audio/mad.h"
#include "hdtk_test/media.h"
#include "video/decoder/mvd.h"

namespace {

// Checks the demultiplexer against ffmpeg, ffprobe and hand-built byte strings. Where bytes,
// stamps and the final state are enough, demux does the work: it registers one Sink per stream id
// with collect as callback, feeds the input in chunks, makes a zero-length call and returns sinks,
// flags and error together. The oracle tests compare the sinks with what ffmpeg extracts and
// ffprobe lists; others damage a stream or build tables and packets by hand. The decoder and
// resync tests drive the instance themselves, as they need null callbacks or a jump in the input.
struct Sink {
  std::vector<uint8_t> bytes;
  std::vector<int64_t> pts;
  std::vector<int64_t> dts;
  int calls = 0;
};

// Takes the whole unit, as the callback contract demands, and records a stamp only when bit 0 says
// it is new. Clearing the bit keeps that stamp from being recorded twice if the unit comes back
// with more bytes.
int32_t collect(void* dec, mxd_pes_unit* u) {
  auto* s = static_cast<Sink*>(dec);
  ++s->calls;
  if (u->flags & 1) {
    u->flags &= ~1;
    s->pts.push_back(u->pts);
    s->dts.push_back(u->dts);
  }
  s->bytes.insert(s->bytes.end(), u->data, u->data + u->length);
  u->data += u->length;
  u->length = 0;
  return 0;
}

struct Demuxed {
  std::map<int, Sink> sinks;
  uint32_t flags = 0;
  int32_t error = 0;
};

// Feeds the input in chunks of `chunk` bytes (0 = whole).
Demuxed demux(const std::vector<uint8_t>& in, std::vector<int> ids, size_t chunk = 0) {
  Demuxed out;
  std::vector<mxd_stream> st;
  // The sinks live in a std::map, whose nodes do not move, so the pointer given for one id stays
  // good while later ids are inserted.
  for (int id : ids) st.push_back({static_cast<uint32_t>(id), &out.sinks[id], collect, nullptr});
  mxd_params p{0, nullptr, static_cast<int32_t>(st.size()), st.data()};
  mxd_instance* d = mxd_initialize(&p);
  EXPECT_NE(d, nullptr);
  if (!d) return out;
  size_t pos = 0;
  const size_t step = chunk ? chunk : in.size();
  while (pos < in.size() && !(d->head.flags & io_end)) {
    const size_t n = std::min(step, in.size() - pos);
    d->head.data = in.data() + pos;
    d->head.length = static_cast<int32_t>(n);
    const int32_t taken = mxd_decode(d);
    // The return value counts the bytes taken and head.length the bytes left, so for a chunk of
    // 1000 the two must add up to 1000.
    EXPECT_EQ(static_cast<size_t>(taken) + static_cast<size_t>(d->head.length), n);
    pos += n;
  }
  // The zero-length call announces the end of the input; flags and error are read after it and
  // before the instance goes away.
  d->head.length = 0;
  mxd_decode(d);
  out.flags = d->head.flags;
  out.error = d->head.error;
  mxd_deinitialize(d);
  return out;
}

std::filesystem::path es_video() {
  return hdtk_test::ffmpegMedia(
      "mxd_video.m2v",
      "-f lavfi -i testsrc=size=352x288:rate=25 -t 1 -c:v mpeg2video -b:v 1500k -g 12 "
      "-bf 2 -f mpeg2video");
}
// The encoder options are the ones muxed uses for its audio, because the decoder test compares PCM
// from this file with PCM from the multiplexed one. Change both together.
std::filesystem::path es_audio() {
  return hdtk_test::ffmpegMedia(
      "mxd_audio.mp2",
      "-f lavfi -i sine=frequency=500:sample_rate=48000 -t 1 -ac 2 -c:a mp2 -b:a 192k -f mp2");
}
std::filesystem::path muxed(const std::string& name, const std::string& fmt) {
  return hdtk_test::ffmpegMedia(
      name,
      "-f lavfi -i testsrc=size=352x288:rate=25 -f lavfi -i "
      "sine=frequency=500:sample_rate=48000 -t 1 -ac 2 -c:v mpeg2video -b:v 1500k -g 12 -bf 2 "
      "-c:a mp2 -b:a 192k " +
          fmt);
}

std::vector<uint8_t> extract(const std::filesystem::path& in, const std::string& map,
                             const std::string& fmt) {
  auto out = in;
  out += "." + fmt + "." + std::to_string(::getpid());
  const std::string cmd = "ffmpeg -hide_banner -v error -y -i " +
                          hdtk_test::shellQuote(in.string()) + " -map " + map + " -c copy -f " +
                          fmt + " " + hdtk_test::shellQuote(out.string());
  if (hdtk_test::runCommand(cmd) != 0) return {};
  auto b = hdtk_test::readFile(out);
  std::filesystem::remove(out);
  return b;
}

struct Case {
  const char* name;
  const char* fmt;
  bool audio_kept;  // ffmpeg's 192-byte form marks MPEG audio as private data (type 6), which is
                    // not kept
};

}  // namespace

class MxdOracle : public ::testing::TestWithParam<Case> {};

TEST_P(MxdOracle, GivesTheBytesFfmpegExtracts) {
  const Case c = GetParam();
  const auto path = muxed(c.name, c.fmt);
  ASSERT_FALSE(path.empty());
  const auto in = hdtk_test::readFile(path);
  const auto video = extract(path, "0:v", "mpeg2video");
  const auto audio = extract(path, "0:a", "mp2");
  ASSERT_FALSE(video.empty());
  // Whole, in 1000-byte pieces and in 7-byte pieces. The last are shorter than the 9 fixed bytes
  // of an MPEG-2 PES header, so headers too are cut across calls, and the output must not depend
  // on it.
  for (size_t chunk : {size_t(0), size_t(1000), size_t(7)}) {
    Demuxed d = demux(in, {0xE0, 0xC0}, chunk);
    EXPECT_EQ(d.error, 0);
    EXPECT_EQ(d.sinks[0xE0].bytes, video) << c.name << " chunk " << chunk;
    EXPECT_EQ(d.sinks[0xC0].bytes, c.audio_kept ? audio : std::vector<uint8_t>{})
        << c.name << " chunk " << chunk;
    EXPECT_FALSE(d.sinks[0xE0].pts.empty());
  }
}

// ffprobe's packets of one stream: (pts, dts) in 90 kHz.
std::vector<std::pair<int64_t, int64_t>> probe_stamps(const std::filesystem::path& in,
                                                      const char* stream) {
  std::string out;
  hdtk_test::runCommand("ffprobe -v error -select_streams " + std::string(stream) +
                            " -show_entries packet=pts,dts -of csv=p=0 " +
                            hdtk_test::shellQuote(in.string()),
                        &out);
  std::vector<std::pair<int64_t, int64_t>> v;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    const std::string pts = line.substr(0, comma), dts = line.substr(comma + 1);
    if (pts == "N/A" || pts.empty()) continue;
    // A packet listed without a DTS is decoded when it is shown, so its PTS stands for both.
    v.push_back({std::stoll(pts), dts == "N/A" || dts.empty() ? std::stoll(pts) : std::stoll(dts)});
  }
  return v;
}

// The stamps the demultiplexer reads are the ones ffprobe reads, exactly:
// every video picture's PTS and DTS, and every audio PES's PTS among the
// audio frames' stamps.
TEST_P(MxdOracle, StampsAreTheOnesFfprobeReads) {
  const Case c = GetParam();
  const auto path = muxed(c.name, c.fmt);
  ASSERT_FALSE(path.empty());
  Demuxed d = demux(hdtk_test::readFile(path), {0xE0, 0xC0});
  const auto video = probe_stamps(path, "v:0");
  ASSERT_FALSE(video.empty());
  const Sink& v = d.sinks[0xE0];
  ASSERT_FALSE(v.pts.empty());
  // A transport stream starts a PES at every picture; a program stream's
  // packs stamp only the pictures that begin in them.
  if (std::string(c.fmt).find("mpegts") != std::string::npos) {
    EXPECT_EQ(v.pts.size(), video.size()) << c.name;
  } else {
    EXPECT_GT(v.pts.size() * 2, video.size()) << c.name;
  }
  // ffprobe counts in 90 kHz and the unit in 27 MHz, hence the factor 300: a picture at 25 per
  // second lasts 3600 ticks, or 1080000. DTS rises through both lists, so j only moves forward,
  // past pictures that have no stamp of their own in the stream.
  size_t j = 0;
  for (size_t i = 0; i < v.pts.size(); ++i) {
    while (j < video.size() && video[j].second * 300 < v.dts[i]) ++j;
    ASSERT_LT(j, video.size()) << c.name << " video PES " << i;
    EXPECT_EQ(v.pts[i], video[j].first * 300) << c.name << " video PES " << i;
    EXPECT_EQ(v.dts[i], video[j].second * 300) << c.name << " video PES " << i;
  }
  if (!c.audio_kept) return;
  const auto audio = probe_stamps(path, "a:0");
  const Sink& a = d.sinks[0xC0];
  ASSERT_FALSE(a.pts.empty());
  size_t k = 0;
  for (size_t i = 0; i < a.pts.size(); ++i) {
    while (k < audio.size() && audio[k].first * 300 < a.pts[i]) ++k;
    ASSERT_LT(k, audio.size()) << c.name << " audio PES " << i;
    EXPECT_EQ(a.pts[i], audio[k].first * 300) << c.name << " audio PES " << i;
    EXPECT_EQ(a.dts[i], a.pts[i]);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, MxdOracle,
    ::testing::Values(Case{"mxd_ps.vob", "-f vob", true}, Case{"mxd_ts.ts", "-f mpegts", true},
                      Case{"mxd_m2ts.m2ts", "-f mpegts -mpegts_m2ts_mode 1", false}),
    [](const auto& info) {
      // Test names may not contain a dot, so only the part between mxd_ and the dot is used:
      // mxd_m2ts.m2ts has its dot at 8, which leaves 4 characters, m2ts.
      std::string n = info.param.name;
      return n.substr(4, n.find('.') - 4);
    });

TEST(MxdTs, DamagedTransportStreamKeepsWhatIsAroundTheDamage) {
  const auto in = hdtk_test::readFile(muxed("mxd_ts.ts", "-f mpegts"));
  ASSERT_GT(in.size(), 188u * 100);
  Demuxed clean = demux(in, {0xE0, 0xC0});
  // Garbage between two packets, with stray sync bytes in it.
  std::vector<uint8_t> lost(in.begin(), in.begin() + 188 * 50);
  // Every eleventh of the 77 bytes is a sync byte, 7 in all, and the first lies just where the
  // next packet is due, so a single 0x47 is not enough to find the packets again. As 77 is no
  // multiple of 188, the packets that follow are also shifted.
  for (int i = 0; i < 77; ++i) lost.push_back(i % 11 == 0 ? 0x47 : static_cast<uint8_t>(i * 13));
  lost.insert(lost.end(), in.begin() + 188 * 50, in.end());
  Demuxed d = demux(lost, {0xE0, 0xC0}, 333);
  EXPECT_EQ(d.sinks[0xE0].bytes, clean.sinks[0xE0].bytes);
  EXPECT_EQ(d.sinks[0xC0].bytes, clean.sinks[0xC0].bytes);
  // A truncated last packet: everything before it arrives.
  std::vector<uint8_t> cut(in.begin(), in.end() - 100);
  d = demux(cut, {0xE0, 0xC0});
  const size_t total = clean.sinks[0xE0].bytes.size() + clean.sinks[0xC0].bytes.size();
  // Cutting 100 bytes spoils one 188-byte packet, whose payload is at most 188 - 4 = 184 bytes, so
  // no more than that may be missing from the two streams together.
  EXPECT_GE(d.sinks[0xE0].bytes.size() + d.sinks[0xC0].bytes.size() + 184, total);
  EXPECT_EQ(
      std::vector<uint8_t>(clean.sinks[0xE0].bytes.begin(),
                           clean.sinks[0xE0].bytes.begin() + long(d.sinks[0xE0].bytes.size())),
      d.sinks[0xE0].bytes);
}

namespace {
void add_crc(std::vector<uint8_t>& s) {
  // The CRC of MPEG-2 sections starts from all ones, takes each byte from its top bit and has no
  // final inversion. It covers the section from the table id on, so the length must be set before
  // this is called and the pointer byte put in front afterwards.
  uint32_t c = 0xFFFFFFFFu;
  for (uint8_t b : s) {
    c ^= uint32_t(b) << 24;
    for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
  }
  for (int k = 3; k >= 0; --k) s.push_back(static_cast<uint8_t>(c >> (8 * k)));
}
std::vector<uint8_t> ts_packet(int pid, bool start, const std::vector<uint8_t>& payload) {
  // 0x10 means payload without an adaptation field. A starting packet on PID 0x100 begins 47 41 00
  // 10. The resize below fills short payloads up with 0xFF and would cut off one of more than 184
  // bytes.
  std::vector<uint8_t> p = {0x47, static_cast<uint8_t>((start ? 0x40 : 0) | (pid >> 8)),
                            static_cast<uint8_t>(pid), 0x10};
  p.insert(p.end(), payload.begin(), payload.end());
  p.resize(188, 0xFF);
  return p;
}
}  // namespace

TEST(MxdTs, TablesBeyondFourEntriesAreBounded) {
  // Six programs in the PAT and six audio streams in the first PMT: the
  // first four of each are kept, the rest ignored.
  std::vector<uint8_t> pat = {0x00, 0, 0, 0, 1, 0xC1, 0, 0};
  for (int k = 1; k <= 6; ++k) {
    pat.insert(pat.end(), {0, static_cast<uint8_t>(k), static_cast<uint8_t>(0xE0 | k), 0x00});
  }
  pat[1] = static_cast<uint8_t>(0xB0);
  // The section length counts what follows the length field, CRC included: 32 bytes so far, less
  // the first 3, plus 4, is 33.
  pat[2] = static_cast<uint8_t>(pat.size() + 4 - 3);
  add_crc(pat);
  std::vector<uint8_t> pmt = {0x02, 0, 0, 0, 1, 0xC1, 0, 0, 0xE0, 0x40, 0xF0, 0};
  for (int k = 0; k < 6; ++k)
    pmt.insert(pmt.end(), {0x03, 0xE0, static_cast<uint8_t>(0x40 + k), 0xF0, 0});
  pmt[1] = 0xB0;
  pmt[2] = static_cast<uint8_t>(pmt.size() + 4 - 3);
  add_crc(pmt);
  std::vector<uint8_t> ts;
  auto add = [&](const std::vector<uint8_t>& p) { ts.insert(ts.end(), p.begin(), p.end()); };
  std::vector<uint8_t> pl = {0};
  pl.insert(pl.end(), pat.begin(), pat.end());
  add(ts_packet(0, true, pl));
  pl = {0};
  pl.insert(pl.end(), pmt.begin(), pmt.end());
  add(ts_packet(0x100, true, pl));
  for (int k = 0; k < 6; ++k) {
    // A packet length of 0 leaves the PES open-ended, so the 0xFF filling of the transport packet
    // may count as payload too. That does no harm here, since the test asks only whether a sink is
    // empty.
    std::vector<uint8_t> pes = {0, 0, 1, static_cast<uint8_t>(0xC0 + k), 0, 0, 0x80, 0x00, 0};
    pes.insert(pes.end(), 10, static_cast<uint8_t>(k + 1));
    add(ts_packet(0x40 + k, true, pes));
  }
  Demuxed d = demux(ts, {0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5});
  for (int k = 0; k < 6; ++k) EXPECT_EQ(d.sinks[0xC0 + k].bytes.empty(), k >= 4) << k;
}

TEST(MxdTs, OnlyTheFirstProgramIsDelivered) {
  // A PAT of two programs, each PMT listing one audio PID.
  auto crc = [](std::vector<uint8_t>& s) {
    uint32_t c = 0xFFFFFFFFu;
    for (uint8_t b : s) {
      c ^= uint32_t(b) << 24;
      for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
    }
    for (int k = 3; k >= 0; --k) s.push_back(static_cast<uint8_t>(c >> (8 * k)));
  };
  auto packet = [](int pid, bool start, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> p = {0x47, static_cast<uint8_t>((start ? 0x40 : 0) | (pid >> 8)),
                              static_cast<uint8_t>(pid), 0x10};
    p.insert(p.end(), payload.begin(), payload.end());
    p.resize(188, 0xFF);
    return p;
  };
  std::vector<uint8_t> pat = {0x00, 0xB0, 0x11, 0,    1, 0xC1, 0,    0,
                              0,    1,    0xE1, 0x00, 0, 2,    0xE2, 0x00};
  crc(pat);
  std::vector<uint8_t> ts;
  std::vector<uint8_t> pl = {0};
  pl.insert(pl.end(), pat.begin(), pat.end());
  auto add = [&](const std::vector<uint8_t>& p) { ts.insert(ts.end(), p.begin(), p.end()); };
  add(packet(0, true, pl));
  for (int prog = 1; prog <= 2; ++prog) {
    std::vector<uint8_t> pmt = {
        0x02, 0xB0, 0x12, 0,    static_cast<uint8_t>(prog),        0xC1, 0,    0, 0xE0,
        0x40, 0xF0, 0,    0x03, static_cast<uint8_t>(0xE0 | prog), 0x00, 0xF0, 0};
    crc(pmt);
    std::vector<uint8_t> q = {0};
    q.insert(q.end(), pmt.begin(), pmt.end());
    add(packet(0x100 * prog, true, q));
  }
  for (int prog = 1; prog <= 2; ++prog) {
    // The second 0x80 announces a PTS and 5 is its size; the five bytes after that code a PTS of
    // 0, marker bits aside. Both programs use stream id 0xC0, so the id cannot tell them apart.
    std::vector<uint8_t> pes = {0, 0, 1, 0xC0, 0, 0, 0x80, 0x80, 5, 0x21, 0, 1, 0, 1};
    for (int i = 0; i < 20; ++i) pes.push_back(static_cast<uint8_t>(prog * 16 + i));
    add(packet(0x100 * prog, true, pes));
  }
  Demuxed d = demux(ts, {0xC0});
  ASSERT_GE(d.sinks[0xC0].bytes.size(), 20u);
  EXPECT_EQ(d.sinks[0xC0].bytes[0], 16);
  // Program 1 sends 16 to 35 and program 2 sends 32 to 51. The values overlap from 32 to 35, but a
  // leak would still show at 36 and above, or as a second stamp. 0xFF is allowed as packet
  // filling.
  for (uint8_t b : d.sinks[0xC0].bytes) EXPECT_TRUE(b == 0xFF || (b >= 16 && b < 36)) << int(b);
  ASSERT_EQ(d.sinks[0xC0].pts.size(), 1u);
}

TEST(MxdPs, BadInputsEndCleanly) {
  auto bytes = [](std::initializer_list<int> v) {
    std::vector<uint8_t> b;
    for (int x : v) b.push_back(static_cast<uint8_t>(x));
    return b;
  };
  struct Bad {
    const char* what;
    std::vector<uint8_t> in;
    int32_t error;
  };
  // Each input must end with io_end set. The two malformed MPEG-1 headers raise an error: 0xC5,
  // for one, is neither stuffing, nor a buffer size, nor a stamp. Lengths that point past the
  // packet or the input end with error 0.
  const std::vector<Bad> cases = {
      {"garbage", bytes({1, 2, 3, 4, 5, 6, 7, 8, 9}), 0},
      {"short", bytes({0, 0}), 0},
      {"bad MPEG-1 PES header",
       bytes({0, 0, 1, 0xBA, 0x21, 0, 1, 0, 1, 0x80, 0, 1, 0, 0, 1, 0xC0, 0, 4, 0xC5, 1, 2, 3}),
       mxd_error_pes_header},
      {"header data length past the packet",
       bytes({0, 0, 1, 0xC0, 0, 6, 0x80, 0x80, 200, 0x21, 0, 1, 0, 0, 0, 0, 1, 0xB9}), 0},
      {"packet length past the input", bytes({0, 0, 1, 0xC0, 0xFF, 0xFF, 0x0F, 1, 2}), 0},
      {"truncated pack header", bytes({0, 0, 1, 0xBA, 0x44}), 0},
      {"lone sync byte", bytes({0x47}), 0},
      {"riff with a bad PES", bytes({'R', 'I', 'F', 'F', 0, 0, 1, 0xC0, 0, 2, 1, 2}),
       mxd_error_pes_header},
  };
  for (const Bad& c : cases) {
    Demuxed d = demux(c.in, {0xC0, 0xE0});
    EXPECT_NE(d.flags & io_end, 0u) << c.what;
    EXPECT_EQ(d.error, c.error) << c.what;
  }
}

TEST(MxdPs, ElementaryVideoStartsWithItsSequenceHeader) {
  const auto in = hdtk_test::readFile(es_video());
  Demuxed d = demux(in, {0xE0}, 4096);
  EXPECT_EQ(d.sinks[0xE0].bytes, in);
  ASSERT_FALSE(d.sinks[0xE0].pts.empty());
  // A bare elementary stream carries no PES stamps, yet a first stamp is expected, of value 0.
  EXPECT_EQ(d.sinks[0xE0].pts[0], 0);
}

namespace {
int pictures = 0;
void on_picture(mvd_instance*, mvd_picture*) { ++pictures; }
std::vector<int16_t> pcm;
// Appends one whole channel after the other for each call, not interleaved pairs. That is enough
// because both runs being compared collect through this same function.
void on_pcm(mad_instance* m, int16_t* samples) {
  (void)samples;
  for (uint32_t c = 0; c < m->channels; ++c)
    for (uint32_t i = 0; i < m->pcm_samples; ++i) pcm.push_back(m->pcm[c][i]);
}
}  // namespace

TEST(MxdFeeds, BuiltInCallbacksDriveTheDecoders) {
  const auto in = hdtk_test::readFile(muxed("mxd_ts.ts", "-f mpegts"));
  mvd_params vp{};
  vp.picture_out = on_picture;
  mvd_instance* v = mvd_initialize(&vp);
  mad_params ap{};
  ap.pcm_out = on_pcm;
  mad_instance* a = mad_initialize(&ap);
  ASSERT_TRUE(v && a);
  mxd_stream st[2] = {{0xE0, v, nullptr, nullptr}, {0xC0, a, nullptr, nullptr}};
  mxd_params p{0, nullptr, 2, st};
  mxd_instance* d = mxd_initialize(&p);
  pictures = 0;
  pcm.clear();
  d->head.data = in.data();
  d->head.length = static_cast<int32_t>(in.size());
  mxd_decode(d);
  d->head.length = 0;
  mxd_decode(d);
  mxd_deinitialize(d);
  const int via_demux_pictures = pictures;
  EXPECT_GE(pictures, 20);
  EXPECT_NE(v->head.flags & io_time_valid, 0u);
  // As many pictures as the decoder makes of the extracted video.
  {
    const auto ves = extract(muxed("mxd_ts.ts", "-f mpegts"), "0:v", "mpeg2video");
    mvd_instance* v2 = mvd_initialize(&vp);
    pictures = 0;
    v2->head.data = ves.data();
    v2->head.length = static_cast<int32_t>(ves.size());
    mvd_decode(v2);
    EXPECT_EQ(pictures, via_demux_pictures);
    mvd_deinitialize(v2);
  }
  // The same PCM as the decoder fed the elementary stream itself.
  const std::vector<int16_t> via_demux = pcm;
  mad_deinitialize(a);
  pcm.clear();
  a = mad_initialize(&ap);
  const auto es = hdtk_test::readFile(es_audio());
  a->head.data = es.data();
  a->head.length = static_cast<int32_t>(es.size());
  mad_decode(a);
  EXPECT_FALSE(via_demux.empty());
  // The direct run may yield more PCM, so only as many samples as came through the demultiplexer
  // are compared. If pcm is the shorter one, std::min keeps the range inside it and the differing
  // sizes fail the check.
  EXPECT_EQ(via_demux,
            std::vector<int16_t>(pcm.begin(),
                                 pcm.begin() + long(std::min(pcm.size(), via_demux.size()))));
  mad_deinitialize(a);
  mvd_deinitialize(v);
}

TEST(MxdPs, HeaderPastItsPacketIsPassedOver) {
  // The first packet holds 6 bytes and claims 200 bytes of header data with 3 left, so it gives
  // nothing. Reading goes on at its end, where the second packet has 9 bytes: 3 of flags and
  // length, 5 of stamp, and the payload 0xAA.
  const std::vector<uint8_t> in = {0, 0, 1, 0xC0, 0,    6, 0x80, 0x80, 200,  0x21, 0,
                                   1, 0, 0, 1,    0xC0, 0, 9,    0x80, 0x80, 5,    0x21,
                                   0, 1, 0, 1,    0xAA, 0, 0,    1,    0xB9};
  Demuxed d = demux(in, {0xC0});
  EXPECT_EQ(d.error, 0);
  EXPECT_EQ(d.sinks[0xC0].bytes, std::vector<uint8_t>{0xAA});
}

namespace {
int g_resyncs = 0;
void count_resync(void*) { ++g_resyncs; }
}  // namespace

TEST(MxdPs, ResyncSkipsToTheNextPackAndResetsTheDecoders) {
  const auto in = hdtk_test::readFile(muxed("mxd_ps.vob", "-f vob"));
  ASSERT_GT(in.size(), 40000u);
  Sink full, part;
  {
    // One uninterrupted run gives the reference for the tail. Like the run below it ends without a
    // zero-length call, so both stop at the same point.
    mxd_stream st{0xE0, &full, collect, nullptr};
    mxd_params p{0, nullptr, 1, &st};
    mxd_instance* d = mxd_initialize(&p);
    d->head.data = in.data();
    d->head.length = static_cast<int32_t>(in.size());
    mxd_decode(d);
    mxd_deinitialize(d);
  }
  mxd_stream st{0xE0, &part, collect, count_resync};
  mxd_params p{0, nullptr, 1, &st};
  mxd_instance* d = mxd_initialize(&p);
  g_resyncs = 0;
  // Half a pack in, then a jump: resync and go on from a later place.
  d->head.data = in.data();
  d->head.length = 3000;
  mxd_decode(d);
  const size_t before = part.bytes.size();
  mxd_resync(d);
  EXPECT_EQ(g_resyncs, 1);
  EXPECT_EQ(d->head.flags & io_end, 0u);
  // 21234 is 754 bytes past a multiple of 2048, so with packs of that size the data begins inside
  // one and a pack header has to be searched for.
  const size_t from = 20000 + 1234;
  d->head.data = in.data() + from;
  d->head.length = static_cast<int32_t>(in.size() - from);
  mxd_decode(d);
  mxd_deinitialize(d);
  // What arrives after the resync is a tail of the whole video.
  ASSERT_GT(part.bytes.size(), before + 1000);
  ASSERT_LT(part.bytes.size(), full.bytes.size());
  // The comparison is aligned at the end, since the number of bytes lost at the jump is not known
  // beforehand.
  const size_t tail = part.bytes.size() - before;
  EXPECT_TRUE(
      std::equal(part.bytes.end() - long(tail), part.bytes.end(), full.bytes.end() - long(tail)));
}
