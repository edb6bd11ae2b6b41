// The DVD form: navigation packs, VOBU grouping, cells and the VOBU table,
// read back by ffmpeg.
#include <gtest/gtest.h>

#include "es_source.h"
#include "hdtk_test/media.h"
#include "mux_run.h"
#include "ps_check.h"
#include "system/lpcm.h"
#include "system/mux/mxe_ps.h"

using namespace mxe_test;

namespace {

// The first byte is widened to uint32_t before its shift, since a byte of 0x80 or more shifted
// left by 24 would overflow int. The other three fit as they are.
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

// With scene cuts disabled and -g 12 the closed groups are at most 12 pictures, or 0.48 s at 25
// fps, so 3 s of video gives the multiplexer several places to start a VOBU.
std::filesystem::path dvd_video() {
  return hdtk_test::ffmpegMedia(
      "mxe_dvd.m2v",
      "-f lavfi -i testsrc=size=720x576:rate=25 -t 3 -c:v mpeg2video -b:v 5000k -maxrate "
      "5000k -bufsize 1835008 -g 12 -bf 2 -flags +cgop -sc_threshold 1000000000 -f mpeg2video");
}
// The pitch depends on k (300, 400, 500 Hz), so the byte comparisons at the end would notice two
// audio streams that had been swapped.
std::filesystem::path dvd_audio(int k) {
  return hdtk_test::ffmpegMedia("mxe_dvd_a" + std::to_string(k) + ".mp2",
                                "-f lavfi -i sine=frequency=" + std::to_string(300 + 100 * k) +
                                    ":sample_rate=48000 -t 3 -ac 2 -c:a mp2 -b:a 192k -f mp2");
}

// The callback receives no user pointer that could carry a test's own state, so the calls are
// gathered at file scope. The test compares just their number with the VOBU count.
std::vector<const uint8_t*> vobu_seen;
void on_vobu(mxe_instance*, uint8_t* v) { vobu_seen.push_back(v); }

}  // namespace

TEST(MxeDvd, TimeCodes) {
  // The low byte holds the rate in its top two bits and the frames in BCD below: 0x53 is 0x40 for
  // 25 fps plus 13. A part frame counts as a whole one, so 1.5 s, which is 12.5 frames, reads as
  // 13.
  EXPECT_EQ(mxe_dvd_timecode(135000, true), 0x00000153u);  // 1 s 13 frames at 25
  EXPECT_EQ(mxe_dvd_timecode(0, true), 0x00000040u);
  // At 30 the frames are counted in 29.97 periods: 3,661 s are 109,721
  // frames, read as 1:00:57 and 11 frames.
  EXPECT_EQ(mxe_dvd_timecode(90000LL * 3661, false), 0x010057D1u);
}

// The parameter is the number of audio streams beside the one video stream.
class MxeDvdOracle : public ::testing::TestWithParam<int> {};

