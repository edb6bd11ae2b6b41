// The routines against ffmpeg's own conversions where those are point
// exact: RGB whose pixel pairs share one colour (so ffmpeg's chroma
// subsampling sees the pair's colour) and YUYV rows whose chroma is constant
// along the row (so its chroma interpolation changes nothing).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "hdtk_test/media.h"
#include "pixconv.h"

namespace {

constexpr uint32_t kW = 256, kH = 256;

// Runs ffmpeg on raw frame `in` of `inFormat`; returns its raw output.
std::vector<uint8_t> ffmpeg(const std::string& name, const std::vector<uint8_t>& in,
                            const char* inFormat, const std::string& filter) {
  const auto dir = hdtk_test::mediaDir() / "pixconv";
  std::filesystem::create_directories(dir);
  const auto src = dir / (name + ".in.raw"), dst = dir / (name + ".out.raw");
  hdtk_test::writeFileAtomic(src, in);
  const std::string cmd = "ffmpeg -hide_banner -nostdin -loglevel error -y -f rawvideo -pix_fmt " +
                          std::string(inFormat) + " -video_size " + std::to_string(kW) + "x" +
                          std::to_string(kH) + " -i " + hdtk_test::shellQuote(src.string()) +
                          " -vf " + filter + " -f rawvideo " + hdtk_test::shellQuote(dst.string());
  if (hdtk_test::runCommand(cmd) != 0) return {};
  return hdtk_test::readFile(dst);
}

// Largest difference between two byte pictures, over the bytes that keep() picks.
template <typename Keep>
int largestDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, Keep keep) {
  int worst = 0;
  for (size_t i = 0; i < a.size(); ++i)
    if (keep(i)) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
  return worst;
}

