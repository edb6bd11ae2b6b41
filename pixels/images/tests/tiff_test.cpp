// The TIFF reader on hand-made files and the TIFF writer's layout.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "hdtk_test/media.h"
#include "tiff_fixtures.h"
#include "write_failure.h"

using namespace fixtures;
namespace fs = std::filesystem;

namespace {

// Despite the name, the flag picks the byte order: with big set, 257 becomes 1, 1 and 32768
// becomes 128, 0; otherwise put16 appends each value.
Bytes be16(std::initializer_list<uint32_t> values, bool big) {
  Bytes b;
  for (uint32_t v : values) {
    if (big) {
      b.push_back(uint8_t(v >> 8));
      b.push_back(uint8_t(v));
    } else {
      put16(b, v);
    }
  }
  return b;
}

// A refused load gives an empty vector, so it shows up as a mismatch against the non-empty pixels
// each case expects.
Bytes loaded(const Bytes& file) {
  ImagePtr image = newImage();
  if (!loadTiffBytes(file, image.get())) return {};
  return pixelsOf(image.get());
}

}  // namespace

TEST(TiffReader, ConvertsEachPhotometricAndDepth) {
  struct Case {
    const char* name;
    Tiff tiff;
    Bytes bgra;
  };
  std::vector<Case> cases;
  // White-is-zero levels are inverted: 100 becomes 255 - 100 = 155. A single sample per pixel
  // leaves alpha at 255.
  cases.push_back({"white is zero 8",
                   simpleTiff(3, 1, 8, 1, 0, {0, 255, 100}),
                   {255, 255, 255, 255, 0, 0, 0, 255, 155, 155, 155, 255}});
  // Only the level is inverted, not the alpha: 32768 * 255 / 65535 rounds down to 127 and stays
  // 127.
  cases.push_back({"white is zero 16 with alpha",
                   simpleTiff(2, 1, 16, 2, 0, be16({0, 65535, 65535, 32768}, false)),
                   {255, 255, 255, 255, 0, 0, 0, 127}});
  cases.push_back({"black is zero 16",
                   simpleTiff(2, 1, 16, 1, 1, be16({65535, 32768}, false)),
                   {255, 255, 255, 255, 127, 127, 127, 255}});
  cases.push_back(
      {"black is zero 8 with alpha", simpleTiff(1, 1, 8, 2, 1, {9, 77}), {9, 9, 9, 77}});
  cases.push_back(
      {"rgb 8", simpleTiff(2, 1, 8, 3, 2, {1, 2, 3, 4, 5, 6}), {3, 2, 1, 255, 6, 5, 4, 255}});
  // Scaling differs from taking the high byte for 32768, which gives 127 and not 128; 257 gives
  // exactly 1.
  cases.push_back({"rgba 16 big-endian",
                   simpleTiff(1, 1, 16, 4, 2, be16({65535, 0, 32768, 257}, true), true),
                   {127, 0, 255, 1}});
  {
    // 0xFF00 values: every value's high byte.
    Tiff t = simpleTiff(2, 1, 8, 1, 3, {0, 1});
    // Three tables of 256 follow each other, so index k has its red at k, green at 256 + k and
    // blue at 512 + k.
    std::vector<uint32_t> map(768, 0);
    map[1] = 0xFF00;        // red of 1
    map[256 + 0] = 0x8000;  // green of 0
    map[512 + 1] = 0x1200;  // blue of 1
    t.entries.push_back({320, 3, map});
    cases.push_back({"palette wide", t, {0, 0x80, 0, 255, 0x12, 0, 0xFF, 255}});
  }
  {
    // Values below 256 are used as they are.
    Tiff t = simpleTiff(2, 1, 8, 1, 3, {0, 1});
    std::vector<uint32_t> map(768, 0);
    // No value reaches 256, so the reader must not shift; shifting would turn all three colours
    // into 0.
    map[1] = 200;
    map[256 + 0] = 17;
    map[512 + 1] = 255;
    t.entries.push_back({320, 3, map});
    cases.push_back({"palette narrow", t, {0, 17, 0, 255, 255, 0, 200, 255}});
  }
  {
    // Without RowsPerStrip the picture is one strip.
    Tiff t = simpleTiff(1, 3, 8, 1, 1, {10, 20, 30});
    // With tag 278 gone the reader takes the height, 3, as the strip's row count, so the one
    // offset is enough.
    removeEntry(t, 278);
    cases.push_back({"no rows per strip", t, {10, 10, 10, 255, 20, 20, 20, 255, 30, 30, 30, 255}});
  }
  {
    // Two strips of two rows and one, the offsets as SHORT values inline.
    Tiff t = simpleTiff(1, 3, 8, 1, 1, {10, 20, 0, 30});
    *findEntry(t, 273) = {273, 3, {kDataOffset, kDataOffset + 3}};
    // Three rows at two per strip make two strips. The second starts one byte late, past the
    // filler 0, so a reader that ignored the second offset would return 0 for the last row.
    findEntry(t, 278)->values = {2};
    cases.push_back({"strips", t, {10, 10, 10, 255, 20, 20, 20, 255, 30, 30, 30, 255}});
  }
  for (const Case& c : cases) {
    EXPECT_EQ(loaded(build(c.tiff)), c.bgra) << c.name;
    Tiff big = c.tiff;
    // Sixteen-bit data is already laid out in one order, so changing only the header's order would
    // swap its bytes. The test goes by the name: a 16-bit case must have "16" in it.
    if (!big.bigEndian && c.tiff.data.size() &&
        std::string(c.name).find("16") == std::string::npos) {
      big.bigEndian = true;  // 8-bit data reads the same in either order
      EXPECT_EQ(loaded(build(big)), c.bgra) << c.name << " big-endian";
    }
  }
}

