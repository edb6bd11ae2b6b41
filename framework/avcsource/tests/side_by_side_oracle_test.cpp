// The composition of the decodes of two ordinary 1920x1080 interlaced
// streams against ffmpeg's hstack and field-wise scale of the same two.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "avcsource/side_by_side.h"
#include "decode_harness.h"
#include "hdtk_test/avc_units.h"
#include "hdtk_test/media.h"
#include "job/job_settings.h"
#include "probecommon/job_error.h"

namespace {

namespace fs = std::filesystem;

constexpr int kW = 1920, kH = 1080, kFrames = 3;

// Encodes a lavfi source as top-field-first interlaced H.264 with an access unit delimiter before
// each picture. The name only picks the output file, so each source needs its own. The caller
// checks for an empty path.
fs::path Interlaced(const std::string& name, const std::string& source) {
  return hdtk_test::ffmpegMedia(
      "sbs_" + name + ".h264",
      "-f lavfi -i " + source + "=size=1920x1080:rate=30000/1001 -frames:v " +
          std::to_string(kFrames) +
          " -c:v libx264 -preset veryfast -pix_fmt yuv420p -flags +ildct+ilme -b:v 8M "
          "-x264-params aud=1:tff=1 -f h264");
}

// Peak signal-to-noise ratio in dB over every step-th byte from start, as far as both buffers
// reach. In YUYV, start 0 with step 2 picks the luma and start 1 with step 2 the chroma of both
// kinds. A mean squared error of 6.5025 gives 10 * log10(65025 / 6.5025) = 40 dB.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, size_t start,
            size_t step) {
  double sum = 0;
  size_t n = 0;
  for (size_t i = start; i < a.size() && i < b.size(); i += step, ++n) {
    const double d = double(a[i]) - double(b[i]);
    sum += d * d;
  }
  // Nothing compared counts as 0 dB, which fails every threshold below.
  if (n == 0) return 0;
  // Equal samples would divide by zero, so they get a finite value above the thresholds.
  if (sum == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * double(n) / sum);
}

TEST(SideBySideOracle, TwoInterlacedStreamsAgainstHstackAndFieldWiseScale) {
  const fs::path left = Interlaced("testsrc2", "testsrc2");
  const fs::path right = Interlaced("smptehdbars", "smptehdbars");
  ASSERT_FALSE(left.empty());
  ASSERT_FALSE(right.empty());
  Decoded l, r;
  DecodeUnits(hdtk_test::splitAccessUnits(hdtk_test::readFile(left)), {}, 0, false, &l);
  DecodeUnits(hdtk_test::splitAccessUnits(hdtk_test::readFile(right)), {}, 0, false, &r);
  ASSERT_EQ(l.pictures.size(), size_t(kFrames));
  ASSERT_EQ(r.pictures.size(), size_t(kFrames));
  // The reference is scaled field by field, so the comparison only makes sense if the stream was
  // decoded as interlaced.
  ASSERT_EQ(l.geometry.progressiveSequence, 0);

  const fs::path reference = hdtk_test::mediaDir() / "sbs_reference.yuyv";
  // hstack makes a 3840x1080 picture and the scale squeezes it back to 1920 wide; interl=1 makes
  // it treat the two fields separately.
  ASSERT_EQ(
      hdtk_test::runCommand(
          "ffmpeg -hide_banner -nostdin -loglevel error -y -i " +
          hdtk_test::shellQuote(left.string()) + " -i " + hdtk_test::shellQuote(right.string()) +
          " -filter_complex '[0][1]hstack,scale=1920:1080:interl=1' -pix_fmt yuyv422 "
          "-f rawvideo " +
          hdtk_test::shellQuote(reference.string())),
      0);
  const std::vector<uint8_t> ref = hdtk_test::readFile(reference);
  const size_t frameBytes = size_t(kW) * 2 * kH;
  ASSERT_EQ(ref.size(), frameBytes * kFrames);

  // The left stream's geometry stands for both views, and it must be published before the loop,
  // which takes its allocation sizes from there.
  PublishSequenceInfo(l.geometry);
  ClearJobError();
  gJobResizeMode = 0;
  for (int i = 0; i < kFrames; ++i) {
    SCOPED_TRACE(i);
    // The composition takes the views over: give it copies.
    VideoPicture *a = nullptr, *b = nullptr;
    const SequenceInfo& s = *gSequenceInfo.load();
    ASSERT_EQ(AllocPlanarPicture(&a, s.lumaSize, s.chromaSize), 1);
    ASSERT_EQ(AllocPlanarPicture(&b, s.lumaSize, s.chromaSize), 1);
    // Whole planes are copied, padding included, because the sizes are those of the coded picture.
    for (int p = 0; p < 3; ++p) {
      const uint32_t n = p == 0 ? s.lumaSize : s.chromaSize;
      std::memcpy(a->plane[p], l.pictures[size_t(i)]->plane[p], n);
      std::memcpy(b->plane[p], r.pictures[size_t(i)]->plane[p], n);
    }
    VideoPicture* out = nullptr;
    ASSERT_EQ(ComposeSideBySide(&out, a, b, nullptr), 1);
    // YUYV output is one plane of 1920 * 2 = 3,840 bytes a row; it is copied out so that the
    // picture can be freed before the checks.
    const std::vector<uint8_t> ours(out->plane[0], out->plane[0] + frameBytes);
    FreeVideoPicture(&out);
    const std::vector<uint8_t> theirs(ref.begin() + long(frameBytes) * i,
                                      ref.begin() + long(frameBytes) * (i + 1));
    const double whole = Psnr(ours, theirs, 0, 1);
    const double luma = Psnr(ours, theirs, 0, 2), chroma = Psnr(ours, theirs, 1, 2);
    std::printf("picture %d: %.2f dB (luma %.2f, chroma %.2f)\n", i, whole, luma, chroma);
    EXPECT_GE(whole, 40.0);
    EXPECT_GE(luma, 40.0);
    // The two take the chroma from 4:2:0 to 4:2:2 with different filters,
    // which the sharp colour edges of the bars show.
    EXPECT_GE(chroma, 35.0);
  }
  EXPECT_EQ(GetJobResult(), 1);
  ClearSequenceInfo();
}

}  // namespace
