// The deinterlacer against ffmpeg's yadif on fields split from a clip of
// twice the picture rate: both rebuild the full frames, and ours must come
// within a decibel of yadif's PSNR against the original frames.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/job_words.h"
#include "hdtk_test/media.h"
#include "probecommon/job_error.h"
#include "video/deinterlacer.h"
#include "video/picture_stage.h"

namespace {

struct Interlaced {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> bytes;
  size_t next = 0;
};
// A global, because the installed source is a plain function that takes only the output pointer.
Interlaced gSource;

// Raw yuyv422 has two bytes a sample and no padding between lines, so whole frames can be copied
// only for widths where the deinterlacer's pitch is also twice the width.
size_t FrameBytes() { return size_t(gSource.width) * 2 * gSource.height; }

int32_t RawSource(VideoPicture** out) {
  *out = nullptr;
  const size_t n = FrameBytes();
  // A partial frame at the end of the bytes counts as the end of the clip.
  if ((gSource.next + 1) * n > gSource.bytes.size()) return 0;
  VideoPicture* p = nullptr;
  if (AllocPackedPicture(&p, uint32_t(n)) != 1) return 0;
  std::memcpy(p->plane[0], gSource.bytes.data() + gSource.next * n, n);
  // The timestamp is the picture's index, and next advances only once the picture was allocated.
  p->info.timestamp = int64_t(gSource.next++);
  *out = p;
  return 1;
}

double PsnrAgainst(const std::string& frames, const std::string& original, const std::string& size,
                   const std::string& rate) {
  std::string text;
  const std::string raw = "-f rawvideo -pix_fmt yuyv422 -s " + size + " -r " + rate + " -i ";
  // ffmpeg prints the psnr summary at info level on stderr, hence the log level and the
  // redirection.
  hdtk_test::runCommand("ffmpeg -v info -nostats " + raw + hdtk_test::shellQuote(frames) + " " +
                            raw + hdtk_test::shellQuote(original) +
                            " -lavfi '[0:v][1:v]psnr' -f null - 2>&1",
                        &text);
  const size_t at = text.find("average:");
  // The number starts right after the 8 characters of "average:", and stod stops at the space
  // behind it.
  return at == std::string::npos ? 0 : std::stod(text.substr(at + 8));
}

class DeinterlacerAgainstYadif : public ::testing::TestWithParam<const char*> {};

TEST_P(DeinterlacerAgainstYadif, ComesWithinADecibelOfYadif) {
  const std::string size = GetParam();
  // stoi stops at the x, so "720x576" gives 720, and the rest after the x gives 576.
  const int32_t width = std::stoi(size), height = std::stoi(size.substr(size.find('x') + 1));
  const std::string tag = "deint_" + size;
  // 16 frames at 50 a second become 8 interlaced ones at 25, and one frame per field makes 16
  // again, which line up one to one with these.
  const auto original = hdtk_test::ffmpegMedia(
      tag + "_50p.yuyv",
      "-f lavfi -i testsrc2=size=" + size + ":rate=50 -frames:v 16 -pix_fmt yuyv422 -f rawvideo");
  ASSERT_FALSE(original.empty());
  const std::string raw = "-f rawvideo -pix_fmt yuyv422 -s " + size + " ";
  const auto fields = hdtk_test::ffmpegMedia(
      tag + "_25i.yuyv", raw + "-r 50 -i " + hdtk_test::shellQuote(original.string()) +
                             " -vf interlace=scan=tff:lowpass=0 -pix_fmt yuyv422 -f rawvideo");
  ASSERT_FALSE(fields.empty());
  // Raw video carries no field order, so it is set before yadif, whose mode 1 gives a frame for
  // each field.
  const auto yadif = hdtk_test::ffmpegMedia(
      tag + "_yadif.yuyv", raw + "-r 25 -i " + hdtk_test::shellQuote(fields.string()) +
                               " -vf setfield=tff,yadif=1 -pix_fmt yuyv422 -f rawvideo");
  ASSERT_FALSE(yadif.empty());

  ClearJobError();
  gJobState = kJobRunning;
  gSource = Interlaced{width, height, hdtk_test::readFile(fields), 0};
  InstallDecodedPictureSource(RawSource);
  SequenceInfo s;
  s.width = width;
  s.height = height;
  PublishSequenceInfo(s);
  ASSERT_EQ(CreateDeinterlacer(DeinterlacerConfig{}), 1);
  std::vector<uint8_t> ours;
  VideoPicture* p = nullptr;
  while (NextDeinterlacedPicture(&p) == 1) {
    ours.insert(ours.end(), p->plane[0], p->plane[0] + FrameBytes());
    FreeVideoPicture(&p);
  }
  DestroyDeinterlacer();
  InstallDecodedPictureSource(nullptr);
  ClearSequenceInfo();
  gJobState = kJobStarting;
  ASSERT_EQ(ours.size(), 16 * FrameBytes());
  // The process id keeps test processes that share the media directory from overwriting each
  // other's output.
  const auto oursPath = hdtk_test::mediaDir() / (tag + "_ours_" + std::to_string(getpid()));
  hdtk_test::writeFileAtomic(oursPath, ours);

  const double mine = PsnrAgainst(oursPath.string(), original.string(), size, "50");
  const double theirs = PsnrAgainst(yadif.string(), original.string(), size, "50");
  std::filesystem::remove(oursPath);
  EXPECT_GE(mine, theirs - 1.0) << "yadif " << theirs;
  RecordProperty("psnr", std::to_string(mine) + " yadif " + std::to_string(theirs));
}

INSTANTIATE_TEST_SUITE_P(Sizes, DeinterlacerAgainstYadif, ::testing::Values("720x576", "1280x720"),
                         [](const auto& info) {
                           // The test name is built from the width alone, "S1280" for "1280x720",
                           // so two sizes of one width would clash.
                           std::string n = info.param;
                           return "S" + n.substr(0, n.find('x'));
                         });

}  // namespace
