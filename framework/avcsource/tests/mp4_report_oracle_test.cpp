// The stream report on MP4/MOV clips: what the reader's descriptor block
// tells it (display height, multi-slice mark, aspect, the camcorder's
// divided region and previous file) reaches the record.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "audio/decoded_audio_format.h"
#include "avcsource/avc_source_words.h"
#include "avcsource/avc_stream_report.h"
#include "camprobe/mp4_probe.h"
#include "common/job_words.h"
#include "hdtk_test/media.h"
#include "mp4_box_patch.h"
#include "ts_source_harness.h"

namespace {

namespace fs = std::filesystem;

// What one report left behind: its return value, how often the hook got a record, and a copy of
// the last one.
struct ReportRun {
  int32_t result = 0;
  int records = 0;
  SourceStreamInfo record{};
};
// Set only while Report runs; the hook has no other way to reach the current run.
ReportRun* gRun = nullptr;

// Text calls that come with an info pointer are taken as carrying a stream record. It is copied
// here so that the test can read it after the call has returned. Other calls are ignored but also
// answered with 1.
int32_t Hook(int32_t kind, void* value, void* info, void*) {
  if (kind == kHostText && gRun != nullptr && info != nullptr) {
    gRun->record = *static_cast<const SourceStreamInfo*>(value);
    gRun->records += 1;
  }
  return 1;
}

// Runs one report on a new job with 16-bit 2/0 audio set. The hook and gRun are in place just for
// the call, and both are cleared before run, a local, goes away.
ReportRun Report(const fs::path& path) {
  NewAvcJob(30000, 1001, -1, 2);
  gDecodedAudio = DecodedAudioFormat{};
  SetAudioDecodeFormat(16, "2/0", 2);
  ReportRun run;
  gRun = &run;
  gHostHook = HostHook{Hook, nullptr};
  // Keeps the characters alive during the call, which gets the plain path through a group pointer.
  const std::string p = path.string();
  run.result = ReportAvcStreamInfo(reinterpret_cast<const SourceFileGroup*>(p.c_str()));
  gHostHook = HostHook{};
  gRun = nullptr;
  Mp4FreeAll();
  return run;
}

// A one-second clip of 25 pictures with mono AAC. The name becomes the file name, so clips with
// different options need different names.
fs::path Clip(const std::string& name, const std::string& size, const std::string& x264) {
  const auto p = hdtk_test::ffmpegMedia(
      "mp4src/report_" + name + ".mp4",
      "-f lavfi -i testsrc=size=" + size +
          ":rate=25:duration=1 -f lavfi -i sine=sample_rate=48000:duration=1 -c:v libx264 "
          "-preset ultrafast -pix_fmt yuv420p -g 12 -bf 2 " +
          x264 + " -c:a aac -f mp4");
  EXPECT_FALSE(p.empty()) << name;
  return p;
}

// Changes a copy and leaves the clip as it was, so one clip can serve several cases. Its file is
// named by the same pattern as Clip's, so name must differ from the clip's own.
fs::path Patched(const fs::path& clip, const std::string& name,
                 const std::function<bool(Bytes&)>& patch) {
  Bytes d = hdtk_test::readFile(clip);
  EXPECT_TRUE(patch(d)) << name;
  const fs::path out = hdtk_test::mediaDir() / "mp4src" / ("report_" + name + ".mp4");
  hdtk_test::writeFileAtomic(out, d);
  return out;
}

TEST(Mp4Report, DisplayHeightOfTheSampleEntryAndTheClipFlags) {
  // 1088 is a multiple of 16 and needs no cropping in the stream; only the sample entry says 1080,
  // which lets the test tell the two heights apart.
  const fs::path tall = Patched(Clip("1088", "1920x1088", ""), "1088_as_1080", [](Bytes& d) {
    return SetVisualEntry(d, 1080, 72u << 16, 72u << 16);
  });
  const ReportRun run = Report(tall);
  ASSERT_EQ(run.result, 1);
  ASSERT_EQ(run.records, 1);
  EXPECT_EQ(run.record.height, 1080);
  EXPECT_EQ(run.record.decodedHeight, 1088);
  EXPECT_EQ(run.record.sourceFlags & 1, 1) << "an MP4/MOV clip";
  EXPECT_EQ(run.record.sourceFlags & 2, 2) << "shown height differs from the decoded one";
  EXPECT_EQ(run.record.sourceFlags & 4, 0) << "one slice a picture";
  EXPECT_EQ(run.record.sourceFlags & 8, 8) << "no HRD rate";
  EXPECT_EQ(run.record.dividedRegion, 0);
  EXPECT_EQ(run.record.previousFile, 0);
  EXPECT_EQ(run.record.frameCount, 25) << "the last stamp comes from the sample table";
  // The ADTS packets of the clip's AAC reach the audio probe.
  EXPECT_EQ(run.record.audioKind, 5);
  EXPECT_EQ(run.record.audioSampleRate, 48000);
  EXPECT_EQ(run.record.audioChannels, 1);
}

TEST(Mp4Report, SlicesSetTheMultiSliceMark) {
  // The counterpart of the one-slice clip above, for which the same bit must be clear.
  const ReportRun run = Report(Clip("slices4", "640x360", "-x264-params slices=4"));
  ASSERT_EQ(run.result, 1);
  EXPECT_EQ(run.record.sourceFlags & 4, 4);
}

TEST(Mp4Report, AspectFromTheResolutions) {
  const fs::path clip = Clip("1440", "1440x1080", "");
  struct Case {
    const char* name;
    uint32_t h, v;
    int32_t x, y;
  };
  // The resolutions give the pixel shape. At 72/72 pixels are square and 1440:1080 is 4:3; at
  // 72/96 a pixel is 96/72 = 4/3 as wide as high, so 1440 counts as 1920 and 1920:1080 is 16:9.
  for (const Case& c : {Case{"72_72", 72, 72, 4, 3}, Case{"72_96", 72, 96, 16, 9}}) {
    const ReportRun run = Report(Patched(clip, std::string("1440_") + c.name, [&](Bytes& d) {
      return SetVisualEntry(d, 1080, c.h << 16, c.v << 16);
    }));
    ASSERT_EQ(run.result, 1) << c.name;
    EXPECT_EQ(run.record.aspectX, c.x) << c.name;
    EXPECT_EQ(run.record.aspectY, c.y) << c.name;
  }
}

TEST(Mp4Report, DividedRegionAndPreviousFileFromTheCamcorderBoxes) {
  const Bytes clip = hdtk_test::readFile(Clip("plain", "640x360", ""));
  const fs::path out = hdtk_test::mediaDir() / "mp4src" / "report_vendor.mp4";
  hdtk_test::writeFileAtomic(out, WithCamcorderBoxes(clip, 1, 0, 9, 1, 0x0421));
  const ReportRun run = Report(out);
  ASSERT_EQ(run.result, 1);
  // Horizontal 0 and vertical 9 give 3 in the low bits here; the source test's clip with 7 and 0
  // gives 2 there.
  EXPECT_EQ(run.record.dividedRegion, 3 | 8);
  EXPECT_EQ(run.record.previousFile, 0x0421);
}

}  // namespace
