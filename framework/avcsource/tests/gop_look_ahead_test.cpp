// The GOP reader's look-ahead by physical memory and mode, halved above
// 1,008 MiB for a 3D source decoded with both views (or the right view),
// and none in the probe run.
#include <gtest/gtest.h>

#include "avcsource/avc_gop_reader.h"
#include "avcsource/avc_source_state.h"
#include "avcsource/ts_demux.h"
#include "common/job_words.h"
#include "reader/frame_slots.h"
#include "reader/reader_state.h"

namespace {

// The 64-bit type matters: 4096 * kMiB is 4,294,967,296, one more than a 32-bit unsigned value can
// hold.
constexpr uint64_t kMiB = 1024 * 1024;
// Machine() takes no arguments, so each case passes its memory size through this variable, which
// must be set before the slots are created.
uint64_t gPhysical = 0;
MachineInfo Machine() { return MachineInfo{gPhysical, 4}; }

TEST(AvcGopLookAhead, ByMemoryModeAndViews) {
  struct Case {
    uint64_t physical;
    int32_t mode, viewMode;
    bool probe;
    uint32_t lookAhead;
    uint64_t reserve;
  };
  // Halving rounds down: for views 3, 23 becomes 11 and 45 becomes 22, and for views 2, 15 becomes
  // 7. The 512 MiB row with views 3 keeps its 4, and view mode 1 keeps the full 23.
  const Case cases[] = {
      {4096 * kMiB, 1, 0, false, 23, 512 * kMiB},
      {1536 * kMiB, 1, 0, false, 15, 256 * kMiB},
      {512 * kMiB, 1, 0, false, 0, 0},
      {4096 * kMiB, 2, 0, false, 45, 512 * kMiB},
      {1536 * kMiB, 2, 0, false, 22, 256 * kMiB},
      {512 * kMiB, 2, 0, false, 4, 0},
      {4096 * kMiB, 1, 3, false, 11, 512 * kMiB},
      {1536 * kMiB, 1, 2, false, 7, 256 * kMiB},
      {4096 * kMiB, 2, 3, false, 22, 512 * kMiB},
      {512 * kMiB, 2, 3, false, 4, 0},
      {4096 * kMiB, 1, 1, false, 23, 512 * kMiB},
      {4096 * kMiB, 1, 0, true, 0, 0},
  };
  AvcSourceState& s = gAvcSource;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.physical / kMiB << " MiB, mode " << c.mode << ", views "
                                    << c.viewMode << (c.probe ? ", probe" : ""));
    ResetJobWords();
    ResetReaderForJob();
    gPhysical = c.physical;
    s.machine = Machine;
    s.probeRun = c.probe ? 1 : 0;
    s.frameSlots = 3;
    gAvcGopLookAheadMode = c.mode;
    gAvcDemux.viewModeInForce = c.viewMode;
    // The machine, probe flag, mode and view mode have to be in place by now, as the values
    // checked below are there once this call returns.
    ASSERT_EQ(CreateAvcFrameSlots(), 1);
    EXPECT_EQ(gSlots.minGopPictures, c.lookAhead);
    EXPECT_EQ(gSlots.reserve, c.reserve);
    // Unlike the reserve, both limits are the same for each memory size; only the probe run has
    // them at 0.
    EXPECT_EQ(gSlots.availableVirtualLimit, c.probe ? 0 : 512 * kMiB);
    EXPECT_EQ(gSlots.usedVirtualLimit, c.probe ? 0 : 512 * kMiB);
    FreeAvcGopReader();
  }
  // These globals outlive the test, so the fake machine and the last case's probe flag must not
  // reach later tests in the same process.
  s.machine = CurrentMachine;
  s.probeRun = 0;
  gAvcGopLookAheadMode = 1;
  gAvcDemux.viewModeInForce = 0;
}

}  // namespace
