// The background still against ffmpeg's area scaling and BT.709 matrix,
// and a pillarbox mapping that shows it in the border.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hdtk_test/media.h"
#include "imagefiles.h"
#include "video/picture_mapping.h"
#include "video/still_picture.h"
#include "video/video_picture.h"
#include "video_test_util.h"

namespace {

constexpr int32_t kW = 1920, kH = 1080;

std::filesystem::path StillBmp() {
  // Soft edges: the stretch stands in for a halftone one, so only a
  // smooth picture can be held to a tight PSNR.
  return hdtk_test::ffmpegMedia("still/soft640x480.bmp",
                                "-f lavfi -i testsrc2=size=640x480 -frames:v 1 -vf gblur=sigma=2 "
                                "-pix_fmt bgr24");
}

// ffmpeg's YUYV of the still scaled to w x h.
std::vector<uint8_t> Reference(const std::filesystem::path& still, int32_t w, int32_t h) {
  std::string out;
  const std::string cmd = "ffmpeg -hide_banner -nostdin -loglevel error -i " +
                          hdtk_test::shellQuote(still.string()) +
                          " -vf scale=" + std::to_string(w) + ":" + std::to_string(h) +
                          ":flags=area:out_color_matrix=bt709:out_range=tv,format=yuyv422 "
                          "-f rawvideo -";
  if (hdtk_test::runCommand(cmd, &out) != 0) return {};
  return std::vector<uint8_t>(out.begin(), out.end());
}

// PSNR of luma and of chroma over columns [x0, x0 + w) of two YUYV
// pictures of pitches pa and pb.
void PlanePsnr(const uint8_t* a, size_t pa, const uint8_t* b, size_t pb, int32_t x0, int32_t w,
               int32_t h, double& luma, double& chroma) {
  std::vector<uint8_t> ya, yb, ca, cb;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t i = 0; i < w * 2; ++i) {
      const uint8_t va = a[size_t(y) * pa + size_t(x0) * 2 + i];
      const uint8_t vb = b[size_t(y) * pb + size_t(i)];
      (i % 2 == 0 ? ya : ca).push_back(va);
      (i % 2 == 0 ? yb : cb).push_back(vb);
    }
  luma = video_test::Psnr(ya.data(), yb.data(), ya.size());
  chroma = video_test::Psnr(ca.data(), cb.data(), ca.size());
}

class StillOracle : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(IMG_Initialize(), 1); }
  void TearDown() override { IMG_Terminate(); }
};

TEST_F(StillOracle, KeepAspectPlacesTheScaledStillInABlackPillarbox) {
  const std::filesystem::path still = StillBmp();
  ASSERT_FALSE(still.empty());
  uint8_t* bg = LoadStillImage(still.c_str(), kW, kH, true, true, true, nullptr);
  ASSERT_NE(bg, nullptr);
  const std::vector<uint8_t> ref = Reference(still, 1440, 1080);
  ASSERT_EQ(ref.size(), size_t(1440) * 1080 * 2);
  double luma, chroma;
  PlanePsnr(bg, kW * 2, ref.data(), 1440 * 2, 240, 1440, kH, luma, chroma);
  EXPECT_GE(luma, 42.0);
  EXPECT_GE(chroma, 42.0);
  std::printf("keep aspect: luma %.2f dB, chroma %.2f dB\n", luma, chroma);
  for (int32_t y : {0, 539, 1079})
    for (int32_t x : {0, 238, 1680, 1918}) {
      uint32_t w;
      std::memcpy(&w, bg + size_t(y) * kW * 2 + size_t(x) * 2, 4);
      EXPECT_EQ(w, 0x80108010u) << x << "," << y;
    }
  std::free(bg);
}

// A 4:3 picture pillarboxed into 1920x1080 over a stretched still: the
// border is the still's bytes exactly, the placement the source.
TEST_F(StillOracle, PillarboxBorderShowsTheStretchedStill) {
  const std::filesystem::path still = StillBmp();
  ASSERT_FALSE(still.empty());
  uint8_t* bg = LoadStillImage(still.c_str(), kW, kH, true, true, false, nullptr);
  ASSERT_NE(bg, nullptr);
  const std::vector<uint8_t> ref = Reference(still, kW, kH);
  ASSERT_EQ(ref.size(), size_t(kW) * kH * 2);
  double luma, chroma;
  PlanePsnr(bg, kW * 2, ref.data(), kW * 2, 0, kW, kH, luma, chroma);
  EXPECT_GE(luma, 42.0);
  EXPECT_GE(chroma, 42.0);
  std::printf("stretch: luma %.2f dB, chroma %.2f dB\n", luma, chroma);

  const mp2::Rectangle t{240, 0, 1680, 1080};
  mp2::PicturePlan plan{};
  mp2::SetUpPictureMapping(plan, 720, 480, kW, kH, nullptr, &t, 0);
  plan.mappingDiffBits = 11;
  std::vector<uint8_t> src(720 * 480 * 2), dst(size_t(kW) * kH * 2, 0xEE);
  for (size_t i = 0; i < src.size(); i += 4)
    src[i] = 180, src[i + 1] = 128, src[i + 2] = 180, src[i + 3] = 128;
  ASSERT_EQ(MapFrameBuffers(plan, dst.data(), src.data(), bg), 1);
  for (int32_t y = 0; y < kH; ++y) {
    const size_t row = size_t(y) * kW * 2;
    ASSERT_EQ(std::memcmp(&dst[row], bg + row, 240 * 2), 0) << y;
    ASSERT_EQ(std::memcmp(&dst[row + 1680 * 2], bg + row + 1680 * 2, 240 * 2), 0) << y;
    for (int32_t x : {240, 960, 1679}) EXPECT_NEAR(dst[row + size_t(x) * 2], 180, 1) << x;
  }
  FreeMapScratch(plan);
  std::free(bg);
}

}  // namespace
