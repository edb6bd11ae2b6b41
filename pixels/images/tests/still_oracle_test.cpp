// TIFF files of ffmpeg and libtiff's tools against ffmpeg's decode, ffmpeg
// and tiffdump on our TIFFs, and the still-picture services on ffmpeg's
// other formats.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>

#include "hdtk_test/media.h"
#include "image_fixtures.h"
#include "plat/global_memory.h"
#include "still_backend.h"

using namespace fixtures;
namespace fs = std::filesystem;

namespace {

// At 13 x 7 no channel leaves the range of a byte: red reaches 12 * 19 = 228, green 6 * 37 = 222,
// blue 18 * 9 = 162, and alpha falls from 255 to 123. Each pixel position therefore has its own
// colour, and the odd sizes bring out mistakes in row lengths.
const char* const kSource =
    "-f lavfi -i color=c=black:size=13x7,format=rgba,"
    "geq=r='X*19':g='Y*37':b='(X+Y)*9':a='255-X*11' -frames:v 1";

// Collects the raw pixels that ffmpeg writes to its standard output, with no header or row
// padding. A failed run gives an empty result, which callers notice by its size or by the
// comparison.
Bytes ffmpegDecode(const fs::path& file, const char* pixFmt) {
  std::string out;
  const int rc = hdtk_test::runCommand("ffmpeg -hide_banner -nostdin -v error -i " +
                                           hdtk_test::shellQuote(file.string()) +
                                           " -f rawvideo -pix_fmt " + pixFmt + " -",
                                       &out);
  return rc == 0 ? Bytes(out.begin(), out.end()) : Bytes();
}

// ffmpeg's 16-bit decode brought down as our reader does.
Bytes downFrom16(const Bytes& words, bool grey) {
  Bytes out;
  // Reads a little-endian word and scales it with truncation: 0x1234 = 4660 gives 18.13, so 18;
  // 65535 gives 255, but 65534 gives only 254. Rounding to nearest would disagree with the reader.
  auto v = [&](size_t i) { return uint32_t(words[2 * i] | words[2 * i + 1] << 8) * 255 / 65535; };
  const size_t perPixel = grey ? 1 : 3;
  for (size_t p = 0; p * perPixel * 2 < words.size(); ++p) {
    if (grey) {
      out.insert(out.end(), 3, uint8_t(v(p)));
    } else {
      // ffmpeg delivers red, green, blue, while the images hold blue first, so the three are taken
      // in reverse. Grey is written three times above, and both kinds get an opaque alpha.
      out.push_back(uint8_t(v(p * 3 + 2)));
      out.push_back(uint8_t(v(p * 3 + 1)));
      out.push_back(uint8_t(v(p * 3)));
    }
    out.push_back(255);
  }
  return out;
}

// The loader is passed in, so one helper serves the TIFF and BMP readers as well as the general
// dispatch. A refused file gives an empty result, which tests use to tell refusal from a picture.
Bytes loadWith(int32_t (*load)(const char*, IMG_Image*), const fs::path& file) {
  ImagePtr image = newImage();
  if (!load(file.c_str(), image.get())) return {};
  return pixelsOf(image.get());
}

// Works on four-byte pixels and leaves out alpha. Different sizes or empty input give 0, which
// fails any minimum, and identical pictures give 99 in place of a division by zero. Being off by 1
// in every byte gives about 48 dB.
double psnr(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double sum = 0;
  size_t n = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (i % 4 == 3) continue;
    const double d = double(a[i]) - b[i];
    sum += d * d;
    ++n;
  }
  return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / (sum / n));
}

}  // namespace

TEST(TiffOracle, FfmpegAndTiffcpFilesLoadAsFfmpegDecodesThem) {
  // The reference for the two 16-bit formats is decoded at 16 bits and reduced by downFrom16, so
  // that ffmpeg's own way of reducing to 8 bits doesn't enter the comparison. The others are
  // decoded straight to bgra.
  for (const char* fmt : {"rgb24", "rgba", "rgb48le", "gray", "gray16le", "ya8", "pal8"}) {
    const fs::path ii = hdtk_test::ffmpegMedia(
        std::string("imagefiles/tiff_") + fmt + ".tif",
        std::string(kSource) + " -pix_fmt " + fmt + " -c:v tiff -compression_algo raw");
    ASSERT_FALSE(ii.empty()) << fmt;
    const Bytes ours = loadWith(IMG_LoadTIFF, ii);
    ASSERT_EQ(ours.size(), 13u * 7 * 4) << fmt;
    const std::string f = fmt;
    Bytes reference;
    if (f == "rgb48le")
      reference = downFrom16(ffmpegDecode(ii, "rgb48le"), false);
    else if (f == "gray16le")
      reference = downFrom16(ffmpegDecode(ii, "gray16le"), true);
    else
      reference = ffmpegDecode(ii, "bgra");
    EXPECT_EQ(ours, reference) << fmt;
    // With seven rows in the picture, "1" spreads it over seven strips and "7" puts it into one.
    // The -B option rewrites the file in big-endian order, so byte order and strip handling are
    // checked together against the first result.
    for (const char* rows : {"1", "7"}) {
      const fs::path mm = ii.parent_path() / (f + "_mm_r" + rows + ".tif");
      ASSERT_EQ(hdtk_test::runCommand("tiffcp -B -c none -r " + std::string(rows) + " " +
                                      hdtk_test::shellQuote(ii.string()) + " " +
                                      hdtk_test::shellQuote(mm.string())),
                0);
      // A big-endian TIFF starts with "MM"; this makes sure the conversion really changed the byte
      // order before the reader is judged on it.
      ASSERT_EQ(hdtk_test::readFile(mm)[0], 'M');
      EXPECT_EQ(loadWith(IMG_LoadTIFF, mm), ours) << fmt << " rows " << rows;
    }
  }
  const fs::path lzw = hdtk_test::ffmpegMedia(
      "imagefiles/tiff_lzw.tif",
      std::string(kSource) + " -pix_fmt rgb24 -c:v tiff -compression_algo lzw");
  // IMG_LoadTIFF has to refuse LZW data, not return a picture made of the compressed bytes.
  EXPECT_TRUE(loadWith(IMG_LoadTIFF, lzw).empty());
}

