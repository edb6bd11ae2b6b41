// CamProbe on ffmpeg-made clips, and on the same clip with the camcorder's
// vendor boxes inserted in front of it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <array>

#include "camprobe/cam_probe.h"
#include "clip_writer.h"
#include "media_tools.h"

namespace {

std::array<int32_t, 6> ProbeClip(const std::string& path) {
  std::array<int32_t, 6> r{};
  std::string lib = std::string(HDTK_BINARY_DIR) + "/bin/CamProbe.so";
  void* h = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) return {-15};
  auto fn = reinterpret_cast<CamProbeFn>(dlsym(h, "CamProbe"));
  r[0] = fn(reinterpret_cast<const SourceFileGroup*>(path.c_str()), nullptr, &r[1], &r[2], &r[3],
            &r[4], &r[5]);
  dlclose(h);
  return r;
}

const std::string kClip =
    "-f lavfi -i testsrc=size=640x360:rate=30000/1001:duration=1 -f lavfi -i "
    "sine=sample_rate=48000:duration=1 -c:v libx264 -preset ultrafast -c:a aac ";

TEST(CamProbeOracle, SizesAgreeWithFfprobe) {
  for (const char* fmt : {"mp4", "mov"}) {
    std::string path = MakeMedia(std::string("cam_clip.") + fmt, kClip + "-f " + fmt);
    ASSERT_FALSE(path.empty()) << fmt;
    auto v = ProbeStream(path, "v:0", false);
    auto r = ProbeClip(path);
    ASSERT_EQ(r[0], 1) << fmt;
    EXPECT_EQ(r[1], std::atoi(v["width"].c_str())) << fmt;
    EXPECT_EQ(r[2], std::atoi(v["height"].c_str())) << fmt;
    EXPECT_EQ(r[4], 11) << fmt;
    EXPECT_EQ(r[5], 0) << fmt;
  }
}

TEST(CamProbeOracle, VendorBoxesInsertedIntoAnFfmpegClip) {
  std::string path = MakeMedia("cam_clip.mp4", kClip + "-f mp4");
  ASSERT_FALSE(path.empty());
  VendorSpec v;
  v.attribute = 1;
  v.left = 5;
  v.right = 0;
  v.extra = 0x0203;
  std::string out = TestDataDir() + "/cam_clip_vendor.mp4";
  WriteAll(out, WithVendorBoxes(ReadAll(path), v));
  auto r = ProbeClip(out);
  ASSERT_EQ(r[0], 1);
  EXPECT_EQ(r[1], 640);
  EXPECT_EQ(r[2], 360);
  EXPECT_EQ(r[4], 0xAB);
  EXPECT_EQ(r[5], 0x0203);
}

TEST(CamProbeOracle, Mpeg4VisualClipIsRefused) {
  std::string path =
      MakeMedia("cam_mp4v.mp4", "-f lavfi -i testsrc=size=320x240:duration=1 -c:v mpeg4 -f mp4");
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(ProbeClip(path)[0], -8);
}

}  // namespace
