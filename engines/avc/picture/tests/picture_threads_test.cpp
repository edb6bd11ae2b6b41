// Bodies on worker threads under the four events publish what one thread
// publishes, byte for byte and stamp for stamp.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "avce_api.h"
#include "picture_fixture.h"
#include "support/shown_pictures.h"
#include "support/test_event.h"
#include "threaded_coding.h"

namespace {

using namespace avce_picture_test;

TEST(PictureThreads, SameBytesAsOneThread) {
  PcmStage stage;
  for (int interlace : {0, 1}) {
    Source src = ramp_source(14);
    avce_encoder_param p = source_record(src);
    p.interlace = interlace;
    p.field_coding = interlace ? 1 : -1;
    p.sei_flags = 6;
    p.sps_repeat = 2;
    p.pps_repeat = 2;
    Encoder one(p, &src);
    ASSERT_TRUE(one.e);
    const std::vector<Unit> expect = code_single(one.e);
    ASSERT_EQ(interlace ? 28u : 14u, expect.size());
    for (int workers : {1, 2, 4, 8}) {
      SCOPED_TRACE(workers);
      avce_encoder_param q = p;
      q.events = avce_test::test_events();
      Encoder enc(q, &src);
      ASSERT_TRUE(enc.e);
      Watchdog dog(20);
      std::vector<Unit> got = code_threaded(enc.e, workers);
      ASSERT_EQ(expect.size(), got.size());
      for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i] == expect[i]) << "picture " << i;
    }
  }
}

// Pictures the callback saw, each the visible picture in planar order.
using avce_test::collect;
using avce_test::shown;

// A slow body: each slice waits before it is coded, so that the header
// runs far ahead of the bodies.
int32_t slow_pcm_slice(avce_picture_encoder* pe, int32_t first) {
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return avce_test::pcm_slice_stage(pe, first);
}

// With more picture encoders than the output line is long, the header
// outputs pictures whose bodies still run; the callback must still see
// every picture whole. I_PCM pictures reconstruct to their source, so each
// picture shown equals its source frame, in display order.
TEST(PictureThreads, CallbackSeesWholePicturesWithManyInFlight) {
  for (int interlace : {0, 1}) {
    SCOPED_TRACE(interlace);
    Source src = ramp_source(40);
    avce_encoder_param p = source_record(src);
    p.interlace = interlace;
    p.field_coding = interlace ? 1 : -1;
    p.anchor_distance = 3;
    p.max_num_ref_frames = 2;
    p.events = avce_test::test_events();
    avce_preset preset{};
    preset.recon_picture = reinterpret_cast<void*>(&collect);
    p.preset = reinterpret_cast<intptr_t>(&preset);
    for (int workers : {16, 32}) {
      SCOPED_TRACE(workers);
      avce_stages.code_slice = slow_pcm_slice;
      shown.clear();
      {
        Encoder enc(p, &src);
        ASSERT_TRUE(enc.e) << enc.result;
        Watchdog dog(30);
        code_threaded(enc.e, workers);
      }
      avce_stages = avce_default_stages();
      ASSERT_EQ(src.frames.size(), shown.size());
      int bad = 0;
      for (size_t i = 0; i < shown.size() && bad < 3; ++i)
        if (shown[i] != src.frames[i]) {
          ADD_FAILURE() << "picture " << i;
          ++bad;
        }
    }
  }
}

}  // namespace
