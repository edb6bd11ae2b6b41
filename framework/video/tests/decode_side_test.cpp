// The decode side of a run over ffmpeg-made transport and program streams:
// the reader, the start alignment and the sequential decoder as a whole.
#include "video/decode_side.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/job_words.h"
#include "hdtk_test/media.h"
#include "job/job_settings.h"
#include "reader/reader_state.h"
#include "reader/stream_reader.h"
#include "video/picture_stage.h"
#include "video/sequential_decoder.h"
#include "video_test_util.h"

namespace {

// Holds what one Convert run leaves for the tests. The sequence is a copy taken while the run is
// live, and minPsnr can only fall from 99, so it stays there when no picture was compared; the
// picture count check has to catch that case.
struct RunOutcome {
  int32_t start = 0;
  int32_t stop = 0;
  size_t pictures = 0;
  SequenceInfo sequence;
  double minPsnr = 99;
};

RunOutcome Convert(const std::filesystem::path& path, int w, int h) {
  RunOutcome o;
  const std::string p = path.string();
  // source points at the characters of p, so p has to outlive every use of source.
  auto* source = reinterpret_cast<const SourceFileGroup*>(p.c_str());
  EXPECT_EQ(video_test::Probe(source), 1);
  auto reference = video_test::ReferenceFrames(path, w, h);
  // These words are process globals that outlive a run, so an error, a cancel or a base stamp of
  // an earlier run is cleared before the start.
  ClearJobError();
  gCancelFlag = 0;
  gAudioEnabled = 1;
  gBaseStamp = kUnknownStamp;
  o.start = StartDecoding(source, 0, 0);
  if (o.start == 1) {
    gJobState = kJobRunning;
    const SequenceInfo* s = gSequenceInfo;
    if (s != nullptr) o.sequence = *s;
    VideoPicture* pic = nullptr;
    while (PullSourcePicture(&pic) == 1) {
      // Pictures beyond the reference are counted but not compared, so a surplus fails the count
      // check below instead of indexing past the end.
      if (o.pictures < reference.size() && s != nullptr) {
        std::vector<uint8_t> luma;
        // Rows lie lumaWidth bytes apart; taking w bytes of each packs them like the reference
        // frame.
        for (int y = 0; y < h; ++y)
          luma.insert(luma.end(), pic->plane[0] + y * s->lumaWidth,
                      pic->plane[0] + y * s->lumaWidth + w);
        // The minimum is kept because a mean would hide one bad picture among many good ones.
        o.minPsnr = std::min(
            o.minPsnr, video_test::Psnr(luma.data(), reference[o.pictures].data(), luma.size()));
      }
      FreeVideoPicture(&pic);
      ++o.pictures;
    }
    EXPECT_EQ(o.pictures, reference.size()) << path;
  }
  gJobState = kJobFinished;
  o.stop = StopDecoding();
  return o;
}

TEST(DecodeSide, TwoRunsOfDifferentSizesInOneProcess) {
  auto a = video_test::MakeMpeg2("side_720p.ts", "1280x720", 25, "");
  auto b = video_test::MakeMpeg2("side_576i.ts", "720x576", 25, "-flags +ildct+ilme -top 1");
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  // The larger picture first: a second run that kept the first run's plane
  // sizes would copy past the end of its smaller planes.
  RunOutcome first = Convert(a, 1280, 720);
  EXPECT_EQ(first.start, 1);
  EXPECT_EQ(first.stop, 1);
  EXPECT_EQ(first.sequence.width, 1280);
  EXPECT_GE(first.minPsnr, 48.0);
  RunOutcome second = Convert(b, 720, 576);
  EXPECT_EQ(second.start, 1);
  EXPECT_EQ(second.sequence.width, 720);
  // That is 414720 bytes, where the 1280x720 picture before it needs at least 921600.
  EXPECT_EQ(second.sequence.lumaSize, 720u * 576u);
  EXPECT_GE(second.minPsnr, 48.0);
  EXPECT_EQ(gStartFrame, 0u);
}

// Audio is enabled and present in the stream, yet Convert pulls pictures alone; the start, the
// full picture count and the stop must still work.
TEST(DecodeSide, TransportStreamWithAudio) {
  auto path = hdtk_test::ffmpegMedia(
      "side_576i_mp2.ts",
      "-f lavfi -i testsrc2=size=720x576:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
      "-frames:v 25 -t 1 -c:v mpeg2video -g 12 -bf 2 -q:v 3 -c:a mp2 -b:a 192k -f mpegts");
  ASSERT_FALSE(path.empty());
  RunOutcome o = Convert(path, 720, 576);
  EXPECT_EQ(o.start, 1);
  EXPECT_EQ(o.stop, 1);
  EXPECT_GE(o.minPsnr, 48.0);
}

}  // namespace
