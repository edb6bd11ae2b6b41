// The TGA reader on files built from the format tables.
#include <gtest/gtest.h>

#include "image_fixtures.h"

using namespace fixtures;

namespace {

// Stores the lowest byte first, so 0xFF0000C0 becomes C0 00 00 FF: blue, green, red, alpha. That
// is the byte order pixelsOf is compared against.
Bytes bgra(std::initializer_list<uint32_t> pixels) {  // 0xAARRGGBB each
  Bytes out;
  for (uint32_t p : pixels) put32(out, p);
  return out;
}
// Three bytes per pixel, blue first; the top byte of the value is dropped. A small number such as
// 9 therefore gives 09 00 00, a nearly black blue.
Bytes bgr(std::initializer_list<uint32_t> pixels) {  // 0xRRGGBB each
  Bytes out;
  for (uint32_t p : pixels) {
    out.push_back(uint8_t(p));
    out.push_back(uint8_t(p >> 8));
    out.push_back(uint8_t(p >> 16));
  }
  return out;
}
// Low byte first. Serves for 16-bit pixels, for 15-bit colour-map entries and for 16-bit indices.
Bytes words(std::initializer_list<uint16_t> values) {
  Bytes out;
  for (uint16_t v : values) put16(out, v);
  return out;
}

}  // namespace

// The four pixels differ only in blue, so a swapped row or column shows up as a changed order and
// not as a changed colour.
TEST(TgaReader, AllFourOriginsGiveTopDownLeftToRight) {
  // The file's rows: first A B, then C D.
  const Bytes data = bgr({0x0000A0, 0x0000B0, 0x0000C0, 0x0000D0});
  struct Case {
    uint8_t descriptor;
    Bytes expected;
  };
  // Bit 0x20 means the first stored row is the top one, bit 0x10 that rows run right to left. For
  // 0x10 the later row C D comes out on top and both rows are mirrored, which gives D C, then B A.
  const Case cases[] = {
      {0x00, bgra({0xFF0000C0, 0xFF0000D0, 0xFF0000A0, 0xFF0000B0})},  // bottom left
      {0x10, bgra({0xFF0000D0, 0xFF0000C0, 0xFF0000B0, 0xFF0000A0})},  // bottom right
      {0x20, bgra({0xFF0000A0, 0xFF0000B0, 0xFF0000C0, 0xFF0000D0})},  // top left
      {0x30, bgra({0xFF0000B0, 0xFF0000A0, 0xFF0000D0, 0xFF0000C0})},  // top right
  };
  for (const Case& c : cases) {
    Tga s;
    s.width = s.height = 2;
    s.descriptor = c.descriptor;
    s.data = data;
    ImagePtr image = newImage();
    ASSERT_EQ(loadTga(build(s), image.get()), 1);
    // The cast prints the descriptor as a number; a uint8_t would be streamed as a character.
    EXPECT_EQ(pixelsOf(image.get()), c.expected) << int(c.descriptor);
  }
}

// Packets need not stop at a row's end. With rows of 3 pixels the fourth pixel of the run opens
// the second row, and the two literals complete it: 4 + 2 = 6 pixels.
TEST(TgaReader, RunPacketSpansTwoRows) {
  Tga s;
  s.type = 10;
  s.width = 3;
  s.height = 2;
  s.descriptor = 0x20;
  // The top bit marks a run and the low seven bits hold the count less one, so 0x83 is 3 + 1
  // pixels sharing the one value that follows.
  s.data = {0x83};  // a run of 4
  append(s.data, bgr({0x112233}));
  s.data.push_back(0x01);  // two literal pixels
  append(s.data, bgr({0x445566, 0x778899}));
  ImagePtr image = newImage();
  ASSERT_EQ(loadTga(build(s), image.get()), 1);
  EXPECT_EQ(pixelsOf(image.get()),
            bgra({0xFF112233, 0xFF112233, 0xFF112233, 0xFF112233, 0xFF445566, 0xFF778899}));
}

