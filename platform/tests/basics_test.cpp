/*
 * Checks the small platform pieces against the real system: events, threads, memory and processor
 * queries, CPU levels, page prefaulting and poll intervals. Where another thread must act first,
 * the test waits up to five seconds, a ceiling and not a delay, so a loaded machine does not fail
 * it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "plat/clock.h"
#include "plat/cpu.h"
#include "plat/event.h"
#include "plat/prefault.h"
#include "plat/system.h"
#include "plat/thread.h"

TEST(Event, WaitTimesOutWhenNotSet) {
  plat::Event e(false, false);
  uint64_t t0 = plat::monotonicMs();
  EXPECT_EQ(e.wait(50), plat::WaitResult::TimedOut);
  // A 50 ms wait can measure slightly less on a clock that counts whole milliseconds, hence 45.
  EXPECT_GE(plat::monotonicMs() - t0, 45u);
}

TEST(Event, WokenByAnotherThread) {
  plat::Event e(false, false);
  plat::Thread t;
  ASSERT_TRUE(t.start([&] {
    plat::sleepMs(20);
    e.set();
  }));
  EXPECT_EQ(e.wait(5000), plat::WaitResult::Signaled);
  EXPECT_TRUE(t.join(5000));
}

TEST(Event, AutoResetReleasesOneWaitManualStaysSet) {
  plat::Event autoEv(false, true);
  // The first wait uses up the initial signal, so the second finds the event unset; a timeout of 0
  // only polls.
  EXPECT_EQ(autoEv.wait(0), plat::WaitResult::Signaled);
  EXPECT_EQ(autoEv.wait(0), plat::WaitResult::TimedOut);
  plat::Event manual(true, true);
  EXPECT_EQ(manual.wait(0), plat::WaitResult::Signaled);
  EXPECT_EQ(manual.wait(0), plat::WaitResult::Signaled);
  manual.reset();
  EXPECT_EQ(manual.wait(0), plat::WaitResult::TimedOut);
}

TEST(Thread, JoinWithTimeoutLeavesRunningThread) {
  plat::Event go(true, false);
  plat::Thread t;
  ASSERT_TRUE(t.start([&] { go.wait(); }));
  // The body is still blocked on go, so this join must time out, and it must leave the thread fit
  // for the later join.
  EXPECT_FALSE(t.join(20));
  EXPECT_FALSE(t.finished());
  go.set();
  EXPECT_TRUE(t.join(5000));
  EXPECT_TRUE(t.finished());
  // A Thread runs one body in its life, so start refuses even after the first has been joined.
  EXPECT_FALSE(t.start([] {}));
}

TEST(System, ReportsMemoryAndProcessors) {
  auto m = plat::memoryStatus();
  EXPECT_GT(m.totalPhysical, 0u);
  EXPECT_LE(m.availablePhysical, m.totalPhysical);
  EXPECT_GE(plat::processorCount(), 1);
  EXPECT_FALSE(plat::programFolder().empty());
}

TEST(Cpu, LevelsParseAndSse2IsBaseline) {
  EXPECT_GE(plat::detectedCpuLevel(), plat::CpuLevel::SSE2);
  plat::CpuLevel l;
  ASSERT_TRUE(plat::parseCpuLevel("SSE2", &l));
  EXPECT_EQ(l, plat::CpuLevel::SSE2);
  EXPECT_FALSE(plat::parseCpuLevel("sse9", &l));
  // cpuLevel must look the variable up anew on a call, since unsetting it below brings the
  // detected level back.
  setenv("HDTK_CPU_LEVEL", "mmx", 1);
  EXPECT_EQ(plat::cpuLevel(), plat::CpuLevel::MMX);
  unsetenv("HDTK_CPU_LEVEL");
  EXPECT_EQ(plat::cpuLevel(), plat::detectedCpuLevel());
}

// Mapping the pages ahead must keep what an allocation already holds,
// whether it starts on a page boundary or not.
TEST(Prefault, KeepsContents) {
  for (size_t offset : {size_t(0), size_t(1), size_t(4095)}) {
    std::vector<uint8_t> buffer(3 * 4096 + 4097);
    for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = uint8_t(i * 31 + 7);
    const std::vector<uint8_t> before = buffer;
    plat::prefaultWritable(buffer.data() + offset, buffer.size() - offset);
    EXPECT_EQ(buffer, before) << "offset " << offset;
  }
}

TEST(PollStep, StartsShortGrowsWithTheWaitAndKeepsToTheStep) {
  struct Case {
    uint64_t waited;
    uint32_t step;
    uint32_t sleep;
  } cases[] = {
      {0, 100, 1},   {7, 100, 1},     {8, 100, 2},    {80, 100, 11},  {791, 100, 99},
      {792, 100, 100}, {100000, 100, 100}, {0, 1, 1},  {5000, 1, 1},   {0, 0, 0},
      {400, 50, 50},  {UINT64_MAX, 250, 250},
  };
  // The rows fit an eighth of the wait plus 1 ms, capped at the step: 80 ms gives 10 + 1 = 11, and
  // 400 ms gives 51, cut to the step of 50. UINT64_MAX would give 2^61, whose low 32 bits are 0,
  // so the cap must come before any narrowing.
  for (const Case& c : cases) {
    EXPECT_EQ(plat::pollStepMs(c.waited, c.step), c.sleep) << c.waited << " ms of " << c.step;
  }
}
