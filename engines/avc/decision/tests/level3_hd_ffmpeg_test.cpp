// A 1920x1080 interlaced clip coded as the converter modules code it (the
// AVCHD mode, field pictures, CABAC, M = 3, two references, preset level
// 3) decodes in ffmpeg to the encoder's reconstruction, on one worker and,
// byte for byte the same, on four.
#include <gtest/gtest.h>

#include <string>

#include "decision/tests/level_streams.h"
#include "hdtk_test/media.h"
#include "level3_run.h"
#include "picture/tests/lavfi_source.h"
#include "support/shown_pictures.h"

namespace {

TEST(Level3Hd, AvchdInterlacedClipDecodesToTheReconstruction) {
  const int frames = 6;
  avce_picture_test::Source src = avce_picture_test::lavfi_source(
      "avce_level3/hd_1080i.yuv",
      "testsrc2=size=1920x1080:rate=60000/1001,noise=alls=8:allf=t,interlace=scan=tff", frames,
      1920, 1080);
  ASSERT_EQ(size_t(frames), src.frames.size());
  avce_encoder_param p = avce_level3_test::module_record(src, 1, 15000000, true);
  avce_preset preset{};
  preset.level = 3;
  preset.recon_picture = reinterpret_cast<void*>(&avce_test::collect);
  p.preset = reinterpret_cast<intptr_t>(&preset);
  // The four workers' stream first: the single one leaves its pictures
  // for the decoding to be checked against.
  const avce_test::LevelStream four = avce_test::level_encode(p, &src, 4);
  const avce_test::LevelStream one = avce_test::level_encode(p, &src, 1);
  ASSERT_TRUE(one.ok) << one.result;
  ASSERT_EQ(size_t(frames), avce_test::shown.size());
  EXPECT_TRUE(one.bytes == four.bytes);
  EXPECT_EQ("", avce_test::level_decode_mismatch(
                    one, 1, hdtk_test::mediaDir() / "avce_level3" / "hd_1080i.264"));
}

}  // namespace