// The load replaces the picture and removes the extra data attached here, while the aspect ratio
// is a property it must not touch.
TEST(TiffReader, SuccessDropsExtraDataAndKeepsAspect) {
  ImagePtr image = newImage();
  image->aspectNumerator = 4;
  IMG_AttachExtraData(image.get(), IMG_CreateExtraData());
  ASSERT_EQ(loadTiffBytes(build(simpleTiff(1, 1, 8, 1, 1, {5})), image.get()), 1);
  EXPECT_EQ(image->extraData, nullptr);
  EXPECT_EQ(image->aspectNumerator, 4);
}

TEST(TiffReader, BadFilesAreRefusedAndLeaveTheImage) {
  const Tiff good = simpleTiff(2, 2, 8, 3, 2, Bytes(12, 7));
  struct Case {
    const char* name;
    Bytes file;
  };
  std::vector<Case> cases;
  // Each change is made on a fresh copy of the good file, so the cases do not add up.
  auto with = [&](const char* name, auto change) {
    Tiff t = good;
    change(t);
    cases.push_back({name, build(t)});
  };
  {
    Bytes b = build(good);
    b[0] = 'X';
    cases.push_back({"no byte-order mark", b});
    Bytes c = build(good);
    // The low bytes of the little-endian directory offset become 0xFFF0, which puts the directory
    // at 65520 or beyond.
    c[4] = 0xF0;
    c[5] = 0xFF;
    cases.push_back({"directory past the end", c});
    Bytes d = build(good);
    const size_t directory = d[4] | d[5] << 8;
    // Two hundred entries of 12 bytes need 2400 bytes after the count, which must be noticed
    // before the table is read.
    d[directory] = 200;
    cases.push_back({"entry count beyond the file", d});
    cases.push_back({"empty", {}});
    Bytes e = build(good);
    // Twelve bytes keep the 8-byte header whole, so the refusal has to come from the directory
    // check.
    e.resize(12);
    cases.push_back({"truncated header area", e});
  }
  with("missing StripOffsets", [](Tiff& t) { removeEntry(t, 273); });
  // A missing Compression entry is refused and not taken as uncompressed.
  with("missing Compression", [](Tiff& t) { removeEntry(t, 259); });
  with("compression 5", [](Tiff& t) { findEntry(t, 259)->values = {5}; });
  with("bits 4", [](Tiff& t) { findEntry(t, 258)->values = {4, 4, 4}; });
  with("photometric 5", [](Tiff& t) { findEntry(t, 262)->values = {5}; });
  // Zero has to be refused before the strip count is worked out, since that divides by it.
  with("rows per strip 0", [](Tiff& t) { findEntry(t, 278)->values = {0}; });
  with("samples 0", [](Tiff& t) { findEntry(t, 277)->values = {0}; });
  // Converting RGB reads three samples per pixel, so with two the last pixel would read past the
  // row buffer.
  with("rgb with 2 samples", [](Tiff& t) { findEntry(t, 277)->values = {2}; });
  // One row per strip asks for two strips, while the file lists a single offset.
  with("more strips than offsets", [](Tiff& t) { findEntry(t, 278)->values = {1}; });
  // The strip's last rows lie beyond the end of the file.
  const uint32_t goodSize = uint32_t(build(good).size());
  // Each row takes 2 * 3 = 6 bytes. From this offset the first row fits and the second does not.
  with("truncated strip", [&](Tiff& t) { findEntry(t, 273)->values = {goodSize - 6}; });
  with("strip offset far past the end", [](Tiff& t) { findEntry(t, 273)->values = {0xFFFFFFF0}; });
  with("width 0", [](Tiff& t) { findEntry(t, 256)->values = {0}; });
  with("size above the cap", [](Tiff& t) {
    findEntry(t, 256)->values = {65535};
    findEntry(t, 257)->values = {65535};
  });
  with("bits array past the end", [](Tiff& t) { findEntry(t, 258)->countDelta = 1 << 30; });
  with("strip offsets past the end", [](Tiff& t) {
    *findEntry(t, 273) = {273, 4, {kDataOffset, kDataOffset}, 0x3FFFFFFF};
    // With the two values given, the count is 2 + 0x3FFFFFFF; at 4 bytes each that is 0x100000004
    // bytes, which 32-bit arithmetic would wrap to 4.
    findEntry(t, 278)->values = {1};
  });
  with("palette without ColorMap", [](Tiff& t) {
    findEntry(t, 262)->values = {3};
    findEntry(t, 277)->values = {1};
  });
  with("ColorMap of the wrong length", [](Tiff& t) {
    // The sample count may stay at 3, because the reader uses one sample for palettes; the refusal
    // comes from 765 values in place of 768.
    findEntry(t, 262)->values = {3};
    t.entries.push_back({320, 3, std::vector<uint32_t>(3 * 255, 0)});
  });
  // The length is right here, so only the LONG type can cause the refusal.
  with("ColorMap not SHORT", [](Tiff& t) {
    findEntry(t, 262)->values = {3};
    t.entries.push_back({320, 4, std::vector<uint32_t>(3 * 256, 0)});
  });
  for (const Case& c : cases) {
    ImagePtr image = newImage(1, 1);
    // A known picture goes in first, so that a refused load which resized or overwrote it is
    // caught.
    std::memset(image->pixels, 0x5A, 4);
    EXPECT_EQ(loadTiffBytes(c.file, image.get()), 0) << c.name;
    EXPECT_EQ(image->width, 1) << c.name;
    EXPECT_EQ(image->pixels[3], 0x5A) << c.name;
  }
  ImagePtr image = newImage();
  EXPECT_EQ(IMG_LoadTIFF("/nonexistent/file.tif", image.get()), 0);
  EXPECT_EQ(IMG_LoadTIFF(nullptr, image.get()), 0);
}