TEST_P(MxeDvdOracle, NavigationPacksAndStreams) {
  const int audio_count = GetParam();
  EsSource v = video_units(hdtk_test::readFile(dvd_video()));
  ASSERT_FALSE(v.units.empty());
  // Sized once and never grown: the stream entries keep pointers to its elements, which a
  // reallocation would leave dangling.
  std::vector<EsSource> a(static_cast<size_t>(audio_count));
  std::vector<mxe_stream> st;
  mxe_stream e{};
  e.stream_id = 0xE0;
  e.bit_rate = 5000000;
  e.encoder = &v;
  e.pull = pull;
  st.push_back(e);
  for (int k = 0; k < audio_count; ++k) {
    a[size_t(k)] = audio_units(hdtk_test::readFile(dvd_audio(k)));
    // The entry from the video stream is reused, so pull carries over and just the id, rate and
    // source change.
    e.stream_id = static_cast<uint16_t>(0xC0 + k);
    e.bit_rate = 192000;
    e.encoder = &a[size_t(k)];
    st.push_back(e);
  }
  mxe_dvd_cell rows[2] = {};
  rows[0].vob = 1;
  rows[0].cell = 1;
  rows[1].vob = 1;
  rows[1].cell = 2;
  rows[1].start_time = 27000000LL * 3 / 2;  // a second cell 1.5 s in
  mxe_dvd_node node{};
  node.tag = 102;
  node.fps25 = 1;
  node.end_time = 27000000LL * 10;
  node.row_count = 2;
  node.rows = rows;
  node.vobu = on_vobu;
  // A start other than 0 lets the checks below tell absolute sector numbers from offsets within
  // the output.
  node.first_sector = 100;
  mxe_params p{};
  p.ext = reinterpret_cast<ext_node*>(&node);
  p.mode = mxe_mode_dvd;
  p.stream_count = static_cast<int32_t>(st.size());
  p.streams = st.data();
  // The vector outlives a test, and this one runs once per parameter value.
  vobu_seen.clear();

  mxe_instance* m = mxe_initialize(&p);
  ASSERT_NE(m, nullptr);
  std::vector<uint8_t> out;
  std::vector<int32_t> pieces;
  while (true) {
    const int32_t n = mxe_encode(m);
    // The bytes are copied before the done flag is looked at, so data delivered by the last call
    // is kept too.
    out.insert(out.end(), mxe_head(m)->head.data, mxe_head(m)->head.data + n);
    pieces.push_back(n);
    if (mxe_head(m)->head.flags & mxe_done) break;
  }
  EXPECT_EQ(mxe_head(m)->head.error, 0);
  const auto* info = reinterpret_cast<const mxe_dvd_info*>(mxe_head(m)->head.ext);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->vob_count, 1);
  const int vobus = info->vobu_count;
  EXPECT_GE(vobus, 4);
  EXPECT_EQ(static_cast<int>(vobu_seen.size()), vobus);
  // Each piece is one VOBU; every VOBU opens with a navigation pack.
  EXPECT_EQ(static_cast<int>(pieces.size()), vobus + 1);
  ASSERT_EQ(out.size() % 2048, 0u);
  std::vector<size_t> navs;
  // A 14-byte pack header and a 24-byte system header put the first packet at byte 38. A
  // navigation pack has private stream 2 there (0x1BF), and after its 6-byte packet header comes
  // substream 0 at byte 44.
  for (size_t off = 0; off < out.size(); off += 2048)
    if (be32(&out[off + 38]) == 0x1BF && out[off + 44] == 0) navs.push_back(off);
  ASSERT_EQ(static_cast<int>(navs.size()), vobus);
  for (int k = 0; k < vobus; ++k) {
    const uint8_t* nav = &out[navs[size_t(k)]];
    const uint32_t lbn = be32(nav + 45);
    EXPECT_EQ(lbn, 100 + navs[size_t(k)] / 2048);
    // The second private packet starts at 1024, so its data begins at 1024 + 6 + 1 = 1031. The
    // sector number is repeated 4 bytes in, and the VOBU's end address follows it at 1039.
    EXPECT_EQ(be32(nav + 1035), lbn);
    EXPECT_EQ(info->vobus[k].sector, static_cast<int32_t>(lbn));
    const size_t next = k + 1 < vobus ? navs[size_t(k) + 1] : out.size();
    // The end address is relative to the navigation pack and names the last sector, hence the
    // minus 1: a VOBU of 50 sectors stores 49.
    EXPECT_EQ(be32(nav + 1039), (next - navs[size_t(k)]) / 2048 - 1);
    EXPECT_LT(be32(nav + 57), be32(nav + 61));
    EXPECT_EQ(be32(nav + 53), 0x01C04010u);
    // Next and previous VOBU pointers (words 20 and 21 of the search table),
    // within a cell.
    const uint32_t next_ptr = be32(nav + 1265 + 4 * 20);
    // All 30 address bits set means that there is no next VOBU to point to, so the distance is not
    // compared. Otherwise the mask drops the two flag bits above the address.
    if (next_ptr != 0x3FFFFFFFu) {
      EXPECT_EQ(next_ptr & 0x3FFFFFFF, (next - navs[size_t(k)]) / 2048);
    }
    // This pins the cell number of the first VOBU alone. The change to cell 2 is checked after the
    // loop.
    EXPECT_EQ(nav[1058], k == 0 ? 1 : nav[1058]);
    // Audio sync addresses point at a sector of this VOBU or later.
    for (int s = 0; s < audio_count; ++s) {
      // The sync addresses are 16-bit big-endian values, 2 bytes per stream, right behind the 42
      // words of the search table: 1265 + 168 = 1433.
      const uint32_t sync = (nav[1433 + 2 * s] << 8) | nav[1434 + 2 * s];
      if (k > 0) {
        EXPECT_GT(sync, 0u) << k << " " << s;
      }
    }
  }
  // The second cell starts at a VOBU boundary about 1.5 s in.
  EXPECT_GT(rows[1].start_time, 0);
  // first_vobu is an index into the VOBU table, not a sector, so it can also index navs.
  const int cell2 = info->rows[1].first_vobu;
  EXPECT_GT(cell2, 0);
  EXPECT_LT(cell2, vobus);
  EXPECT_EQ(out[navs[size_t(cell2)] + 1058], 2);
  // info was reached through the instance, so its last use has to come before this call.
  mxe_deinitialize(m);

  const PsReport rep = check_ps(out);
  for (const auto& err : rep.errors) ADD_FAILURE() << err;
  for (int sz : rep.pack_sizes) EXPECT_EQ(sz, 2048);
  EXPECT_EQ(rep.streams.at(0xE0).es, v.bytes);
  const auto path = write_out("dvd" + std::to_string(audio_count) + ".vob", out);
  const std::string probe = ffprobe(path, "-show_entries stream=codec_name -of csv=p=0");
  EXPECT_NE(probe.find("mpeg2video"), std::string::npos) << probe;
  EXPECT_EQ(ffmpeg_extract(path, "0:v", "mpeg2video"), v.bytes);
  for (int k = 0; k < audio_count; ++k) {
    EXPECT_EQ(rep.streams.at(0xC0 + k).es, a[size_t(k)].bytes);
    // ffmpeg picks the stream by its start code, 0x1C0 + k, so the result doesn't depend on the
    // order in which it finds the streams.
    EXPECT_EQ(ffmpeg_extract(path, "0:i:" + std::to_string(0x1C0 + k), "mp2"), a[size_t(k)].bytes)
        << k;
  }
  std::filesystem::remove(path);
}

