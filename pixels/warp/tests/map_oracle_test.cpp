// Resizes of smooth pictures against ffmpeg's scaler with matched chroma
// siting. The filter banks differ, so the pictures agree closely, not bit
// for bit: luma and chroma PSNR apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "hdtk_test/media.h"
#include "map_rectangle.h"

namespace {

struct Size {
  int w, h;
};

// The same text serves as ffmpeg's size argument and as part of the media file names, which keeps
// files of different sizes apart.
std::string sizeName(Size s) { return std::to_string(s.w) + "x" + std::to_string(s.h); }

// testsrc2 through a Gaussian blur, packed 4:2:2.
std::string smoothSource(Size s) {
  // The blur takes out the fine detail on which two different filter banks would disagree most;
  // without it the 40 dB limit would measure the banks rather than the mapping.
  const auto file = hdtk_test::ffmpegMedia(
      "warp_smooth_" + sizeName(s) + ".yuyv",
      "-f lavfi -i testsrc2=size=" + sizeName(s) +
          ":rate=1 -frames:v 1 -vf format=yuv422p,gblur=sigma=2.5,format=yuyv422 "
          "-pix_fmt yuyv422 -f rawvideo");
  return file.string();
}

std::vector<uint8_t> ffmpegScaled(const std::string& src, Size from, Size to, const char* flags) {
  // The name carries both sizes and the scaler flags, since the same source is scaled in several
  // ways. Both chroma positions are 0, so chroma sits on the left pixel of each pair in the input
  // and the output.
  const auto file = hdtk_test::ffmpegMedia(
      "warp_ref_" + sizeName(from) + "_" + sizeName(to) + "_" + flags + ".yuyv",
      "-f rawvideo -pix_fmt yuyv422 -s " + sizeName(from) + " -i " + hdtk_test::shellQuote(src) +
          " -vf scale=" + std::to_string(to.w) + ":" + std::to_string(to.h) + ":flags=" + flags +
          "+accurate_rnd+full_chroma_int:in_h_chr_pos=0:out_h_chr_pos=0 -pix_fmt yuyv422 "
          "-f rawvideo");
  // An empty result makes the caller's size assertion fail, so a failed ffmpeg run is not mistaken
  // for a picture.
  return file.empty() ? std::vector<uint8_t>{} : hdtk_test::readFile(file);
}

// The three planes of packed 4:2:2 apart (U at the even pixel's chroma
// byte, V at the odd one's), so that a fault in one chroma plane does not
// hide behind the other.
enum class Plane { Y, U, V };

// Only the size of a bounds the loop, so b must be at least as long; callers ensure this by sizing
// the output from the reference.
double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, Plane plane) {
  // Bytes run Y U Y V, so luma is every second byte from 0, U every fourth from 1 and V every
  // fourth from 3.
  const size_t first = plane == Plane::Y ? 0 : plane == Plane::U ? 1 : 3;
  const size_t step = plane == Plane::Y ? 2 : 4;
  double se = 0;
  size_t n = 0;
  for (size_t i = first; i < a.size(); i += step, ++n) {
    const double d = double(a[i]) - b[i];
    se += d * d;
  }
  // Identical planes would divide by zero, so they report 99 instead. Otherwise this is 255
  // squared over the mean squared error, in decibels.
  return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * n / se);
}

void ExpectPlanes(const std::vector<uint8_t>& out, const std::vector<uint8_t>& ref,
                  const std::string& what) {
  const std::pair<Plane, const char*> planes[] = {
      {Plane::Y, "luma"}, {Plane::U, "u"}, {Plane::V, "v"}};
  for (const auto& [plane, name] : planes) {
    const double p = psnr(out, ref, plane);
    // The figure is recorded even when the check passes, so the distance from the limit shows in
    // the test report.
    testing::Test::RecordProperty(std::string(name) + "_psnr", std::to_string(p));
    // 40 dB means a mean squared error of about 6.5, or roughly 2.5 levels per sample. A failed
    // expectation does not stop the loop, so all three planes are reported.
    EXPECT_GE(p, 40.0) << what << " " << name;
  }
}

