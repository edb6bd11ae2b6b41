// A GOP-parallel job whose encode workers start coding while the
// multiplexer is still being set up: the set-up is held back until the
// first run has taken its first step, so that whatever the workers read of
// the job then is what every picture of a faster or slower machine reads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "encode/gop_encoder.h"
#include "encode/time_code_extension.h"
#include "gop_job_args.h"
#include "hdtk_test/media.h"
#include "job/entry_args.h"
#include "mux/mux_setup.h"

namespace {

// What the first coding step of the job saw: -1 none yet, else whether
// its time-code records were to mark the camera packs.
std::atomic<int> gFirstStepSawPacks{-1};

int32_t RecordingStep(mve_instance* inst) {
  int none = -1;
  gFirstStepSawPacks.compare_exchange_strong(none, CurrentTimeCodeJob().cameraPackStream ? 1 : 0);
  return mve_encode(inst);
}

// Holds the multiplexer's set-up until a worker has coded (bounded, so that
// a pool that never starts fails the test instead of hanging it).
void WaitForFirstStep() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (gFirstStepSawPacks.load() < 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

int32_t Host(int32_t, void*, void*, void*) { return 1; }

// The small HDV preset writes camera packs: the time-code records of the
// first pictures say so as those of the last do, however early a worker
// starts.
TEST(GopEncodeStart, WorkersThatCodeBeforeTheMultiplexerSeeTheJobsCameraPacks) {
  auto src = hdtk_test::ffmpegMedia(
      "gp_start_576i_4s.ts",
      "-f lavfi -i testsrc2=size=720x576:rate=25 -f lavfi -i sine=sample_rate=48000 -t 4 "
      "-c:v mpeg2video -b:v 8M -g 12 -bf 2 -flags +ildct+ilme -top 1 -c:a mp2 -b:a 192k "
      "-f mpegts");
  ASSERT_FALSE(src.empty());
  const auto out = hdtk_test::mediaDir() / ("gp_start_" + std::to_string(::getpid()) + ".m2t");
  const std::string in = src.string(), outPath = out.string();
  Mp2EntryArgs a = GopJobArgs(in, outPath, kPresetHdv720OrLess, 2, Host);

  gFirstStepSawPacks = -1;
  SetGopEncodeStep(RecordingStep);
  SetGopEncodeStartedHook(WaitForFirstStep);
  const int32_t r = CallMp2Ext(a);
  SetGopEncodeStartedHook(nullptr);
  SetGopEncodeStep(nullptr);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(gFirstStepSawPacks.load(), 1);
  std::filesystem::remove(out);
}

}  // namespace
