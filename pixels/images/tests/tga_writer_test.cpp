// IMG_SaveTARGA and IMG_SaveTARGA_RAW, read back with our own reader.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "image_fixtures.h"

using namespace fixtures;
namespace fs = std::filesystem;

namespace {

// The process id in the name keeps test processes that run at the same time out of each other's
// folders. Missing parent folders are created too, and an existing folder is accepted.
fs::path scratchFolder() {
  fs::path dir =
      fs::path(HDTK_BINARY_DIR) / "test_scratch" / ("tga_writer_" + std::to_string(getpid()));
  fs::create_directories(dir);
  return dir;
}

// Binary mode keeps the bytes as stored. A file that cannot be opened gives an empty result, not
// an error.
Bytes readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

ImagePtr patterned(int32_t w, int32_t h) {
  ImagePtr image = newImage(w, h);
  // The shifted term breaks the 256-byte period that i * 37 has alone: byte 0 is 0 but byte 256 is
  // 32. Alpha bytes get the pattern as well. The size_t cast makes the product 64 bits wide on
  // 64-bit platforms.
  for (size_t i = 0; i < size_t(w) * h * 4; ++i) image->pixels[i] = uint8_t(i * 37 + (i >> 3));
  return image;
}

// GoogleTest builds a new fixture object for each test, so dir is created before the body runs and
// removed after it, also when an ASSERT ends the body early.
class TgaWriter : public ::testing::Test {
 protected:
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir = scratchFolder();
};

}  // namespace

TEST_F(TgaWriter, SavedFileLoadsBackIdentically) {
  // Unequal sides, so that exchanged width and height cannot go unnoticed.
  ImagePtr image = patterned(7, 5);
  const std::string path = (dir / "round.tga").string();
  ASSERT_EQ(IMG_SaveTARGA(path.c_str(), image.get(), 0), 1);
  ImagePtr back = newImage();
  ASSERT_EQ(IMG_LoadTARGA(path.c_str(), back.get()), 1);
  EXPECT_EQ(back->width, 7);
  EXPECT_EQ(back->height, 5);
  EXPECT_EQ(pixelsOf(back.get()), pixelsOf(image.get()));
  // Without extra data the file names the default author.
  ASSERT_NE(back->extraData, nullptr);
  EXPECT_STREQ(back->extraData->authorName, "Tarnwick Co., Ltd.");
}

TEST_F(TgaWriter, TwoByTwoWithoutExtraDataLayout) {
  ImagePtr image = patterned(2, 2);
  image->aspectNumerator = 40;
  image->aspectDenominator = 33;
  const std::string path = (dir / "small.tga").string();
  ASSERT_EQ(IMG_SaveTARGA(path.c_str(), image.get(), 0), 1);
  const Bytes b = readAll(path);
  // 18 header bytes, 2 * 2 * 4 pixel bytes, 495 of extension area and 26 of footer.
  ASSERT_EQ(b.size(), 555u);
  // Type 2, 2 x 2, 32 bits. 0x28 joins 0x20, top row first, with 8 alpha bits, so the pixels
  // follow in memory order.
  const Bytes header{0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 32, 0x28};
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 18), header);
  EXPECT_EQ(Bytes(b.begin() + 18, b.begin() + 34), pixelsOf(image.get()));
  const uint8_t* ext = b.data() + 34;
  EXPECT_EQ(ext[0] | ext[1] << 8, 495);
  EXPECT_STREQ(reinterpret_cast<const char*>(ext + 2), "Tarnwick Co., Ltd.");
  EXPECT_EQ(ext[474] | ext[475] << 8, 40);
  EXPECT_EQ(ext[476] | ext[477] << 8, 33);
  // Attributes type 3 declares real alpha; it is the value with which the reader keeps even an
  // all-zero alpha.
  EXPECT_EQ(ext[494], 3);
  const uint8_t* footer = b.data() + 555 - 26;
  EXPECT_EQ(footer[0] | footer[1] << 8 | footer[2] << 16 | footer[3] << 24, 34);
  // The explicit length 18 takes in the closing zero byte, which a comparison of C strings would
  // miss.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(footer + 8), 18),
            std::string("TRUEVISION-XFILE.\0", 18));
}