INSTANTIATE_TEST_SUITE_P(AudioStreams, MxeDvdOracle, ::testing::Values(1, 3));

namespace {
// Sample frames handed out so far. The test sets it back to 0 before it creates the encoder.
int64_t g_n = 0;
// A sawtooth that depends on the index alone, so the decoded samples can be checked without
// storing the input. The right channel has half the height, which exposes swapped channels: frame
// 1 is -11947 and -5973.
int16_t tone(int64_t i, int ch) {
  const int16_t v = static_cast<int16_t>((i * 53) % 24000 - 12000);
  return ch ? static_cast<int16_t>(v / 2) : v;
}
// Fills at most the encoder's capacity and returns the number of frames written, which becomes 0
// once all 144,000 are out.
int32_t tone_source(pae_instance* w, void* buf) {
  const int64_t k = std::min<int64_t>(w->source_capacity, 48000 * 3 - g_n);
  auto* s = static_cast<int16_t*>(buf);
  for (int64_t i = 0; i < k; ++i) {
    s[2 * i] = tone(g_n + i, 0);
    s[2 * i + 1] = tone(g_n + i, 1);
  }
  g_n += k;
  return static_cast<int32_t>(k);
}
}  // namespace

TEST(MxeDvdOracleLpcm, VideoWithLpcmDecodesToTheSamePcm) {
  EsSource v = video_units(hdtk_test::readFile(dvd_video()));
  g_n = 0;
  pae_params wp{};
  wp.sampling_rate = 48000;
  wp.channels = 2;
  wp.bits = 16;
  wp.dynamic_range = 0x80;
  wp.source = tone_source;
  pae_instance* w = pae_initialize(&wp);
  ASSERT_NE(w, nullptr);
  std::vector<mxe_stream> st(2);
  st[0].stream_id = 0xE0;
  st[0].bit_rate = 5000000;
  st[0].encoder = &v;
  st[0].pull = pull;
  st[1].stream_id = 0xA0;
  st[1].bit_rate = 1536000;
  // pull stays null here, which leaves reading the LPCM encoder to the multiplexer. The rate above
  // is 48,000 x 2 x 16 bits.
  st[1].encoder = w;
  mxe_params p{};
  p.mode = mxe_mode_dvd;
  p.stream_count = 2;
  p.streams = st.data();
  RunResult r = run_mux(p);
  // The encoder must live until the multiplexer has finished. Freeing it ahead of the assertion
  // means that a failed run doesn't leak it.
  pae_deinitialize(w);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.flags & mxe_rate_exceeded, 0u);
  const PsReport rep = check_ps(r.out);
  for (const auto& err : rep.errors) ADD_FAILURE() << err;
  const auto path = write_out("dvd_lpcm.vob", r.out);
  EXPECT_EQ(ffmpeg_extract(path, "0:v", "mpeg2video"), v.bytes);
  const auto pcm = ffmpeg_decode(path, "0:a", "s16le");
  ASSERT_EQ(pcm.size(), size_t(48000) * 3 * 4);
  // i counts single 16-bit samples, so i / 2 is the frame and i % 2 the channel. The loop stops at
  // the first difference, as a shift would otherwise report thousands.
  for (size_t i = 0; i < pcm.size() / 2; ++i) {
    const int16_t got = static_cast<int16_t>(pcm[2 * i] | pcm[2 * i + 1] << 8);
    if (got != tone(int64_t(i / 2), int(i % 2))) {
      ADD_FAILURE() << "sample " << i;
      break;
    }
  }
  std::filesystem::remove(path);
}
