// A 1920x1080 interlaced clip coded as the converter modules code it (the
// AVCHD mode, field pictures, CABAC, M = 3, two references, preset level
// 3) decodes in ffmpeg to the encoder's reconstruction, on one worker and,
// byte for byte the same, on four.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "decision/tests/ffmpeg_decode.h"
#include "hdtk_test/media.h"
#include "level3_run.h"
#include "picture/tests/lavfi_source.h"

namespace {

namespace fs = std::filesystem;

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
  avce_test::shown.clear();
  const std::vector<uint8_t> stream = avce_level3_test::code_stream(p, &src);
  ASSERT_FALSE(stream.empty());
  ASSERT_EQ(size_t(frames), avce_test::shown.size());
  const std::vector<std::vector<uint8_t>> single = avce_test::shown;
  avce_test::shown.clear();
  EXPECT_TRUE(stream == avce_level3_test::code_stream(p, &src, 4));
  fs::path file = hdtk_test::mediaDir() / "avce_level3" / "hd_1080i.264";
  fs::create_directories(file.parent_path());
  hdtk_test::writeFileAtomic(file, stream);
  std::string log;
  const std::vector<uint8_t> decoded = avce_test::ffmpeg_decode(file, 1, &log);
  ASSERT_FALSE(decoded.empty()) << log;
  const size_t n = single[0].size();
  ASSERT_EQ(single.size() * n, decoded.size());
  for (size_t i = 0; i < single.size(); ++i)
    EXPECT_TRUE(std::equal(single[i].begin(), single[i].end(), decoded.begin() + long(i * n)))
        << "frame " << i;
}

}  // namespace