TEST_F(TgaWriter, ExtraDataIsWrittenAndReadBack) {
  ImagePtr image = patterned(3, 1);
  IMG_ExtraData* extra = IMG_CreateExtraData();
  std::strcpy(extra->authorName, "Author");
  // The writer has to stop at the field's size here. Reading back gives 323 characters, as the
  // last byte is given up for the terminator.
  std::memset(extra->authorComments, 'c', sizeof extra->authorComments);  // no terminator
  std::strcpy(extra->jobName, "Job 7");
  std::strcpy(extra->softwareId, "HdToKelvo");
  extra->softwareVersion = 210;
  extra->softwareVersionLetter = 'c';
  IMG_AttachExtraData(image.get(), extra);
  const std::string path = (dir / "extra.tga").string();
  ASSERT_EQ(IMG_SaveTARGA(path.c_str(), image.get(), 0), 1);
  ImagePtr back = newImage();
  ASSERT_EQ(IMG_LoadTARGA(path.c_str(), back.get()), 1);
  ASSERT_NE(back->extraData, nullptr);
  EXPECT_STREQ(back->extraData->authorName, "Author");
  EXPECT_EQ(std::string(back->extraData->authorComments), std::string(323, 'c'));
  EXPECT_STREQ(back->extraData->jobName, "Job 7");
  EXPECT_STREQ(back->extraData->softwareId, "HdToKelvo");
  EXPECT_EQ(back->extraData->softwareVersion, 210);
  EXPECT_EQ(back->extraData->softwareVersionLetter, 'c');
}

TEST_F(TgaWriter, RefusedImagesWriteNothing) {
  const std::string path = (dir / "refused.tga").string();
  ImagePtr noBuffer = newImage();
  // Sides without a pixel buffer behind them, so the size alone must not be taken as proof of a
  // picture.
  noBuffer->width = noBuffer->height = 2;
  EXPECT_EQ(IMG_SaveTARGA(path.c_str(), noBuffer.get(), 0), 0);
  EXPECT_EQ(IMG_SaveTARGA(path.c_str(), nullptr, 0), 0);
  ImagePtr image = patterned(2, 1);
  EXPECT_EQ(IMG_SaveTARGA(nullptr, image.get(), 0), 0);
  // Sides above the 16 bits of the header.
  image->width = 65536;
  EXPECT_EQ(IMG_SaveTARGA(path.c_str(), image.get(), 0), 0);
  EXPECT_FALSE(fs::exists(path));
  // Back to a valid picture, so that the next save can fail only because its folder does not
  // exist.
  image->width = 2;
  EXPECT_EQ(IMG_SaveTARGA((dir / "missing" / "x.tga").c_str(), image.get(), 0), 0);
  EXPECT_TRUE(fs::is_empty(dir));
}

// A write that fails part way (here at a file-size limit) keeps the earlier
// file and leaves no temporary file behind.
TEST_F(TgaWriter, FailedWriteKeepsTheEarlierFile) {
  const fs::path path = dir / "kept.tga";
  ImagePtr small = patterned(2, 2);
  ASSERT_EQ(IMG_SaveTARGA(path.c_str(), small.get(), 0), 1);
  const Bytes before = readAll(path);
  // The lowered hard limit cannot be raised again by an ordinary process, so it is set in a child
  // and the test process keeps its own.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The signal's default action would end the child. Ignored, it lets the write fail with an
    // error that the save can report.
    std::signal(SIGXFSZ, SIG_IGN);
    // 64 * 64 * 4 = 16384 pixel bytes exceed 4096, so the write breaks off part way.
    rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    ImagePtr big = patterned(64, 64);
    // _exit ends the child at once, without the fixture's TearDown, which would delete the folder
    // the parent still examines. Status 0 means the save was refused.
    _exit(IMG_SaveTARGA(path.c_str(), big.get(), 0) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(readAll(path), before);
  size_t files = 0;
  // A temporary file left behind would make this two.
  for (auto& e : fs::directory_iterator(dir)) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);
}