struct Case {
  Size from, to;
  // The two flag members must name comparable filters, one in the library's flag word and one in
  // ffmpeg's terms; nothing checks that they match.
  uint32_t family_flags;
  const char* ffmpeg_flags;
};

class MapOracle : public testing::TestWithParam<Case> {};

TEST_P(MapOracle, PsnrAgainstFfmpegScale) {
  const Case c = GetParam();
  const std::string src_file = smoothSource(c.from);
  ASSERT_FALSE(src_file.empty()) << "ffmpeg could not make the source";
  std::vector<uint8_t> src = hdtk_test::readFile(src_file);
  // Two bytes per pixel. The mapping gets a bare pointer and a pitch, so a short file has to stop
  // the test before the call.
  ASSERT_EQ(size_t(c.from.w) * c.from.h * 2, src.size());
  const std::vector<uint8_t> ref = ffmpegScaled(src_file, c.from, c.to, c.ffmpeg_flags);
  ASSERT_EQ(size_t(c.to.w) * c.to.h * 2, ref.size());

  std::vector<uint8_t> out(ref.size(), 0);
  map_image s{}, d{};
  s.width = c.from.w, s.height = c.from.h, s.format = MAP_FORMAT_YUY2, s.pitch = 2 * c.from.w;
  s.pixels = src.data();
  d.width = c.to.w, d.height = c.to.h, d.format = MAP_FORMAT_YUY2, d.pitch = 2 * c.to.w;
  d.pixels = out.data();
  // Both rectangles are given as corners and cover the whole pictures, so the scale is just the
  // ratio of the sizes. Status 0 is success.
  ASSERT_EQ(0, map_rectangle_status(&d, 0, 0, float(c.to.w), float(c.to.h), &s, 0, 0,
                                    float(c.from.w), float(c.from.h), c.family_flags | 0x20, 0, 1));
  ExpectPlanes(out, ref, sizeName(c.from) + " -> " + sizeName(c.to));
}

// The same family on both axes: 0x2D00 is family 5 at bits 8 and 11, and 0x0900 is family 1 in the
// same places.
constexpr uint32_t kLanczos3 = 0x2D00, kLinear = 0x0900;

// Each filter runs two enlargements and the two opposite reductions. The 1440 to 1920 pairs keep
// the height, so the vertical step is 1:1 there, while 720x480 changes both axes by different
// ratios, 8/3 and 9/4.
INSTANTIATE_TEST_SUITE_P(Resizes, MapOracle,
                         testing::Values(Case{{1440, 1080}, {1920, 1080}, kLanczos3, "lanczos"},
                                         Case{{720, 480}, {1920, 1080}, kLanczos3, "lanczos"},
                                         Case{{1920, 1080}, {1440, 1080}, kLanczos3, "lanczos"},
                                         Case{{1920, 1080}, {720, 480}, kLanczos3, "lanczos"},
                                         Case{{1440, 1080}, {1920, 1080}, kLinear, "bilinear"},
                                         Case{{720, 480}, {1920, 1080}, kLinear, "bilinear"},
                                         Case{{1920, 1080}, {1440, 1080}, kLinear, "bilinear"},
                                         Case{{1920, 1080}, {720, 480}, kLinear, "bilinear"}));