TEST(TiffOracle, FfmpegAndTiffdumpReadOurTiffs) {
  ImagePtr image = newImage(2, 1);
  const Bytes bgra{10, 20, 30, 40, 50, 60, 70, 200};
  std::memcpy(image->pixels, bgra.data(), bgra.size());
  const fs::path dir = hdtk_test::mediaDir() / "imagefiles";
  fs::create_directories(dir);
  for (int alpha : {0, 1}) {
    const fs::path file = dir / ("ours_" + std::to_string(alpha) + ".tif");
    ASSERT_EQ(IMG_SaveTIFF(file.c_str(), image.get(), alpha), 1);
    // Saving without alpha drops the 40 and the 200, and ffmpeg then fills in 255. With alpha both
    // values must come back unchanged.
    Bytes expected = bgra;
    if (!alpha) expected[3] = expected[7] = 255;
    EXPECT_EQ(ffmpegDecode(file, "bgra"), expected) << alpha;
    std::string dump;
    ASSERT_EQ(hdtk_test::runCommand("tiffdump " + hdtk_test::shellQuote(file.string()), &dump), 0);
    // One line a directory entry after the header lines, in our order.
    size_t entries = 0, at = 0;
    // Each search starts where the last tag was found, so a tag in the wrong place counts as
    // missing. The strip offset is left open after "1<16", so values that merely begin with 16
    // match as well.
    for (const char* tag :
         {"ImageWidth (256) LONG (4) 1<2>", "ImageLength (257)", "BitsPerSample (258) SHORT (3)",
          "Compression (259) SHORT (3) 1<1>", "Photometric (262) SHORT (3) 1<2>",
          "StripOffsets (273) LONG (4) 1<16", "SamplesPerPixel (277)", "RowsPerStrip (278)",
          "StripByteCounts (279)", "XResolution (282) RATIONAL (5) 1<1>",
          "YResolution (283) RATIONAL (5) 1<1>", "ResolutionUnit (296) SHORT (3) 1<2>"}) {
      const size_t found = dump.find(tag, at);
      EXPECT_NE(found, std::string::npos) << tag << "\n" << dump;
      if (found != std::string::npos) at = found, ++entries;
    }
    EXPECT_EQ(entries, 12u);
    // Three header lines plus twelve entries: a thirteenth entry would show here even though the
    // ordered search above would pass over it.
    EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), 3 + 12) << dump;
    EXPECT_EQ(dump.find("ExtraSamples"), std::string::npos);
  }
}

