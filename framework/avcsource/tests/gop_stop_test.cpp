// Stops that reach the GOP decoders while a job is on its way from the
// manager to a worker, and a manager left without workers: every job ends,
// the slots go back, the jobs are freed and no thread is left. A job left
// marked as decoding makes freeing the jobs (or the picture stage) wait for
// ever, so each of those steps runs against a deadline.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "avcsource/avc_gop_decode.h"
#include "avcsource/avc_gop_reader.h"
#include "avcsource/avc_source_state.h"
#include "avcsource/avc_source_words.h"
#include "common/job_words.h"
#include "gop_job_setup.h"
#include "hdtk_test/threads.h"
#include "probecommon/job_error.h"
#include "reader/frame_slots.h"
#include "reader/reader_state.h"
#include "video/video_picture.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using hdtk_test::FinishWithin;
using hdtk_test::ThreadCount;

constexpr auto kDeadline = 20s;

// What the hook does at each point, set by each test before the decoding
// starts.
struct Scenario {
  bool refuseWorkers = false;      // no worker thread can be made
  bool holdTakenJobs = false;      // a worker holds each job it takes until the stop
  int stopAtFill = 0;              // the stop comes as the manager fills this job (1, 2, ...)
  bool stopAtWorkerFound = false;  // ... or once it has taken an idle worker's mailbox
};
Scenario gScenario;
std::atomic<int> gFills{0};
std::atomic<int> gWorkersFound{0};
std::atomic<int> gThreadsAtHandOver{0};
// The thread count as the manager starts its first worker: the manager and
// whatever it started before its workers, such as the picture pool's
// helper. Once the worker has left, the count must fall back to it.
std::atomic<int> gThreadsBeforeWorker{0};

template <typename Done>
bool WaitUntil(Done done) {
  const auto until = Clock::now() + kDeadline;
  while (!done()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

bool Hook(AvcGopPoint point) {
  switch (point) {
    case AvcGopPoint::kStartingWorker:
      if (gThreadsBeforeWorker.load() == 0) gThreadsBeforeWorker = ThreadCount();
      return !gScenario.refuseWorkers;
    case AvcGopPoint::kJobFilled:
      if (++gFills == gScenario.stopAtFill) gCancelFlag = 1;
      break;
    case AvcGopPoint::kWorkerFound:
      if (gScenario.stopAtWorkerFound && ++gWorkersFound == 1) {
        gCancelFlag = 1;
        // The worker sees the stop in its mailbox wait and leaves before
        // the job is put there.
        WaitUntil([] { return ThreadCount() == gThreadsBeforeWorker.load(); });
        gThreadsAtHandOver = ThreadCount();
      }
      break;
    case AvcGopPoint::kJobTaken:
      if (gScenario.holdTakenJobs) WaitUntil([] { return !JobKeepsRunning(); });
      break;
  }
  return true;
}

// The thread count before a decoding starts. A sanitizer may start a helper
// thread of its own with the process's first thread: one thread is started
// and joined first, so that the helper is not counted as left behind. A
// joined thread can still be listed for a moment as the kernel reaps it,
// so the count is taken once it has held for a while.
int ThreadsBefore() {
  static const bool started = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)started;
  return hdtk_test::SettledThreadCount();
}

const uint8_t kDelimiter[] = {0, 0, 1, 9, 0xF0};

// The reader's side of a GOP-parallel job: `slots` filled slots of three
// units each handed on, the input ended; one worker, two jobs.
void HandOnSlots(int slots) {
  StartOneWorkerGopJob();
  ASSERT_EQ(CreateAvcFrameSlots(), 1);
  for (int i = 0; i < slots; ++i) {
    FrameSlot* slot = CurrentFrameSlot();
    for (int k = 0; k < 3; ++k) {
      AvcEsBuffer* b = nullptr;
      ASSERT_EQ(CreateEmptyEsUnit(&b), 1);
      ASSERT_EQ(GrowEsUnit(b, sizeof kDelimiter), 1);
      std::memcpy(b->data, kDelimiter, sizeof kDelimiter);
      b->used = b->payloadLength = sizeof kDelimiter;
      ++slot->pictureCount;
      ++slot->outputCount;
      ASSERT_EQ(AddEsUnitToFrameSlot(slot, b), 1);
    }
    WaitFrameMemory(slot);
    if (i + 1 < slots) AcquireFrameSlot();
  }
  gInputEnded = 1;
  gReaderEnded = 1;
}

void StartWith(const Scenario& scenario) {
  gScenario = scenario;
  gFills = 0;
  gWorkersFound = 0;
  gThreadsAtHandOver = 0;
  gThreadsBeforeWorker = 0;
  gAvcGopPointHook = Hook;
}

// The driver's side of a stop: the state it sets, then the join and the
// freeing of the jobs, bounded.
void CancelAndJoin() {
  gJobState = kJobCancelled;
  FinishWithin(kDeadline, "joining the GOP decoders and freeing their jobs", JoinAvcGopDecoding);
}

uint32_t SlotsStillBusy() {
  uint32_t busy = 0;
  for (uint32_t i = 0; i < gSlots.count; ++i) busy += gSlots.slots[i].busy.load() != 0;
  return busy;
}

void EndTest() {
  gAvcGopPointHook = nullptr;
  FreeAvcGopReader();
  gAvcSource.machine = CurrentMachine;
  gAvcSource.gopMode = 0;
  ResetJobWords();
}

TEST(AvcGopStop, AStopWhileTheManagerWaitsForAnIdleWorkerEndsTheFilledJob) {
  // The only worker holds the first job; the stop comes as the manager has
  // filled the second and has no worker to give it to.
  HandOnSlots(2);
  const int before = ThreadsBefore();
  Scenario scenario;
  scenario.holdTakenJobs = true;
  scenario.stopAtFill = 2;
  StartWith(scenario);
  ASSERT_EQ(StartAvcGopDecoding(), 1);
  ASSERT_TRUE(WaitUntil([] { return gCancelFlag.load() != 0; }))
      << "the manager never filled the second job";
  CancelAndJoin();
  EXPECT_EQ(gFills.load(), 2);
  EXPECT_EQ(gDecodersDone.load(), 1);
  EXPECT_EQ(SlotsStillBusy(), 0u);
  EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == before; }));
  EndTest();
}

