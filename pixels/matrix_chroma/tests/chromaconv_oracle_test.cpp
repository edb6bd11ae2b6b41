// Every 8-bit routine against ffmpeg's conversion of the same frame: luma is
// a copy; chroma, where ffmpeg's conversion keeps the same siting exactly
// (4:2:2 packing, 4:2:0 lines repeated per frame or per field, 4:2:2 line
// pairs averaged), must match byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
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
  const auto file =
      hdtk_test::ffmpegMedia("testsrc2_352x288_" + std::string(pixFmt) + ".raw",
                             "-f lavfi -i testsrc2=size=352x288:rate=1 -frames:v 1 -pix_fmt " +
                                 std::string(pixFmt) + " -f rawvideo");
  if (file.empty()) return {};
  return hdtk_test::readFile(file);
}

// ffmpeg's conversion of a raw 352-wide frame (given as its file) into
// pixFmt, with the options given.
std::vector<uint8_t> converted(const std::filesystem::path& source, const char* srcFmt, int height,
                               const char* name, const std::string& options, const char* pixFmt) {
  const auto file = hdtk_test::ffmpegMedia(
      "testsrc2_352x288_" + std::string(name) + ".raw",
      "-f rawvideo -pix_fmt " + std::string(srcFmt) + " -s 352x" + std::to_string(height) + " -i " +
          source.string() + " " + options + " -pix_fmt " + pixFmt + " -f rawvideo");
  if (file.empty()) return {};
  return hdtk_test::readFile(file);
}

// Index of the first byte where the planes differ, -1 when they agree.
long firstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size()) return 0;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return long(i);
  return -1;
}

std::filesystem::path frameFile(const char* pixFmt) {
  return hdtk_test::mediaDir() / ("testsrc2_352x288_" + std::string(pixFmt) + ".raw");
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
    // Chroma lines repeated down the frame, and within each field.
    // Nearest-sample scaling repeats each chroma line; il takes the fields
    // apart and back together around it.
    fromP420 = converted(frameFile("yuv420p"), "yuv420p", kH, "p420_yuyv_nearest",
                         "-sws_flags neighbor", "yuyv422");
    fromI420 = converted(frameFile("yuv420p"), "yuv420p", kH, "i420_yuyv_nearest",
                         "-sws_flags neighbor -vf il=l=d:c=d,format=yuv422p,il=l=i:c=i", "yuyv422");
    fromP422 = converted(frameFile("yuv422p"), "yuv422p", kH, "p422_yuyv", "", "yuyv422");
    const size_t packed = size_t(kW) * kH * 2;
    if (fromP420.size() != packed || fromI420.size() != packed || fromP422.size() != packed)
      GTEST_FAIL() << "ffmpeg could not convert the test frames";
  }
  // Every byte of the packed picture, luma and chroma, on the given lines.
  static void expectPacked(const std::vector<uint8_t>& want, const std::vector<uint8_t>& packed,
                           int firstLine, int lineStep) {
    for (int n = firstLine; n < kH; n += lineStep)
      for (int x = 0; x < kW * 2; ++x)
        ASSERT_EQ(int(want[size_t(n) * kW * 2 + x]), int(packed[size_t(n) * kW * 2 + x]))
            << "line " << n << " byte " << x << (x % 2 ? " (chroma)" : " (luma)");
  }
  // Luma of the packed picture against ffmpeg's on the given lines.
  void expectLuma(const std::vector<uint8_t>& packed, int firstLine, int lineStep) {
    for (int n = firstLine; n < kH; n += lineStep)
      for (int x = 0; x < kW; ++x)
        ASSERT_EQ(yuyv[size_t(n) * kW * 2 + 2 * x], packed[size_t(n) * kW * 2 + 2 * x])
            << "line " << n << " pixel " << x;
  }
  std::vector<uint8_t> i420, p422, yuyv;
  std::vector<uint8_t> fromP420, fromI420, fromP422;
};