TEST(TgaReader, SixteenBitAlphaRules) {
  struct Case {
    uint8_t bits, descriptor;
    uint16_t pixel;
    int attributesType;  // -1: no extension area
    uint32_t expected;
  };
  // Bit 15 becomes alpha only with 16 bits per pixel, a non-zero attribute count in the descriptor
  // and an extension area that is absent or of type 3. Colour fields are scaled by 255 / 31 and
  // rounded down: 30 gives 246.77, stored as 246, where rounding to nearest would give 247.
  const Case cases[] = {
      {16, 1, 0x7FFF, -1, 0x00FFFFFF},  // attribute bit, bit 15 clear: transparent
      {16, 1, 0xFFFF, -1, 0xFFFFFFFF},
      {16, 0, 0x7FFF, -1, 0xFFFFFFFF},  // no attribute bits: opaque
      {15, 1, 0x7FFF, -1, 0xFFFFFFFF},  // 15 bits carry no alpha
      {16, 1, 0x7FFF, 3, 0x00FFFFFF},
      {16, 1, 0x7FFF, 2, 0xFFFFFFFF},  // the extension says: no alpha
      {16, 1, 0x7FFF, 0, 0xFFFFFFFF},
      {16, 0, 0x0421, -1, 0xFF080808},  // 1 in each 5-bit field: 255 / 31 = 8
      {16, 0, 0x7C00, -1, 0xFFFF0000},
      {16, 0, 0x03E0, -1, 0xFF00FF00},
      {16, 0, 0x001E, -1, 0xFF0000F6},  // 30 * 255 / 31 = 246
  };
  for (const Case& c : cases) {
    Tga s;
    s.bits = c.bits;
    s.descriptor = c.descriptor;
    s.data = words({c.pixel});
    // The test keeps -1 away from the cast below, which would turn it into attributes type 255.
    if (c.attributesType >= 0)
      s.extension = extensionArea("", "", "", "", 0, 0, uint8_t(c.attributesType));
    ImagePtr image = newImage();
    ASSERT_EQ(loadTga(build(s), image.get()), 1);
    EXPECT_EQ(pixelsOf(image.get()), bgra({c.expected}))
        << int(c.bits) << " bits, descriptor " << int(c.descriptor) << ", pixel " << c.pixel;
  }
}

// Whether zero alpha is meant depends on the whole picture and on what the file declares. A
// non-zero alpha anywhere makes the stored values count, even undeclared. If all are zero, they
// are kept only when declared and not contradicted by a footer without extension area or by an
// extension of type 2.
TEST(TgaReader, ThirtyTwoBitAlphaRules) {
  struct Case {
    const char* name;
    uint8_t descriptor;
    uint8_t secondAlpha;
    int attributesType;  // -1 none, -2 footer without extension area
    uint8_t expectedFirst, expectedSecond;
  };
  const Case cases[] = {
      {"undeclared, all zero", 0, 0, -1, 255, 255},
      {"undeclared, some set", 0, 9, -1, 0, 9},
      {"declared, all zero, no footer", 8, 0, -1, 0, 0},
      {"declared, all zero, footer only", 8, 0, -2, 255, 255},
      {"declared, all zero, extension alpha", 8, 0, 3, 0, 0},
      {"declared, all zero, extension no alpha", 8, 0, 2, 255, 255},
      {"declared, some set, footer only", 8, 9, -2, 0, 9},
  };
  for (const Case& c : cases) {
    Tga s;
    s.width = 2;
    s.bits = 32;
    s.descriptor = c.descriptor;
    // The first alpha is fixed at 0, so secondAlpha alone decides between "all zero" and "some
    // set". With 9 there, the first pixel has to stay at 0 and not be made opaque.
    s.data = {1, 2, 3, 0, 4, 5, 6, c.secondAlpha};
    if (c.attributesType == -2) s.footer = true;
    if (c.attributesType >= 0)
      s.extension = extensionArea("", "", "", "", 0, 0, uint8_t(c.attributesType));
    ImagePtr image = newImage();
    ASSERT_EQ(loadTga(build(s), image.get()), 1) << c.name;
    EXPECT_EQ(image->pixels[3], c.expectedFirst) << c.name;
    EXPECT_EQ(image->pixels[7], c.expectedSecond) << c.name;
    // The second pixel's blue byte shows that settling the alpha leaves the colours alone.
    EXPECT_EQ(image->pixels[4], 4) << c.name;
  }
}

