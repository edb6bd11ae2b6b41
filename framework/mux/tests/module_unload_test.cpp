// A whole conversion through the module, then the module unloaded: whatever
// the module made for its jobs must be gone with it. A host that loads the
// module for each job would otherwise lose it at every job. Under the leak
// checker the test checks the heap right after the unload.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "convert_harness.h"
#include "hdtk_test/media.h"
#include "hdtk_test/threads.h"
#include "mve_stream_file.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define HDTK_LEAK_CHECK 1
#endif

namespace {

using namespace convert_test;

constexpr int kWidth = 352, kHeight = 288, kFrames = 15;

// A pattern that moves a little each frame, so that the groups have motion.
int32_t TakeFrame(mve_instance* inst, mve_planes* planes) {
  const int n = int(inst->pictures_taken);
  if (n >= kFrames) return 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      planes->y[y * inst->luma_stride + x] = uint8_t(((x + 3 * n) ^ (y + n)) & 0xFF);
  for (int y = 0; y < kHeight / 2; ++y)
    for (int x = 0; x < kWidth / 2; ++x) {
      planes->cb[y * inst->chroma_stride + x] = uint8_t(128 + ((x + n) & 31));
      planes->cr[y * inst->chroma_stride + x] = uint8_t(128 - ((y + n) & 31));
    }
  return 1;
}

// An MPEG-2 elementary stream made by our own encoder: no outside tool.
bool WriteSmallSource(const std::filesystem::path& to) {
  mve_mpeg2_ext m2{};
  m2.tag = mve_tag_mpeg2;
  m2.profile = 4;
  m2.level = 8;
  m2.progressive_sequence = 1;
  m2.chroma_format = 1;
  m2.intra_dc_precision = 8;
  mve_params p{};
  p.ext = reinterpret_cast<ext_node*>(&m2);
  p.width = kWidth;
  p.height = kHeight;
  p.aspect_ratio_code = 2;
  p.bit_rate = 2000000;
  p.frame_rate_code = 3;
  p.gop_length = 12;
  p.anchor_distance = 3;
  p.preset = 1;
  p.source = TakeFrame;
  return video_test::WriteEncodedStream(p, to);
}

std::filesystem::path SmallSource() {
  return hdtk_test::cachedFile(hdtk_test::mediaDir() / "unload_cif.m2v", WriteSmallSource);
}

TEST(ModuleUnload, AConversionLeavesNothingOnceTheModuleIsUnloaded) {
  const auto src = SmallSource();
  ASSERT_FALSE(src.empty());
  const int before = hdtk_test::ThreadCount();
  const auto out = OutputPath("unload.m2t");
  ConvertArgs a;
  a.videoBitRate = 2000000;
  ConvertOutcome o = ConvertExt(src, out, a);
  EXPECT_EQ(o.result, 1) << o.texts;
  EXPECT_GT(std::filesystem::exists(out) ? std::filesystem::file_size(out) : 0, 0u);
  std::filesystem::remove(out);
  UnloadModule();
  EXPECT_EQ(hdtk_test::ThreadCount(), before);
  // Still mapped, the module would keep what it made reachable and the check
  // below would see nothing.
  void* still = dlopen(HDTK_BINARY_DIR "/bin/Mp2ToMp2Par.so", RTLD_NOW | RTLD_NOLOAD);
  EXPECT_EQ(still, nullptr) << "the module stayed mapped after its unload";
  if (still != nullptr) dlclose(still);
#ifdef HDTK_LEAK_CHECK
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "the module left memory behind";
#endif
}

}  // namespace
