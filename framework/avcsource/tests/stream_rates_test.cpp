// The rates the stream report derives: picture steps of the collected
// stamps, the frame-rate corrections, the SPS's timing and HRD bit rate.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "avcsource/avc_stream_rates.h"

namespace {

// Packs two picture steps the way PtsStepsOf returns them: the first step in the low 32 bits, the
// second in the high 32. The cast comes before the shift, since a 32-bit value cannot be shifted
// by 32.
uint64_t Steps(uint32_t first, uint32_t second) { return uint64_t(second) << 32 | first; }

TEST(AvcPtsSteps, SortedStepsOfTheFirstStamps) {
  struct Case {
    std::vector<int64_t> stamps;
    uint64_t want;
  };
  // Two steps need three stamps, so the empty list and the pair give 0. The second step counts as
  // much as the first: 0, 3003, 7507 gives 3003 and 4504, and the fourth stamp does not alter the
  // result.
  const Case cases[] = {
      {{}, 0},
      {{1000, 4003}, 0},
      // Decode order of I P B B: the steps are those of the sorted stamps.
      {{1000, 1000 + 3 * 3003, 1000 + 3003, 1000 + 2 * 3003}, Steps(3003, 3003)},
      {{0, 3003, 7507, 10510}, Steps(3003, 4504)},
      // Beyond 32 bits of ticks.
      {{(int64_t(1) << 33) + 10, (int64_t(1) << 33) + 3610, (int64_t(1) << 33) + 7210},
       Steps(3600, 3600)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PtsStepsOf(c.stamps.data(), int32_t(c.stamps.size())), c.want) << c.stamps.size();
  }
}

TEST(AvcFrameRateCorrection, HalvedRateAndPulldown) {
  struct Case {
    int32_t num, den;
    uint64_t steps;
    bool corrected;
    int32_t wantNum;
    double wantRate;
  };
  // A period is 90000 * den / num ticks, 1501.5 at 60000/1001, so two steps of 3003 halve the
  // numerator. At 30000/1001 the steps 3003 and 4504 span 2.5 periods for two pictures, which
  // gives 24000/1001 in either order. Uneven steps such as 6006 and 3003 leave the rate alone.
  const Case cases[] = {
      // Steps of two periods (3003 ticks at 59.94 Hz, 3600 at 50 Hz).
      {60000, 1001, Steps(3003, 3003), true, 30000, 30000.0 / 1001},
      {50, 1, Steps(3600, 3600), true, 25, 25.0},
      {30000, 1001, Steps(3003, 4504), true, 24000, 24000.0 / 1001},
      {30000, 1001, Steps(4504, 3003), true, 24000, 24000.0 / 1001},
      {60000, 1001, Steps(1501, 1502), false, 60000, 60000.0 / 1001},
      {25, 1, Steps(3600, 3600), false, 25, 25.0},
      {60000, 1001, Steps(6006, 3003), false, 60000, 60000.0 / 1001},
      {0, 1, Steps(6006, 6006), false, 0, 0.0},
  };
  for (const Case& c : cases) {
    int32_t num = c.num;
    double rate = c.den > 0 ? double(c.num) / c.den : 0;
    // The numerator and the rate are both in and out: a correction rewrites the two together, and
    // a refusal must leave them as they came in.
    EXPECT_EQ(CorrectAvcFrameRate(c.steps, &num, c.den, &rate), c.corrected) << c.num;
    EXPECT_EQ(num, c.wantNum) << c.num;
    EXPECT_NEAR(rate, c.wantRate, 1e-9) << c.num;
  }
}

TEST(AvcSpsFrameRate, TimeScaleOverTwoTicks) {
  struct Case {
    uint8_t vui, timing;
    uint32_t ticks, scale;
    bool stated;
    int32_t num, den;
  };
  // The rate is time_scale over twice num_units_in_tick, in lowest terms: 50000 over 2 * 1000
  // becomes 25/1, while 60000 over 2 * 1001 becomes 30000/1001. Both flags and both values must be
  // set, and rates of 0.5 and 241 fall outside the accepted range.
  const Case cases[] = {
      {1, 1, 1, 50, true, 25, 1},
      {1, 1, 1001, 60000, true, 30000, 1001},
      {1, 1, 1001, 120000, true, 60000, 1001},
      {1, 1, 1001, 48000, true, 24000, 1001},
      {1, 1, 1000, 50000, true, 25, 1},
      {1, 0, 1, 50, false, 0, 0},
      {0, 1, 1, 50, false, 0, 0},
      {1, 1, 0, 50, false, 0, 0},
      {1, 1, 1, 0, false, 0, 0},
      {1, 1, 1, 1, false, 0, 0},    // half a frame a second
      {1, 1, 1, 482, false, 0, 0},  // 241 frames a second
      {1, 1, 0xFFFFFFFF, 0xFFFFFFFF, false, 0, 0},
  };
  for (const Case& c : cases) {
    AvcSpsInfo sps{};
    sps.vui_parameters_present_flag = c.vui;
    sps.timing_info_present_flag = c.timing;
    sps.num_units_in_tick = c.ticks;
    sps.time_scale = c.scale;
    int32_t num = 0, den = 0;
    EXPECT_EQ(AvcSpsFrameRate(sps, &num, &den), c.stated) << c.ticks << " " << c.scale;
    // For a rate that is not stated only the return value is fixed; the test says nothing of what
    // num and den then hold.
    if (!c.stated) continue;
    EXPECT_EQ(num, c.num) << c.ticks << " " << c.scale;
    EXPECT_EQ(den, c.den) << c.ticks << " " << c.scale;
  }
}

TEST(AvcHrdBitRate, LargestEntryWithItsKind) {
  AvcSpsInfo sps;
  memset(&sps, 0, sizeof sps);
  // Starts as true so that the check below shows the call itself clears it when there is no rate.
  bool constant = true;
  EXPECT_EQ(AvcHrdBitRate(sps, &constant), 0u);
  EXPECT_FALSE(constant);
  sps.vui_parameters_present_flag = 1;
  sps.nal_hrd_parameters_present_flag = 1;
  AvcHrdParameters& h = sps.nal_hrd;
  // The count is stored less one, so three entries take part. Each rate is (value + 1) << (6 +
  // scale), here 24414 << 10 = 24,999,936 for the larger ones.
  h.cpb_cnt_minus1 = 2;
  h.bit_rate_scale = 4;
  h.bit_rate_value_minus1[0] = 999;  // 1000 << 10
  h.bit_rate_value_minus1[1] = 24413;
  h.cbr_flag[1] = 1;
  h.bit_rate_value_minus1[2] = 24413;  // equal: the first one wins
  EXPECT_EQ(AvcHrdBitRate(sps, &constant), 24414u << 10);
  EXPECT_TRUE(constant);
  // With the flags swapped the rate stays the same, but the kind must still come from entry 1, the
  // first of the two equal ones.
  h.cbr_flag[1] = 0;
  h.cbr_flag[2] = 1;
  EXPECT_EQ(AvcHrdBitRate(sps, &constant), 24414u << 10);
  EXPECT_FALSE(constant);
  // Below 100,000 bit/s counts as none.
  h.cpb_cnt_minus1 = 0;
  // Entries 1 and 2 keep their large values but now lie outside the count. Were they read, 24414
  // << 6 = 1,562,496 would pass the limit and the result would not be 0.
  h.bit_rate_scale = 0;
  h.bit_rate_value_minus1[0] = 1561;  // 1562 << 6 = 99,968
  h.cbr_flag[0] = 1;
  EXPECT_EQ(AvcHrdBitRate(sps, &constant), 0u);
  EXPECT_FALSE(constant);
  // A VUI without NAL HRD parameters.
  sps.nal_hrd_parameters_present_flag = 0;
  EXPECT_EQ(AvcHrdBitRate(sps, &constant), 0u);
}

}  // namespace
