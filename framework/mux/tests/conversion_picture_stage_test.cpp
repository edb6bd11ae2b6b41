// Conversions that change the picture: size, aspect, field order and rate,
// borders black or from a still, deinterlacing and re-interlacing. Each is
// read back by ffprobe, decoded strictly by ffmpeg and compared with
// ffmpeg's own chain from the same source.
#include <gtest/gtest.h>

#include <filesystem>

#include "convert_harness.h"
#include "hdtk_test/media.h"

namespace {

using namespace convert_test;

#define NTSC_SRC(size) "-f lavfi -i testsrc2=size=" size ":rate=30000/1001 "
#define INTERLACED "-flags +ildct+ilme -top 1 "
#define MPEG2(rate) "-t 0.4 -c:v mpeg2video -b:v " rate " -g 12 -bf 2 -an -f mpegts"

struct PictureCase {
  const char* name;
  const char* file;
  const char* args;  // ffmpeg arguments of the source
  int32_t sourceFormat, targetFormat, targetField;
  bool still;
  int width, height;
  const char* fieldOrder;
  int sourceFrames;
  int frames;  // what the output must hold
  // ffmpeg's equivalent of the conversion: the 4:2:2 step keeps a one-line
  // move of the chroma; the matrix filter converts between BT.601 and
  // BT.709 as the conversion does.
  const char* chain;
  double minPsnr;
  int32_t workers = 0;  // decode and encode workers (0: the sequential paths)
};

const PictureCase kCases[] = {
    {"Hd1440iTo480", "p_1440i.ts", NTSC_SRC("1440x1080") INTERLACED MPEG2("25M"), 0, 3, 0, false,
     720, 480, "tt", 12, 12, "scale=720:480:flags=lanczos:interl=1,colormatrix=bt709:bt601", 40.0},
    {"TopFirstToBottomFirst", "p_480i.ts", NTSC_SRC("720x480") INTERLACED MPEG2("8M"), 0, 0, 2,
     false, 720, 480, "bb", 12, 12,
     "format=yuv422p,pad=720:481:0:1,crop=720:480:0:0,format=yuv420p", 35.0},
    {"Sd43ToHdPillarbox", "p_480i.ts", NTSC_SRC("720x480") INTERLACED MPEG2("8M"), 1, 4, 0, false,
     1920, 1080, "tt", 12, 12,
     "scale=1440:1080:flags=lanczos:interl=1,colormatrix=bt601:bt709,pad=1920:1080:240:0:black",
     36.0},
    {"Sd43ToHdWithStill", "p_480i.ts", NTSC_SRC("720x480") INTERLACED MPEG2("8M"), 1, 4, 0, true,
     1920, 1080, "tt", 12, 12, "", 0},
    {"Hd1080iTo720p", "p_1080i.ts", NTSC_SRC("1920x1080") INTERLACED MPEG2("25M"), 0, 18, 3, false,
     1280, 720, "progressive", 12, 24, "yadif=1,scale=1280:720:flags=lanczos", 37.0},
    {"Hd720pTo1080i", "p_720p60.ts",
     "-f lavfi -i testsrc2=size=1280x720:rate=60000/1001 -t 0.4 -c:v mpeg2video -b:v 20M -g 12 "
     "-bf 2 -an -f mpegts",
     0, 4, 1, false, 1920, 1080, "tt", 24, 12,
     "scale=1920:1080:flags=lanczos,interlace=scan=tff:lowpass=0", 37.0},
    {"Hd1080iTo720pInParallel", "p_1080i.ts", NTSC_SRC("1920x1080") INTERLACED MPEG2("25M"), 0, 18,
     3, false, 1280, 720, "progressive", 12, 24, "yadif=1,scale=1280:720:flags=lanczos", 37.0, 2},
    {"Sd486", "p_486i.ts", NTSC_SRC("720x486") INTERLACED MPEG2("8M"), 0, 0, 0, false, 720, 480,
     "tt", 12, 12, "crop=720:480:0:4", 45.0},
};

class PictureConversion : public ::testing::TestWithParam<PictureCase> {};

TEST_P(PictureConversion, FfmpegSeesTheTargetPictures) {
  const PictureCase& c = GetParam();
  auto src = hdtk_test::ffmpegMedia(c.file, c.args);
  ASSERT_FALSE(src.empty());
  ConvertArgs a;
  a.outputPreset = 2;
  a.audioMode = 0;
  a.videoBitRate = 8000000;
  a.sourceFormat = c.sourceFormat;
  a.targetFormat = c.targetFormat;
  a.targetField = c.targetField;
  a.decodeWorkers = a.encodeWorkers = c.workers;
  if (c.still) {
    a.stillPath = hdtk_test::ffmpegMedia("p_still_grey.bmp",
                                         "-f lavfi -i color=c=0x808080:size=640x480 -frames:v 1 "
                                         "-pix_fmt bgr24")
                      .string();
    ASSERT_FALSE(a.stillPath.empty());
  }
  auto out = OutputPath(std::string(c.name) + ".ts");
  ConvertOutcome o = ConvertExt(src, out, a);
  ASSERT_EQ(o.result, 1) << o.texts;

  auto streams = Ffprobe(out);
  ASSERT_FALSE(streams.empty());
  const StreamView& v = streams[0];
  EXPECT_EQ(v.codec, "mpeg2video");
  EXPECT_EQ(v.width, c.width);
  EXPECT_EQ(v.height, c.height);
  EXPECT_EQ(Ffprobe(src)[0].frames, c.sourceFrames);
  EXPECT_EQ(v.frames, c.frames);
  EXPECT_EQ(FieldOrder(out), c.fieldOrder);
  EXPECT_EQ(StrictDecodeErrors(out, true), "");
  if (c.minPsnr > 0) {
    EXPECT_GE(VideoPsnr(out, src, c.chain), c.minPsnr);
  }
  if (c.targetFormat == 4 && c.sourceFormat == 1) {
    // The border: black, or the grey still (BT.709 luma of mid grey).
    const int luma = FirstPictureLuma(out, 100, 540);
    if (c.still) {
      EXPECT_NEAR(luma, 126, 6);
    } else {
      EXPECT_NEAR(luma, 16, 2);
    }
  }
  if (std::getenv("HDTK_KEEP_OUTPUT") == nullptr) std::filesystem::remove(out);
}

INSTANTIATE_TEST_SUITE_P(Cases, PictureConversion, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
