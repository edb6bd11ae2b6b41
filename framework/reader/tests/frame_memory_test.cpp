// The memory rule of the frame slots' wait: the physical reserve, the room
// left in the address space and the mapped size below which a slot never
// waits, and none of them in the probe run.
#include <gtest/gtest.h>

#include "common/job_words.h"
#include "job/job_settings.h"
#include "reader/frame_slots.h"
#include "reader/reader_state.h"

namespace {

constexpr uint64_t kMiB = 1024 * 1024;

// The made-up machine. Machine() stands in for plat::memoryStatus through the gFrameSlotMemory
// pointer, so a test can change the figures between two calls.
plat::MemoryStatus gMachine;
plat::MemoryStatus Machine() { return gMachine; }

class FrameMemory : public testing::Test {
 protected:
  // The real memory query must be put back, because the pointer is global and would otherwise
  // serve later tests with these figures.
  void TearDown() override {
    FreeGopReader();
    gFrameSlotMemory = plat::memoryStatus;
  }
  // The machine's size has to be set before CreateFrameSlots, which works out the reserve and both
  // limits. The available and used figures can be filled in afterwards, as the tests do.
  void Create(uint64_t totalPhysical, bool probe) {
    ResetJobWords();
    ResetReaderForJob();
    gFrameSlotMode = 1;
    gFrameSlotMemory = Machine;
    gMachine = plat::MemoryStatus{};
    gMachine.totalPhysical = totalPhysical;
    StreamReaderState& r = gReader;
    r.gopMode = 1;
    r.probeRun = probe ? 1 : 0;
    r.frameSlotCount = 3;
    ASSERT_EQ(CreateFrameSlots(), 1);
  }
};

TEST_F(FrameMemory, ReservesAndAddressSpaceLimits) {
  Create(4096 * kMiB, false);
  EXPECT_EQ(gSlots.reserve, 512 * kMiB);
  EXPECT_EQ(gSlots.availableVirtualLimit, 512 * kMiB);
  EXPECT_EQ(gSlots.usedVirtualLimit, 512 * kMiB);
  struct Case {
    const char* name;
    uint64_t availablePhysical, availableVirtual, usedVirtual;
    bool allowed;
  };
  // With all three limits at 512 MiB, 256 MiB of free memory or address space refuses the slot.
  // The small process is allowed despite both shortages, as its 300 MiB in use are below the
  // limit. Exactly 512 MiB free is not enough: there must be more than the reserve.
  const Case cases[] = {
      {"room everywhere", 1024 * kMiB, 4096 * kMiB, 2048 * kMiB, true},
      {"physical memory short", 256 * kMiB, 4096 * kMiB, 2048 * kMiB, false},
      {"address space short", 1024 * kMiB, 256 * kMiB, 2048 * kMiB, false},
      {"small process", 256 * kMiB, 256 * kMiB, 300 * kMiB, true},
      {"exactly the reserve", 512 * kMiB, 4096 * kMiB, 2048 * kMiB, false},
  };
  for (const Case& c : cases) {
    gMachine.availablePhysical = c.availablePhysical;
    gMachine.availableVirtual = c.availableVirtual;
    gMachine.usedVirtual = c.usedVirtual;
    EXPECT_EQ(FrameMemoryAllowsSlot(), c.allowed) << c.name;
  }
}

TEST_F(FrameMemory, WithoutAReserveOnlyTheAddressSpaceCounts) {
  Create(512 * kMiB, false);
  EXPECT_EQ(gSlots.reserve, 0u);
  // With no reserve, even 0 bytes of free physical memory must not refuse a slot. The 4096 MiB in
  // use keep the small process rule from deciding, so the drop to 100 MiB of address space shows.
  gMachine.availablePhysical = 0;
  gMachine.usedVirtual = 4096 * kMiB;
  gMachine.availableVirtual = 4096 * kMiB;
  EXPECT_TRUE(FrameMemoryAllowsSlot());
  gMachine.availableVirtual = 100 * kMiB;
  EXPECT_FALSE(FrameMemoryAllowsSlot());
}

TEST_F(FrameMemory, TheProbeRunNeverWaits) {
  // The same 4096 MiB machine as in the first test; only the probe flag differs, and it makes the
  // limits 0.
  Create(4096 * kMiB, true);
  EXPECT_EQ(gSlots.reserve, 0u);
  EXPECT_EQ(gSlots.availableVirtualLimit, 0u);
  EXPECT_EQ(gSlots.usedVirtualLimit, 0u);
  gMachine.availablePhysical = 0;
  gMachine.availableVirtual = 0;
  EXPECT_TRUE(FrameMemoryAllowsSlot());
}

TEST(MemoryStatus, ThisProcessHasAnAddressSpace) {
  const plat::MemoryStatus m = plat::memoryStatus();
  EXPECT_GT(m.totalPhysical, 0u);
  EXPECT_GT(m.usedVirtual, 0u);
  // 1 << 47 bytes is 128 TiB, the user address space the query is expected to count from: free and
  // used parts must add up to exactly that.
  EXPECT_LT(m.usedVirtual, 1ull << 47);
  EXPECT_EQ(m.availableVirtual + m.usedVirtual, 1ull << 47);
}

}  // namespace
