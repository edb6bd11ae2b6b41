// Luma through every 8-bit routine equals ffmpeg's own yuv420p -> yuyv422
// conversion of the same frame.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "chromaconv.h"
#include "hdtk_test/media.h"

namespace {

constexpr int kW = 352, kH = 288;

std::vector<uint8_t> frame(const char* pixFmt) {
  const auto file = hdtk_test::ffmpegMedia(
      "testsrc2_352x288_" + std::string(pixFmt) + ".raw",
      "-f lavfi -i testsrc2=size=352x288:rate=1 -frames:v 1 -pix_fmt " + std::string(pixFmt) +
          " -f rawvideo");
  if (file.empty()) return {};
  return hdtk_test::readFile(file);
}

class ChromaOracle : public testing::Test {
 protected:
  void SetUp() override {
    i420 = frame("yuv420p");
    p422 = frame("yuv422p");
    yuyv = frame("yuyv422");
    if (i420.size() != size_t(kW) * kH * 3 / 2 || p422.size() != size_t(kW) * kH * 2 ||
        yuyv.size() != size_t(kW) * kH * 2)
      GTEST_FAIL() << "ffmpeg could not make the test frames";
  }
  // Luma of the packed picture against ffmpeg's on the given lines.
  void expectLuma(const std::vector<uint8_t>& packed, int firstLine, int lineStep) {
    for (int n = firstLine; n < kH; n += lineStep)
      for (int x = 0; x < kW; ++x)
        ASSERT_EQ(yuyv[size_t(n) * kW * 2 + 2 * x], packed[size_t(n) * kW * 2 + 2 * x])
            << "line " << n << " pixel " << x;
  }
  std::vector<uint8_t> i420, p422, yuyv;
};

TEST_F(ChromaOracle, PlanarToPackedLuma) {
  const uint8_t* y = i420.data();
  const uint8_t* u = y + kW * kH;
  const uint8_t* v = u + kW * kH / 4;
  const uint8_t* y2 = p422.data();
  const uint8_t* u2 = y2 + kW * kH;
  const uint8_t* v2 = u2 + kW * kH / 2;
  std::vector<uint8_t> out(size_t(kW) * kH * 2);
  convert_p420to422(out.data(), kW * 2, y, u, v, kW, kH, kW, kW / 2);
  expectLuma(out, 0, 1);
  convert_i420to422(out.data(), kW * 2, y, u, v, kW, kH, kW, kW / 2);
  expectLuma(out, 0, 1);
  convert_422to422(out.data(), kW * 2, y2, u2, v2, kW, kH, kW, kW / 2);
  expectLuma(out, 0, 1);
  for (int field : {1, 0}) {
    std::fill(out.begin(), out.end(), 0);
    convert_p420to422_Field(out.data(), kW * 2, y, u, v, kW, kH, kW, kW / 2, field);
    expectLuma(out, field ? 0 : 1, 2);
    std::fill(out.begin(), out.end(), 0);
    convert_i420to422_Field(out.data(), kW * 2, y, u, v, kW, kH, kW, kW / 2, field);
    expectLuma(out, field ? 0 : 1, 2);
    std::fill(out.begin(), out.end(), 0);
    convert_422to422_Field(out.data(), kW * 2, y2, u2, v2, kW, kH, kW, kW / 2, field);
    expectLuma(out, field ? 0 : 1, 2);
  }
}

TEST_F(ChromaOracle, PackedToPlanarLuma) {
  std::vector<uint8_t> y(size_t(kW) * kH), u(kW * kH / 4), v(kW * kH / 4);
  const std::vector<uint8_t> lumaRef(i420.begin(), i420.begin() + kW * kH);
  convert_p422to420(y.data(), kW, u.data(), v.data(), kW / 2, yuyv.data(), kW * 2, kW, kH);
  EXPECT_EQ(lumaRef, y);
  std::fill(y.begin(), y.end(), 0);
  convert_i422to420(y.data(), kW, u.data(), v.data(), kW / 2, yuyv.data(), kW * 2, kW, kH);
  EXPECT_EQ(lumaRef, y);
}

}  // namespace
