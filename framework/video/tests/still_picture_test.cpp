/*
 * Checks the way of a still from a packed DIB to YUYV: reading the layout, placing it by aspect,
 * scaling to BGR rows and converting with a colour matrix. The first tests feed these steps blocks
 * built in memory, so a wrong result points at one step. The later ones write BMP files to the
 * temporary directory and run the whole load, first as LoadStillImage and then as the job's
 * background with its result codes. Tests of the StillLoad fixture share the recorded host texts
 * and the global host hook, which are set up and put back around each test.
 */
#include "video/still_picture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/job_words.h"
#include "imagefiles.h"
#include "settings/picture_format.h"
#include "video/background_picture.h"
#include "video/video_picture.h"

namespace {

// Copies bytes instead of storing through a cast pointer, because BMP fields sit at offsets such
// as 2 and 10 that are not aligned for 32 bits. The caller must leave four bytes after at; nothing
// checks it.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }
void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) { std::memcpy(&b[at], &v, 2); }

// A packed DIB with a 40-byte header and room for its rows.
std::vector<uint8_t> Dib(int32_t w, int32_t h, uint16_t bits, uint32_t colorsUsed = 0) {
  // Rows are padded to whole 32-bit words: 6 pixels of 24 bits are 144 bits, which round up to 5
  // words or 20 bytes.
  const size_t stride = ((size_t(w) * bits + 31) / 32) * 4;
  // A given colour count wins at any depth; without one, only depths up to 8 bits get a table, of
  // 2 to the power of bits entries. At 8 bits that is 256 * 4 = 1024 bytes.
  const size_t table = colorsUsed != 0 ? colorsUsed * 4 : (bits <= 8 ? (1u << bits) * 4 : 0);
  // A negative height marks top-down rows, so room is made for its absolute value while the header
  // keeps the sign.
  std::vector<uint8_t> b(40 + table + stride * size_t(h < 0 ? -h : h), 0);
  Put32(b, 0, 40);
  Put32(b, 4, uint32_t(w));
  Put32(b, 8, uint32_t(h));
  Put16(b, 12, 1);
  Put16(b, 14, bits);
  Put32(b, 32, colorsUsed);
  return b;
}

TEST(StillPicture, ColorCountsAndTableSizes) {
  struct Row {
    uint32_t headerSize;
    uint16_t bits;
    uint32_t used;
    int32_t count, table;
  };
  // Table entries take 4 bytes after a 40-byte header but 3 after a 12-byte one, hence 1024
  // against 768 for 256 colours. A 24-bit DIB needs no table, yet one that names 3 colours still
  // has 12 bytes to skip before its pixels.
  const Row rows[] = {{40, 1, 0, 2, 8},     {40, 4, 0, 16, 64}, {40, 8, 0, 256, 1024},
                      {40, 8, 7, 7, 28},    {40, 24, 0, 0, 0},  {40, 24, 3, 3, 12},
                      {12, 8, 0, 256, 768}, {12, 4, 0, 16, 48}, {12, 24, 0, 0, 0}};
  for (const Row& r : rows) {
    std::vector<uint8_t> h(40, 0);
    Put32(h, 0, r.headerSize);
    // The 12-byte header has 16-bit sides, which puts the bit count at offset 10, and it has no
    // field for the colours used.
    if (r.headerSize == 12) {
      Put16(h, 10, r.bits);
    } else {
      Put16(h, 14, r.bits);
      Put32(h, 32, r.used);
    }
    EXPECT_EQ(DibColorCount(h.data()), r.count) << r.headerSize << "/" << r.bits;
    EXPECT_EQ(DibColorTableSize(h.data()), r.table) << r.headerSize << "/" << r.bits;
  }
}

