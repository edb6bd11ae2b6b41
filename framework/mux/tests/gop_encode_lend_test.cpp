// A GOP-parallel job whose first run is held at its first step while the
// others go on: the multiplexer waits for that run, so the manager cannot
// hand out more runs than it has output slots, and a worker that finished
// its run waits for another. Its thread is lent to the runs being encoded
// while it waits, and the job still ends whole with no thread left.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/host_callback.h"
#include "encode/gop_encoder.h"
#include "gop_job_args.h"
#include "hdtk_test/media.h"
#include "hdtk_test/threads.h"
#include "job/entry_args.h"
#include "plat/system.h"

namespace {

using hdtk_test::ThreadCount;

std::atomic<bool> gHeld{false};

// Holds the first run at its first step long enough for the others to end
// theirs.
int32_t FirstRunHeld(mve_instance* inst) {
  if (inst->head.reserved == 0 && !gHeld.exchange(true))
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  return mve_encode(inst);
}

int32_t Host(int32_t, void*, void*, void*) { return 1; }

// The job's timeline: one span a line, thread, what, start and end.
struct Span {
  std::string thread, what;
  int64_t from, to;
};

std::vector<Span> ReadSpans(const std::filesystem::path& record) {
  std::vector<Span> spans;
  std::ifstream f(record);
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream l(line);
    Span sp;
    if (l >> sp.thread >> sp.what >> sp.from >> sp.to) spans.push_back(sp);
  }
  return spans;
}

TEST(GopEncodeLend, AWorkerWaitingForARunLendsItsThread) {
  auto src = Gop576iSource();
  ASSERT_FALSE(src.empty());
  const auto out = hdtk_test::mediaDir() / ("gp_lend_" + std::to_string(::getpid()) + ".ts");
  const std::string in = src.string(), outPath = out.string();
  Mp2EntryArgs a = GopJobArgs(in, outPath, kPresetTransportStream, 3, Host);
  const int threads = ThreadCount();

  const auto record = hdtk_test::mediaDir() / ("gp_lend_" + std::to_string(::getpid()) + ".txt");
  setenv("HDTK_TIMELINE", record.c_str(), 1);
  gHeld = false;
  SetGopEncodeStep(FirstRunHeld);
  const int32_t r = CallMp2Ext(a);
  SetGopEncodeStep(nullptr);
  unsetenv("HDTK_TIMELINE");
  EXPECT_EQ(r, 1);
  EXPECT_EQ(ThreadCount(), threads);

  // While the first run was held a worker lent its thread (its help span
  // starts after the job's first run began) and took it back for a run.
  std::vector<Span> spans;
  int64_t firstEncode = INT64_MAX;
  for (const Span& sp : ReadSpans(record)) {
    if (sp.thread.rfind("mpeg-encode", 0) != 0) continue;
    if (sp.what == "encode") firstEncode = std::min(firstEncode, sp.from);
    spans.push_back(sp);
  }
  std::map<std::string, int64_t> lentAt;
  for (const Span& sp : spans)
    if (sp.what == "help" && sp.from > firstEncode && !lentAt.count(sp.thread))
      lentAt[sp.thread] = sp.to;
  bool lentThenRan = false;
  for (const Span& sp : spans)
    if (sp.what == "encode" && lentAt.count(sp.thread) && sp.from >= lentAt[sp.thread])
      lentThenRan = true;
  EXPECT_FALSE(lentAt.empty());
  EXPECT_TRUE(lentThenRan);
  std::filesystem::remove(out);
  if (!HasFailure()) std::filesystem::remove(record);
}

// The processors the two encode workers leave are lent while the runs
// encode, until the last one has ended, and none of those threads
// outlives the job.
TEST(GopEncodeLend, SpareProcessorsLendThreadsUntilTheLastRunEnds) {
  auto src = Gop576iSource();
  ASSERT_FALSE(src.empty());
  const auto out = hdtk_test::mediaDir() / ("gp_spare_" + std::to_string(::getpid()) + ".ts");
  const std::string in = src.string(), outPath = out.string();
  Mp2EntryArgs a = GopJobArgs(in, outPath, kPresetTransportStream, 2, Host);
  const int threads = ThreadCount();

  const auto record = hdtk_test::mediaDir() / ("gp_spare_" + std::to_string(::getpid()) + ".txt");
  setenv("HDTK_TIMELINE", record.c_str(), 1);
  const int32_t r = CallMp2Ext(a);
  unsetenv("HDTK_TIMELINE");
  EXPECT_EQ(r, 1);
  EXPECT_EQ(ThreadCount(), threads);

  int64_t firstEncode = INT64_MAX, lastEncode = 0;
  std::map<std::string, std::vector<Span>> spare;
  for (const Span& sp : ReadSpans(record)) {
    if (sp.thread.rfind("mpeg-encode", 0) == 0 && sp.what == "encode") {
      firstEncode = std::min(firstEncode, sp.from);
      lastEncode = std::max(lastEncode, sp.to);
    }
    if (sp.thread.rfind("spare-lender", 0) == 0) spare[sp.thread].push_back(sp);
  }
  ASSERT_LT(firstEncode, lastEncode);
  EXPECT_EQ(int(spare.size()), std::max(plat::processorCount() - 2, 0));
  for (const auto& [thread, spans] : spare) {
    ASSERT_EQ(spans.size(), 1u) << thread;
    EXPECT_EQ(spans[0].what, "help") << thread;
    EXPECT_LT(spans[0].from, lastEncode) << thread;
    EXPECT_GE(spans[0].to, lastEncode) << thread;
  }
  std::filesystem::remove(out);
  if (!HasFailure()) std::filesystem::remove(record);
}

}  // namespace