TEST(TgaReader, ColourMapWithFirstIndexAndFifteenBitEntries) {
  Tga s;
  s.mapType = 1;
  s.type = 1;
  s.firstIndex = 5;
  s.mapLength = 3;
  s.entryBits = 15;
  s.map = words({0x7C00, 0x03E0, 0x801F});  // red, green, blue (bit 15 set)
  s.bits = 8;
  s.width = 3;
  s.descriptor = 0x20;
  // Stored indices count from firstIndex: 7 - 5 = 2 picks blue, 5 picks entry 0 (red) and 6 picks
  // entry 1 (green). Bit 15 differs between the entries, yet all three pixels come out opaque.
  s.data = {7, 5, 6};
  ImagePtr image = newImage();
  ASSERT_EQ(loadTga(build(s), image.get()), 1);
  EXPECT_EQ(pixelsOf(image.get()), bgra({0xFF0000FF, 0xFFFF0000, 0xFF00FF00}));

  // Run-length form with 24-bit entries, 16-bit indices.
  Tga r = s;
  r.type = 9;
  r.entryBits = 24;
  r.map = bgr({0x010203, 0x040506, 0x070809});
  r.bits = 16;
  // A run of two with index 6, entry 6 - 5 = 1, then a literal packet of one with index 7, entry
  // 2. First index, map length and width are carried over from s.
  r.data = {0x81};
  append(r.data, words({6}));
  r.data.push_back(0x00);
  append(r.data, words({7}));
  ASSERT_EQ(loadTga(build(r), image.get()), 1);
  EXPECT_EQ(pixelsOf(image.get()), bgra({0xFF040506, 0xFF040506, 0xFF070809}));
}

TEST(TgaReader, TrueColourFileSkipsItsColourMap) {
  Tga s;
  s.mapType = 1;
  s.mapLength = 2;
  s.entryBits = 24;
  s.map = bgr({0xEEEEEE, 0xDDDDDD});
  // The pixel lies behind the 18 header bytes, 3 id bytes and 2 * 3 map bytes, at offset 27. A
  // reader that forgot the map would return its 0xEEEEEE.
  s.idLength = 3;
  s.data = bgr({0x123456});
  ImagePtr image = newImage();
  ASSERT_EQ(loadTga(build(s), image.get()), 1);
  EXPECT_EQ(pixelsOf(image.get()), bgra({0xFF123456}));
}

TEST(TgaReader, GreySixteenBitsTakesAlphaFromTheSecondByte) {
  Tga s;
  s.type = 3;
  s.bits = 16;
  s.width = 2;
  s.descriptor = 8;
  s.data = {0x40, 0x80, 0x90, 0xFF};
  ImagePtr image = newImage();
  ASSERT_EQ(loadTga(build(s), image.get()), 1);
  EXPECT_EQ(pixelsOf(image.get()), bgra({0x80404040, 0xFF909090}));
  s.type = 11;  // run-length: one literal packet
  // The packet byte 0x01 announces two literal pixels, so the same four bytes have to decode to
  // the same picture as before.
  s.data.insert(s.data.begin(), 0x01);
  ASSERT_EQ(loadTga(build(s), image.get()), 1);
  EXPECT_EQ(pixelsOf(image.get()), bgra({0x80404040, 0xFF909090}));
}