// Header size, colour count, sides and rows all come from the file: a DIB
// that does not hold what its header claims is refused, never read past.
TEST(StillPicture, DibLayoutIsBoundedByTheBlock) {
  DibLayout layout;
  // 40 header bytes and 4 rows of 20 make exactly 120, so the block has no slack to hide a bad
  // bound.
  std::vector<uint8_t> good = Dib(6, 4, 24);
  ASSERT_TRUE(ReadDibLayout(good.data(), good.size(), layout));
  EXPECT_EQ(layout.width, 6);
  EXPECT_EQ(layout.height, 4);
  EXPECT_EQ(layout.bitCount, 24);
  EXPECT_EQ(layout.pixels, good.data() + 40);

  std::vector<uint8_t> paletted = Dib(5, 3, 8);
  ASSERT_TRUE(ReadDibLayout(paletted.data(), paletted.size(), layout));
  // With no colour count in the header the full 256-entry table lies before the pixels.
  EXPECT_EQ(layout.pixels, paletted.data() + 40 + 1024);

  struct Bad {
    const char* what;
    std::vector<uint8_t> dib;
    size_t size;
  };
  std::vector<Bad> bad;
  bad.push_back({"rows short by one byte", good, good.size() - 1});
  {
    std::vector<uint8_t> b = good;
    Put32(b, 4, 0);
    bad.push_back({"width 0", b, b.size()});
  }
  {
    std::vector<uint8_t> b = good;
    Put32(b, 8, 0);
    bad.push_back({"height 0", b, b.size()});
  }
  {
    std::vector<uint8_t> b = good;
    // Four bytes per entry wrap to 0xFFFFFFFC in 32 bits, and the count read as signed is -1, so a
    // careless sum could put the pixels before the table.
    Put32(b, 32, 0xFFFFFFFFu);
    bad.push_back({"colour count beyond the block", b, b.size()});
  }
  {
    std::vector<uint8_t> b = good;
    Put32(b, 32, 1);  // the table eats the last row's room
    bad.push_back({"colour table pushes the rows out", b, b.size()});
  }
  {
    std::vector<uint8_t> b = good;
    Put32(b, 0, 0x10000);
    bad.push_back({"header larger than the block", b, b.size()});
  }
  {
    std::vector<uint8_t> b = good;
    // 20 bytes would fit in the block, so a check against the block size alone would let this
    // header through.
    Put32(b, 0, 20);
    bad.push_back({"header of no known size", b, b.size()});
  }
  {
    std::vector<uint8_t> b = good;
    // A row takes about 6.4e9 bytes and all rows about 1.4e19, beyond both 32-bit and signed
    // 64-bit sums; a wrapped product could look small enough to fit.
    Put32(b, 4, 0x7FFFFFFF);
    Put32(b, 8, 0x7FFFFFFF);
    bad.push_back({"sides whose rows overflow", b, b.size()});
  }
  // Not even the 4-byte size field can be read here, so the length has to be tested before the
  // first access.
  bad.push_back({"block shorter than a header size", good, 3});
  for (const Bad& b : bad) {
    // Copies of exactly the given size, so that a read past it shows under
    // the address sanitizer.
    std::vector<uint8_t> exact(b.dib.begin(), b.dib.begin() + std::ptrdiff_t(b.size));
    EXPECT_FALSE(ReadDibLayout(exact.data(), exact.size(), layout)) << b.what;
  }
}

TEST(StillPicture, KeepAspectRectangles) {
  struct Row {
    int32_t dibW, dibH, w, h;
    bool wide;
    StillRect rect;
  };
  // Right and bottom are exclusive: 1680 - 240 = 1440 columns, which is 1080 * 640 / 480. In the
  // 720-wide case 711 columns remain, with 4 free on the left and 5 on the right.
  const Row rows[] = {{640, 480, 720, 480, false, {4, 0, 715, 480}},
                      {640, 480, 1920, 1080, true, {240, 0, 1680, 1080}},
                      {1920, 1080, 1920, 1080, true, {0, 0, 1920, 1080}}};
  for (const Row& r : rows) {
    const StillRect got = KeepAspectRect(r.dibW, r.dibH, r.w, r.h, r.wide);
    EXPECT_EQ(got.left, r.rect.left) << r.w;
    EXPECT_EQ(got.top, r.rect.top) << r.w;
    EXPECT_EQ(got.right, r.rect.right) << r.w;
    EXPECT_EQ(got.bottom, r.rect.bottom) << r.w;
  }
}

