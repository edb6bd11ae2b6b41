// Our readers and writer against ffmpeg: files ffmpeg writes load to the
// BGRA ffmpeg decodes from them, hand-made files for what ffmpeg does not
// write decode the same in both, and ffmpeg reads the files we write.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "hdtk_test/media.h"
#include "image_fixtures.h"

using namespace fixtures;
namespace fs = std::filesystem;

namespace {

// Columns of three, rows of varied colours: the run-length writer finds runs.
const char* const kSource =
    "-f lavfi -i color=c=black:size=16x6,format=rgba,"
    "geq=r='floor(X/3)*50':g='Y*45':b='floor((X+Y)/4)*60':a='255-floor(X/5)*70' -frames:v 1";

std::string ffmpegDecode(const fs::path& file, const char* pixFmt) {
  std::string out;
  const int rc = hdtk_test::runCommand("ffmpeg -hide_banner -nostdin -v error -i " +
                                           hdtk_test::shellQuote(file.string()) +
                                           " -f rawvideo -pix_fmt " + pixFmt + " -",
                                       &out);
  return rc == 0 ? out : std::string();
}

// ffmpeg's decode as BGRA; 16-bit files through its 5-bit fields, spread by
// x * 255 / 31 as our reader does (ffmpeg spreads them differently).
Bytes referenceBgra(const fs::path& file, bool fiveBit) {
  if (!fiveBit) {
    const std::string s = ffmpegDecode(file, "bgra");
    return Bytes(s.begin(), s.end());
  }
  const std::string s = ffmpegDecode(file, "rgb555le");
  Bytes out;
  for (size_t i = 0; i + 1 < s.size(); i += 2) {
    const unsigned v = uint8_t(s[i]) | uint8_t(s[i + 1]) << 8;
    for (unsigned shift : {0u, 5u, 10u}) out.push_back(uint8_t((v >> shift & 31) * 255 / 31));
    out.push_back(255);
  }
  return out;
}

void expectSamePixels(const IMG_Image* image, const Bytes& reference, bool compareAlpha,
                      const std::string& name) {
  const Bytes ours = pixelsOf(image);
  ASSERT_EQ(ours.size(), reference.size()) << name;
  size_t differences = 0;
  for (size_t i = 0; i < ours.size(); ++i) {
    if (i % 4 == 3 && !compareAlpha) continue;
    if (ours[i] != reference[i] && differences++ < 5)
      ADD_FAILURE() << name << ": byte " << i << " (pixel " << i / 4 << ", channel " << i % 4
                    << ") ours " << int(ours[i]) << " ffmpeg " << int(reference[i]);
  }
  EXPECT_EQ(differences, 0u) << name;
}

fs::path handMade(const std::string& name, const Bytes& bytes) {
  const fs::path path = hdtk_test::mediaDir() / "imagefiles" / name;
  fs::create_directories(path.parent_path());
  hdtk_test::writeFileAtomic(path, bytes);
  return path;
}

}  // namespace

TEST(ImageOracle, FfmpegBmpFilesLoadAsFfmpegDecodesThem) {
  for (const char* fmt : {"bgr24", "bgra", "pal8", "rgb4_byte"}) {
    const std::string name = std::string("imagefiles/ffmpeg_") + fmt + "_w9.bmp";
    const fs::path file = hdtk_test::ffmpegMedia(
        name, std::string(kSource) + " -vf crop=9:5 -pix_fmt " + fmt + " -c:v bmp");
    ASSERT_FALSE(file.empty()) << fmt;
    ImagePtr image = newImage();
    ASSERT_EQ(IMG_LoadBMP(file.c_str(), image.get()), 1) << fmt;
    EXPECT_EQ(image->width, 9);
    EXPECT_EQ(image->height, 5);
    // Our reader makes every BMP pixel opaque; ffmpeg keeps a 32-bit file's
    // fourth byte.
    expectSamePixels(image.get(), referenceBgra(file, false), std::string(fmt) != "bgra", fmt);
  }
}

TEST(ImageOracle, FfmpegTgaFilesLoadAsFfmpegDecodesThem) {
  for (const char* fmt : {"bgr24", "bgra", "rgb555le", "gray", "pal8"}) {
    for (int rle : {0, 1}) {
      const std::string tag = std::string(fmt) + " rle " + std::to_string(rle);
      const fs::path file = hdtk_test::ffmpegMedia(
          std::string("imagefiles/ffmpeg_") + fmt + "_rle" + std::to_string(rle) + ".tga",
          std::string(kSource) + " -pix_fmt " + fmt + " -rle " + std::to_string(rle) +
              " -c:v targa");
      ASSERT_FALSE(file.empty()) << tag;
      ImagePtr image = newImage();
      ASSERT_EQ(IMG_LoadTARGA(file.c_str(), image.get()), 1) << tag;
      EXPECT_EQ(image->width, 16);
      EXPECT_EQ(image->height, 6);
      const bool fiveBit = std::string(fmt) == "rgb555le";
      expectSamePixels(image.get(), referenceBgra(file, fiveBit), true, tag);
    }
  }
}