TEST(AvcGopStop, AJobPutInTheMailboxOfAWorkerThatLeftAtTheStopIsEnded) {
  // The manager has taken the idle worker's mailbox; the stop comes and the
  // worker leaves before the job is in its mailbox.
  HandOnSlots(1);
  const int before = ThreadsBefore();
  Scenario scenario;
  scenario.stopAtWorkerFound = true;
  StartWith(scenario);
  ASSERT_EQ(StartAvcGopDecoding(), 1);
  ASSERT_TRUE(WaitUntil([] { return gThreadsAtHandOver.load() != 0; }))
      << "the manager never found the worker";
  EXPECT_EQ(gThreadsAtHandOver.load(), gThreadsBeforeWorker.load())
      << "the worker had not left at the hand-over";
  CancelAndJoin();
  EXPECT_EQ(gDecodersDone.load(), 1);
  EXPECT_EQ(SlotsStillBusy(), 0u);
  EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == before; }));
  EndTest();
}

TEST(AvcGopStop, WithNoWorkerTheDecodingEndsWithTheFailure) {
  // No worker thread can be made and no stop comes: the picture stage must
  // see the end of the pictures, and the job the failure.
  HandOnSlots(2);
  const int before = ThreadsBefore();
  Scenario scenario;
  scenario.refuseWorkers = true;
  StartWith(scenario);
  ASSERT_EQ(StartAvcGopDecoding(), 1);
  int32_t pulled = -1;
  VideoPicture *base = nullptr, *dependent = nullptr;
  FinishWithin(kDeadline, "the picture stage's pull",
               [&] { pulled = PullDecodedPictureGop(&base, &dependent); });
  EXPECT_EQ(pulled, 0);
  EXPECT_EQ(base, nullptr);
  EXPECT_EQ(GetJobResult(), -99);
  EXPECT_EQ(gDecodersDone.load(), 1);
  gJobState = kJobStoppedByError;
  FinishWithin(kDeadline, "joining the GOP decoders and freeing their jobs", JoinAvcGopDecoding);
  EXPECT_EQ(gFills.load(), 1);
  EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == before; }));
  EndTest();
}

}  // namespace
