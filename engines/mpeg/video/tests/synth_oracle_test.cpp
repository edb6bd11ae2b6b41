// Field pictures, 16x8 and dual-prime prediction, field motion and field DCT
// in frame pictures, 4:2:2 and 4:4:4: streams written by the test, judged by
// ffmpeg's decoder.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "stream_util.h"
#include "synth_stream.h"

namespace {

struct synth_case {
  int chroma;
  const char* pix_fmt;
  uint32_t seed;
  int f_code_v = 2;
};

class Synth : public ::testing::TestWithParam<synth_case> {};

TEST_P(Synth, MatchesFfmpeg) {
  const synth_case& c = GetParam();
  synth::options o;
  o.chroma = c.chroma;
  o.seed = c.seed;
  o.f_code_v = c.f_code_v;
  std::vector<uint8_t> bytes = synth::generator(o).stream();
  std::string path = mvdtest::work_dir() + "/synth_" + std::to_string(c.chroma) + "_" +
                     std::to_string(c.seed) + "_" + std::to_string(c.f_code_v) + ".m2v";
  {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  std::filesystem::remove(path + "." + c.pix_fmt + ".yuv");
  std::vector<uint8_t> ref = mvdtest::reference_decode(path, c.pix_fmt);
  ASSERT_FALSE(ref.empty());
  mvdtest::decoded d = mvdtest::decode(bytes);
  EXPECT_EQ(d.error, 0);
  ASSERT_EQ(d.pictures.size(), 4u);
  const size_t n = d.pictures[0].size();
  ASSERT_EQ(ref.size(), 4 * n);
  for (size_t i = 0; i < 4; ++i) {
    double p = mvdtest::psnr(d.pictures[i].data(), ref.data() + i * n, n);
    EXPECT_GE(p, 48.0) << "picture " << i;
  }
  // Display order: I, P (field pair), B (field pair), P (frame).
  EXPECT_EQ(d.types, (std::vector<int>{1, 2, 3, 2}));
  for (int f : d.fields) EXPECT_EQ(f, 2);
  // The field pairs start with the top field.
  EXPECT_EQ(d.pub.top_field_first, 1);
}

INSTANTIATE_TEST_SUITE_P(Tools, Synth,
                         ::testing::Values(synth_case{1, "yuv420p", 1}, synth_case{1, "yuv420p", 2},
                                           synth_case{1, "yuv420p", 3}, synth_case{2, "yuv422p", 4},
                                           synth_case{3, "yuv444p", 5},
                                           synth_case{1, "yuv420p", 6, 5}));

}  // namespace
