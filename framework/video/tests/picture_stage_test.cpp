#include "video/picture_stage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include "common/job_words.h"
#include "probecommon/job_error.h"

namespace {

constexpr int32_t kPictures = 40;
std::atomic<int32_t> gNext{0};
std::atomic<bool> gEndless{false};

// 352x240 YUYV pictures whose time stamp and luma carry their number; the
// random delays shuffle when the workers are handed their pictures.
int32_t NumberedSource(VideoPicture** out) {
  *out = nullptr;
  if (gEndless) {
    while (JobKeepsRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return 0;
  }
  const int32_t n = gNext++;
  if (n >= kPictures) return 0;
  thread_local std::mt19937 random(n);
  std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
  VideoPicture* p = nullptr;
  if (AllocPackedPicture(&p, 352 * 2 * 240) != 1) return 0;
  for (int32_t i = 0; i < 352 * 240; ++i) {
    p->plane[0][2 * i] = uint8_t(16 + n * 4);
    p->plane[0][2 * i + 1] = 128;
  }
  p->info.timestamp = n;
  *out = p;
  return 1;
}

EncoderPictureHead Head() {
  EncoderPictureHead h;
  h.progressive = 1;
  h.width = 720;
  h.height = 480;
  h.lumaWidth = 720;
  h.lumaHeight = 480;
  h.chromaWidth = 360;
  h.chromaHeight = 240;
  return h;
}

class PictureStage : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearJobError();
    gJobState = kJobRunning;
    gCancelFlag = 0;
    gNext = 0;
    gEndless = false;
    gEncoderLumaSize = 720 * 480;
    gEncoderChromaSize = 360 * 240;
    InstallDecodedPictureSource(NumberedSource);
    mp2::SetUpPictureMapping(plan, 352, 240, 720, 480, nullptr, nullptr, 0);
    config.mappingApplied = true;
    config.plan = &plan;
  }
  void TearDown() override {
    gJobState = kJobFinished;
    StopPictureStage();
    InstallDecodedPictureSource(nullptr);
    gJobState = kJobStarting;
  }
  mp2::PicturePlan plan{};
  PictureStageConfig config;
};

TEST_F(PictureStage, MappedPicturesLeaveInSourceOrder) {
  ASSERT_EQ(StartPictureStage(Head(), config), 1);
  for (int32_t n = 0; n < kPictures; ++n) {
    VideoPicture* p = nullptr;
    ASSERT_EQ(PullEncoderPicture(&p), 1) << n;
    EXPECT_EQ(p->info.timestamp, n);
    EXPECT_NEAR(p->plane[0][720 * 240 + 360], 16 + n * 4, 1) << n;
    EXPECT_NE(p->plane[2], nullptr);
    FreeVideoPicture(&p);
  }
  VideoPicture* p = nullptr;
  EXPECT_EQ(PullEncoderPicture(&p), 0);
  EXPECT_EQ(GetJobResult(), 1);
}

TEST_F(PictureStage, AStopEndsThePullWithinAWaitStep) {
  gEndless = true;
  ASSERT_EQ(StartPictureStage(Head(), config), 1);
  std::thread stopper([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    gJobState = kJobStoppedByError;
  });
  const auto t0 = std::chrono::steady_clock::now();
  VideoPicture* p = nullptr;
  EXPECT_EQ(PullEncoderPicture(&p), 0);
  const auto waited = std::chrono::steady_clock::now() - t0;
  stopper.join();
  EXPECT_LT(waited, std::chrono::milliseconds(100 + 250 + 100));
  StopPictureStage();  // joins the feeder; returns
}

TEST_F(PictureStage, ARefusedMappingGivesACodeNotAPicture) {
  plan.sourceImage.format = 77;
  ASSERT_EQ(StartPictureStage(Head(), config), 1);
  VideoPicture* p = nullptr;
  EXPECT_EQ(PullEncoderPicture(&p), 0);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(GetJobResult(), -10);
}

TEST_F(PictureStage, AMappingWithoutAPlanIsRefused) {
  config.plan = nullptr;
  EXPECT_EQ(StartPictureStage(Head(), config), 0);
  EXPECT_EQ(GetJobResult(), -10);
}

}  // namespace