// A 10-bit 4:2:2 source, interleaved into W210 words here, resized into
// YUY2 against ffmpeg's scaler from the planar picture.
TEST(W210Oracle, LanczosIntoYuy2) {
  const Size from{1440, 1080}, to{1920, 1080};
  const auto src = hdtk_test::ffmpegMedia(
      "warp_smooth_" + sizeName(from) + ".yuv422p10",
      "-f lavfi -i testsrc2=size=" + sizeName(from) +
          ":rate=1 -frames:v 1 -vf format=yuv422p10le,gblur=sigma=2.5 -pix_fmt yuv422p10le "
          "-f rawvideo");
  ASSERT_FALSE(src.empty()) << "ffmpeg could not make the source";
  const std::vector<uint8_t> planar = hdtk_test::readFile(src);
  const size_t n = size_t(from.w) * from.h;
  // Luma has n samples and the two chroma planes n / 2 each, at two bytes a sample: 4 * n bytes in
  // all.
  ASSERT_EQ(n * 2 * 2, planar.size());
  const auto ref_file = hdtk_test::ffmpegMedia(
      "warp_ref_w210_" + sizeName(from) + "_" + sizeName(to) + ".yuyv",
      "-f rawvideo -pix_fmt yuv422p10le -video_size " + sizeName(from) + " -i " +
          hdtk_test::shellQuote(src.string()) + " -vf scale=" + std::to_string(to.w) + ":" +
          std::to_string(to.h) +
          ":flags=lanczos+accurate_rnd+full_chroma_int:in_h_chr_pos=0:out_h_chr_pos=0,"
          "format=yuyv422 -pix_fmt yuyv422 -f rawvideo");
  ASSERT_FALSE(ref_file.empty());
  const std::vector<uint8_t> ref = hdtk_test::readFile(ref_file);
  ASSERT_EQ(size_t(to.w) * to.h * 2, ref.size());

  const uint16_t* y = reinterpret_cast<const uint16_t*>(planar.data());
  // The planes follow each other without padding, so each pointer starts where the previous plane
  // ends; the offsets count 16-bit samples, not bytes.
  const uint16_t* u = y + n;
  const uint16_t* v = u + n / 2;
  std::vector<uint16_t> words(2 * n);
  // Each turn packs two pixels into four words, Y U Y V, and the ten-bit values are copied
  // unshifted. For i = 2, words 4 to 7 receive y[2], u[1], y[3] and v[1].
  for (size_t i = 0; i < n; i += 2) {
    words[2 * i] = y[i];
    words[2 * i + 1] = u[i / 2];
    words[2 * i + 2] = y[i + 1];
    words[2 * i + 3] = v[i / 2];
  }
  std::vector<uint8_t> out(ref.size(), 0);
  map_image s{}, d{};
  // The pitch is in bytes: two 16-bit words per pixel make four.
  s.width = from.w, s.height = from.h, s.format = MAP_FORMAT_W210, s.pitch = 4 * from.w;
  s.pixels = reinterpret_cast<uint8_t*>(words.data());
  d.width = to.w, d.height = to.h, d.format = MAP_FORMAT_YUY2, d.pitch = 2 * to.w;
  d.pixels = out.data();
  ASSERT_EQ(0, map_rectangle_status(&d, 0, 0, float(to.w), float(to.h), &s, 0, 0, float(from.w),
                                    float(from.h), kLanczos3 | 0x20, 0, 1));
  ExpectPlanes(out, ref, "W210 " + sizeName(from) + " -> " + sizeName(to));
}

// RGBQ as bgra: testsrc2 blurred, each byte a channel.
std::vector<uint8_t> bgraFrame(Size s, const std::string& vf) {
  const auto src = hdtk_test::ffmpegMedia(
      "warp_smooth_" + sizeName(s) + ".bgra",
      "-f lavfi -i testsrc2=size=" + sizeName(s) +
          ":rate=1 -frames:v 1 -vf format=bgra,gblur=sigma=2.5 -pix_fmt bgra -f rawvideo");
  // Without a filter the source frame itself is returned. With one, the same source file goes
  // through ffmpeg, so input and reference start from identical bytes, and the result has the
  // filter's output size rather than s.
  if (src.empty() || vf.empty())
    return src.empty() ? std::vector<uint8_t>{} : hdtk_test::readFile(src);
  const auto out = hdtk_test::ffmpegMedia("warp_ref_" + sizeName(s) + "_" + vf + ".bgra",
                                          "-f rawvideo -pix_fmt bgra -s " + sizeName(s) + " -i " +
                                              hdtk_test::shellQuote(src.string()) + " -vf " + vf +
                                              " -pix_fmt bgra -f rawvideo");
  return out.empty() ? std::vector<uint8_t>{} : hdtk_test::readFile(out);
}