// Bottom-up BGR rows of width x height, each column its own colour.
std::vector<uint8_t> ColumnBgr(int32_t width, int32_t height, int32_t stride) {
  // The stride must be at least three times the width; what is left of each row stays zero. Blue
  // and green change with the column and red with the row, so a shifted column or a swapped row
  // changes the result. Columns up to 7 stay within a byte.
  std::vector<uint8_t> b(size_t(stride) * height, 0);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      uint8_t* p = &b[size_t(y) * stride + size_t(x) * 3];
      p[0] = uint8_t(40 + 30 * x), p[1] = uint8_t(200 - 20 * x), p[2] = uint8_t(60 + y);
    }
  return b;
}

// An odd width used to leave the whole picture unwritten: the conversion
// routines take whole pixel pairs only.
TEST(StillPicture, OddWidthConvertsEveryWordLikeTheRepeatedColumn) {
  const int32_t w = 5, h = 3;
  const std::vector<uint8_t> odd = ColumnBgr(w, h, 16);
  std::vector<uint8_t> even = ColumnBgr(w + 1, h, 20);
  // Column 5 starts with a colour of its own; copying bytes 12 to 14 over 15 to 17 makes it repeat
  // column 4, which is what the odd picture's last pair must look like.
  for (int32_t y = 0; y < h; ++y)
    std::memcpy(&even[size_t(y) * 20 + 15], &even[size_t(y) * 20 + 12], 3);
  const uint32_t pitch = YuyvPitch(w);
  ASSERT_EQ(pitch, 12u);  // (5 + 1) / 2 words a line
  // The two fills differ, so a byte that neither conversion writes in the first pass fails the
  // comparison.
  std::vector<uint8_t> got(pitch * h, 0xEE), want(pitch * h, 0xCC);
  for (const bool full : {false, true}) {
    ASSERT_TRUE(ConvertStillToYuyv(got.data(), odd.data(), w, h, 16, full));
    ASSERT_TRUE(ConvertStillToYuyv(want.data(), even.data(), w + 1, h, 20, full));
    EXPECT_EQ(got, want) << full;
  }
}

// Pure red in studio range: luma 16 + 219 * Kr with BT.601 below 720
// lines and BT.709 from 720, rows bottom-up or top-down.
TEST(StillPicture, MatrixByLineCount) {
  struct Row {
    int32_t height;
    double kr;
  };
  // 719 and 720 stand on either side of the switch. The expected luma is 16 + 219 * 0.299 = 81.5
  // below it and 16 + 219 * 0.2126 = 62.6 from it on, far enough apart for a tolerance of 1.
  for (const Row r : {Row{2, 0.299}, Row{719, 0.299}, Row{720, 0.2126}, Row{1080, 0.2126}}) {
    const int32_t w = 4, stride = 12;
    std::vector<uint8_t> bgr(size_t(stride) * r.height);
    for (size_t i = 0; i < bgr.size(); i += 3) bgr[i] = 16, bgr[i + 1] = 16, bgr[i + 2] = 235;
    std::vector<uint8_t> yuyv(YuyvPitch(w) * r.height, 0);
    // The matrix must follow the absolute line count: -1080 taken as it stands would count as
    // below 720.
    for (const int32_t sign : {1, -1}) {
      ASSERT_TRUE(ConvertStillToYuyv(yuyv.data(), bgr.data(), w, sign * r.height, stride, false));
      EXPECT_NEAR(yuyv[0], 16 + 219 * r.kr, 1.0) << r.height;
      // The last four bytes are Y, Cb, Y, Cr, so the final pixel's luma is two from the end.
      // Testing both ends shows that the rows were filled through to the last.
      EXPECT_NEAR(yuyv[yuyv.size() - 2], 16 + 219 * r.kr, 1.0) << r.height;
    }
  }
  std::vector<uint8_t> none(16);
  EXPECT_FALSE(ConvertStillToYuyv(none.data(), none.data(), 4, 0, 12, false));
}

TEST(StillPicture, ScaleRefusesOtherDibForms) {
  std::vector<uint8_t> out(12 * 4);
  std::vector<uint8_t> rows(64, 0);
  DibLayout dib{4, 4, 8, rows.data()};
  EXPECT_EQ(ScaleDibToBgr24(out.data(), 4, 4, dib, nullptr), 0);
  // Now only the negative height is left as a reason to refuse.
  dib.bitCount = 24;
  dib.height = -4;
  EXPECT_EQ(ScaleDibToBgr24(out.data(), 4, 4, dib, nullptr), 0);
}