TEST(TgaReader, ExtensionAreaGivesExtraData) {
  Tga s;
  s.data = bgr({0x010203});
  // These strings fill their fields completely and leave no zero byte, the case in which a plain
  // string copy would run on into the next field.
  const std::string full41(41, 'a'), full324(324, 'c');
  s.extension = extensionArea(full41, full324, "job", "software", 150, 'b', 3);
  ImagePtr image = newImage();
  // A value set before loading; finding it unchanged afterwards shows that the reader does not
  // write the aspect fields.
  image->aspectNumerator = 7;
  ASSERT_EQ(loadTga(build(s), image.get()), 1);
  const IMG_ExtraData* extra = IMG_GetExtraData(image.get());
  ASSERT_NE(extra, nullptr);
  // Fields filled to the last byte are cut to leave room for the terminator.
  EXPECT_EQ(std::string(extra->authorName), std::string(40, 'a'));
  EXPECT_EQ(std::string(extra->authorComments), std::string(323, 'c'));
  EXPECT_STREQ(extra->jobName, "job");
  EXPECT_STREQ(extra->softwareId, "software");
  EXPECT_EQ(extra->softwareVersion, 150);
  EXPECT_EQ(extra->softwareVersionLetter, 'b');
  EXPECT_EQ(image->aspectNumerator, 7);  // aspect fields are not read
}

TEST(TgaReader, FooterDecidesWhatHappensToExtraData) {
  Tga s;
  // 18 header bytes and 9 * 3 pixel bytes make 45, so even without a footer there are 26 last
  // bytes to look at and find no signature in.
  s.width = s.height = 3;  // a file longer than a footer
  s.data = bgr({1, 2, 3, 4, 5, 6, 7, 8, 9});
  ImagePtr image = newImage();
  // Used below only to compare addresses. After the second load the image no longer refers to it,
  // so it must not be read through this pointer.
  IMG_ExtraData* held = IMG_CreateExtraData();
  IMG_AttachExtraData(image.get(), held);
  ASSERT_EQ(loadTga(build(s), image.get()), 1);  // no footer: kept
  EXPECT_EQ(IMG_GetExtraData(image.get()), held);
  s.footer = true;  // footer without extension area: dropped
  ASSERT_EQ(loadTga(build(s), image.get()), 1);
  EXPECT_EQ(IMG_GetExtraData(image.get()), nullptr);
}

