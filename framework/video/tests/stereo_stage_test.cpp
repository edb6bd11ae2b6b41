// The stereo stage with a numbered pair source and a composition step whose
// time varies: pictures leave in source order through the source pull, a
// failed composition ends the pulls, a stop in the middle frees every
// slot's pictures, and each slot's scratch is lent to every composition.
#include "video/stereo_stage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "common/job_words.h"
#include "probecommon/job_error.h"
#include "video/picture_stage.h"

namespace {

constexpr int32_t kPairs = 30;
constexpr uint32_t kBytes = 64;
std::atomic<int32_t> gNext{0};
std::atomic<int32_t> gFailAt{-1};
std::mutex gScratchLock;
std::set<VideoPicture*> gScratches;

int32_t NumberedPair(VideoPicture** left, VideoPicture** right) {
  const int32_t n = gNext++;
  if (n >= kPairs) return 0;
  if (AllocPackedPicture(left, kBytes) != 1 || AllocPackedPicture(right, kBytes) != 1) return 0;
  (*left)->info.timestamp = n;
  (*right)->info.timestamp = 1000 + n;
  return 1;
}

int32_t SlowCompose(VideoPicture** out, VideoPicture* left, VideoPicture* right,
                    VideoPicture* scratch) {
  const int64_t n = left->info.timestamp;
  std::mt19937 random{uint32_t(n)};
  std::this_thread::sleep_for(std::chrono::microseconds(random() % 4000));
  {
    std::lock_guard<std::mutex> guard(gScratchLock);
    if (scratch != nullptr) gScratches.insert(scratch);
  }
  FreeVideoPicture(&right);
  if (n == gFailAt.load()) {
    FreeVideoPicture(&left);
    SetErrorNoMemory();
    return 0;
  }
  *out = left;
  return 1;
}

uint32_t Scratch() { return 4 * kBytes; }

class StereoStage : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearJobError();
    gJobState = kJobRunning;
    gCancelFlag = 0;
    gNext = 0;
    gFailAt = -1;
    gScratches.clear();
    InstallStereoStage(StereoStageConfig{NumberedPair, SlowCompose, Scratch});
    gStereoMode = 3;
  }
  void TearDown() override {
    gJobState = kJobFinished;
    StopStereoWorkers();
    gStereoMode = 0;
    InstallStereoStage(StereoStageConfig{});
    gJobState = kJobStarting;
    ClearJobError();
  }
};

TEST_F(StereoStage, PairsLeaveComposedInSourceOrder) {
  VideoPicture* p = nullptr;
  for (int32_t i = 0; i < kPairs; ++i) {
    ASSERT_EQ(PullSourcePicture(&p), 1) << i;
    EXPECT_EQ(p->info.timestamp, i);
    FreeVideoPicture(&p);
  }
  EXPECT_EQ(PullSourcePicture(&p), 0);
  EXPECT_EQ(gPicturesEnded.load() & 1, 1u);
  // One double-width picture per slot of the ring, reused.
  EXPECT_EQ(gScratches.size(), 3u);
  EXPECT_EQ(GetJobResult(), 1);
}

TEST_F(StereoStage, AFailedCompositionEndsThePulls) {
  gFailAt = 7;
  VideoPicture* p = nullptr;
  for (int32_t i = 0; i < 7; ++i) {
    ASSERT_EQ(PullStereoPicture(&p), 1);
    FreeVideoPicture(&p);
  }
  EXPECT_EQ(PullStereoPicture(&p), 0);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(GetJobResult(), -2);
}

TEST_F(StereoStage, AStopInTheMiddleFreesEverySlot) {
  VideoPicture* p = nullptr;
  ASSERT_EQ(PullStereoPicture(&p), 1);
  FreeVideoPicture(&p);
  // The feeder and workers run ahead; the stop joins them and frees what
  // the slots hold (the leak checker of the sanitizer build sees the rest).
  gJobState = kJobFinished;
  StopStereoWorkers();
  EXPECT_EQ(GetJobResult(), 1);
}

}  // namespace