TEST(TiffWriter, FixedLayoutAndRoundTrip) {
  ImagePtr image = newImage(2, 1);
  const Bytes bgra{10, 20, 30, 40, 50, 60, 70, 80};
  std::memcpy(image->pixels, bgra.data(), bgra.size());
  const fs::path dir = hdtk_test::mediaDir() / "imagefiles";
  fs::create_directories(dir);
  for (int alpha : {0, 1}) {
    const fs::path file = dir / ("layout_" + std::to_string(alpha) + ".tif");
    ASSERT_EQ(IMG_SaveTIFF(file.c_str(), image.get(), alpha), 1);
    const Bytes b = hdtk_test::readFile(file);
    const size_t samples = alpha ? 4 : 3;
    // Header 8, entry count 2, entries 144 and next-directory offset 4 end at 158. Three or four
    // 16-bit depths take it to 164 or 166, the pixels add 6 or 8, and 16 more bytes follow them.
    ASSERT_EQ(b.size(), alpha ? 190u : 186u);
    const size_t at = alpha ? 166 : 164;
    EXPECT_EQ(b[at], 30);  // R, G, B (, A)
    EXPECT_EQ(b[at + 1], 20);
    EXPECT_EQ(b[at + 2], 10);
    EXPECT_EQ(b[at + samples], 70);
    // Bytes 0 and 1 are tag 256 in little-endian order.
    EXPECT_EQ(b[10], 0);  // first entry: ImageWidth
    EXPECT_EQ(b[11], 1);
    EXPECT_EQ(b[8], 12);  // twelve entries
    // The depths array starts right behind the directory, at 8 + 2 + 144 + 4.
    EXPECT_EQ(b[158], 8);
    ImagePtr back = newImage();
    ASSERT_EQ(IMG_LoadTIFF(file.c_str(), back.get()), 1);
    Bytes expected = bgra;
    // Without a stored alpha sample the reader fills in 255, so the original 40 and 80 are lost.
    if (!alpha) expected[3] = expected[7] = 255;
    EXPECT_EQ(pixelsOf(back.get()), expected);
  }
  EXPECT_EQ(IMG_SaveTIFF((dir / "none.tif").c_str(), newImage().get(), 0), 0);
  EXPECT_EQ(IMG_SaveTIFF("/nonexistent/dir/x.tif", image.get(), 0), 0);
}

TEST(TiffWriter, FailedWriteKeepsTheEarlierFile) {
  const fs::path dir = hdtk_test::mediaDir() / "imagefiles" / "tiff_kept";
  // Leftovers of an earlier run would upset the entry count at the end.
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path file = dir / "kept.tif";
  ImagePtr small = newImage(1, 1);
  std::memset(small->pixels, 9, 4);
  ASSERT_EQ(IMG_SaveTIFF(file.c_str(), small.get(), 0), 1);
  const Bytes before = hdtk_test::readFile(file);
  ImagePtr big = newImage(64, 64);
  std::memset(big->pixels, 1, 64 * 64 * 4);
  // The pixels alone take 64 * 64 * 4 = 16384 bytes, four times the child's limit, so the write
  // cannot finish.
  EXPECT_TRUE(saveFailsUnderSizeLimit([&] { return IMG_SaveTIFF(file.c_str(), big.get(), 1); }));
  EXPECT_EQ(hdtk_test::readFile(file), before);
  // One entry means that the failed save left no partial file beside the kept one.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}
