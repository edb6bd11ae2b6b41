// A block that cannot be allocated ends the stream cleanly: the pictures
// before it are whole, end markers follow, and nothing is left behind.
#include <gtest/gtest.h>

#include "avce_api.h"
#include "input/queue.h"
#include "input/tests/counting_allocator.h"
#include "picture/picture_encoder.h"
#include "picture_fixture.h"
#include "ratecontrol/rate_control.h"

namespace {

using namespace avce_picture_test;
using avce_input_test::CountingAllocator;

// I_PCM pictures cannot follow the QP, so rate control would code them
// again round after round; one re-coding each keeps the re-coding path's
// blocks in the test.
int32_t recode_once(avce_picture_encoder* pe) {
  return rc_pass_check(pe) && pe->rc.rc_pass < 2 ? 1 : 0;
}

TEST(PictureMemory, FailingEachBlockInTurn) {
  PcmStage stage;
  avce_stages.rc_recode = recode_once;
  Source src = ramp_source(6);
  avce_encoder_param p = source_record(src);
  p.anchor_distance = 2;
  p.sei_flags = 6;
  std::vector<Unit> full;
  long blocks = 0;
  {
    CountingAllocator count;
    Encoder enc(p, &src);
    ASSERT_TRUE(enc.e);
    full = code_single(enc.e);
    blocks = CountingAllocator::calls;
  }
  ASSERT_EQ(6u, full.size());
  ASSERT_GT(blocks, 10);
  int32_t cut_streams = 0;
  for (long n = 0; n < blocks; ++n) {
    SCOPED_TRACE(n);
    CountingAllocator failing(n);
    {
      Encoder enc(p, &src);
      if (!enc.e) continue;
      // A picture encoder that cannot be made is null, nothing more.
      avce_picture_encoder* pe = avce_init_picture_encoder(enc.e);
      if (!pe) continue;
      std::vector<Unit> got;
      while (avce_encode_picture(pe) && enc.e->output.size) got.push_back(take(enc.e));
      avce_deinit_picture_encoder(pe);
      if (enc.e->warnings & avce_warn_coding_out_of_memory) ++cut_streams;
      if (got.size() < full.size()) {
        EXPECT_NE(
            0, enc.e->warnings & (avce_warn_input_out_of_memory | avce_warn_coding_out_of_memory));
      }
      // Without a lost input picture the stream is a whole prefix.
      if (!(enc.e->warnings & avce_warn_input_out_of_memory)) {
        ASSERT_LE(got.size(), full.size());
        for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i] == full[i]) << "picture " << i;
      }
    }
    EXPECT_EQ(0, CountingAllocator::live.load());
  }
  EXPECT_GT(cut_streams, 0);  // some failures fell inside the pictures' coding
}

}  // namespace

namespace {

// A caller may stop between any two fields, the second field of a pair
// still waiting: the pictures read ahead and the half-coded pair are freed.
TEST(PictureMemory, StoppingAfterAFirstFieldLeavesNothing) {
  Source src = ramp_source(6);
  avce_encoder_param p = source_record(src);
  p.interlace = 1;
  p.field_coding = 1;
  for (int32_t m : {1, 3})
    for (int32_t fields = 1; fields <= 6; ++fields) {
      p.anchor_distance = m;
      SCOPED_TRACE(testing::Message() << "M " << m << ", fields " << fields);
      CountingAllocator count;
      {
        Encoder enc(p, &src);
        ASSERT_TRUE(enc.e);
        avce_picture_encoder* pe = avce_init_picture_encoder(enc.e);
        ASSERT_TRUE(pe);
        for (int32_t k = 0; k < fields; ++k) {
          ASSERT_EQ(1, avce_encode_picture_header(pe));
          avce_encode_picture_body(pe);
          EXPECT_EQ(1, avce_stream_picture(enc.e));
        }
        avce_deinit_picture_encoder(pe);
      }
      EXPECT_EQ(0, CountingAllocator::live.load());
    }
}

}  // namespace
