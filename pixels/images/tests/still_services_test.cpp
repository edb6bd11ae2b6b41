// File types, filter texts, dispatch and DIB loading with the built-in
// still-picture backend, in a program without a Qt application object.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "hdtk_test/media.h"
#include "image_fixtures.h"
#include "plat/global_memory.h"
#include "still_backend.h"
#include "write_failure.h"

using namespace fixtures;
namespace fs = std::filesystem;

namespace {

class StillServices : public ::testing::Test {
 protected:
  // Null selects the built-in backend. Nothing is started here, so each test begins with the
  // services stopped and calls IMG_Initialize at the point where it needs them.
  void SetUp() override {
    img::setStillBackend(nullptr);
    dir = hdtk_test::mediaDir() / "imagefiles" / "services";
    fs::create_directories(dir);
  }
  // Stops the services even if a failed assertion left the test early; otherwise the next test's
  // checks on the unstarted state would be wrong.
  void TearDown() override {
    while (img::stillBackendStarted()) IMG_Terminate();
  }
  std::string at(const std::string& name) const { return (dir / name).string(); }
  fs::path dir;
};

// Gives an opaque picture whose channels depend on x and y in different ways, so swapped channels,
// flipped rows or a wrong row length change the bytes. Values wrap at 256 in large pictures.
ImagePtr ramp(int32_t w, int32_t h) {
  ImagePtr image = newImage(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* p = image->pixels + (size_t(y) * w + x) * 4;
      p[0] = uint8_t(x * 7 + y);
      p[1] = uint8_t(y * 3);
      p[2] = uint8_t(x ^ y);
      p[3] = 255;
    }
  return image;
}

// Owns one handle and frees it at the end of the scope, also when an assertion leaves the test
// early. GlobalFree returns null on success. A copy would free the handle a second time, so pass
// on the handle and not the struct.
struct Dib {
  explicit Dib(void* h) : handle(h) {}
  ~Dib() {
    if (handle) {
      EXPECT_EQ(plat::GlobalFree(handle), nullptr);
    }
  }
  void* handle;
};

// Reads byte by byte, so the address needs no alignment and the host's byte order doesn't matter.
// The cast keeps a top byte of 0x80 or more from being shifted into the sign bit of an int.
uint32_t le32At(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// Header fields and the four spare bytes of a W x H DIB at bits.
void expectDibShape(void* handle, uint32_t w, uint32_t h, uint32_t bits) {
  ASSERT_NE(handle, nullptr);
  // At 1920 x 1080 and 24 bits this is 6,220,800 bytes, so the whole block is 6,220,844 with the
  // 40-byte header and the 4 spare bytes. No row padding is added, which holds for the sizes used
  // here because their rows are already multiples of four bytes.
  const uint64_t pixelBytes = uint64_t(w) * h * bits / 8;
  ASSERT_EQ(plat::GlobalSize(handle), 44 + pixelBytes);
  auto* d = static_cast<const uint8_t*>(plat::GlobalLock(handle));
  EXPECT_EQ(le32At(d), 40u);
  EXPECT_EQ(le32At(d + 4), w);
  EXPECT_EQ(le32At(d + 8), h);
  // In the order of the standard bitmap header: one plane, the depth, compression 0 for plain
  // pixels, and the size of the pixel data. The remaining fields from byte 24, resolution and
  // palette counts, must be 0.
  EXPECT_EQ(d[12] | d[13] << 8, 1);
  EXPECT_EQ(uint32_t(d[14] | d[15] << 8), bits);
  EXPECT_EQ(le32At(d + 16), 0u);
  EXPECT_EQ(le32At(d + 20), pixelBytes);
  for (int i = 24; i < 40; ++i) EXPECT_EQ(d[i], 0) << i;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(d[40 + pixelBytes + i], 0);
  plat::GlobalUnlock(handle);
}

}  // namespace

TEST(FileTypes, TableAndDirections) {
  struct Case {
    const char* path;
    int32_t direction;
    const char* type;  // null: none
  };
  // Direction 1 asks about loading and 0 about saving: GIF and FlashPix have a type only for
  // loading. Case doesn't matter, the last extension wins in "x.bmp.png", and a name with nothing
  // before the dot, or no dot at all, has no type.
  const Case cases[] = {{"a.tiff", 0, "TIFF"}, {"a.TIF", 1, "TIFF"},  {"a.gif", 0, nullptr},
                        {"a.gif", 1, "GIFf"},  {"gif", 1, nullptr},   {".gif", 1, nullptr},
                        {"x.Fpx", 0, nullptr}, {"x.fpx", 1, "FPix"},  {"x.vst", 0, "TPIC"},
                        {"x.jfif", 0, "JPEG"}, {"x.rgb", 1, ".SGI"},  {"x.qif", 0, "qtif"},
                        {"x.psd", 0, "8BPS"},  {"x.rle", 0, "BMPf"},  {"x.mac", 0, "PNTG"},
                        {"x.pict", 1, "PICT"}, {"x.xyz", 1, nullptr}, {"x.bmp.png", 0, "PNGf"}};
  // fourCc takes a reference to a five-char array, so the pointer is cast back to one. This works
  // as long as each type in the table is a literal of exactly four characters plus its terminator.
  for (const Case& c : cases)
    EXPECT_EQ(IMG_GetQTFileType(c.path, c.direction),
              c.type ? img::fourCc(*reinterpret_cast<const char(*)[5]>(c.type)) : 0u)
        << c.path << " " << c.direction;
  EXPECT_EQ(IMG_GetQTFileType(nullptr, 1), 0u);
}

TEST(FileTypes, ExtensionListsWhole) {
  const std::string loadExt =
      "*.bmp;*.dib;*.rle;*.fpx;*.gif;*.jpg;*.jpeg;*.jfif;*.pic;*.pct;*.pict;*.png;*.pntg;*.pnt;"
      "*.mac;*.psd;*.qti;*.qtif;*.sgi;*.rgb;*.tga;*.targa;*.vda;*.icb;*.vst;*.tif;*.tiff";
  // The save list is the load list without FlashPix and GIF, matching the types that
  // IMG_GetQTFileType refuses for direction 0. Deriving it keeps the two expected texts in step.
  std::string saveExt = loadExt;
  saveExt.erase(saveExt.find("*.fpx;*.gif;"), std::strlen("*.fpx;*.gif;"));
  const std::string bitmap = "Windows BITMAP (*.bmp;*.dib;*.rle)|*.bmp;*.dib;*.rle|";
  const std::string loadOnly = "FlashPix (*.fpx)|*.fpx|ConpuServe GIF (*.gif)|*.gif|";
  const std::string rest =
      "JPEG (*.jpg;*.jpeg)|*.jpg;*.jpeg|JFIF (*.jfif)|*.jfif|PICT (*.pic;*.pct;*.pict)|*.pic;*.pct;"
      "*.pict|PNG (*.png)|*.png|MacPaint (*.pntg;*.pnt;*.mac)|*.pntg;*.pnt;*.mac|Photoshop "
      "(*.psd)|*.psd|Quick Time Image (*.qti;*.qtif)|*.qti;*.qtif|Silicon Graphics Image File "
      "(*.sgi;*.rgb)|*.sgi;*.rgb|TrueVision Targa (*.tga;*.targa;*.vda;*.icb;*.vst)|*.tga;*.targa;"
      "*.vda;*.icb;*.vst|TIFF (*.tif;*.tiff)|*.tif;*.tiff|";
  const std::string all = "All Files (*.*)|*.*|";
  const std::string loadPairs = bitmap + loadOnly + rest, savePairs = bitmap + rest;
  // The selectors add up from bits: 1 gives the bare extensions, 2 the pairs of text and pattern,
  // 4 appends "All Files", 8 puts "Image Files" in front, and 16 switches from loading to saving.
  // So 14 is 2 + 4 + 8 and 30 is the same for saving.
  const std::pair<int32_t, std::string> texts[] = {
      {1, loadExt},
      {2, loadPairs},
      {6, loadPairs + all},
      {10, "Image Files|" + loadExt + "|" + loadPairs},
      {14, "Image Files|" + loadExt + "|" + loadPairs + all},
      {17, saveExt},
      {18, savePairs},
      {22, savePairs + all},
      {26, "Image Files|" + saveExt + "|" + savePairs},
      {30, "Image Files|" + saveExt + "|" + savePairs + all}};
  for (const auto& [selector, text] : texts) {
    // Stops before the comparison, because comparing a null char pointer with a std::string would
    // read through it.
    ASSERT_NE(IMG_GetExtensionList(selector), nullptr) << selector;
    EXPECT_EQ(IMG_GetExtensionList(selector), text) << selector;
  }
  EXPECT_TRUE(std::string(IMG_GetExtensionList(14))
                  .starts_with("Image Files|*.bmp;*.dib;*.rle;*.fpx;*.gif;"));
  // Unlisted sums have no text: 3 asks for both kinds of list at once, and 4, 8 and 16 each lack
  // the 1 or 2 that chooses a list.
  for (int32_t selector : {0, 3, 4, 8, 16, 31, -1})
    EXPECT_EQ(IMG_GetExtensionList(selector), nullptr);
}

TEST_F(StillServices, DispatchByExtension) {
  ImagePtr picture = ramp(5, 3);
  // Own writers and readers, whatever the case of the extension.
  for (const char* name : {"mixed.Tga", "mixed.tIf", "upper.TARGA"}) {
    // The services aren't started yet, so success here shows that TARGA and TIFF files go through
    // the library's own code in both directions.
    ASSERT_EQ(IMG_Save(at(name).c_str(), picture.get(), 0), 1) << name;
    ImagePtr back = newImage();
    ASSERT_EQ(IMG_Load(at(name).c_str(), back.get()), 1) << name;
    EXPECT_EQ(pixelsOf(back.get()), pixelsOf(picture.get())) << name;
  }
  // Without the services: BMP saves, other formats and unknown names fail.
  ImagePtr image = newImage();
  EXPECT_EQ(IMG_Save(at("not.bmp").c_str(), picture.get(), 0), 0);
  EXPECT_EQ(IMG_Save(at("not.png").c_str(), picture.get(), 0), 0);
  // This entry goes to the backend whatever the extension, so it fails before the start even for a
  // TARGA file that IMG_Load has just read.
  EXPECT_EQ(IMG_LoadQUICKTIME(at("mixed.Tga").c_str(), image.get()), 0);
  EXPECT_EQ(IMG_Save_RGB(at("not.png").c_str(), picture->pixels, 5, 3, 32), 0);

  // From here on the same calls that failed above must work. The checks need this order, since
  // starting earlier would hide what depends on the services.
  ASSERT_EQ(IMG_Initialize(), 1);
  ASSERT_EQ(IMG_Save(at("through.bmp").c_str(), picture.get(), 0), 1);
  ASSERT_EQ(IMG_Load(at("through.bmp").c_str(), image.get()), 1);
  EXPECT_EQ(pixelsOf(image.get()), pixelsOf(picture.get()));
  ASSERT_EQ(IMG_Save(at("through.png").c_str(), picture.get(), 0), 1);
  ASSERT_EQ(IMG_Load(at("through.png").c_str(), image.get()), 1);
  EXPECT_EQ(pixelsOf(image.get()), pixelsOf(picture.get()));
  // Content decides: a PNG under a TIFF name loads after the TIFF reader
  // refused it.
  fs::copy_file(at("through.png"), at("png_inside.tif"), fs::copy_options::overwrite_existing);
  ASSERT_EQ(IMG_Load(at("png_inside.tif").c_str(), image.get()), 1);
  // No writer for these types here; PSD has no reader either.
  EXPECT_EQ(IMG_Save(at("no.psd").c_str(), picture.get(), 0), 0);
  EXPECT_EQ(IMG_Save(at("no.gif").c_str(), picture.get(), 0), 0);
  EXPECT_EQ(IMG_Save(at("no.xyz").c_str(), picture.get(), 0), 0);
  fs::copy_file(at("through.png"), at("named.psd"), fs::copy_options::overwrite_existing);
  EXPECT_EQ(IMG_Load(at("missing.psd").c_str(), image.get()), 0);
  // A refused save must not leave an empty file behind.
  EXPECT_FALSE(fs::exists(at("no.psd")));
}

TEST_F(StillServices, SaveRgbReadsBottomUpRowsOf24And32Bits) {
  ASSERT_EQ(IMG_Initialize(), 1);
  const int32_t w = 3, h = 2;
  for (int32_t bits : {24, 32}) {
    const size_t step = size_t(bits) / 8;
    // The rows are packed without padding: at 24 bits a row is 9 bytes, not the 12 a bitmap file
    // would use. The buffer is thus 18 or 24 bytes in all.
    Bytes data(size_t(w * h) * step);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 11 + 1);
    const std::string path = at("rgb" + std::to_string(bits) + ".png");
    ASSERT_EQ(IMG_Save_RGB(path.c_str(), data.data(), w, h, bits), 1) << bits;
    ImagePtr back = newImage();
    ASSERT_EQ(IMG_Load(path.c_str(), back.get()), 1);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        // The first row in memory is the bottom of the picture, so output row 0 is compared with
        // input row 1.
        const uint8_t* in = data.data() + (size_t(h - 1 - y) * w + x) * step;
        const uint8_t* out = back->pixels + (size_t(y) * w + x) * 4;
        // The result is opaque at both depths, so the fourth byte of a 32-bit input pixel is
        // ignored.
        EXPECT_EQ(Bytes(out, out + 4), (Bytes{in[0], in[1], in[2], 255})) << bits << " " << x << y;
      }
  }
  // Fewer than 24 bits would read past the data; GIF has no writer here.
  Bytes small(6 * 2);
  EXPECT_EQ(IMG_Save_RGB(at("rgb16.png").c_str(), small.data(), 3, 2, 16), 0);
  EXPECT_EQ(IMG_Save_RGB(at("rgb.gif").c_str(), small.data(), 2, 1, 24), 0);
  EXPECT_FALSE(fs::exists(at("rgb16.png")));
}

