// CamProbe on ffmpeg-made clips, and on the same clip with the camcorder's
// vendor boxes inserted in front of it.
#include <gtest/gtest.h>

#include "cam_library.h"
#include "camprobe/cam_probe.h"
#include "clip_writer.h"
#include "media_tools.h"

namespace {

const std::string kClip =
    "-f lavfi -i testsrc=size=640x360:rate=30000/1001:duration=1 -f lavfi -i "
    "sine=sample_rate=48000:duration=1 -c:v libx264 -preset ultrafast -c:a aac ";

// ffprobe supplies the expected size, so the parser is measured against an independent reader in
// both containers. Without vendor boxes or an mvcC the format stays 11 and the extra value 0.
TEST(CamProbeOracle, SizesAgreeWithFfprobe) {
  for (const char* fmt : {"mp4", "mov"}) {
    std::string path = MakeMedia(std::string("cam_clip.") + fmt, kClip + "-f " + fmt);
    ASSERT_FALSE(path.empty()) << fmt;
    auto v = ProbeStream(path, "v:0", false);
    auto r = ProbeClip(path);
    ASSERT_EQ(r.rc, 1) << fmt;
    EXPECT_EQ(r.out[0], std::atoi(v["width"].c_str())) << fmt;
    EXPECT_EQ(r.out[1], std::atoi(v["height"].c_str())) << fmt;
    EXPECT_EQ(r.out[3], 11) << fmt;
    EXPECT_EQ(r.out[4], 0) << fmt;
  }
}

// WithVendorBoxes shifts the media but leaves the chunk offsets alone, so the values expected here
// come from the boxes and not from sample data. The two bytes of 0x0203 differ, so a swapped byte
// order would show as 0x0302.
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
  ASSERT_EQ(r.rc, 1);
  EXPECT_EQ(r.out[0], 640);
  EXPECT_EQ(r.out[1], 360);
  EXPECT_EQ(r.out[3], 0xAB);
  EXPECT_EQ(r.out[4], 0x0203);
}

// ffmpeg writes this video under an mp4v sample entry; the file is otherwise well formed, so the
// codec alone must cause the -8.
TEST(CamProbeOracle, Mpeg4VisualClipIsRefused) {
  std::string path =
      MakeMedia("cam_mp4v.mp4", "-f lavfi -i testsrc=size=320x240:duration=1 -c:v mpeg4 -f mp4");
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(ProbeClip(path).rc, -8);
}

}  // namespace
