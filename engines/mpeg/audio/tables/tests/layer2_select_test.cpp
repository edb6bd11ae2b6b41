#include <gtest/gtest.h>

#include "mpa_tables/layer2_alloc.h"

namespace {

struct Case {
  int r, id, rate, sblimit;
};

TEST(Layer2Select, ChoosesTableByRateAndBitRatePerChannel) {
  const Case cases[] = {
      {96, 1, 48000, 27}, {96, 1, 44100, 30}, {32, 1, 32000, 12},  {56, 1, 48000, 27},
      {56, 1, 44100, 27}, {80, 1, 32000, 27}, {112, 1, 32000, 30}, {48, 1, 48000, 8},
      {32, 1, 44100, 8},  {48, 1, 32000, 12}, {64, 0, 24000, 30},  {8, 0, 16000, 30},
  };
  for (const Case& c : cases) {
    const mad_l2_table* t = mad_select_l2_table(c.r, c.id, c.rate);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->sblimit, c.sblimit) << c.r << " kbit/s " << c.rate << " Hz id " << c.id;
  }
}

// Sums of allocation field widths are fixed by the standard's tables and catch
// a subband row shifted by one.
TEST(Layer2Select, AllocationWidthsMatchTheStandard) {
  const int expected[5] = {88, 94, 26, 38, 75};
  for (int t = 0; t < 5; ++t) {
    int sum = 0;
    for (int sb = 0; sb < 32; ++sb) {
      sum += mad_l2_tables[t].nbal[sb];
      if (sb >= mad_l2_tables[t].sblimit) {
        EXPECT_EQ(mad_l2_tables[t].nbal[sb], 0);
      }
    }
    EXPECT_EQ(sum, expected[t]) << "table " << t;
  }
  // Spot values: B.2a subband 0 allocation 15 is 65535 steps; subband 3 value 2
  // is 5 steps (grouped); subband 11 value 7 is 65535; C subband 2 value 3 is 9.
  EXPECT_EQ(mad_l2_tables[0].steps[0][15], 65535);
  EXPECT_EQ(mad_l2_tables[0].steps[3][2], 5);
  EXPECT_EQ(mad_l2_tables[0].steps[11][7], 65535);
  EXPECT_EQ(mad_l2_tables[0].steps[11][8], mad_l2_no_steps);
  EXPECT_EQ(mad_l2_tables[2].steps[2][3], 9);
  EXPECT_EQ(mad_l2_tables[4].steps[11][3], 9);
  EXPECT_EQ(mad_l2_quant_classes[mad_l2_tables[2].cls[2][3]].codeword_bits, 10);
}

}  // namespace
