// The decode side's stop for a run whose decode side never started (a job
// refused before it): it returns at once in every state the job can be in
// then, whatever done flag an earlier job left.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

#include "common/job_words.h"
#include "probecommon/job_error.h"
#include "video/decode_side.h"

namespace {

TEST(DecodeSideStop, ADecodeSideThatNeverStartedStopsAtOnce) {
  for (int32_t state : {kJobStarting, kJobStoppedByError, kJobCancelled, kJobFinished}) {
    SCOPED_TRACE(state);
    ResetJobWords();
    SetJobError(-10);
    gJobState = state;
    gDecodersDone = 0;
    auto stop = std::make_shared<std::packaged_task<int32_t()>>(StopDecoding);
    std::future<int32_t> done = stop->get_future();
    std::thread([stop] { (*stop)(); }).detach();
    // A bound for a hang: a stop that waits for a thread that never ran
    // would wait for ever, and the test program cannot go on after it.
    if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      std::fprintf(stderr, "the stop did not return in state %d\n", state);
      std::fflush(stderr);
      std::_Exit(1);
    }
    EXPECT_EQ(done.get(), -10);
    EXPECT_EQ(gDecodersDone.load(), 1);
  }
}

}  // namespace
