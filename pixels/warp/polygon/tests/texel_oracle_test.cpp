// YUY2 quads through the polygon mapping against ffmpeg on smooth testsrc2
// content: an affine enlargement against its bilinear scaler, and a
// perspective quad against its perspective filter, inside the quad away
// from its edges. The resamplers differ, so the pictures agree closely, not
// bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "hdtk_test/media.h"
#include "polygon/map_polygon.h"
#include "projective_quad.h"

namespace warp {
namespace {

// The blur runs on planar 4:2:2 and the result is packed again, so chroma keeps its half-width
// sampling throughout. The size is part of the file name, which keeps sources of different sizes
// apart.
std::string smooth_source(int w, int h) {
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  return hdtk_test::ffmpegMedia("poly_smooth_" + size + ".yuyv",
                                "-f lavfi -i testsrc2=size=" + size +
                                    ":rate=1 -frames:v 1 -vf format=yuv422p,gblur=sigma=2,"
                                    "format=yuyv422 -pix_fmt yuyv422 -f rawvideo")
      .string();
}

// Raw video has no header, so the size and pixel format are spelled out for the input. A failed
// run yields an empty vector, which the callers' size assertions turn into a test failure.
std::vector<uint8_t> ffmpeg_filtered(const std::string& name, const std::string& src, int w, int h,
                                     const std::string& filter) {
  const auto file = hdtk_test::ffmpegMedia(name, "-f rawvideo -pix_fmt yuyv422 -video_size " +
                                                     std::to_string(w) + "x" + std::to_string(h) +
                                                     " -i " + hdtk_test::shellQuote(src) + " -vf " +
                                                     filter + " -pix_fmt yuyv422 -f rawvideo");
  return file.empty() ? std::vector<uint8_t>{} : hdtk_test::readFile(file);
}

// Wraps the vector without copying: it must outlive the image, must not be resized meanwhile and
// must hold 2 × w × h bytes, which is not checked here.
map_image yuy2(std::vector<uint8_t>& bytes, int w, int h) {
  map_image m{};
  m.width = w, m.height = h, m.format = MAP_FORMAT_YUY2, m.pitch = 2 * w;
  m.pixels = bytes.data();
  return m;
}

struct error_sum {
  double se = 0;
  size_t n = 0;
  void add(int a, int b) {
    se += double(a - b) * (a - b);
    ++n;
  }
  // 99 stands in for the infinite ratio of identical data. An empty sum gives 99 too, so a caller
  // that skips samples has to check n itself.
  double psnr() const { return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(n) / se); }
};

TEST(TexelOracle, AffineEnlargementAgainstBilinearScale) {
  const std::string src_file = smooth_source(720, 480);
  ASSERT_FALSE(src_file.empty()) << "ffmpeg could not make the source";
  std::vector<uint8_t> src = hdtk_test::readFile(src_file);
  ASSERT_EQ(src.size(), size_t(720) * 480 * 2);
  const auto ref = ffmpeg_filtered("poly_ref_720x480_1920x1080_bilinear.yuyv", src_file, 720, 480,
                                   "scale=1920:1080:flags=bilinear");
  // The output buffer takes its size from the reference, so this check also guarantees room for
  // the 1920x1080 image laid over it.
  ASSERT_EQ(ref.size(), size_t(1920) * 1080 * 2);
  std::vector<uint8_t> out(ref.size(), 0);
  map_image s = yuy2(src, 720, 480), d = yuy2(out, 1920, 1080);
  // Equal weights select the affine mapping; each destination pixel advances 720 / 1920 = 0.375
  // source texels.
  const map_polygon_vertex quad[4] = {
      {0, 0, 1, 0, 0}, {720, 0, 1, 1920, 0}, {720, 480, 1, 1920, 1080}, {0, 480, 1, 0, 1080}};
  ASSERT_EQ(map_polygon_status(&d, &s, quad, 4, 0x20, 0, 1), 0);
  error_sum luma, chroma;
  // YUY2 stores Y0 U Y1 V, so odd byte offsets are chroma.
  for (size_t i = 0; i < out.size(); ++i) (i & 1 ? chroma : luma).add(out[i], ref[i]);
  RecordProperty("luma_psnr", std::to_string(luma.psnr()));
  RecordProperty("chroma_psnr", std::to_string(chroma.psnr()));
  // 35 dB allows a mean squared error of about 20.6, or roughly 4.5 levels RMS.
  EXPECT_GE(luma.psnr(), 35.0);
  EXPECT_GE(chroma.psnr(), 35.0);
}

TEST(TexelOracle, PerspectiveQuadAgainstPerspectiveFilter) {
  const int w = 720, h = 480;
  const std::string src_file = smooth_source(w, h);
  ASSERT_FALSE(src_file.empty()) << "ffmpeg could not make the source";
  std::vector<uint8_t> src = hdtk_test::readFile(src_file);
  // Where the source's corners land: top-left, top-right, bottom-right,
  // bottom-left (ffmpeg lists the bottom corners left first).
  const std::array<std::pair<double, double>, 4> corners = {
      {{70.0, 40.0}, {650.0, 15.0}, {700.0, 465.0}, {30.0, 420.0}}};
  // The corner numbers repeat those in corners and must change together with them;
  // sense=destination makes them the places where the source corners land.
  const auto ref =
      ffmpeg_filtered("poly_ref_720x480_perspective.yuyv", src_file, w, h,
                      "format=yuv422p,perspective=70:40:650:15:30:420:700:465:interpolation=linear:"
                      "sense=destination,format=yuyv422");
  ASSERT_EQ(ref.size(), size_t(w) * h * 2);
  std::vector<uint8_t> out(ref.size(), 0);
  map_image s = yuy2(src, w, h), d = yuy2(out, w, h);
  const auto quad = test::projective_quad(corners, w, h);
  // Differing weights are what makes the mapping take its perspective path; with equal ones this
  // would test the affine kernels again.
  ASSERT_NE(quad[0].w, quad[2].w);
  ASSERT_EQ(map_polygon_status(&d, &s, quad.data(), 4, 0x20, 0, 1), 0);
  // Pixels whose source position lies 6 texels or more inside the picture.
  const test::projective_map g = test::projective_of(corners, w, h);
  error_sum luma, chroma;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; x += 2) {
      const double u = g.u(x + 0.5, y + 0.5), v = g.v(x + 0.5, y + 0.5);
      const double u1 = g.u(x + 1.5, y + 0.5);
      // Both pixels of a pair must qualify horizontally because they share chroma. The negated
      // form also rejects NaN positions.
      if (!(u >= 6 && u1 >= 6 && u < w - 6 && u1 < w - 6 && v >= 6 && v < h - 6)) continue;
      const size_t k = (size_t(y) * w + x) * 2;
      luma.add(out[k], ref[k]);
      luma.add(out[k + 2], ref[k + 2]);
      chroma.add(out[k + 1], ref[k + 1]);
      chroma.add(out[k + 3], ref[k + 3]);
    }
  // At least half the picture must be compared, here more than 172800 luma samples, or a mask that
  // rejects nearly everything could pass.
  ASSERT_GT(luma.n, size_t(w) * h / 2);
  RecordProperty("luma_psnr", std::to_string(luma.psnr()));
  RecordProperty("chroma_psnr", std::to_string(chroma.psnr()));
  EXPECT_GE(luma.psnr(), 30.0);
  EXPECT_GE(chroma.psnr(), 30.0);
}

}  // namespace
}  // namespace warp