TEST(StillOracle, FfmpegFormatsThroughDispatch) {
  ASSERT_EQ(IMG_Initialize(), 1);
  struct Case {
    const char* name;
    const char* args;
    double minPsnr;  // 0: exact
  };
  // PNG and GIF must match in every byte. JPEG decoders may differ slightly in their arithmetic,
  // so that case asks for 40 dB, a mean squared error of about 6.5.
  const Case cases[] = {
      {"still.png", " -pix_fmt rgba", 0},
      {"still.gif", " -pix_fmt pal8", 0},
      {"still.jpg", " -pix_fmt yuvj444p -q:v 1", 40},
  };
  for (const Case& c : cases) {
    const fs::path file =
        hdtk_test::ffmpegMedia(std::string("imagefiles/") + c.name, std::string(kSource) + c.args);
    ASSERT_FALSE(file.empty()) << c.name;
    const Bytes ours = loadWith(IMG_Load, file);
    Bytes reference = ffmpegDecode(file, "bgra");
    ASSERT_EQ(ours.size(), reference.size()) << c.name;
    if (c.minPsnr > 0) {
      EXPECT_GE(psnr(ours, reference), c.minPsnr) << c.name;
    } else {
      // ffmpeg gives GIF's transparent index alpha 0 where Qt does the same;
      // compare everything.
      EXPECT_EQ(ours, reference) << c.name;
    }
  }
  // Our own BMP reader refuses 16-bit files; the backend loads them. Qt and
  // ffmpeg spread 5 and 6 bits differently: the stored bits must agree.
  const fs::path bmp565 = hdtk_test::ffmpegMedia("imagefiles/still565.bmp",
                                                 std::string(kSource) + " -pix_fmt rgb565le");
  EXPECT_TRUE(loadWith(IMG_LoadBMP, bmp565).empty());
  const Bytes loaded565 = loadWith(IMG_Load, bmp565), reference565 = ffmpegDecode(bmp565, "bgra");
  ASSERT_EQ(loaded565.size(), reference565.size());
  for (size_t i = 0; i < loaded565.size(); ++i) {
    // Green keeps its top 6 bits, blue and red their top 5, and alpha is compared whole. A stored
    // 5-bit value of 17 may be spread to 139 or 140, and both give 17 again after the shift.
    const unsigned shift = i % 4 == 3 ? 0 : i % 4 == 1 ? 2 : 3;
    EXPECT_EQ(loaded565[i] >> shift, reference565[i] >> shift) << i;
  }
  // Our BMPs, written by the backend, decode to the image's colours.
  ImagePtr image = newImage(5, 3);
  // The values wrap within a byte and alpha varies as well, but alpha isn't saved here, so only
  // the first three bytes of each pixel are compared.
  for (int i = 0; i < 60; ++i) image->pixels[i] = uint8_t(i * 17 + 3);
  const fs::path ours = hdtk_test::mediaDir() / "imagefiles" / "ours_backend.bmp";
  ASSERT_EQ(IMG_Save(ours.c_str(), image.get(), 0), 1);
  const Bytes decoded = ffmpegDecode(ours, "bgr24");
  // 5 * 3 pixels of 3 bytes are 45. A BMP pads each 15-byte row to 16, and ffmpeg's raw output has
  // the padding removed.
  ASSERT_EQ(decoded.size(), 45u);
  for (int i = 0; i < 15; ++i)
    EXPECT_EQ(Bytes(decoded.begin() + i * 3, decoded.begin() + i * 3 + 3),
              Bytes(image->pixels + i * 4, image->pixels + i * 4 + 3));
  IMG_Terminate();
  ImagePtr none = newImage();
  // The same JPEG loaded above, so the refusal comes from the services having been stopped and not
  // from the file.
  EXPECT_EQ(IMG_Load(hdtk_test::mediaDir().append("imagefiles/still.jpg").c_str(), none.get()), 0);
}

// A PNG of 1918 x 1078 is scaled to the DIB's 1920 x 1080: a horizontal
// ramp stays monotone along each row.
TEST(StillOracle, DibOfPngIsScaledToTheRoundedSize) {
  const fs::path png = hdtk_test::ffmpegMedia(
      "imagefiles/ramp_1918x1078.png",
      "-f lavfi -i color=c=black:size=1918x1078,format=rgb24,geq=r='X*255/1917':g='128':b='0' "
      "-frames:v 1 -pix_fmt rgb24");
  ASSERT_FALSE(png.empty());
  ASSERT_EQ(IMG_Initialize(), 1);
  // The result is a global memory handle that the caller owns: it is locked to read the bytes,
  // then unlocked and freed below.
  void* dib = IMG_Load_DIB(png.c_str(), 24);
  ASSERT_NE(dib, nullptr);
  auto* d = static_cast<const uint8_t*>(plat::GlobalLock(dib));
  EXPECT_EQ(d[4] | d[5] << 8, 1920);
  EXPECT_EQ(d[8] | d[9] << 8, 1080);
  // The pixels follow the 40-byte header. A row is 1920 * 3 = 5760 bytes, already a multiple of
  // four, so no padding enters the index.
  const uint8_t* pixels = d + 40;
  size_t wrong = 0;
  for (size_t row = 0; row < 1080; ++row)
    for (size_t x = 1; x < 1920; ++x) {
      const uint8_t* p = pixels + (row * 1920 + x) * 3;
      // p[-1] is the red byte of the pixel to the left, which exists because x starts at 1. Red
      // may not fall along the row, and the constant green of 128 may drift by 2 at most.
      wrong += p[2] < p[-1] || p[1] < 126 || p[1] > 130;
    }
  EXPECT_EQ(wrong, 0u);
  // The ends of the ramp must survive the scaling, so the picture may not be shifted or blended
  // with a border.
  EXPECT_EQ(pixels[2], 0);
  EXPECT_GE(pixels[1919 * 3 + 2], 254);
  plat::GlobalUnlock(dib);
  EXPECT_EQ(plat::GlobalFree(dib), nullptr);
  IMG_Terminate();
}
