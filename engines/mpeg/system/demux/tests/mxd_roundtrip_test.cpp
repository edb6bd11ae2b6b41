// Our own program and transport streams demultiplexed again give back the
// elementary streams that went in.
#include <gtest/gtest.h>

#include <map>

#include "../../mux/tests/es_source.h"
#include "../../mux/tests/mux_run.h"
#include "system/demux/mxd.h"
#include "system/lpcm.h"

namespace {

// Multiplexes known streams, demultiplexes the result and compares it with what went in. For video
// and audio, collect takes every byte of each unit and demux returns one vector per stream id. The
// LPCM test instead sends a generated tone through the multiplexer and the demultiplexer into a
// pad reader; it shares g_tone_n and g_pcm with its callbacks and resets both before they are
// used.
int32_t collect(void* dec, mxd_pes_unit* u) {
  auto* b = static_cast<std::vector<uint8_t>*>(dec);
  b->insert(b->end(), u->data, u->data + u->length);
  u->data += u->length;
  u->length = 0;
  return 0;
}

std::map<int, std::vector<uint8_t>> demux(const std::vector<uint8_t>& in) {
  std::map<int, std::vector<uint8_t>> out;
  // Nodes of a std::map do not move, so the first address stays good when the second id is
  // inserted.
  mxd_stream st[2] = {{0xE0, &out[0xE0], collect, nullptr}, {0xC0, &out[0xC0], collect, nullptr}};
  mxd_params p{0, nullptr, 2, st};
  mxd_instance* d = mxd_initialize(&p);
  // Chunks of a DVD sector, as a file reader would hand them.
  for (size_t pos = 0; pos < in.size() && !(d->head.flags & io_end); pos += 2048) {
    d->head.data = in.data() + pos;
    d->head.length = static_cast<int32_t>(std::min<size_t>(2048, in.size() - pos));
    mxd_decode(d);
  }
  d->head.length = 0;
  mxd_decode(d);
  mxd_deinitialize(d);
  return out;
}

}  // namespace

TEST(MxdRoundTrip, OwnProgramAndTransportStreams) {
  for (int mode : {mxe_mode_ps, mxe_mode_dvd, mxe_mode_ts8}) {
    // Fresh sources for each mode, so that no run inherits what an earlier one pulled.
    mxe_test::EsSource v = mxe_test::video_units(hdtk_test::readFile(mxe_test::mpeg2_video()));
    mxe_test::EsSource a = mxe_test::audio_units(hdtk_test::readFile(mxe_test::mp2_audio()));
    ASSERT_FALSE(v.units.empty());
    std::vector<mxe_stream> st(2);
    st[0].stream_id = 0xE0;
    st[0].bit_rate = 2000000;
    st[0].buffer_bytes = 237568;
    st[0].encoder = &v;
    st[0].pull = mxe_test::pull;
    st[1].stream_id = 0xC0;
    st[1].bit_rate = 192000;
    st[1].encoder = &a;
    st[1].pull = mxe_test::pull;
    mxe_mpeg2_node n2{};
    n2.tag = 100;
    mxe_params p{};
    p.ext = reinterpret_cast<ext_node*>(&n2);
    p.mode = mode;
    p.packet_bytes = 2048;
    p.packets_per_pack = 1;
    p.stream_count = 2;
    p.streams = st.data();
    mxe_test::RunResult r = mxe_test::run_mux(p);
    ASSERT_TRUE(r.ok);
    auto got = demux(r.out);
    EXPECT_EQ(got[0xE0], v.bytes) << mode;
    EXPECT_EQ(got[0xC0], a.bytes) << mode;
  }
}

namespace {
int64_t g_tone_n = 0;
// A ramp from -10000 in steps of 37 that wraps at 20000: sample 0 is -10000, and sample 541
// (20017, wrapped to 17) is -9983. Channel 1 is the negative, so swapped channels would show.
int16_t tone(int64_t i, int ch) {
  const int16_t v = static_cast<int16_t>((i * 37) % 20000 - 10000);
  return ch ? static_cast<int16_t>(-v) : v;
}
int32_t tone_source(pae_instance* w, void* buf) {
  // Once 48000 samples have been given, one second at this rate, k is 0 and nothing more is
  // written.
  const int64_t k = std::min<int64_t>(w->source_capacity, 48000 - g_tone_n);
  auto* s = static_cast<int16_t*>(buf);
  for (int64_t i = 0; i < k; ++i) {
    s[2 * i] = tone(g_tone_n + i, 0);
    s[2 * i + 1] = tone(g_tone_n + i, 1);
  }
  g_tone_n += k;
  return static_cast<int32_t>(k);
}
std::vector<int16_t> g_pcm;
void on_pcm(pad_instance* r, void* samples) {
  const auto* s = static_cast<const int16_t*>(samples);
  g_pcm.insert(g_pcm.end(), s, s + r->samples_per_frame * r->channels);
}
}  // namespace

TEST(MxdRoundTrip, LpcmThroughTheBuiltInReader) {
  g_tone_n = 0;
  pae_params wp{};
  wp.sampling_rate = 48000;
  wp.channels = 2;
  wp.bits = 16;
  wp.dynamic_range = 0x80;
  wp.source = tone_source;
  pae_instance* w = pae_initialize(&wp);
  ASSERT_NE(w, nullptr);
  mxe_stream e{};
  e.stream_id = 0xA0;
  e.bit_rate = 1536000;
  e.buffer_bytes = 8192;
  e.encoder = w;
  mxe_mpeg2_node n2{};
  n2.tag = 100;
  mxe_params p{};
  p.ext = reinterpret_cast<ext_node*>(&n2);
  p.packet_bytes = 2048;
  p.packets_per_pack = 1;
  p.stream_count = 1;
  p.streams = &e;
  mxe_test::RunResult r = mxe_test::run_mux(p);
  pae_deinitialize(w);
  ASSERT_TRUE(r.ok);

  pad_params rp{};
  rp.pcm_out = on_pcm;
  pad_instance* reader = pad_initialize(&rp);
  // With a null callback the units reach the reader through the built-in feed.
  mxd_stream st{0xA0, reader, nullptr, nullptr};
  mxd_params dp{0, nullptr, 1, &st};
  mxd_instance* d = mxd_initialize(&dp);
  g_pcm.clear();
  d->head.data = r.out.data();
  d->head.length = static_cast<int32_t>(r.out.size());
  mxd_decode(d);
  mxd_deinitialize(d);
  pad_deinitialize(reader);
  ASSERT_EQ(g_pcm.size(), 48000u * 2);
  // Samples are interleaved: index 7 is sample 3 of channel 1. One mismatch is enough, so the loop
  // stops there.
  for (size_t i = 0; i < g_pcm.size(); ++i)
    if (g_pcm[i] != tone(int64_t(i / 2), int(i % 2))) {
      ADD_FAILURE() << "sample " << i;
      break;
    }
}