TEST_F(StillServices, FailedBackendSaveKeepsTheEarlierFile) {
  ASSERT_EQ(IMG_Initialize(), 1);
  const fs::path sub = dir / "kept";
  // Leftovers of an earlier run would spoil the count of directory entries at the end, so the test
  // starts from an empty directory of its own.
  fs::remove_all(sub);
  fs::create_directories(sub);
  const std::string path = (sub / "kept.bmp").string();
  ImagePtr small = ramp(2, 2);
  ASSERT_EQ(IMG_Save(path.c_str(), small.get(), 0), 1);
  const Bytes before = hdtk_test::readFile(path);
  ImagePtr big = ramp(200, 200);
  // The picture grows from 2 x 2 to 200 x 200, so the new file is far larger than the one it
  // replaces. The helper confirms that this save fails, and the old bytes must still be there.
  EXPECT_TRUE(saveFailsUnderSizeLimit([&] { return IMG_Save(path.c_str(), big.get(), 0); }));
  EXPECT_EQ(hdtk_test::readFile(path), before);
  // Only kept.bmp may remain, so a temporary file written on the way has to be removed when the
  // save fails.
  EXPECT_EQ(std::distance(fs::directory_iterator(sub), fs::directory_iterator()), 1);
}

TEST_F(StillServices, DibOfTgaSitsTopLeftWithZeroMargins) {
  // The DIB is rounded up to 1920 x 1080, which leaves two columns on the right and two rows at
  // the bottom. On this path the picture is placed and not scaled, so it can be compared byte by
  // byte.
  const int32_t w = 1918, h = 1078;
  ImagePtr picture = ramp(w, h);
  // Alpha runs 3, 7, 11 up to 255 and starts again, so the 32-bit comparison also covers the
  // fourth byte.
  for (size_t i = 3; i < size_t(w) * h * 4; i += 4) picture->pixels[i] = uint8_t(i);
  const std::string path = at("big.tga");
  ASSERT_EQ(IMG_SaveTARGA(path.c_str(), picture.get(), 0), 1);
  for (int32_t bits : {24, 32}) {
    // Our own reader: no start of the services needed.
    Dib dib(IMG_Load_DIB(path.c_str(), bits));
    expectDibShape(dib.handle, 1920, 1080, bits);
    auto* d = static_cast<const uint8_t*>(plat::GlobalLock(dib.handle)) + 40;
    const size_t step = size_t(bits) / 8;
    size_t wrong = 0;
    for (int32_t row = 0; row < 1080; ++row)
      for (int32_t x = 0; x < 1920; ++x) {
        const uint8_t* p = d + (size_t(row) * 1920 + x) * step;
        const int32_t y = 1079 - row;  // bottom-up
        Bytes want(step, 0);
        if (x < w && y < h) {
          const uint8_t* s = picture->pixels + (size_t(y) * w + x) * 4;
          want.assign(s, s + step);
        }
        // The counter moves on every mismatch, but only the first three are reported, which keeps
        // a total failure from printing two million lines.
        if (Bytes(p, p + step) != want && wrong++ < 3)
          ADD_FAILURE() << bits << " bits: x " << x << " y " << y;
      }
    EXPECT_EQ(wrong, 0u);
    plat::GlobalUnlock(dib.handle);
  }
}

