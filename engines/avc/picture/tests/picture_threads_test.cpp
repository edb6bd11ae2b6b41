// Bodies on worker threads under the four events publish what one thread
// publishes, byte for byte and stamp for stamp.
#include <gtest/gtest.h>

#include "avce_api.h"
#include "picture_fixture.h"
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

}  // namespace
