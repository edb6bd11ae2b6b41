// Progressive YUY2 output of the decoder conversion against ffmpeg's
// point-sampling conversion of the same planes (ffmpeg's default scaler
// interpolates chroma, its "neighbor" flag takes the nearest line).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mvd_convert.h"

namespace {

std::string work_dir() {
  std::string d = std::string(HDTK_BINARY_DIR) + "/test-data/mvd_convert";
  std::filesystem::create_directories(d);
  return d;
}

bool run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// A file that can't be opened yields an empty vector, not an error; the size checks in the test
// catch that.
std::vector<uint8_t> read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Planes from ffmpeg's synthetic source, and ffmpeg's YUY2 of them (cached).
bool make_pair(const std::string& size, const std::string& fmt, std::vector<uint8_t>* planes,
               std::vector<uint8_t>* yuy2) {
  const std::string base = work_dir() + "/" + size + "_" + fmt;
  // The .yuyv file alone marks a finished pair. If it is missing, both files are made again, so
  // planes and reference come from the same run.
  if (!std::filesystem::exists(base + ".yuyv")) {
    if (!run("ffmpeg -y -nostdin -f lavfi -i testsrc2=size=" + size +
             " -frames:v 1 -f rawvideo -pix_fmt " + fmt + " " + base + ".yuv"))
      return false;
    // ffmpeg writes to .tmp, and mv renames it only after success, so an interrupted conversion
    // never leaves a partial .yuyv that later runs would take as cached.
    if (!run("ffmpeg -y -nostdin -f rawvideo -pix_fmt " + fmt + " -s " + size + " -i " + base +
             ".yuv -sws_flags neighbor -f rawvideo -pix_fmt yuyv422 " + base + ".tmp && mv " +
             base + ".tmp " + base + ".yuyv"))
      return false;
  }
  *planes = read_all(base + ".yuv");
  *yuy2 = read_all(base + ".yuyv");
  return true;
}

TEST(OutputConversionOracle, ProgressiveYuy2EqualsFfmpegNearestChroma) {
  struct Case {
    int w, h, format;
  };
  for (const Case& k :
       {Case{352, 288, 1}, Case{720, 480, 1}, Case{352, 288, 2}, Case{720, 480, 2}}) {
    const std::string size = std::to_string(k.w) + "x" + std::to_string(k.h);
    std::vector<uint8_t> planes, expect;
    // Without a working ffmpeg and no cached pair the test fails here instead of being skipped.
    ASSERT_TRUE(make_pair(size, k.format == 1 ? "yuv420p" : "yuv422p", &planes, &expect))
        << "ffmpeg";
    const int cw = k.w / 2, ch = k.format == 1 ? k.h / 2 : k.h;
    // For 352x288, format 1 gives 101376 + 2 * 176 * 144 = 152064 bytes, and format 2 gives 101376
    // + 2 * 176 * 288 = 202752.
    ASSERT_EQ(planes.size(), size_t(k.w) * k.h + 2 * size_t(cw) * ch);
    mvd_instance inst{};
    inst.horizontal_size = k.w;
    inst.vertical_size = k.h;
    inst.luma_width = k.w;
    inst.luma_height = k.h;
    inst.chroma_format = k.format;
    inst.chroma_width = cw;
    inst.chroma_height = ch;
    mvd_picture pic{};
    // The picture borrows pointers into planes, which must stay alive and unresized until the
    // conversion returns. Y, Cb and Cr lie back to back without padding.
    pic.y = planes.data();
    pic.cb = planes.data() + size_t(k.w) * k.h;
    pic.cr = pic.cb + size_t(cw) * ch;
    pic.progressive_frame = 1;
    std::vector<uint8_t> out(size_t(2) * k.w * k.h);
    mvd_convert(&inst, &pic, 0, out.data(), 2 * k.w, k.w, k.h, nullptr);
    ASSERT_EQ(out.size(), expect.size());
    size_t first = 0;
    while (first < out.size() && out[first] == expect[first]) ++first;
    EXPECT_EQ(first, out.size()) << size << " format " << k.format << ": first difference at line "
                                 << first / (2 * k.w) << " byte " << first % (2 * k.w);
  }
}

}  // namespace
