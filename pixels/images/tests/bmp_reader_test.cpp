// The BMP reader on files built from the format tables.
#include <gtest/gtest.h>

#include "image_fixtures.h"

using namespace fixtures;

namespace {

// B, G, R of a test colour and the 0x00RRGGBB palette entry holding it.
uint32_t entry(uint8_t b, uint8_t g, uint8_t r) { return uint32_t(r) << 16 | g << 8 | b; }

// put32 stores the low byte first, so 0xFF0C0B0A comes out as 0A 0B 0C FF, the B, G, R, A order
// that pixelsOf returns.
Bytes bgra(std::initializer_list<uint32_t> pixels) {  // 0xAARRGGBB each
  Bytes out;
  for (uint32_t p : pixels) put32(out, p);
  return out;
}

}  // namespace

TEST(BmpReader, TwentyFourBitsThreeWideReadsPaddedRowsBottomUp) {
  Bmp s;
  s.width = 3;
  s.height = 2;
  // The height is positive, so the first stored row is the bottom one and its pixels come last in
  // the expected bytes. build() pads each 9-byte row to 12.
  s.rows = {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {10, 11, 12, 13, 14, 15, 16, 17, 18}};
  ImagePtr image = newImage();
  // A new image has no extra data, so without this record the null check at the end would pass
  // whatever the reader did.
  IMG_AttachExtraData(image.get(), IMG_CreateExtraData());
  ASSERT_EQ(loadBmp(build(s), image.get()), 1);
  EXPECT_EQ(image->width, 3);
  EXPECT_EQ(image->height, 2);
  EXPECT_EQ(pixelsOf(image.get()),
            bgra({0xFF0C0B0A, 0xFF0F0E0D, 0xFF121110, 0xFF030201, 0xFF060504, 0xFF090807}));
  EXPECT_EQ(image->extraData, nullptr);  // always dropped
}

TEST(BmpReader, NegativeHeightIsTopDown) {
  Bmp s;
  s.width = 1;
  s.height = -2;
  s.bits = 32;
  s.rows = {{1, 2, 3, 0x44}, {5, 6, 7, 0}};  // the fourth byte is not alpha
  ImagePtr image = newImage();
  ASSERT_EQ(loadBmp(build(s), image.get()), 1);
  EXPECT_EQ(pixelsOf(image.get()), bgra({0xFF030201, 0xFF070605}));
}

TEST(BmpReader, FourBitsNineWideTakesTheNinthPixelFromTheHighNibble) {
  Bmp s;
  s.width = 9;
  s.height = 1;
  s.bits = 4;
  // Entry i holds B = i, G = 2i, R = 3i, so a wrong index or swapped channels show in the loaded
  // pixel.
  for (int i = 0; i < 16; ++i)
    s.palette.push_back(entry(uint8_t(i), uint8_t(i * 2), uint8_t(i * 3)));
  // Nine pixels need five bytes, rounded up to eight. The low nibble F and the EE bytes are
  // filler; if read as pixels they would give colours 15 and 14 instead of 8.
  s.rows = {{0x01, 0x23, 0x45, 0x67, 0x8F, 0xEE, 0xEE, 0xEE}};  // 8-byte row
  ImagePtr image = newImage();
  ASSERT_EQ(loadBmp(build(s), image.get()), 1);
  const int expected[9] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  for (int x = 0; x < 9; ++x) {
    const uint8_t* p = image->pixels + x * 4;
    EXPECT_EQ(p[0], expected[x]);
    EXPECT_EQ(p[1], expected[x] * 2);
    EXPECT_EQ(p[2], expected[x] * 3);
    EXPECT_EQ(p[3], 255);
  }
}

// Tools that write the 108- or 124-byte headers place the colour table after
// them, often with only the used colours.
TEST(BmpReader, PaletteFollowsTheHeadersOwnSizeWithItsUsedCount) {
  for (uint32_t headerBytes : {40u, 108u, 124u}) {
    Bmp s;
    s.width = 3;
    s.height = 1;
    s.bits = 8;
    s.headerBytes = headerBytes;
    s.coloursUsed = 3;
    s.palette = {entry(10, 20, 30), entry(40, 50, 60), entry(70, 80, 90)};
    // Index 2 comes first and picks entry(70, 80, 90), expected as 0xFF5A5046. The table starts at
    // byte 54 behind the 40-byte header and at 138 behind the 124-byte one.
    s.rows = {{2, 0, 1}};
    ImagePtr image = newImage();
    ASSERT_EQ(loadBmp(build(s), image.get()), 1) << headerBytes;
    EXPECT_EQ(pixelsOf(image.get()), bgra({0xFF5A5046, 0xFF1E140A, 0xFF3C3228})) << headerBytes;
  }
}