TEST_F(ChromaOracle, PlanarToPacked) {
  const uint8_t* y = i420.data();
  const uint8_t* u = y + kW * kH;
  const uint8_t* v = u + kW * kH / 4;
  const uint8_t* y2 = p422.data();
  const uint8_t* u2 = y2 + kW * kH;
  const uint8_t* v2 = u2 + kW * kH / 2;
  std::vector<uint8_t> out(size_t(kW) * kH * 2);
  convert_p420to422(out.data(), kW * 2, y, u, v, kW, kH, kW, kW / 2);
  expectLuma(out, 0, 1);
  expectPacked(fromP420, out, 0, 1);
  convert_i420to422(out.data(), kW * 2, y, u, v, kW, kH, kW, kW / 2);
  expectLuma(out, 0, 1);
  expectPacked(fromI420, out, 0, 1);
  convert_422to422(out.data(), kW * 2, y2, u2, v2, kW, kH, kW, kW / 2);
  expectLuma(out, 0, 1);
  expectPacked(fromP422, out, 0, 1);
  for (int field : {1, 0}) {
    const int first = field ? 0 : 1;
    std::fill(out.begin(), out.end(), 0);
    convert_p420to422_Field(out.data(), kW * 2, y, u, v, kW, kH, kW, kW / 2, field);
    expectPacked(fromP420, out, first, 2);
    std::fill(out.begin(), out.end(), 0);
    convert_i420to422_Field(out.data(), kW * 2, y, u, v, kW, kH, kW, kW / 2, field);
    expectPacked(fromI420, out, first, 2);
    std::fill(out.begin(), out.end(), 0);
    convert_422to422_Field(out.data(), kW * 2, y2, u2, v2, kW, kH, kW, kW / 2, field);
    expectPacked(fromP422, out, first, 2);
  }
}

TEST_F(ChromaOracle, PackedToPlanar) {
  std::vector<uint8_t> y(size_t(kW) * kH), u(kW * kH / 4), v(kW * kH / 4);
  const std::vector<uint8_t> lumaRef(i420.begin(), i420.begin() + kW * kH);
  // Chroma line pairs averaged, rounding up: ffmpeg's packed-to-4:2:0
  // conversion of the frame, and of the frame with its fields stacked (top
  // over bottom), whose halves are the fields' own conversions.
  const auto progressive =
      converted(frameFile("yuyv422"), "yuyv422", kH, "yuyv_p420", "", "yuv420p");
  std::vector<uint8_t> stacked(yuyv.size());
  for (int n = 0; n < kH; ++n)
    std::copy_n(yuyv.begin() + size_t(n) * kW * 2, kW * 2,
                stacked.begin() + size_t((n % 2) * kH / 2 + n / 2) * kW * 2);
  const auto stackedFile = hdtk_test::mediaDir() / "testsrc2_352x288_yuyv422_fields.raw";
  hdtk_test::writeFileAtomic(stackedFile, stacked);
  const auto fields = converted(stackedFile, "yuyv422", kH, "yuyv_fields_p420", "", "yuv420p");
  ASSERT_EQ(progressive.size(), i420.size());
  ASSERT_EQ(fields.size(), i420.size());
  std::vector<uint8_t> interlaced(fields.size());
  for (int plane = 0; plane < 2; ++plane)
    for (int c = 0; c < kH / 2; ++c)
      std::copy_n(fields.begin() + kW * kH + plane * (kW * kH / 4) +
                      size_t((c % 2) * kH / 4 + c / 2) * (kW / 2),
                  kW / 2,
                  interlaced.begin() + kW * kH + plane * (kW * kH / 4) + size_t(c) * (kW / 2));
  const auto chroma = [](const std::vector<uint8_t>& planes, int plane) {
    const auto begin = planes.begin() + kW * kH + plane * (kW * kH / 4);
    return std::vector<uint8_t>(begin, begin + kW * kH / 4);
  };
  convert_p422to420(y.data(), kW, u.data(), v.data(), kW / 2, yuyv.data(), kW * 2, kW, kH);
  EXPECT_EQ(lumaRef, y);
  EXPECT_EQ(firstDifference(chroma(progressive, 0), u), -1);
  EXPECT_EQ(firstDifference(chroma(progressive, 1), v), -1);
  std::fill(y.begin(), y.end(), 0);
  convert_i422to420(y.data(), kW, u.data(), v.data(), kW / 2, yuyv.data(), kW * 2, kW, kH);
  EXPECT_EQ(lumaRef, y);
  EXPECT_EQ(firstDifference(chroma(interlaced, 0), u), -1);
  EXPECT_EQ(firstDifference(chroma(interlaced, 1), v), -1);
}

}  // namespace
