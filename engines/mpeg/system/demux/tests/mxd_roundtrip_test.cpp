// Our own program and transport streams demultiplexed again give back the
// elementary streams that went in.
#include <gtest/gtest.h>

#include <map>

#include "../../mux/tests/es_source.h"
#include "../../mux/tests/mux_run.h"
#include "system/demux/mxd.h"

namespace {

int32_t collect(void* dec, mxd_pes_unit* u) {
  auto* b = static_cast<std::vector<uint8_t>*>(dec);
  b->insert(b->end(), u->data, u->data + u->length);
  u->data += u->length;
  u->length = 0;
  return 0;
}

std::map<int, std::vector<uint8_t>> demux(const std::vector<uint8_t>& in) {
  std::map<int, std::vector<uint8_t>> out;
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
  for (int mode : {mxe_mode_ps, mxe_mode_ts8}) {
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