TEST(BmpReader, RefusedFilesLeaveThePictureAsItWas) {
  // Built, this is 70 bytes: 14 + 40 of headers and two 6-byte rows padded to 8. Cutting the last
  // byte therefore removes only padding, and the file must still be refused.
  Bmp good;
  good.width = 2;
  good.height = 2;
  good.rows = {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}};
  const Bytes goodBytes = build(good);
  // Changes the description before building, so the rows stay as they are even when the header
  // claims other sides.
  auto with = [&](auto change) {
    Bmp s = good;
    change(s);
    return build(s);
  };
  auto patched = [&](size_t at, std::initializer_list<uint8_t> bytes) {
    Bytes b = goodBytes;
    std::copy(bytes.begin(), bytes.end(), b.begin() + at);
    return b;
  };
  Bmp paletted;
  paletted.width = 2;
  paletted.height = 1;
  paletted.bits = 8;
  paletted.coloursUsed = 2;
  paletted.palette = {entry(1, 1, 1), entry(2, 2, 2)};
  // Index 0 is valid, so the bad index turns up only after a good pixel, and the target must still
  // be unchanged.
  paletted.rows = {{0, 2}};  // index 2 is beyond the table

  struct Case {
    const char* name;
    Bytes bytes;
  };
  const Case cases[] = {
      {"empty", {}},
      {"truncated file header", Bytes(goodBytes.begin(), goodBytes.begin() + 10)},
      {"truncated information header", Bytes(goodBytes.begin(), goodBytes.begin() + 40)},
      {"truncated pixels", Bytes(goodBytes.begin(), goodBytes.end() - 1)},
      {"no BM", patched(0, {'B', 'A'})},
      {"run-length compression", with([](Bmp& s) { s.compression = 1; })},
      {"bit fields", with([](Bmp& s) { s.compression = 3; })},
      {"16 bits", with([](Bmp& s) { s.bits = 16; })},
      {"1 bit", with([](Bmp& s) { s.bits = 1; })},
      {"core header", with([](Bmp& s) { s.headerBytes = 12; })},
      {"zero width", with([](Bmp& s) { s.width = 0; })},
      {"zero height", with([](Bmp& s) { s.height = 0; })},
      {"negative width", with([](Bmp& s) { s.width = -2; })},
      {"INT_MIN height", with([](Bmp& s) { s.height = INT32_MIN; })},
      {"huge sides", with([](Bmp& s) { s.width = s.height = 0x10000; })},
      {"wrapping product", with([](Bmp& s) {
         // 0x8000 * 0x8000 * 4 bytes is 2^32, which becomes 0 in 32-bit arithmetic.
         s.width = 0x8000;
         s.height = 0x8000;
       })},
      {"pixel offset past the end", with([](Bmp& s) { s.pixelOffsetDelta = 1000; })},
      {"missing palette", with([](Bmp& s) { s.bits = 8; })},
      {"header size past the end",
       [&] {
         Bytes b = build(paletted);
         // The header size is stored low byte first at offset 14, so 0x28 becomes 0x1028, or 4136,
         // in a 66-byte file.
         b[15] = 0x10;  // 4096-byte header
         return b;
       }()},
      {"truncated palette",
       [&] {
         Bytes b = build(paletted);
         // Keeps one of the two palette entries and no pixels.
         b.resize(14 + 40 + 4);
         return b;
       }()},
      {"used colours above the depth",
       [&] {
         Bmp s = paletted;
         // Eight bits reach indexes 0 to 255, so 257 is the smallest count beyond them.
         s.coloursUsed = 257;
         return build(s);
       }()},
      {"index beyond the table", build(paletted)},
  };
  for (const Case& c : cases) {
    ImagePtr image = newImage(1, 1);
    // The marker and the 1 x 1 size reveal a reader that resizes or writes before it has accepted
    // the file.
    image->pixels[0] = 0x77;
    EXPECT_EQ(loadBmp(c.bytes, image.get()), 0) << c.name;
    EXPECT_EQ(image->width, 1) << c.name;
    EXPECT_EQ(image->pixels[0], 0x77) << c.name;
  }
  ImagePtr image = newImage();
  EXPECT_EQ(IMG_LoadBMP("/nonexistent/file.bmp", image.get()), 0);
  EXPECT_EQ(IMG_LoadBMP(nullptr, image.get()), 0);
  EXPECT_EQ(IMG_LoadBMP("/", image.get()), 0);
  // The bytes are those of the unmodified file, which leaves the null image as the reason to
  // refuse.
  EXPECT_EQ(loadBmp(goodBytes, nullptr), 0);
  // This image never received a size, so it has no pixels to save.
  EXPECT_EQ(IMG_SaveBMP("x.bmp", image.get(), 0), 0);
}
