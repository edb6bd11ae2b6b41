/*
 * Checks the job error word, which keeps the first code recorded until it is cleared or stored
 * over. A recorder returns its own code whether or not that code was kept, so callers can pass it
 * straight on. The word is shared by threads, hence the race between stages.
 */
#include "probecommon/job_error.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

class JobError : public ::testing::Test {
 protected:
  void SetUp() override { ClearJobError(); }
  void TearDown() override { ClearJobError(); }
};

TEST_F(JobError, FirstFailureIsKeptAndEachCallReturnsItsOwnCode) {
  EXPECT_EQ(GetJobResult(), 1);
  EXPECT_EQ(SetJobError(-5), -5);
  EXPECT_EQ(SetJobError(-8), -8);
  EXPECT_EQ(GetJobResult(), -5);
}

TEST_F(JobError, RecordersUseTheirFixedCodes) {
  using Recorder = ResultCode (*)();
  const Recorder recorders[] = {SetErrorNoMemory, SetErrorOpenInput, SetErrorCreateOutput,
                                SetErrorSeek,     SetErrorWrite,     SetErrorEndOfInput,
                                SetErrorBadStream};
  // The table runs in code order from -2 to -8, so expected drops by one per recorder.
  ResultCode expected = -2;
  for (Recorder recorder : recorders) {
    ClearJobError();
    EXPECT_EQ(recorder(), expected);
    EXPECT_EQ(GetJobResult(), expected);
    // A later recorder still answers with its own code; the word stays.
    EXPECT_EQ(SetErrorBadStream(), -8);
    EXPECT_EQ(GetJobResult(), expected);
    --expected;
  }
}

TEST_F(JobError, SuccessStoredOnACleanWordBlocksLaterFailures) {
  // A clean word also reads as 1, so only the later failed recording shows that this 1 was stored.
  EXPECT_EQ(SetJobError(1), 1);
  EXPECT_EQ(SetErrorWrite(), -6);
  EXPECT_EQ(GetJobResult(), 1);
}

TEST_F(JobError, ConcurrentStagesLeaveExactlyOneOfTheirFailures) {
  for (int round = 0; round < 50; ++round) {
    ClearJobError();
    std::vector<std::thread> stages;
    for (int t = 0; t < 8; ++t) {
      stages.emplace_back([t] {
        // Each thread records its own code first, so the kept one lies between -10 and -17 and is
        // never -8.
        SetJobError(-10 - t);
        // Failures after the first never replace it.
        for (int i = 0; i < 100; ++i) SetErrorBadStream();
      });
    }
    for (auto& s : stages) s.join();
    const ResultCode kept = GetJobResult();
    EXPECT_LE(kept, -10);
    EXPECT_GE(kept, -17);
  }
}

}  // namespace

TEST_F(JobError, DirectStoreOverridesARecordedFailure) {
  SetJobError(-5);
  StoreJobError(-1);
  EXPECT_EQ(GetJobResult(), -1);
  // Storing 0 makes the word clean again: it reads as 1 and accepts the next failure.
  StoreJobError(0);
  EXPECT_EQ(GetJobResult(), 1);
  EXPECT_EQ(SetJobError(-8), -8);
  EXPECT_EQ(GetJobResult(), -8);
}