// A uniform still keeps its colour through the stretch; outside the
// rectangle the picture stays black.
TEST(StillPicture, ScaleFillsTheRectangleAndLeavesTheRestBlack) {
  std::vector<uint8_t> dib = Dib(8, 6, 32);
  // At 32 bits without a colour count the pixels follow the header directly, from byte 40.
  for (size_t i = 40; i < dib.size(); i += 4) dib[i] = 10, dib[i + 1] = 120, dib[i + 2] = 230;
  DibLayout layout;
  ASSERT_TRUE(ReadDibLayout(dib.data(), dib.size(), layout));
  const int32_t w = 30, h = 20, stride = 92;
  // Prefilled with a value that is not black, so the border passes only if the scaler clears it
  // itself.
  std::vector<uint8_t> out(size_t(stride) * h, 0x55);
  const StillRect rect{5, 2, 25, 18};
  ASSERT_EQ(ScaleDibToBgr24(out.data(), w, h, layout, &rect), 1);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t* p = &out[size_t(h - 1 - y) * stride + size_t(x) * 3];
      const bool inside = x >= 5 && x < 25 && y >= 2 && y < 18;
      EXPECT_EQ(p[0], inside ? 10 : 0) << x << "," << y;
      EXPECT_EQ(p[1], inside ? 120 : 0) << x << "," << y;
      EXPECT_EQ(p[2], inside ? 230 : 0) << x << "," << y;
    }
}

// A 24-bit top-down-in-the-file BMP: rows written bottom-up as BMP wants.
// Row colour of picture line y (top first) comes from colourOf.
template <typename F>
std::string WriteBmp(const std::string& name, int32_t w, int32_t h, F colourOf) {
  const std::string path = ::testing::TempDir() + name;
  const uint32_t stride = (uint32_t(w) * 3 + 3) & ~3u;
  // The pixels start at 54, after a 14-byte file header and a 40-byte information header; from
  // offset 14 on the file has the form of a packed DIB.
  std::vector<uint8_t> file(54 + size_t(stride) * h, 0);
  file[0] = 'B', file[1] = 'M';
  Put32(file, 2, uint32_t(file.size()));
  Put32(file, 10, 54);
  Put32(file, 14, 40);
  Put32(file, 18, uint32_t(w));
  Put32(file, 22, uint32_t(h));
  Put16(file, 26, 1);
  Put16(file, 28, 24);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* p = &file[54 + size_t(h - 1 - y) * stride + size_t(x) * 3];
      const uint32_t bgr = colourOf(x, y);
      // The lowest byte of the colour is stored first, as blue, and bits 16 to 23 last, as red:
      // 0xFF0000 becomes 0, 0, 255.
      p[0] = uint8_t(bgr), p[1] = uint8_t(bgr >> 8), p[2] = uint8_t(bgr >> 16);
    }
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(file.data(), 1, file.size(), f);
  std::fclose(f);
  return path;
}

std::vector<std::string> gTexts;
int32_t RecordText(int32_t kind, void* value, void*, void*) {
  // The value is read as a string for kind 1 alone. The text is copied, so the list does not
  // depend on how long the host's buffer lives.
  if (kind == 1) gTexts.emplace_back(static_cast<const char*>(value));
  return 0;
}

class StillLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    gTexts.clear();
    gHostHook.function = RecordText;
    ASSERT_EQ(IMG_Initialize(), 1);
  }
  void TearDown() override {
    IMG_Terminate();
    // The hook is global; left in place it would go on recording in tests outside this fixture.
    gHostHook = HostHook{};
  }
};