TEST(ImageOracle, HandMadeFilesDecodeAsFfmpegDecodesThem) {
  struct Case {
    std::string name;
    Bytes bytes;
    bool fiveBit = false;
    bool compareAlpha = true;
  };
  std::vector<Case> cases;
  {
    Bmp s;  // 4 bits, 9 wide: the ninth pixel from the fifth byte's high nibble
    s.width = 9;
    s.height = 2;
    s.bits = 4;
    for (int i = 0; i < 16; ++i) s.palette.push_back(uint32_t(i * 0x0F0B07));
    s.rows = {{0x01, 0x23, 0x45, 0x67, 0x80}, {0xFE, 0xDC, 0xBA, 0x98, 0x70}};
    cases.push_back({"four_bit_w9.bmp", build(s)});
  }
  {
    Bmp s;  // 8 bits behind a 124-byte header, only the used colours
    s.width = 4;
    s.height = -2;
    s.bits = 8;
    s.headerBytes = 124;
    s.coloursUsed = 3;
    s.palette = {0x102030, 0x405060, 0x708090};
    s.rows = {{0, 1, 2, 1}, {2, 2, 0, 0}};
    cases.push_back({"palette_header124.bmp", build(s)});
  }
  for (uint8_t descriptor : {0x00, 0x10, 0x20, 0x30}) {
    Tga s;
    s.width = 3;
    s.height = 2;
    s.descriptor = descriptor;
    for (int i = 0; i < 18; ++i) s.data.push_back(uint8_t(i * 13 + 5));
    cases.push_back({"origin_" + std::to_string(descriptor) + ".tga", build(s)});
  }
  {
    Tga s;  // a run packet spanning two rows
    s.type = 10;
    s.width = 3;
    s.height = 2;
    s.data = {0x83, 10, 20, 30, 0x01, 40, 50, 60, 70, 80, 90};
    cases.push_back({"run_two_rows.tga", build(s)});
  }
  for (uint8_t attributes : {0, 1}) {
    Tga s;  // 16-bit pixels; ffmpeg ignores the alpha bit, so colours only
    s.bits = 16;
    s.width = 4;
    s.descriptor = uint8_t(0x20 | attributes);
    for (uint16_t v : {0x7FFF, 0x8421, 0x1234, 0x7C1F}) put16(s.data, v);
    cases.push_back({"sixteen_attr" + std::to_string(attributes) + ".tga", build(s), true, false});
  }
  {
    Tga s;  // colour map from index 4 with 15-bit entries (5-bit values 0 and
            // 31 only, where both spreads agree), extension area and footer
    s.mapType = 1;
    s.type = 1;
    s.firstIndex = 4;
    s.mapLength = 4;
    s.entryBits = 15;
    for (uint16_t v : {0x7C00, 0x03E0, 0x001F, 0x7FFF}) put16(s.map, v);
    s.bits = 8;
    s.width = 4;
    s.height = 2;
    s.data = {4, 5, 6, 7, 7, 6, 5, 4};
    s.extension = extensionArea("Author", "Comments", "Job", "Software", 100, 'a', 2);
    cases.push_back({"map_first4_15bit_ext.tga", build(s)});
  }
  for (const Case& c : cases) {
    const fs::path file = handMade(c.name, c.bytes);
    ImagePtr image = newImage();
    const bool bmp = c.name.ends_with(".bmp");
    ASSERT_EQ(
        bmp ? IMG_LoadBMP(file.c_str(), image.get()) : IMG_LoadTARGA(file.c_str(), image.get()), 1)
        << c.name;
    expectSamePixels(image.get(), referenceBgra(file, c.fiveBit), c.compareAlpha, c.name);
  }
}

TEST(ImageOracle, FfmpegReadsOurTgaFiles) {
  ImagePtr image = newImage(7, 5);
  for (size_t i = 0; i < 7 * 5 * 4; ++i) image->pixels[i] = uint8_t(i * 29 + 3);
  const fs::path file = hdtk_test::mediaDir() / "imagefiles" / "ours_7x5.tga";
  fs::create_directories(file.parent_path());
  ASSERT_EQ(IMG_SaveTARGA(file.c_str(), image.get(), 0), 1);
  expectSamePixels(image.get(), referenceBgra(file, false), true, "ours");
  std::string probe;
  ASSERT_EQ(
      hdtk_test::runCommand("ffprobe -v error -show_entries stream=width,height -of csv=p=0 " +
                                hdtk_test::shellQuote(file.string()),
                            &probe),
      0);
  EXPECT_EQ(probe, "7,5\n");
}
