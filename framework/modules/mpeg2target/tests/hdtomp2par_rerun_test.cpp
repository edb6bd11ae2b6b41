// When a failed parallel run of the converter runs again, and how.
#include "mpeg2target/hdtomp2par_rerun.h"

#include <gtest/gtest.h>

namespace {

// The two rows without their mark set the other mark instead, so a rule that took either mark for
// either result would fail. The sequential row sets both marks and must still be refused.
TEST(HdToMp2ParRerun, Rules) {
  struct Case {
    const char* name;
    int32_t result;
    bool pairingMark, gopMark;
    int32_t w;
    bool rerun;
    int32_t wantW, wantX, wantVideo;
  } cases[] = {
      {"group too long", -32, false, false, 2, true, -2, 3, 0},
      {"too long while sliced", -32, false, false, -2, true, 2, 3, 0},
      {"stamps out of order", -29, true, false, 2, true, 0, 0, 1},
      {"-29 without the mark", -29, false, true, 2, false, 2, 3, 0},
      {"group not decodable", -8, false, true, 4, true, 0, 0, 1},
      {"-8 without the mark", -8, true, false, 4, false, 4, 3, 0},
      {"sequential run", -32, true, true, 0, false, 0, 3, 0},
      {"other failure", -6, true, true, 2, false, 2, 3, 0},
      {"cancelled", -1, true, true, 2, false, 2, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkerPlan plan;
    plan.decodeWorkers = c.w;
    // No branch writes 3, so an expected 3 proves the count was left alone and an expected 0
    // proves it was cleared.
    plan.encodeWorkers = 3;
    int32_t video = 0;
    EXPECT_EQ(mp2::NextHdToMp2ParPlan(c.result, {c.pairingMark, c.gopMark}, plan, &video), c.rerun);
    EXPECT_EQ(plan.decodeWorkers, c.wantW);
    EXPECT_EQ(plan.encodeWorkers, c.wantX);
    EXPECT_EQ(video, c.wantVideo);
  }
}

}  // namespace