// A 1920x1088 still for a 1080-line target is copied without scaling and
// loses its bottom 8 lines; the host hears both sizes.
TEST_F(StillLoad, CropOf1088LinesAndTheHostTexts) {
  const std::string path = WriteBmp("still1088.bmp", 1920, 1088, [](int32_t, int32_t y) {
    return y >= 1080 ? 0x0000FFu : 0x808080u;  // red only in the dropped lines
  });
  uint8_t* yuyv = LoadStillImage(path.c_str(), 1920, 1080, true, true, false, nullptr);
  ASSERT_NE(yuyv, nullptr);
  for (int32_t y : {0, 540, 1079})
    for (int32_t x : {0, 959, 1918}) {
      // Bytes 1 and 3 are chroma at odd columns too: from x = 959 they are the Cr of its own pair
      // and the Cb of the next.
      const uint8_t* p = yuyv + size_t(y) * 3840 + size_t(x) * 2;
      EXPECT_NEAR(p[1], 128, 1) << x << "," << y;  // grey: no red chroma
      EXPECT_NEAR(p[3], 128, 1) << x << "," << y;
    }
  std::free(yuyv);
  ASSERT_EQ(gTexts.size(), 2u);
  EXPECT_EQ(gTexts[0], "src: Width=1920 Height=1088\n");
  EXPECT_EQ(gTexts[1], "dst: Width=1920 Height=1080\n");
}

TEST_F(StillLoad, OwnSizeAndTheHeaderOfTheResult) {
  const std::string path =
      WriteBmp("still_own.bmp", 64, 48, [](int32_t, int32_t) { return 0x404040u; });
  StillHeader header{};
  // Zero for both target sides keeps the file's own size, as the header then reports.
  uint8_t* yuyv = LoadStillImage(path.c_str(), 0, 0, false, false, false, &header);
  ASSERT_NE(yuyv, nullptr);
  std::free(yuyv);
  EXPECT_EQ(header.size, 40u);
  EXPECT_EQ(header.width, 64);
  EXPECT_EQ(header.height, 48);
  EXPECT_EQ(header.bitCount, 16);
  EXPECT_EQ(header.compression, 0x32595559u);
  EXPECT_EQ(header.imageSize, 64u * 48 * 2);
}

// The job's load: the codes of a path that cannot be opened and of a file
// that is no picture, and no picture where no border needs one.
TEST(JobBackground, CodesOfTheLoad) {
  mp2::PictureFormatTable formats;
  const std::string good = WriteBmp(
      "still_job.bmp", 64, 48, [](int32_t x, int32_t) { return x < 32 ? 0xFF0000u : 0x00FF00u; });
  const std::string empty = ::testing::TempDir() + "still_empty.bmp";
  std::fclose(std::fopen(empty.c_str(), "wb"));
  const std::string junk = ::testing::TempDir() + "still_junk.bmp";
  {
    std::FILE* f = std::fopen(junk.c_str(), "wb");
    // Starts with the BMP signature, so the refusal has to come from the contents and not from the
    // first two bytes.
    std::fputs("BM this is not a picture at all", f);
    std::fclose(f);
  }
  struct Row {
    const char* what;
    std::string path;
    int32_t source, target;
    int32_t code;
    bool picture;
  };
  // The row without a border uses the same missing path as the first, yet expects 1 instead of -3:
  // equal formats must finish before the file is opened.
  const Row rows[] = {
      {"missing file", ::testing::TempDir() + "no_such_still.bmp", 1, 4, -3, false},
      {"empty file", empty, 1, 4, -13, false},
      {"not a picture", junk, 1, 4, -13, false},
      {"no border needed", ::testing::TempDir() + "no_such_still.bmp", 1, 1, 1, false},
      {"pillarbox", good, 1, 4, 1, true},
      {"letterbox target", good, 1, 2, 1, true},
  };
  for (const Row& r : rows) {
    BackgroundRequest request;
    request.stillPath = r.path.c_str();
    request.stillFlags = 2;
    request.sourceFormat = r.source;
    request.targetFormat = r.target;
    request.formats = &formats;
    EXPECT_EQ(LoadJobBackground(request), r.code) << r.what;
    EXPECT_EQ(JobBackground() != nullptr, r.picture) << r.what;
    // The background is shared by the whole job, so it is released before the next row, or a
    // failed load could be judged by an earlier picture. The call also runs after rows that loaded
    // nothing.
    FreeJobBackground();
    EXPECT_EQ(JobBackground(), nullptr);
  }
}

}  // namespace