TEST(TgaReader, RefusedFilesLeaveThePictureAsItWas) {
  Tga good;
  good.width = 2;
  good.height = 2;
  good.data = bgr({1, 2, 3, 4});
  // Changes a copy, so good stays intact and a case differs from a loadable file only in what its
  // lambda does.
  auto with = [&](auto change) {
    Tga s = good;
    change(s);
    return build(s);
  };
  Tga mapped;
  mapped.mapType = 1;
  mapped.type = 1;
  mapped.firstIndex = 2;
  mapped.mapLength = 2;
  mapped.entryBits = 24;
  mapped.map = bgr({0x111111, 0x222222});
  mapped.bits = 8;
  mapped.width = 2;
  // The lowest and highest valid index for firstIndex 2 and two entries. The failing cases use 1
  // and 4, one step outside on either side.
  mapped.data = {2, 3};
  auto mappedWith = [&](auto change) {
    Tga s = mapped;
    change(s);
    return build(s);
  };
  Tga packed = good;
  packed.type = 10;
  packed.data = {0x83};
  append(packed.data, bgr({9}));  // exactly the four pixels
  auto packedWith = [&](auto change) {
    Tga s = packed;
    change(s);
    return build(s);
  };
  const Bytes goodBytes = build(good);
  {
    // The three base files must load first; otherwise the refusals below could come from a mistake
    // in the base and prove nothing.
    ImagePtr image = newImage();
    ASSERT_EQ(loadTga(goodBytes, image.get()), 1);
    ASSERT_EQ(loadTga(build(mapped), image.get()), 1);
    ASSERT_EQ(loadTga(build(packed), image.get()), 1);
  }

  struct Case {
    const char* name;
    Bytes bytes;
  };
  const Case cases[] = {
      {"empty", {}},
      {"truncated header", Bytes(goodBytes.begin(), goodBytes.begin() + 17)},
      {"truncated pixels", Bytes(goodBytes.begin(), goodBytes.end() - 1)},
      {"colour-map type 2", with([](Tga& s) { s.mapType = 2; })},
      {"image type 0", with([](Tga& s) { s.type = 0; })},
      {"image type 32", with([](Tga& s) { s.type = 32; })},
      {"zero width", with([](Tga& s) { s.width = 0; })},
      {"zero height", with([](Tga& s) { s.height = 0; })},
      {"65535 x 65535", with([](Tga& s) { s.width = s.height = 65535; })},
      {"12 bits", with([](Tga& s) { s.bits = 12; })},
      {"0 bits", with([](Tga& s) { s.bits = 0; })},
      {"truncated image id",
       [&] {
         Bytes b = goodBytes;
         // Byte 0 is the length of the image id. 250 bytes cannot fit in a file of 18 + 12 = 30.
         b[0] = 250;
         return b;
       }()},
      {"truncated colour map", mappedWith([](Tga& s) {
         s.map.resize(4);
         s.data.clear();
       })},
      {"entry size 12", mappedWith([](Tga& s) { s.entryBits = 12; })},
      {"index below the first", mappedWith([](Tga& s) {
         // The first index is valid, so the fault turns up only after one pixel has been decoded;
         // the target still has to be untouched.
         s.data = {2, 1};
       })},
      {"index beyond the map", mappedWith([](Tga& s) {
         s.data = {4, 2};
       })},
      {"run data ending early", packedWith([](Tga& s) {
         // A complete run of three pixels, after which the data stops with the fourth pixel still
         // missing.
         s.data = {0x82, 9, 0, 0};
       })},
      {"literal data ending early", packedWith([](Tga& s) { s.data = {0x03, 1, 2, 3, 4, 5, 6}; })},
      {"run overrunning the picture", packedWith([](Tga& s) { s.data[0] = 0x84; })},
      {"literal overrunning the picture", packedWith([](Tga& s) {
         // Six literals for four pixels, with all their bytes present, so only the overrun can
         // cause the refusal.
         s.data = {0x05};
         append(s.data, bgr({1, 2, 3, 4, 5, 6}));
       })},
      {"extension offset past the end",
       [&] {
         Tga s = good;
         s.footer = true;
         Bytes b = build(s);
         // The footer is the last 26 bytes and starts with the extension offset, low byte first.
         // This makes it 0xFFF0 = 65520 in a file of 56 bytes.
         b[b.size() - 26] = 0xF0;
         b[b.size() - 25] = 0xFF;
         return b;
       }()},
      {"extension overlapping the end",
       [&] {
         Tga s = good;
         s.footer = true;
         Bytes b = build(s);
         b[b.size() - 26] = 20;  // 495 bytes from 20 run past the end
         return b;
       }()},
  };
  for (const Case& c : cases) {
    ImagePtr image = newImage(1, 1);
    // A marker in a 1 x 1 picture. Size and marker must both survive, so a refused load may
    // neither resize the target nor write to it.
    image->pixels[0] = 0x77;
    EXPECT_EQ(loadTga(c.bytes, image.get()), 0) << c.name;
    EXPECT_EQ(image->width, 1) << c.name;
    EXPECT_EQ(image->pixels[0], 0x77) << c.name;
  }
  ImagePtr image = newImage();
  EXPECT_EQ(IMG_LoadTARGA("/nonexistent/file.tga", image.get()), 0);
  EXPECT_EQ(IMG_LoadTARGA(nullptr, image.get()), 0);
  EXPECT_EQ(loadTga(goodBytes, nullptr), 0);
}