TEST_F(StillServices, DibThroughTheBackend) {
  // A single colour stays the same under scaling, so every pixel of the enlarged result can be
  // compared exactly without knowing the filter.
  ImagePtr flat = newImage(1918, 1078);
  for (size_t i = 0; i < size_t(1918) * 1078; ++i)
    std::memcpy(flat->pixels + i * 4, "\x20\x40\x60\xFF", 4);
  ASSERT_EQ(IMG_SaveTIFF(at("flat.tif").c_str(), flat.get(), 0), 1);
  // Not started: only TGA names load.
  EXPECT_EQ(IMG_Load_DIB(at("flat.tif").c_str(), 24), nullptr);
  ASSERT_EQ(IMG_Initialize(), 1);
  {
    // TIFF goes through the backend too, scaled to the rounded size.
    Dib dib(IMG_Load_DIB(at("flat.tif").c_str(), 24));
    expectDibShape(dib.handle, 1920, 1080, 24);
    auto* d = static_cast<const uint8_t*>(plat::GlobalLock(dib.handle)) + 40;
    size_t wrong = 0;
    for (size_t i = 0; i < size_t(1920) * 1080; ++i)
      wrong += !(d[i * 3] == 0x20 && d[i * 3 + 1] == 0x40 && d[i * 3 + 2] == 0x60);
    EXPECT_EQ(wrong, 0u);
    plat::GlobalUnlock(dib.handle);
  }
  // Alpha: all 0 becomes 255; some non-zero is kept.
  for (bool someAlpha : {false, true}) {
    ImagePtr p = ramp(4, 4);
    // The second run gives alpha 0, 16, 32 up to 240. The one pixel with 0 must keep it, because
    // the change to 255 applies only when the whole picture has no alpha.
    for (int i = 0; i < 16; ++i) p->pixels[i * 4 + 3] = someAlpha ? uint8_t(i * 16) : 0;
    const std::string path = at(someAlpha ? "alpha_some.png" : "alpha_none.png");
    ASSERT_EQ(IMG_SaveTIFF((path + ".tif").c_str(), p.get(), 1), 1);
    // The backend recognises the format by content, so the PNG name doesn't stop it from reading
    // the TIFF. Any file of that name from an earlier run is replaced.
    fs::rename(path + ".tif", path);  // a TIFF with alpha under a PNG name
    Dib dib(IMG_Load_DIB(path.c_str(), 32));
    expectDibShape(dib.handle, 4, 4, 32);
    auto* d = static_cast<const uint8_t*>(plat::GlobalLock(dib.handle)) + 40;
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) {
        const uint8_t* s = p->pixels + (y * 4 + x) * 4;
        // DIB rows run bottom-up, so picture line y is found at row 3 - y.
        const uint8_t* o = d + ((3 - y) * 4 + x) * 4;
        EXPECT_EQ(o[3], someAlpha ? s[3] : 255) << x << y;
        if (s[3] == 255 || !someAlpha) {
          EXPECT_EQ(Bytes(o, o + 3), Bytes(s, s + 3)) << x << y;
        }
      }
    plat::GlobalUnlock(dib.handle);
  }
}