TEST_F(TgaWriter, RawBgraScalesTheAlphaPlane) {
  const uint16_t words[] = {4096, 2048, 4112, 65535, 0, 4095, 1, 4097};
  const size_t n = sizeof words / sizeof words[0];
  // word * 255 / 4096, rounded down and capped at 255: 2048 gives 127.5, stored as 127; 4095 gives
  // 254.9, stored as 254; 65535 is capped.
  const uint8_t expected[] = {255, 127, 255, 255, 0, 254, 0, 255};
  // Pixel rows with 4 bytes of slack, alpha rows with an odd pitch (rounded
  // down to whole words).
  const int32_t w = 4, h = 2, pitch = w * 4 + 4, alphaPitch = w * 2 + 3;
  Bytes pixels(size_t(pitch) * h, 0x33), alpha(size_t(alphaPitch) * h + 8, 0);
  for (size_t i = 0; i < n; ++i) {
    const size_t y = i / w, x = i % w;
    // Blue carries the pixel's number, so a wrong row step shows. The other bytes stay 0x33, alpha
    // included, which must lose to the plane's value.
    pixels[y * pitch + x * 4] = uint8_t(i);
    std::memcpy(&alpha[y * (alphaPitch - 1) + x * 2], &words[i], 2);
  }
  const std::string path = (dir / "raw.tga").string();
  ASSERT_EQ(IMG_SaveTARGA_RAW(path.c_str(), pixels.data(), pitch, alpha.data(), alphaPitch, w, h, 0,
                              40, 1),
            1);
  ImagePtr back = newImage();
  ASSERT_EQ(IMG_LoadTARGA(path.c_str(), back.get()), 1);
  for (size_t i = 0; i < n; ++i) {
    EXPECT_EQ(back->pixels[i * 4], i);
    EXPECT_EQ(back->pixels[i * 4 + 1], 0x33);
    EXPECT_EQ(back->pixels[i * 4 + 3], expected[i]) << "word " << words[i];
  }
  const Bytes file = readAll(path);
  // The extension area follows the pixels, at 18 + 32 = 50.
  const uint8_t* ext = file.data() + 18 + w * h * 4;
  EXPECT_EQ(ext[474], 40);
  EXPECT_EQ(ext[476], 1);
}

TEST_F(TgaWriter, RawYuyvEqualsTheConversion) {
  const int32_t w = 6, h = 3;
  ImagePtr yuyva = newImage(w, h);
  for (size_t i = 0; i < size_t(w) * h * 2; ++i) yuyva->pixels[i] = uint8_t(i * 53 + 17);
  auto* plane = reinterpret_cast<uint16_t*>(IMG_GetAlpha(yuyva.get()));
  // Runs from 0 to 8500, so both scaled words and words above 4096 occur.
  for (size_t i = 0; i < size_t(w) * h; ++i) plane[i] = uint16_t(i * 500);
  ImagePtr expected = newImage(w, h);
  // The expected picture comes from the library's own conversion, so the test ties the two paths
  // together and does not check the colour formula itself.
  ASSERT_EQ(IMG_YUVA2ARGB(expected.get(), yuyva.get()), 1);

  const std::string path = (dir / "yuyv.tga").string();
  ASSERT_EQ(IMG_SaveTARGA_RAW(path.c_str(), yuyva->pixels, w * 2, IMG_GetAlpha(yuyva.get()), w * 2,
                              w, h, 0, 1, 0),
            1);
  ImagePtr back = newImage();
  ASSERT_EQ(IMG_LoadTARGA(path.c_str(), back.get()), 1);
  EXPECT_EQ(pixelsOf(back.get()), pixelsOf(expected.get()));

  // The path already holds the file saved above, so only the return values can be checked: no
  // pixels, no alpha plane, zero width.
  EXPECT_EQ(IMG_SaveTARGA_RAW(path.c_str(), nullptr, 0, plane, 0, w, h, 0, 1, 0), 0);
  EXPECT_EQ(IMG_SaveTARGA_RAW(path.c_str(), yuyva->pixels, 0, nullptr, 0, w, h, 0, 1, 0), 0);
  EXPECT_EQ(IMG_SaveTARGA_RAW(path.c_str(), yuyva->pixels, 0, plane, 0, 0, h, 0, 1, 0), 0);
}
