// Every member of the engine's routine table against the plain member, bit
// for bit, at each level this processor runs. The families add their cases
// here as they join the table.
#include <gtest/gtest.h>

#include "plat/cpu.h"
#include "support/avce_routines.h"

namespace {

TEST(AvceMemberCheck, TablesFillForEveryLevel) {
  plat::CpuLevel levels[5];
  int n = plat::availableCpuLevels(levels);
  ASSERT_GT(n, 0);
  for (int i = 0; i < n; ++i) {
    avce_routines t;
    avce_select_routines(levels[i], &t);
    EXPECT_EQ(levels[i], t.level);
  }
  EXPECT_EQ(plat::cpuLevel(), avce_rt().level);
}

}  // namespace
