// The built-in pulls: the multiplexer runs the engine's video and audio
// encoders one unit at a time; ffmpeg reads every picture and frame back.
#include <gtest/gtest.h>

#include <cmath>

#include "../../../video/encoder/core/tests/enc_util.h"
#include "audio/mae.h"
#include "es_source.h"
#include "mux_run.h"
#include "ts_check.h"

using namespace mxe_test;

namespace {

// Runs real video and audio encoders behind the multiplexer, once as a transport stream and once
// as a DVD program stream, and checks that no picture is lost. Both sources stop after the same
// 1.2 seconds, which is what lets the multiplexer finish. A fresh pair of encoders is made for
// each mode, and the sources restart with it.
constexpr int kPictures = 30;

int32_t tone_source(mae_instance* e, int16_t* buf) {
  static thread_local int64_t n = 0;
  // The counter outlives one encoder, so a new encoder at position 0 must reset it or the second
  // mode would get no sound.
  if (e->sample_pos == 0) n = 0;
  // 48000 * 30 / 25 = 57600 samples per channel, exactly 50 Layer II frames of 1152. After those,
  // k is 0 and the source reports its end.
  const int64_t total = 48000 * kPictures / 25;
  const int64_t k = std::min<int64_t>(e->samples_per_frame, total - n);
  for (int64_t i = 0; i < k; ++i) {
    const int16_t v = static_cast<int16_t>(8000 * std::sin(double(n + i) * 0.05));
    buf[2 * i] = v;
    buf[2 * i + 1] = v;
  }
  n += k;
  return static_cast<int32_t>(std::max<int64_t>(k, 0));
}

// The video source is reached through the global g_source, which points into this object, so only
// one Encoders may be alive at a time. m2 is a member because vp.ext points to it.
struct Encoders {
  mvetest::Source src;
  mve_instance* video = nullptr;
  mae_instance* audio = nullptr;
  mve_mpeg2_ext m2{};
  Encoders() {
    src.width = 352;
    src.height = 288;
    src.next = [](int n, mvetest::Picture* p) {
      return n < kPictures && mvetest::synthetic(352, 288, 1, n, p);
    };
    // Set before the encoder is created, so that the source is in place for any picture request.
    mvetest::g_source = &src;
    mve_params vp = mvetest::base_params(352, 288, 3000000, 3, 12, 3);
    m2 = mvetest::mpeg2_node(4, 8, true);
    vp.ext = reinterpret_cast<ext_node*>(&m2);
    vp.source = mvetest::source_fn;
    video = mve_initialize(&vp);
    mae_params ap{};
    ap.layer = 2;
    ap.sample_rate = 48000;
    ap.bit_rate = 192000;
    ap.mode = 0;
    ap.pcm_source = tone_source;
    audio = mae_initialize(&ap);
  }
  ~Encoders() {
    mve_deinitialize(video);
    mae_deinitialize(audio);
    mvetest::g_source = nullptr;
  }
};

}  // namespace

TEST(MxeBuiltInPulls, VideoAndAudioEncodersIntoTransportAndProgramStreams) {
  for (int mode : {mxe_mode_ts, mxe_mode_dvd}) {
    Encoders enc;
    ASSERT_TRUE(enc.video && enc.audio);
    // Only the transport stream needs the third entry, for the PCR. The encoder streams leave pull
    // unset, which selects the built-in pulls.
    std::vector<mxe_stream> st(mode == mxe_mode_ts ? 3 : 2);
    st[0].stream_id = 0xE0;
    st[0].bit_rate = 3000000;
    st[0].encoder = enc.video;
    st[1].stream_id = 0xC0;
    st[1].bit_rate = 192000;
    st[1].encoder = enc.audio;
    // A PCR tick every 40 ms, as the framework's callers give.
    Section pcr;
    // The section has no bytes, so pull_section yields empty units that carry only a time.
    pcr.step = 1080000;
    if (mode == mxe_mode_ts) {
      st[2].pid = 0x1FF;
      st[2].options = 1;
      st[2].encoder = &pcr;
      st[2].pull = pull_section;
    }
    mxe_params p{};
    p.mode = mode;
    p.stream_count = static_cast<int32_t>(st.size());
    p.streams = st.data();
    RunResult r = run_mux(p);
    ASSERT_TRUE(r.ok) << mode;
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(enc.video->head.error, 0);
    if (mode == mxe_mode_ts) {
      const TsReport rep = check_ts(r.out, {});
      for (const auto& e : rep.errors) ADD_FAILURE() << e;
      // The video stream sets no PID and is expected on 256, with one stamp per picture.
      EXPECT_EQ(rep.pids.at(256).stamps.size(), size_t(kPictures));
    }
    const auto path = write_out(mode == mxe_mode_ts ? "builtin.ts" : "builtin.vob", r.out);
    const std::string frames = ffprobe(
        path, "-count_frames -select_streams v -show_entries stream=nb_read_frames -of csv=p=0");
    // Counting decoded frames also catches pictures that are damaged or missing at the end.
    EXPECT_EQ(std::atoi(frames.c_str()), kPictures) << frames;
    const std::string probe = ffprobe(path, "-show_entries stream=codec_name -of csv=p=0");
    EXPECT_NE(probe.find("mp2"), std::string::npos) << probe;
    std::filesystem::remove(path);
  }
}
