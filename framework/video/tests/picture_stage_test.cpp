/*
 * Runs the picture stage from a made-up decoder source to the pictures an encoder would pull, and
 * checks order, contents, stopping and refusals. NumberedSource is installed as the decoded
 * picture source and marks each picture with its number; the stage maps them by the plan and
 * PullEncoderPicture hands them to the test, which frees each one. The stage depends on global
 * state, so the fixture sets the job state, the encoder plane sizes and the source before a test
 * starts it. A pull that returns 0 means the end, a stop or a failure, and the job result tells a
 * failure from a normal end.
 */
#include "video/picture_stage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "common/job_words.h"
#include "probecommon/job_error.h"
#include "video/encoder_picture_pool.h"

namespace {

constexpr int32_t kPictures = 40;
// Atomic because several threads may ask the source at once: each call takes its own number, and
// none is given out twice.
std::atomic<int32_t> gNext{0};
std::atomic<bool> gEndless{false};

// 352x240 YUYV pictures whose time stamp and luma carry their number; the
// random delays shuffle when the workers are handed their pictures.
int32_t NumberedSource(VideoPicture** out) {
  *out = nullptr;
  // Delivers nothing and holds the caller until the job leaves its running state, so a test can
  // catch the stage waiting.
  if (gEndless) {
    while (JobKeepsRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return 0;
  }
  const int32_t n = gNext++;
  if (n >= kPictures) return 0;
  // One generator for each thread, seeded by the first number that thread took, so no lock is
  // needed.
  thread_local std::mt19937 random(n);
  std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
  VideoPicture* p = nullptr;
  if (AllocPackedPicture(&p, 352 * 2 * 240) != 1) return 0;
  for (int32_t i = 0; i < 352 * 240; ++i) {
    // Steps of 4 keep neighbouring pictures apart under the tolerance of 1 used below; the last
    // one, number 39, reaches 16 + 156 = 172.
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
    // These sizes must agree with the planes described by Head; a test that changes the head has
    // to change them too.
    gEncoderLumaSize = 720 * 480;
    gEncoderChromaSize = 360 * 240;
    InstallDecodedPictureSource(NumberedSource);
    mp2::SetUpPictureMapping(plan, 352, 240, 720, 480, nullptr, nullptr, 0);
    config.mappingApplied = true;
    config.plan = &plan;
  }
  void TearDown() override {
    // The order matters: the job must leave its running state first, or an endless source would
    // never return and the stop would wait for it. The source is removed once the stage has
    // stopped. Some tests have already stopped the stage or never got it started, so the stop must
    // allow for that.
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

// The workers write into blocks given back by earlier pictures: whatever a
// block held, each picture's planes are the same, the rows and columns
// beyond the picture included.
TEST_F(PictureStage, ReusedBlocksLeaveNothingOfTheirOldContents) {
  // The planes are 16 columns and 16 lines larger than the 720x480 picture, which gives old
  // contents a place to survive.
  EncoderPictureHead head = Head();
  head.lumaWidth = 736;
  head.lumaHeight = 496;
  head.chromaWidth = 368;
  head.chromaHeight = 248;
  gEncoderLumaSize = head.lumaSize();
  gEncoderChromaSize = head.chromaSize();
  auto run = [&](uint8_t fill) {
    // The test's own open keeps the filled blocks for the stage's takes.
    OpenEncoderPicturePool();
    std::vector<VideoPicture*> blocks(kEncoderPoolKept);
    // Takes the whole set before giving any back; freeing each one at once could hand out the same
    // block again and leave others unfilled.
    for (VideoPicture*& b : blocks) {
      EXPECT_EQ(TakeEncoderPicture(&b), 1);
      std::memset(b->plane[0], fill, gEncoderLumaSize);
      std::memset(b->plane[1], fill, gEncoderChromaSize);
      std::memset(b->plane[2], fill, gEncoderChromaSize);
    }
    for (VideoPicture*& b : blocks) FreeVideoPicture(&b);
    // Starts the numbers again, so that both runs map the same forty pictures.
    gNext = 0;
    std::vector<std::vector<uint8_t>> pictures;
    EXPECT_EQ(StartPictureStage(head, config), 1);
    VideoPicture* p = nullptr;
    while (PullEncoderPicture(&p) == 1) {
      std::vector<uint8_t> bytes(p->plane[0], p->plane[0] + gEncoderLumaSize);
      bytes.insert(bytes.end(), p->plane[1], p->plane[1] + gEncoderChromaSize);
      bytes.insert(bytes.end(), p->plane[2], p->plane[2] + gEncoderChromaSize);
      pictures.push_back(std::move(bytes));
      FreeVideoPicture(&p);
    }
    StopPictureStage();
    CloseEncoderPicturePool();
    return pictures;
  };
  const auto zeros = run(0x00);
  const auto pattern = run(0xA5);
  ASSERT_EQ(zeros.size(), size_t(kPictures));
  ASSERT_EQ(pattern.size(), zeros.size());
  for (size_t n = 0; n < zeros.size(); ++n) EXPECT_TRUE(zeros[n] == pattern[n]) << n;
  // Beyond the picture: zeros, at the right edge and below it.
  EXPECT_EQ(pattern[5][730], 0);
  EXPECT_EQ(pattern[5][736 * 490], 0);
}

TEST_F(PictureStage, AStopEndsThePullWithinAWaitStep) {
  gEndless = true;
  ASSERT_EQ(StartPictureStage(Head(), config), 1);
  // Started after the assertion above, because returning from the test with an unjoined thread
  // would end the whole process.
  std::thread stopper([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    gJobState = kJobStoppedByError;
  });
  const auto t0 = std::chrono::steady_clock::now();
  VideoPicture* p = nullptr;
  EXPECT_EQ(PullEncoderPicture(&p), 0);
  const auto waited = std::chrono::steady_clock::now() - t0;
  stopper.join();
  // 100 ms until the stop, 250 ms for one wait step and 100 ms of margin.
  EXPECT_LT(waited, std::chrono::milliseconds(100 + 250 + 100));
  StopPictureStage();  // joins the feeder; returns
}

TEST_F(PictureStage, ARefusedMappingGivesACodeNotAPicture) {
  // The config points at this plan, so the change reaches the stage. The start still succeeds; the
  // refusal comes up when a picture is mapped and reaches the test through the pull.
  plan.sourceImage.format = 77;
  ASSERT_EQ(StartPictureStage(Head(), config), 1);
  VideoPicture* p = nullptr;
  EXPECT_EQ(PullEncoderPicture(&p), 0);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(GetJobResult(), -10);
}

TEST_F(PictureStage, AMappingWithoutAPlanIsRefused) {
  // Unlike a bad format, a missing plan is caught by the start itself.
  config.plan = nullptr;
  EXPECT_EQ(StartPictureStage(Head(), config), 0);
  EXPECT_EQ(GetJobResult(), -10);
}

}  // namespace
