// A level-3 picture whose pre-analysis records cannot be allocated is
// still coded, decided as the full search decides, and the level comes back
// for the pictures after it; records live only while their picture is
// coded.
#include <gtest/gtest.h>

#include <vector>

#include "avce_api.h"
#include "decision/preanalysis.h"
#include "input/tests/counting_allocator.h"
#include "picture/mb_walk.h"
#include "picture/picture_encoder.h"
#include "picture/slice.h"
#include "picture/stages.h"
#include "picture/tests/picture_fixture.h"

namespace {

using namespace avce_picture_test;
using avce_input_test::CountingAllocator;

struct Seen {
  // Index of the latest analysis call, counted from 0; a picture that is never analysed takes no
  // number.
  long picture;
  int32_t level;
  bool records;
};
std::vector<Seen> seen;
long analysed = 0, fail_picture = -1;

void failing_analysis(avce_picture_encoder* pe) {
  // The count is compared before it is raised, so with fail_picture at 1 the second analysis arms
  // the failure, at the allocation count reached so far.
  if (analysed++ == fail_picture) CountingAllocator::fail_at = CountingAllocator::calls;
  pa_analyse_picture(pe);
  // Disarmed right after the analysis, so later allocations for the same picture still succeed.
  CountingAllocator::fail_at = -1;
}

// Replaces the real decision: it logs the state the decision would meet, then codes the macroblock
// as PCM.
int32_t note_decision(avce_picture_encoder* pe) {
  // Type 2 (I) slices are left out: before the first analysis the index would be -1.
  if (pe->slice_type != 2)
    seen.push_back({analysed - 1, pe->preset.level, pe->pa_records != nullptr});
  mb_set_qp(pe, pe->mb_qp_next);
  mb_code_pcm(pe);
  return 0;
}

TEST(AvcePreanalysisMemory, PictureWithoutRecordsIsDecidedByTheFullSearch) {
  for (const int32_t mbaff : {0, 1}) {
    SCOPED_TRACE(mbaff);
    Source src = ramp_source(4);
    avce_encoder_param p = source_record(src);
    p.anchor_distance = 1;
    if (mbaff) {
      p.interlace = 1;
      p.field_coding = 0;
      p.mbaff = -1;
    }
    avce_stages.preanalysis = failing_analysis;
    avce_stages.decide_mb = note_decision;
    avce_stages.code_slice = slice_encode;
    seen.clear();
    analysed = 0;
    // Four pictures give three analyses; failing the middle one shows level 3 both before the drop
    // and after it.
    fail_picture = 1;
    {
      CountingAllocator counting;
      {
        Encoder enc(p, &src);
        ASSERT_TRUE(enc.e) << enc.result;
        EXPECT_EQ(4u, code_single(enc.e).size());
        EXPECT_EQ(0, enc.e->warnings & avce_warn_coding_out_of_memory);
      }
      // The inner scope has destroyed the encoder by now, so any block still live is a leak.
      EXPECT_EQ(0, CountingAllocator::live.load());
    }
    avce_stages = avce_default_stages();
    ASSERT_EQ(3, analysed);
    ASSERT_FALSE(seen.empty());
    long per_picture[3] = {};
    for (const Seen& s : seen) {
      ASSERT_GE(s.picture, 0);
      ASSERT_LT(s.picture, 3);
      ++per_picture[s.picture];
      EXPECT_EQ(s.picture == fail_picture ? 1 : 3, s.level) << s.picture;
      EXPECT_EQ(s.picture != fail_picture, s.records) << s.picture;
    }
    // Without this, a picture with no logged macroblocks would pass the checks above unnoticed.
    for (long n : per_picture) EXPECT_GT(n, 0);
  }
}

}  // namespace
