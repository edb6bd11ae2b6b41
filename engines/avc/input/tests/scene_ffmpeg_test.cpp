// The scene analysis on pictures made by ffmpeg: a clip of one source
// joined to a clip of another has its cut at the joint and nowhere else.
#include <gtest/gtest.h>

#include "hdtk_test/media.h"
#include "input/tests/input_fixture.h"

namespace {

using avce_input_test::Fed;
using avce_input_test::Script;

// Feeds a joined clip of 32 frames from a raw 4:2:0 file through the input callback, once
// progressive and once interlaced, and collects the scene cuts and the first frame of each batch.
// Frames 0 to 15 come from one source and 16 to 31 from the other, so cuts are expected at 0 and
// kJoint alone, and a batch has to start at the joint.
constexpr int32_t kW = 352, kH = 288, kFrames = 32, kJoint = 16;

TEST(AvceSceneFfmpeg, CutAtTheJointOfTwoSources) {
  // At 25 frames per second 0.64 s is 16 frames, and the second source is trimmed to 16, which
  // puts the joint at kJoint.
  const auto file = hdtk_test::ffmpegMedia(
      "avce_input/joined_352x288.yuv",
      "-filter_complex \"testsrc2=s=352x288:r=25:d=0.64,format=yuv420p[a];"
      "mandelbrot=s=352x288:r=25,trim=end_frame=16,setpts=PTS-STARTPTS,format=yuv420p[b];"
      "[a][b]concat=n=2:v=1:a=0\" -f rawvideo");
  ASSERT_FALSE(file.empty());
  const std::vector<uint8_t> yuv = hdtk_test::readFile(file);
  const size_t frame_bytes = size_t(kW) * kH * 3 / 2;
  ASSERT_EQ(frame_bytes * kFrames, yuv.size());
  for (int32_t interlace : {0, 1}) {
    SCOPED_TRACE(interlace);
    Script script;
    script.frames = kFrames;
    script.sample = [&](int32_t f, int32_t plane, int32_t x, int32_t y) {
      const uint8_t* base = yuv.data() + frame_bytes * size_t(f);
      if (plane == 0) return base[y * kW + x];
      // The chroma planes follow the luma: U starts at byte 101376 of a frame, V at 126720.
      return base[kW * kH + (plane - 1) * (kW / 2) * (kH / 2) + y * (kW / 2) + x];
    };
    avce_encoder_param prm = avce_input_test::record(kW, kH, interlace);
    prm.gop_flags = 0;
    Fed fed(prm, &script);
    ASSERT_NE(nullptr, fed.e);
    std::vector<int32_t> cuts, batch_starts;
    for (;;) {
      avce_next_batch(fed.e);
      if (!fed.e->batch_size) break;
      int32_t start = kFrames;
      for (auto* p : fed.batch()) {
        if (p->scene_cut) cuts.push_back(p->frame_index);
        start = std::min(start, p->frame_index);
        if (p->frame_index == kJoint) {
          EXPECT_EQ(2, p->slice_type);
          EXPECT_GE(p->cut_ratio, 60);
        } else if (p->frame_index) {
          EXPECT_LT(p->cut_ratio, 60) << p->frame_index;
        }
      }
      batch_starts.push_back(start);
      fed.finish_batch();
    }
    // The cuts were gathered in coding order.
    std::sort(cuts.begin(), cuts.end());
    EXPECT_EQ((std::vector<int32_t>{0, kJoint}), cuts);
    EXPECT_NE(batch_starts.end(), std::find(batch_starts.begin(), batch_starts.end(), kJoint));
  }
}

}  // namespace