// BGR24 with one random colour per pixel pair; every fourth row a grey ramp.
std::vector<uint8_t> pairedColours() {
  std::mt19937 rng(41);
  std::vector<uint8_t> bgr(3 * kW * kH);
  for (uint32_t r = 0; r < kH; ++r)
    for (uint32_t p = 0; p < kW / 2; ++p) {
      uint8_t c[3] = {uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
      if (r % 4 == 0) c[0] = c[1] = c[2] = uint8_t(2 * p + r / 128);
      for (int i = 0; i < 2; ++i)
        for (int k = 0; k < 3; ++k) bgr[3 * (r * kW + 2 * p + i) + k] = c[k];
    }
  return bgr;
}

using Plain = opResult (*)(const uint8_t*, uint8_t*, uint32_t, uint32_t, int32_t, int32_t);

TEST(PixconvOracle, Bgr24ToYuyvFullRangeMatchesFfmpeg) {
  const std::vector<uint8_t> bgr = pairedColours();
  const struct {
    const char* matrix;
    Plain ns, s;
  } cases[] = {{"bt601", opBGR24_YUYV_601NS_SSE, opBGR24_YUYV_601S_SSE},
               {"bt709", opBGR24_YUYV_709NS_SSE, opBGR24_YUYV_709S_SSE}};
  for (const auto& c : cases) {
    const std::string flags = ":flags=accurate_rnd+bitexact,format=yuyv422";
    const auto tv =
        ffmpeg(std::string("bgr24_tv_") + c.matrix, bgr, "bgr24",
               std::string("scale=out_color_matrix=") + c.matrix + ":out_range=tv" + flags);
    const auto pc =
        ffmpeg(std::string("bgr24_pc_") + c.matrix, bgr, "bgr24",
               std::string("scale=out_color_matrix=") + c.matrix + ":out_range=pc" + flags);
    ASSERT_EQ(size_t(2) * kW * kH, tv.size()) << "ffmpeg failed";
    ASSERT_EQ(size_t(2) * kW * kH, pc.size()) << "ffmpeg failed";
    std::vector<uint8_t> ns(tv.size()), s(tv.size());
    ASSERT_EQ(0, c.ns(bgr.data(), ns.data(), kW, kH, 0, 0));
    ASSERT_EQ(0, c.s(bgr.data(), s.data(), kW, kH, 0, 0));
    EXPECT_LE(largestDifference(ns, tv, [](size_t) { return true; }), 1) << c.matrix;
    // Studio-level RGB keeps its luma scale, as a full-range YUV picture does;
    // its chroma (scaled by 224/219) has no counterpart there.
    EXPECT_LE(largestDifference(s, pc, [](size_t i) { return i % 2 == 0; }), 1) << c.matrix;
  }
}

TEST(PixconvOracle, BgraToYuyvFullRangeMatchesFfmpeg) {
  // The paired colours with a random alpha byte, which YUYV drops.
  const std::vector<uint8_t> bgr = pairedColours();
  std::mt19937 rng(43);
  std::vector<uint8_t> bgra(4 * kW * kH);
  for (size_t p = 0; p < size_t(kW) * kH; ++p) {
    std::copy(&bgr[3 * p], &bgr[3 * p + 3], &bgra[4 * p]);
    bgra[4 * p + 3] = uint8_t(rng());
  }
  const struct {
    const char* matrix;
    Plain ns;
  } cases[] = {{"bt601", opBGRA_YUYV_601NS_SSE}, {"bt709", opBGRA_YUYV_709NS_SSE}};
  for (const auto& c : cases) {
    const auto tv = ffmpeg(std::string("bgra_tv_") + c.matrix, bgra, "bgra",
                           std::string("scale=out_color_matrix=") + c.matrix +
                               ":out_range=tv:flags=accurate_rnd+bitexact,format=yuyv422");
    ASSERT_EQ(size_t(2) * kW * kH, tv.size()) << "ffmpeg failed";
    std::vector<uint8_t> ns(tv.size());
    ASSERT_EQ(0, c.ns(bgra.data(), ns.data(), kW, kH, 0, 0));
    EXPECT_LE(largestDifference(ns, tv, [](size_t) { return true; }), 1) << c.matrix;
  }
}

// Each row one chroma pair within 16..240, the luma ramp 16..235 along it.
// (Far outside those ranges ffmpeg's own arithmetic wraps around.)
std::vector<uint8_t> constantChromaRows() {
  std::mt19937 rng(42);
  std::vector<uint8_t> yuyv(2 * kW * kH);
  for (uint32_t r = 0; r < kH; ++r) {
    const uint8_t u = uint8_t(16 + rng() % 225), v = uint8_t(16 + rng() % 225);
    for (uint32_t x = 0; x < kW; ++x) {
      uint8_t* q = &yuyv[2 * (r * kW + x)];
      q[0] = uint8_t(16 + x * 219 / 255);
      q[1] = x % 2 ? v : u;
    }
  }
  return yuyv;
}

TEST(PixconvOracle, YuyvToBgraFullRangeMatchesFfmpeg) {
  const std::vector<uint8_t> yuyv = constantChromaRows();
  const struct {
    const char* matrix;
    opAlphaFillFunc ns;
  } cases[] = {{"bt601", opYUYV_BGRA_601NS_SSE}, {"bt709", opYUYV_BGRA_709NS_SSE}};
  for (const auto& c : cases) {
    const auto ref =
        ffmpeg(std::string("yuyv_") + c.matrix, yuyv, "yuyv422",
               std::string("scale=in_color_matrix=") + c.matrix +
                   ":in_range=tv:flags=accurate_rnd+bitexact+full_chroma_int,format=bgra");
    ASSERT_EQ(size_t(4) * kW * kH, ref.size()) << "ffmpeg failed";
    std::vector<uint8_t> ours(ref.size());
    ASSERT_EQ(0, c.ns(yuyv.data(), 255, ours.data(), kW, kH, 0, 0));
    EXPECT_LE(largestDifference(ours, ref, [](size_t) { return true; }), 1) << c.matrix;
  }
}

TEST(PixconvOracle, YuyvToBgr24FullRangeMatchesFfmpeg) {
  const std::vector<uint8_t> yuyv = constantChromaRows();
  const struct {
    const char* matrix;
    Plain bgr, rgb;
  } cases[] = {{"bt601", opYUYV_BGR24_601NS_SSE, opYUYV_RGB24_601NS_SSE},
               {"bt709", opYUYV_BGR24_709NS_SSE, opYUYV_RGB24_709NS_SSE}};
  for (const auto& c : cases) {
    const auto ref =
        ffmpeg(std::string("yuyv_bgr24_") + c.matrix, yuyv, "yuyv422",
               std::string("scale=in_color_matrix=") + c.matrix +
                   ":in_range=tv:flags=accurate_rnd+bitexact+full_chroma_int,format=bgr24");
    ASSERT_EQ(size_t(3) * kW * kH, ref.size()) << "ffmpeg failed";
    std::vector<uint8_t> bgr(ref.size()), rgb(ref.size());
    ASSERT_EQ(0, c.bgr(yuyv.data(), bgr.data(), kW, kH, 0, 0));
    ASSERT_EQ(0, c.rgb(yuyv.data(), rgb.data(), kW, kH, 0, 0));
    EXPECT_LE(largestDifference(bgr, ref, [](size_t) { return true; }), 1) << c.matrix;
    for (size_t p = 0; p < rgb.size(); p += 3) std::swap(rgb[p], rgb[p + 2]);
    EXPECT_EQ(bgr, rgb) << c.matrix;
  }
}

}  // namespace
