// The converter's worker table on injected machines: a 1920x1080 source
// and output with 15-picture groups unless a case says otherwise.
#include "mpeg2target/hdtomp2par_workers.h"

#include <gtest/gtest.h>

namespace {

constexpr uint64_t kGiB = 1ull << 30;
// The lowest word that selects the machine table, as 255 is still an explicit count.
constexpr int32_t kAuto = 256;

// w29, w30 and w31 become the decode, encode and runs words.
struct Case {
  const char* name;
  uint64_t physical;
  int processors;
  int32_t w29, w30, w31;
  int32_t option = 0;
  int32_t targetWidth = 1920;
  int32_t sourceWidth = 1920;
  bool shortClip = false;
  int32_t wantW, wantX, wantY;
};

// The override row has 16 processors but is sized for 3: 3 / 2 is 1, which becomes 0 encode and 0
// decode workers, and the budget's 776 pictures make 51 groups of 15. With two explicit workers on
// each side the same budget gives 776 / 2 / 15 = 25.
TEST(HdToMp2ParWorkers, Table) {
  const Case cases[] = {
      {"large 8", 8 * kGiB, 8, kAuto, kAuto, kAuto, 0, 1920, 1920, false, 4, 4, 12},
      {"large 8, smaller budget", 8 * kGiB, 8, kAuto, kAuto, kAuto, 0x40, 1920, 1920, false, 4, 4,
       6},
      {"large 8, scaled to 1440", 8 * kGiB, 8, kAuto, kAuto, kAuto, 0, 1440, 1920, false, 6, 4, 17},
      {"3 GiB 8", 3 * kGiB, 8, kAuto, kAuto, kAuto, 0, 1920, 1920, false, 3, 3, 4},
      {"3 GiB 4", 3 * kGiB, 4, kAuto, kAuto, kAuto, 0, 1920, 1920, false, 2, 2, 6},
      {"3 GiB 2", 3 * kGiB, 2, kAuto, kAuto, kAuto, 0, 1920, 1920, false, 0, 0, 12},
      {"1.5 GiB 8", 3 * kGiB / 2, 8, kAuto, kAuto, kAuto, 0, 1920, 1920, false, 4, 0, 12},
      {"1.5 GiB 2", 3 * kGiB / 2, 2, kAuto, kAuto, kAuto, 0, 1920, 1920, false, 0, 0, 12},
      {"processor override", 8 * kGiB, 16, 512, 3, 0, 0, 1920, 1920, false, 0, 0, 51},
      {"explicit, encode capped", 8 * kGiB, 8, 2, 5, 0, 0, 1920, 1920, false, 2, 2, 25},
      {"explicit runs kept", 8 * kGiB, 8, 2, 2, 7, 0, 1920, 1920, false, 2, 2, 7},
      {"negative words", 8 * kGiB, 8, -3, -1, 0, 0, 1920, 1920, false, 0, 0, 51},
      {"short clip", 8 * kGiB, 8, 0, 0, 0, 0, 1920, 1920, true, 0, 0, 0},
      {"wide source, scaled down", 8 * kGiB, 8, kAuto, kAuto, kAuto, 0, 1920, 3840, false, -6, 4,
       12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkerSizingInput in;
    in.decodeWord = c.w29;
    in.encodeWord = c.w30;
    in.runsWord = c.w31;
    in.optionWord = c.option;
    in.targetWidth = c.targetWidth;
    in.targetHeight = 1080;
    in.sourceWidth = c.sourceWidth;
    // A 3840-wide source gets its 16:9 height, so a 1920x1080 target is a quarter of its area.
    // That raises 4 decode workers to 6, and the width then makes them negative.
    in.sourceHeight = c.sourceWidth > 1920 ? 2160 : 1080;
    in.gopLength = 15;
    in.shortClip = c.shortClip;
    in.machine = MachineInfo{c.physical, c.processors};
    const WorkerPlan plan = mp2::SizeHdToMp2ParWorkers(in);
    EXPECT_EQ(plan.decodeWorkers, c.wantW);
    EXPECT_EQ(plan.encodeWorkers, c.wantX);
    EXPECT_EQ(plan.runsFactor, c.wantY);
  }
}

// The budget holds 194 pictures, or 64 for each of 3 encode workers, and 64 / 600 is 0. The run
// count is then forced to 1 and encoding loses its workers, while the 3 decode workers stay.
TEST(HdToMp2ParWorkers, ARunTooLargeForTheBudgetEncodesSequentially) {
  // Not one group of 600 pictures fits the small budget.
  WorkerSizingInput in;
  in.decodeWord = in.encodeWord = in.runsWord = kAuto;
  in.targetWidth = in.sourceWidth = 1920;
  in.targetHeight = in.sourceHeight = 1080;
  in.gopLength = 600;
  in.machine = MachineInfo{3 * kGiB, 8};
  const WorkerPlan plan = mp2::SizeHdToMp2ParWorkers(in);
  EXPECT_EQ(plan.decodeWorkers, 3);
  EXPECT_EQ(plan.encodeWorkers, 0);
  EXPECT_EQ(plan.runsFactor, 1);
}

}  // namespace
