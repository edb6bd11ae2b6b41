/*
 * Runs the picture stage on synthetic source pictures and checks what PullEncoderPicture hands
 * out. A source function installed by the fixture paints each picture in one flat brightness
 * derived from its number, so a pulled picture shows in its lines which source pictures it came
 * from. A table gives the expected source number per mode, output picture and field. Further tests
 * cover an odd picture count, a stop during a blocked pull, a mapping that fails and modes refused
 * at start.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include "common/job_words.h"
#include "probecommon/job_error.h"
#include "video/deinterlacer.h"
#include "video/picture_stage.h"

namespace {

constexpr int32_t kWidth = 176, kHeight = 120, kPictures = 6;
// Atomic because the stage's workers call FlatSource concurrently; each call draws a number of its
// own.
std::atomic<int32_t> gNext{0};
std::atomic<int32_t> gSourcePictures{kPictures};
std::atomic<bool> gEndless{false};

// Numbers 0 to 5 give 40 to 160 in steps of 24, far wider than the tolerance of 2 in the checks,
// so neighbouring pictures can't be confused.
uint8_t LumaOf(int32_t n) { return uint8_t(40 + n * 24); }

// Flat pictures whose luma and time stamp carry their number, handed out
// after random delays so that the workers finish out of order.
int32_t FlatSource(VideoPicture** out) {
  *out = nullptr;
  // Holds the caller without a picture until the job stops, then reports the end of the source.
  if (gEndless) {
    while (JobKeepsRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return 0;
  }
  const int32_t n = gNext++;
  if (n >= gSourcePictures) return 0;
  // Seeded once per thread, with the first number that thread draws.
  thread_local std::mt19937 random(n);
  std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
  VideoPicture* p = nullptr;
  if (AllocPackedPicture(&p, YuyvPitch(kWidth) * kHeight) != 1) return 0;
  // Packed 4:2:2 layout: luma in the even bytes, neutral chroma (128) in the odd ones.
  for (int32_t i = 0; i < kWidth * kHeight; ++i) {
    p->plane[0][2 * i] = LumaOf(n);
    p->plane[0][2 * i + 1] = 128;
  }
  p->info.timestamp = n;
  *out = p;
  return 1;
}

// Linux lists one directory entry per live thread here.
size_t Threads() {
  return size_t(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                              std::filesystem::directory_iterator{}));
}

// A joined thread can stay listed for a moment after the join returns.
size_t ThreadsAfterSettling(size_t expected) {
  size_t n = Threads();
  // Waits at most half a second; a count still too high is returned, so the caller's comparison
  // fails.
  for (int i = 0; i < 50 && n > expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    n = Threads();
  }
  return n;
}

EncoderPictureHead Head(int32_t w, int32_t h, int32_t progressive) {
  EncoderPictureHead head;
  head.progressive = progressive;
  head.width = w;
  head.height = h;
  head.lumaWidth = w;
  head.lumaHeight = h;
  head.chromaWidth = w / 2;
  head.chromaHeight = h / 2;
  return head;
}

struct ModeCase {
  const char* name;
  int32_t mode;
  bool plan;
  bool ratesDiffer;
  bool progressiveSource;
  // Pictures out, and for picture k the source numbers shown in its even
  // and its odd lines; the time stamp is the later one.
  int32_t pictures;
  // Functions rather than lists, so one row covers any k.
  int32_t (*even)(int32_t k);
  int32_t (*odd)(int32_t k);
};

// Two pictures per source frame: k = 4 and k = 5 both show source 2.
int32_t Half(int32_t k) { return k / 2; }
int32_t Same(int32_t k) { return k; }
int32_t Twice(int32_t k) { return 2 * k; }
int32_t TwicePlusOne(int32_t k) { return 2 * k + 1; }

// Later suites pick rows by index (2, 4, 7, 8, 9), so a new row belongs at the end.
const ModeCase kModes[] = {
    {"Deinterlace", 1, false, false, false, 12, Half, Half},
    {"FieldsAsTheyAre", 4, false, false, true, 6, Same, Same},
    {"FieldsWovenFromTwo", 4, false, true, true, 3, Twice, TwicePlusOne},
    {"FieldsMappedFromOne", 4, true, false, true, 6, Same, Same},
    {"DeinterlaceThenMap", 3, true, false, false, 12, Half, Half},
    {"DeinterlaceInline", 3, false, false, false, 12, Half, Half},
    {"InterlaceFromOne", 6, true, false, true, 6, Same, Same},
    {"InterlaceFromTwo", 6, true, true, true, 3, Twice, TwicePlusOne},
    {"InterlaceFromTwoInline", 6, false, true, true, 3, Twice, TwicePlusOne},
    {"ThroughProgressive", 7, true, false, false, 6, Same, Same},
    {"ThroughProgressiveInline", 7, false, false, false, 6, Same, Same},
};

class FieldStage : public ::testing::TestWithParam<ModeCase> {
 protected:
  void SetUp() override {
    ClearJobError();
    gJobState = kJobRunning;
    gCancelFlag = 0;
    gNext = 0;
    gSourcePictures = kPictures;
    gEndless = false;
    SequenceInfo s;
    s.width = kWidth;
    s.height = kHeight;
    PublishSequenceInfo(s);
    InstallDecodedPictureSource(FlatSource);
    SetPictureStageTestModes(true);
    // Waits for threads left from an earlier test to vanish, so that they don't inflate the
    // baseline TearDown compares with.
    threadsBefore = ThreadsAfterSettling(1);
  }
  void TearDown() override {
    // The job must leave the running state before the stop, and the source is removed only after
    // it, since workers may still be calling it.
    gJobState = kJobFinished;
    StopPictureStage();
    EXPECT_EQ(ThreadsAfterSettling(threadsBefore), threadsBefore);
    SetPictureStageTestModes(false);
    InstallDecodedPictureSource(nullptr);
    ClearSequenceInfo();
    gJobState = kJobStarting;
  }
  // Starts the stage for c; with a plan the pictures double in size.
  EncoderPictureHead Start(const ModeCase& c) {
    const int32_t scale = c.plan ? 2 : 1;
    // Modes 1 and 3 get a progressive head; 4, 6 and 7 an interlaced one.
    const EncoderPictureHead head = Head(kWidth * scale, kHeight * scale, c.mode <= 3 ? 1 : 0);
    gEncoderLumaSize = head.lumaSize();
    gEncoderChromaSize = head.chromaSize();
    mp2::SetUpPictureMapping(plan, kWidth, kHeight, head.width, head.height, nullptr, nullptr, 0);
    PictureStageConfig config;
    config.stageMode = c.mode;
    config.mappingApplied = c.plan;
    config.plan = &plan;
    // 2 marks the rows where two source frames make one picture, six frames giving three.
    config.doublingFlag = c.ratesDiffer ? 2 : 1;
    config.sourceProgressive = c.progressiveSource;
    EXPECT_EQ(StartPictureStage(head, config), 1);
    return head;
  }
  // The stage gets a pointer to this, so it has to live until TearDown has stopped the stage.
  mp2::PicturePlan plan{};
  size_t threadsBefore = 0;
};

TEST_P(FieldStage, PicturesLeaveInOrderWithTheirFields) {
  const ModeCase& c = GetParam();
  const EncoderPictureHead head = Start(c);
  for (int32_t k = 0; k < c.pictures; ++k) {
    VideoPicture* p = nullptr;
    ASSERT_EQ(PullEncoderPicture(&p), 1) << k;
    ASSERT_NE(p->plane[2], nullptr);
    // For k = 1 in a two-frame mode the sources are 2 and 3: the stamp is 3, the even lines are
    // near 88 and the odd lines near 112.
    EXPECT_EQ(p->info.timestamp, std::max(c.even(k), c.odd(k))) << k;
    // Half the height is 60 or 120, both even, so row y belongs to the even field and y + 1 to the
    // odd one.
    const int32_t y = head.height / 2, x = head.width / 2;
    EXPECT_NEAR(p->plane[0][y * head.lumaWidth + x], LumaOf(c.even(k)), 2) << k;
    EXPECT_NEAR(p->plane[0][(y + 1) * head.lumaWidth + x], LumaOf(c.odd(k)), 2) << k;
    FreeVideoPicture(&p);
  }
  VideoPicture* p = nullptr;
  EXPECT_EQ(PullEncoderPicture(&p), 0);
  // A pull also returns 0 on failure; the result 1 shows that this was the normal end.
  EXPECT_EQ(GetJobResult(), 1);
}

INSTANTIATE_TEST_SUITE_P(Modes, FieldStage, ::testing::ValuesIn(kModes),
                         [](const auto& info) { return std::string(info.param.name); });

// An odd number of progressive source pictures where two frames make one
// picture: the last frame goes out with both fields its own.
class FieldStageOddEnd : public FieldStage {};

TEST_P(FieldStageOddEnd, TheLastUnpairedFrameStillMakesAPicture) {
  const ModeCase& c = GetParam();
  gSourcePictures = kPictures - 1;
  const EncoderPictureHead head = Start(c);
  for (int32_t k = 0; k < c.pictures; ++k) {
    VideoPicture* p = nullptr;
    ASSERT_EQ(PullEncoderPicture(&p), 1) << k;
    const bool last = k == c.pictures - 1;
    // With five sources the last picture (k = 2) would pair 4 with 5, which doesn't exist, so both
    // fields and the stamp are expected from 4.
    const int32_t even = c.even(k), odd = last ? even : c.odd(k);
    EXPECT_EQ(p->info.timestamp, odd) << k;
    const int32_t y = head.height / 2, x = head.width / 2;
    EXPECT_NEAR(p->plane[0][y * head.lumaWidth + x], LumaOf(even), 2) << k;
    EXPECT_NEAR(p->plane[0][(y + 1) * head.lumaWidth + x], LumaOf(odd), 2) << k;
    FreeVideoPicture(&p);
  }
  VideoPicture* p = nullptr;
  EXPECT_EQ(PullEncoderPicture(&p), 0);
  EXPECT_EQ(GetJobResult(), 1);
}

INSTANTIATE_TEST_SUITE_P(TwoFrameModes, FieldStageOddEnd,
                         ::testing::Values(kModes[2], kModes[7], kModes[8]),
                         [](const auto& info) { return std::string(info.param.name); });

class FieldStageStop : public FieldStage {};

TEST_P(FieldStageStop, AStopEndsThePullWithinAWaitStepAndLeavesNoThread) {
  // Set before Start, as workers may ask the source at once.
  gEndless = true;
  Start(GetParam());
  std::thread stopper([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    gJobState = kJobStoppedByError;
  });
  const auto t0 = std::chrono::steady_clock::now();
  VideoPicture* p = nullptr;
  EXPECT_EQ(PullEncoderPicture(&p), 0);
  const auto waited = std::chrono::steady_clock::now() - t0;
  stopper.join();
  // The first 100 ms are the stopper's own sleep; the rest bounds how long the pull may take to
  // notice the stop.
  EXPECT_LT(waited, std::chrono::milliseconds(100 + 250 + 100));
}

// All three rows use a plan, which the refused mapping test below depends on.
INSTANTIATE_TEST_SUITE_P(Modes, FieldStageStop, ::testing::Values(kModes[4], kModes[7], kModes[9]),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(FieldStageStop, ARefusedMappingGivesACodeNotAPicture) {
  Start(GetParam());
  // Changed after the start through the shared pointer, so the start succeeds and the error arises
  // while pictures are being mapped.
  plan.sourceImage.format = 77;
  VideoPicture* p = nullptr;
  EXPECT_EQ(PullEncoderPicture(&p), 0);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(GetJobResult(), -10);
  gJobState = kJobStoppedByError;
}

// Doesn't use the fixture, so the test modes that SetUp switches on are off here.
TEST(FieldStageStart, ModesNoPlanGivesAreRefusedOutsideTests) {
  ClearJobError();
  mp2::PicturePlan plan{};
  for (int32_t mode : {1, 2, 4, 5}) {
    PictureStageConfig config;
    config.stageMode = mode;
    config.plan = &plan;
    EXPECT_EQ(StartPictureStage(Head(176, 120, 1), config), 0) << mode;
    EXPECT_EQ(GetJobResult(), -10);
    // Cleared so that the next mode has to set -10 itself.
    ClearJobError();
  }
  StopPictureStage();
}

}  // namespace