// One resize with its limit. The limit differs by filter, since area averaging can be matched
// almost exactly and the other banks only closely.
struct RgbqCase {
  Size from, to;
  uint32_t family_flags;
  const char* ffmpeg_flags;
  double min_psnr;  // per channel; 0: every byte within one
};

class RgbqOracle : public testing::TestWithParam<RgbqCase> {};

TEST_P(RgbqOracle, AgainstFfmpegScale) {
  const RgbqCase c = GetParam();
  std::vector<uint8_t> src = bgraFrame(c.from, "");
  ASSERT_EQ(size_t(c.from.w) * c.from.h * 4, src.size()) << "ffmpeg could not make the source";
  // The first argument is still the source size; the target size enters through the scale filter.
  const std::vector<uint8_t> ref =
      bgraFrame(c.from, "scale=" + std::to_string(c.to.w) + ":" + std::to_string(c.to.h) +
                            ":flags=" + c.ffmpeg_flags + "+accurate_rnd");
  ASSERT_EQ(size_t(c.to.w) * c.to.h * 4, ref.size());
  std::vector<uint8_t> out(ref.size(), 0);
  map_image s{}, d{};
  s.width = c.from.w, s.height = c.from.h, s.format = MAP_FORMAT_RGBQ, s.pitch = 4 * c.from.w;
  s.pixels = src.data();
  d.width = c.to.w, d.height = c.to.h, d.format = MAP_FORMAT_RGBQ, d.pitch = 4 * c.to.w;
  d.pixels = out.data();
  ASSERT_EQ(0, map_rectangle_status(&d, 0, 0, float(c.to.w), float(c.to.h), &s, 0, 0,
                                    float(c.from.w), float(c.from.h), c.family_flags | 0x20, 0, 1));
  // Each byte position is judged alone, the fourth included, so an error in one channel is not
  // averaged away by the others.
  for (int k = 0; k < 4; ++k) {
    double se = 0;
    int worst = 0;
    for (size_t i = k; i < out.size(); i += 4) {
      const int e = int(out[i]) - ref[i];
      se += double(e) * e;
      worst = std::max(worst, std::abs(e));
    }
    // A channel has a quarter of the bytes, hence size / 4 samples in the mean.
    const double p = se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * (out.size() / 4) / se);
    RecordProperty("psnr_" + std::to_string(k), std::to_string(p));
    if (c.min_psnr == 0)
      EXPECT_LE(worst, 1) << "channel " << k << " psnr " << p;
    else
      EXPECT_GE(p, c.min_psnr) << "channel " << k << " worst " << worst;
  }
}

// Family 0 in both fields, which selects the area path on each axis.
constexpr uint32_t kAreaFamily = 0x0000;

// The area cases reduce by exactly 2 and 4, so an output pixel is the plain mean of 4 or 16 whole
// source pixels and only rounding can differ. That is why they can demand every byte within one.
INSTANTIATE_TEST_SUITE_P(
    Resizes, RgbqOracle,
    testing::Values(RgbqCase{{640, 360}, {320, 180}, kAreaFamily, "area", 0},
                    RgbqCase{{640, 360}, {160, 90}, kAreaFamily, "area", 0},
                    RgbqCase{{1920, 1080}, {1280, 720}, kLanczos3, "lanczos", 40},
                    RgbqCase{{720, 480}, {1920, 1080}, kLanczos3, "lanczos", 40},
                    RgbqCase{{1920, 1080}, {1280, 720}, kLinear, "bilinear", 40},
                    RgbqCase{{720, 480}, {1920, 1080}, kLinear, "bilinear", 40}));

}  // namespace
