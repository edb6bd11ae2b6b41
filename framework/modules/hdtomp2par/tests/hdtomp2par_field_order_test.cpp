// 1920x1080 interlaced sources of either field order converted to the
// 1440x1080 top-field-first preset: each output row is compared with the
// rows of ffmpeg's decode of the source scaled to that size. A source that
// is already top field first keeps every line where it was; a bottom-first
// source is moved up by one line so that its first field becomes the
// output's top field, and the line that uncovers at the bottom is black.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "convert_harness.h"
#include "hdtk_test/media.h"

namespace {

using namespace convert_test;

constexpr int kWidth = 1440, kHeight = 1080;
constexpr size_t kPicture = size_t(kWidth) * kHeight;

// libx264 orders the fields of each frame by the flag of the frame it is
// given (its own tff option gives way to it): setfield decides the order
// the POCs carry. The SEI goes, as in the module's other sources, so that
// the POCs are all that tells the order.
std::string SourceArgs(const char* field) {
  return std::string("-f lavfi -i testsrc2=size=1920x1080:rate=30000/1001 -t 1 -vf setfield=") +
         field +
         " -c:v libx264 -preset veryfast -b:v 24M -g 15 -pix_fmt yuv420p "
         "-x264-params aud=1:interlaced=1:tff=1 -aspect 16:9 "
         "-bsf:v filter_units=remove_types=6 -f mpegts";
}

// The luma planes as coded: 4:2:0 pictures with their chroma dropped (a
// conversion to grey would stretch the levels, black 16 to 0).
std::vector<uint8_t> DecodeLuma(const std::string& input, const std::string& filter,
                                const std::filesystem::path& to) {
  hdtk_test::runCommand("ffmpeg -v error -y -i " + hdtk_test::shellQuote(input) + filter +
                        " -an -f rawvideo -pix_fmt yuv420p " + hdtk_test::shellQuote(to.string()));
  const std::vector<uint8_t> bytes = hdtk_test::readFile(to);
  std::filesystem::remove(to);
  const size_t whole = kPicture * 3 / 2;
  std::vector<uint8_t> luma;
  for (size_t at = 0; at + whole <= bytes.size(); at += whole)
    luma.insert(luma.end(), bytes.begin() + ptrdiff_t(at),
                bytes.begin() + ptrdiff_t(at + kPicture));
  return luma;
}

double RowsMse(const uint8_t* out, const uint8_t* ref, int firstRow, int rows, int shift) {
  double e = 0;
  for (int y = firstRow; y < firstRow + rows; ++y) {
    const uint8_t* a = out + size_t(y) * kWidth;
    const uint8_t* b = ref + size_t(y + shift) * kWidth;
    for (int x = 0; x < kWidth; ++x) e += double(a[x] - b[x]) * double(a[x] - b[x]);
  }
  return e / (double(rows) * kWidth);
}

double Psnr(double mse) { return mse <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse); }

double RowMean(const uint8_t* picture, int y) {
  double s = 0;
  for (int x = 0; x < kWidth; ++x) s += picture[size_t(y) * kWidth + x];
  return s / kWidth;
}

struct FieldCase {
  const char* name;
  const char* setfield;
  const char* probedOrder;  // ffprobe's reading of the decoded source
  int shift;                // output row y shows reference row y + shift
};

void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }

class HdFieldOrder : public ::testing::TestWithParam<FieldCase> {};

TEST_P(HdFieldOrder, RowsOfThe1440PresetMatchTheScaledSource) {
  const FieldCase& c = GetParam();
  const auto src =
      hdtk_test::ffmpegMedia(std::string("hd_1080i_") + c.name + ".ts", SourceArgs(c.setfield));
  ASSERT_FALSE(src.empty());
  std::string probed;
  hdtk_test::runCommand(
      "ffprobe -v error -select_streams v:0 -read_intervals %+#1 "
      "-show_entries frame=top_field_first -of csv=p=0 " +
          hdtk_test::shellQuote(src.string()),
      &probed);
  ASSERT_EQ(probed.substr(0, 1), c.probedOrder) << "the source is not of the order meant";

  const auto out = OutputPath(std::string("hd_fields_") + c.name + ".m2t");
  ConvertArgs a;
  a.module = "HdToMp2Par.dll";
  a.extEntry = "HdToMp2Ext";
  a.outputPreset = 5;
  const ConvertOutcome o = ConvertExt(src, out, a);
  ASSERT_EQ(o.result, 1) << o.texts;

  const std::vector<uint8_t> ours = DecodeLuma(out.string(), "", out.string() + ".y");
  const std::vector<uint8_t> ref =
      DecodeLuma(src.string(), " -vf scale=1440:1080", out.string() + ".ref.y");
  ASSERT_EQ(ours.size() % kPicture, 0u);
  ASSERT_EQ(ours.size(), ref.size());
  const size_t pictures = ours.size() / kPicture;
  ASSERT_GE(pictures, 25u);

  // Rows both alignments cover; the wrong one must read far worse, or the
  // pictures could not tell a shifted output from a right one.
  const int rows = kHeight - 2;
  for (size_t n = 0; n < pictures; ++n) {
    const uint8_t* p = ours.data() + n * kPicture;
    const uint8_t* r = ref.data() + n * kPicture;
    const double right = Psnr(RowsMse(p, r, 1, rows - 1, c.shift));
    const double wrong = Psnr(RowsMse(p, r, 1, rows - 1, 1 - c.shift));
    EXPECT_GE(right, 40.0) << "picture " << n;
    EXPECT_LT(wrong, right - 10.0) << "picture " << n;
    if (c.shift == 0) {
      // Nothing lost at either edge.
      for (int y : {0, kHeight - 2, kHeight - 1})
        EXPECT_GE(Psnr(RowsMse(p, r, y, 1, 0)), 35.0) << "picture " << n << " row " << y;
    } else {
      EXPECT_GE(Psnr(RowsMse(p, r, 0, 1, 1)), 35.0) << "picture " << n;
      EXPECT_NEAR(RowMean(p, kHeight - 1), 16.0, 2.0) << "picture " << n;
    }
  }
  if (std::getenv("HDTK_KEEP_OUTPUT") == nullptr) std::filesystem::remove(out);
}

INSTANTIATE_TEST_SUITE_P(Sources, HdFieldOrder,
                         ::testing::Values(FieldCase{"tff", "tff", "1", 0},
                                           FieldCase{"bff", "bff", "0", 1}),
                         [](const ::testing::TestParamInfo<FieldCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
