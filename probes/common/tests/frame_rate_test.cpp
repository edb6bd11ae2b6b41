/*
 * Checks that MpegFrameRate turns codes 1 to 8 into exact fractions and refuses the other codes
 * tried.
 */
#include "probecommon/frame_rate.h"

#include <gtest/gtest.h>

namespace {

TEST(MpegFrameRate, MapsTheEightCodesAndRefusesTheOthers) {
  const struct {
    uint32_t code;
    bool known;
    uint32_t num, den;
  } cases[] = {{0, false, 7, 7}, {1, true, 24000, 1001}, {2, true, 24, 1},
               {3, true, 25, 1}, {4, true, 30000, 1001}, {5, true, 30, 1},
               {6, true, 50, 1}, {7, true, 60000, 1001}, {8, true, 60, 1},
               {9, false, 7, 7}, {15, false, 7, 7},      {16, false, 7, 7}};
  for (const auto& c : cases) {
    // Starting both at 7 shows that a refused code leaves the outputs as they were.
    uint32_t num = 7, den = 7;
    EXPECT_EQ(MpegFrameRate(c.code, &num, &den), c.known) << c.code;
    EXPECT_EQ(num, c.num) << c.code;
    EXPECT_EQ(den, c.den) << c.code;
  }
}

}  // namespace
