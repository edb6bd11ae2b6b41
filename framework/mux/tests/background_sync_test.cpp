// The output's background syncs: one for each step of bytes handed to the
// system, steps reached during a sync merged into one more, none without a
// file, and the end waiting for a sync under way.
#include "mux/background_sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

constexpr uint64_t kStep = kBackgroundSyncStep;

std::atomic<int> gCalls{0};
std::atomic<int> gHandle{-1};
std::atomic<bool> gHold{false};
std::atomic<bool> gInside{false};
std::atomic<bool> gReturned{false};

int CountingSync(int handle) {
  gHandle = handle;
  gInside = true;
  while (gHold.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  gCalls += 1;
  gInside = false;
  gReturned = true;
  return 0;
}

void Reset() {
  gCalls = 0;
  gHandle = -1;
  gHold = false;
  gInside = false;
  gReturned = false;
}

// Waits a bounded time for the thread to have made n syncs.
bool WaitCalls(int n) {
  for (int i = 0; i < 2000 && gCalls.load() < n; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return gCalls.load() >= n;
}

bool WaitInside() {
  for (int i = 0; i < 2000 && !gInside.load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return gInside.load();
}

TEST(BackgroundSync, OneSyncForEachStepOfBytesGiven) {
  Reset();
  {
    BackgroundSync sync(7, CountingSync);
    sync.Given(kStep - 1);
    sync.Given(kStep - 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(gCalls.load(), 0);  // less than a step: nothing yet
    sync.Given(kStep);
    ASSERT_TRUE(WaitCalls(1));
    EXPECT_EQ(gHandle.load(), 7);
    sync.Given(kStep + kStep / 2);  // half a step on: nothing more
    sync.Given(2 * kStep);
    ASSERT_TRUE(WaitCalls(2));
  }
  EXPECT_EQ(gCalls.load(), 2);
}

TEST(BackgroundSync, StepsReachedDuringASyncAreOneMore) {
  Reset();
  gHold = true;
  {
    BackgroundSync sync(3, CountingSync);
    sync.Given(kStep);
    ASSERT_TRUE(WaitInside());
    for (uint64_t k = 2; k <= 5; ++k) sync.Given(k * kStep);
    gHold = false;
    ASSERT_TRUE(WaitCalls(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(gCalls.load(), 2);
}

TEST(BackgroundSync, TheEndWaitsForASyncUnderWay) {
  Reset();
  gHold = true;
  std::thread release;
  {
    BackgroundSync sync(4, CountingSync);
    sync.Given(kStep);
    ASSERT_TRUE(WaitInside());
    release = std::thread([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      gHold = false;
    });
  }
  EXPECT_TRUE(gReturned.load());  // the file may be closed now
  release.join();
  EXPECT_EQ(gCalls.load(), 1);
}

TEST(BackgroundSync, NoFileNoSync) {
  Reset();
  {
    BackgroundSync sync(-1, CountingSync);
    for (uint64_t k = 1; k <= 4; ++k) sync.Given(k * kStep);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(gCalls.load(), 0);
}

}  // namespace
