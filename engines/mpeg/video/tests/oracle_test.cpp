// Our decode against ffmpeg's on streams ffmpeg makes at test time.
#include <gtest/gtest.h>

#include "stream_util.h"

namespace {

// One stream for ffmpeg to make and both decoders to read. The name serves as the stream's name,
// as the label in failure messages and, cleaned of punctuation, as the test's name, so each row
// needs its own.
struct oracle_case {
  const char* name;
  const char* args;
  // Must agree with the chroma format that args encode, since the reference bytes are cut up by
  // the size of our own pictures.
  const char* pix_fmt;
};

const oracle_case kCases[] = {
    {"mpeg1.m1v", "-c:v mpeg1video -g 6 -bf 2 -q:v 3", "yuv420p"},
    {"mpeg2_progressive.m2v", "-c:v mpeg2video -g 6 -bf 2 -q:v 3", "yuv420p"},
    {"mpeg2_interlaced.m2v", "-c:v mpeg2video -g 6 -bf 2 -q:v 3 -flags +ildct+ilme -top 1",
     "yuv420p"},
    {"mpeg2_422.m2v", "-c:v mpeg2video -g 6 -bf 2 -q:v 3 -pix_fmt yuv422p", "yuv422p"},
    {"mpeg2_alt_scan.m2v", "-c:v mpeg2video -g 6 -bf 1 -q:v 3 -alternate_scan 1", "yuv420p"},
    {"mpeg2_nonlinear.m2v", "-c:v mpeg2video -g 6 -bf 2 -q:v 5 -non_linear_quant 1 -qmax 28",
     "yuv420p"},
    {"mpeg2_intra_vlc.m2v", "-c:v mpeg2video -g 6 -bf 2 -q:v 2 -intra_vlc 1", "yuv420p"},
    {"mpeg2_closed_gop.m2v",
     "-c:v mpeg2video -g 5 -bf 2 -q:v 3 -flags +cgop -sc_threshold 1000000000", "yuv420p"},
    {"mpeg2_ip_only.m2v", "-c:v mpeg2video -g 8 -bf 0 -b:v 400k", "yuv420p"},
    {"mpeg2_interlaced_422_alt.m2v",
     "-c:v mpeg2video -g 6 -bf 2 -q:v 4 -flags +ildct+ilme -top 0 -pix_fmt yuv422p -alternate_scan "
     "1",
     "yuv422p"},
};

class Oracle : public ::testing::TestWithParam<oracle_case> {};

TEST_P(Oracle, MatchesFfmpegPictureByPicture) {
  const oracle_case& c = GetParam();
  std::string stream = mvdtest::make_stream(c.name, c.args);
  ASSERT_FALSE(stream.empty()) << "ffmpeg could not make " << c.name;
  std::vector<uint8_t> ref = mvdtest::reference_decode(stream, c.pix_fmt);
  ASSERT_FALSE(ref.empty());
  std::vector<uint8_t> bytes = mvdtest::read_file(stream);
  const int64_t t0 = 27000000LL * 10;  // a stamp on the first picture
  mvdtest::decoded d = mvdtest::decode(bytes, 0, t0);
  EXPECT_EQ(d.error, 0);
  ASSERT_FALSE(d.pictures.empty());
  // The first picture's size is the unit for slicing the reference. The two assertions below prove
  // that ref holds exactly as many whole pictures as we decoded, which keeps the pointer in the
  // loop inside it.
  const size_t pic_size = d.pictures[0].size();
  ASSERT_EQ(ref.size() % pic_size, 0u);
  ASSERT_EQ(d.pictures.size(), ref.size() / pic_size);
  for (size_t i = 0; i < d.pictures.size(); ++i) {
    double p = mvdtest::psnr(d.pictures[i].data(), ref.data() + i * pic_size, pic_size);
    // Not byte equality, because two decoders may round the inverse transform differently. With a
    // peak of 255, 48 dB allows a mean squared error of about 1.03.
    EXPECT_GE(p, 48.0) << c.name << " picture " << i;
  }
  // 25 Hz: one frame period is 1080000 ticks; display order gives evenly
  // spaced times from the stamp on.
  EXPECT_EQ(d.pub.frame_period, 1080000);
  EXPECT_TRUE(d.flags & io_time_valid);
  for (size_t i = 0; i < d.times.size(); ++i) EXPECT_EQ(d.times[i], t0 + int64_t(i) * 1080000) << i;
}

INSTANTIATE_TEST_SUITE_P(Streams, Oracle, ::testing::ValuesIn(kCases), [](const auto& info) {
  // gtest accepts just letters, digits and underscores here, so "mpeg1.m1v" becomes "mpeg1_m1v".
  std::string n = info.param.name;
  for (auto& ch : n)
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
});

TEST(Feeding, OneByteAtATimeEqualsWhole) {
  std::string stream = mvdtest::make_stream(
      "mpeg2_interlaced.m2v", "-c:v mpeg2video -g 6 -bf 2 -q:v 3 -flags +ildct+ilme -top 1");
  ASSERT_FALSE(stream.empty());
  std::vector<uint8_t> bytes = mvdtest::read_file(stream);
  mvdtest::decoded whole = mvdtest::decode(bytes, 0, 0);
  // A chunk of 1 splits every multi-byte code between calls, while 7 moves the splits to changing
  // places within them.
  for (size_t chunk : {1, 7, 188, 4096}) {
    mvdtest::decoded parts = mvdtest::decode(bytes, chunk, 0);
    // Must stop the test on a mismatch, as the loop indexes both results by the same i.
    ASSERT_EQ(parts.pictures.size(), whole.pictures.size()) << chunk;
    for (size_t i = 0; i < whole.pictures.size(); ++i) {
      EXPECT_EQ(parts.pictures[i], whole.pictures[i]) << "chunk " << chunk << " picture " << i;
      EXPECT_EQ(parts.times[i], whole.times[i]);
    }
  }
}

}  // namespace