TEST_F(StillServices, DibRefusals) {
  ImagePtr picture = ramp(3, 3);
  ASSERT_EQ(IMG_SaveTARGA(at("small.tga").c_str(), picture.get(), 0), 1);
  ASSERT_EQ(IMG_Initialize(), 1);
  // Depths other than 24 and 32 would give an all-zero picture.
  for (int32_t bits : {0, 8, 16, 31, 48})
    EXPECT_EQ(IMG_Load_DIB(at("small.tga").c_str(), bits), nullptr);
  hdtk_test::writeFileAtomic(dir / "empty.png", {});
  Bytes tga = hdtk_test::readFile(at("small.tga"));
  // Thirty bytes leave 12 after the 18-byte TARGA header, too few for nine pixels, so the reader
  // meets a valid header with its data cut short.
  tga.resize(30);
  hdtk_test::writeFileAtomic(dir / "cut.tga", tga);
  ASSERT_EQ(IMG_Save(at("cut_src.png").c_str(), picture.get(), 0), 1);
  Bytes png = hdtk_test::readFile(at("cut_src.png"));
  // Half of the file keeps the PNG signature, so the backend recognises the format and fails only
  // while decoding. No partly filled DIB may come back.
  png.resize(png.size() / 2);
  hdtk_test::writeFileAtomic(dir / "cut.png", png);
  for (const char* name : {"missing.png", "missing.tga", "empty.png", "cut.tga", "cut.png"})
    EXPECT_EQ(IMG_Load_DIB(at(name).c_str(), 24), nullptr) << name;
  // The services are running here, so the null path itself is what gets refused.
  EXPECT_EQ(IMG_Load_DIB(nullptr, 24), nullptr);
}
