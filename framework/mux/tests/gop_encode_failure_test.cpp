// A GOP-parallel job whose encode worker fails, run in this process with the
// module's stages so that the worker's coding step can be replaced: the job
// ends with the encoder's code, without a hang and with no thread left.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>

#include "common/host_callback.h"
#include "encode/gop_encoder.h"
#include "gop_job_args.h"
#include "hdtk_test/media.h"
#include "hdtk_test/threads.h"
#include "job/entry_args.h"

namespace {

using hdtk_test::ThreadCount;

std::string gTexts;

int32_t Host(int32_t kind, void* value, void* info, void*) {
  if (kind == kHostText && info == nullptr && value != nullptr)
    gTexts += static_cast<const char*>(value);
  return 1;
}

// The run in the second output slot fails at its first step, as an engine
// error would end it; the other runs code as usual.
int32_t SecondRunFails(mve_instance* inst) {
  if (inst->head.reserved == 1) {
    inst->head.flags |= io_failed;
    inst->head.error = 7;
    return int32_t(inst->head.flags);
  }
  return mve_encode(inst);
}

TEST(GopEncodeFailedWorker, AFailingWorkerEndsTheJobWithTheEncoderCode) {
  auto src = Gop576iSource();
  ASSERT_FALSE(src.empty());
  const auto out = hdtk_test::mediaDir() / ("gp_fail_" + std::to_string(::getpid()) + ".ts");
  const std::string in = src.string(), outPath = out.string();
  Mp2EntryArgs a = GopJobArgs(in, outPath, kPresetTransportStream, 2, Host);
  const int threads = ThreadCount();

  SetGopEncodeStep(SecondRunFails);
  gTexts.clear();
  const auto begin = std::chrono::steady_clock::now();
  const int32_t r = CallMp2Ext(a);
  SetGopEncodeStep(nullptr);
  EXPECT_EQ(r, -24) << gTexts;
  EXPECT_NE(gTexts.find("MPEG video encoding failed, error code = 7"), std::string::npos);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(30));
  EXPECT_EQ(ThreadCount(), threads);

  // The same job with its workers whole converts.
  gTexts.clear();
  EXPECT_EQ(CallMp2Ext(a), 1) << gTexts;
  EXPECT_EQ(ThreadCount(), threads);
  std::filesystem::remove(out);
}

}  // namespace
