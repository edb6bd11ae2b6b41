// Conversions between decoder planes, YUYV and the encoder's planes, with
// guard bytes around every output.
#include "video/picture_convert.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// A stray write shows as a changed byte, as long as the byte written is not 0xA5 itself.
constexpr uint8_t kGuard = 0xA5;

// The seed is fixed, so a failure repeats with the same bytes. The tests give each plane its own
// seed, so that planes swapped by a conversion do not compare equal.
std::vector<uint8_t> Random(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

// Rounds the coded size up to whole 16-sample blocks: 1080 lines become 1088, and a width of 100
// becomes 112. The plane sizes in bytes are not set here; the tests read them from the published
// gSequenceInfo, so they must publish first.
SequenceInfo Sequence(int w, int h, bool progressive) {
  SequenceInfo s;
  s.width = w;
  s.height = h;
  s.lumaWidth = (w + 15) / 16 * 16;
  s.lumaHeight = (h + 15) / 16 * 16;
  s.chromaWidth = s.lumaWidth / 2;
  s.chromaHeight = s.lumaHeight / 2;
  s.progressiveSequence = progressive;
  return s;
}

struct Yuyv422Case {
  int width, height;
  bool progressive;
};

class DecodedTo422 : public ::testing::TestWithParam<Yuyv422Case> {};

TEST_P(DecodedTo422, CarriesLumaExactlyAndStaysInsideTheLines) {
  const auto c = GetParam();
  PublishSequenceInfo(Sequence(c.width, c.height, c.progressive));
  const SequenceInfo& s = *gSequenceInfo.load();
  auto y = Random(s.lumaSize, 1), cb = Random(s.chromaSize, 2), cr = Random(s.chromaSize, 3);
  // Sixteen bytes more than a line needs, so that a write past the end of a line lands on guard
  // bytes and not on the next line.
  const int pitch = int(YuyvPitch(c.width)) + 16;
  std::vector<uint8_t> dst(size_t(pitch) * c.height + 64, kGuard);
  ConvertDecodedTo422(dst.data(), pitch, y.data(), cb.data(), cr.data());
  // A line ends on a whole four-byte pair. The even widths below give exactly 2 * width; an odd
  // width of 101 would give 205 & ~3 = 204 bytes, or 51 pairs.
  const int lineBytes = (2 * c.width + 3) & ~3;
  for (int row = 0; row < c.height; ++row) {
    const uint8_t* line = dst.data() + size_t(row) * pitch;
    // Luma sits on the even bytes of YUYV. The source steps by the coded width, not the picture
    // width: 112 for the 100-pixel case.
    for (int x = 0; x < c.width; ++x)
      ASSERT_EQ(line[2 * x], y[size_t(row) * s.lumaWidth + x]) << "row " << row << " x " << x;
    for (int b = lineBytes; b < pitch; ++b) ASSERT_EQ(line[b], kGuard) << "row " << row;
  }
  for (size_t b = size_t(pitch) * c.height; b < dst.size(); ++b) ASSERT_EQ(dst[b], kGuard);
}

// The widths 720 and 352 are whole blocks; 100 and 1916 are coded as 112 and 1920, so there the
// conversion must leave out the padding columns.
INSTANTIATE_TEST_SUITE_P(Sizes, DecodedTo422,
                         ::testing::Values(Yuyv422Case{720, 576, false},
                                           Yuyv422Case{352, 288, true}, Yuyv422Case{100, 64, true},
                                           Yuyv422Case{1916, 32, false}));

TEST(DecodedTo422, PaddedPathAgreesWithTheDirectOne) {
  // The same 104-pixel-wide content converted whole and as a 100-pixel
  // picture: the 100 pixels must be the same, chroma included.
  PublishSequenceInfo(Sequence(104, 32, false));
  const SequenceInfo wide = *gSequenceInfo.load();
  auto y = Random(wide.lumaSize, 4), cb = Random(wide.chromaSize, 5),
       cr = Random(wide.chromaSize, 6);
  std::vector<uint8_t> a(208 * 32), b(208 * 32, kGuard);
  ConvertDecodedTo422(a.data(), 208, y.data(), cb.data(), cr.data());
  // Both 104 and 100 round up to a coded width of 112, so the same planes are valid input for
  // either picture. Only the picture width differs between the two calls.
  PublishSequenceInfo(Sequence(100, 32, false));
  ConvertDecodedTo422(b.data(), 208, y.data(), cb.data(), cr.data());
  // The bound of 200 is in bytes: 100 pixels of two bytes each. Both outputs use the 208-byte
  // pitch of the wider picture.
  for (int row = 0; row < 32; ++row)
    for (int x = 0; x < 200; ++x) ASSERT_EQ(b[row * 208 + x], a[row * 208 + x]) << row << "," << x;
}

struct CopyCase {
  const char* name;
  SequenceInfo decoder;
  EncoderPictureHead encoder;
};

EncoderPictureHead Head(int w, int h, int lw, int lh, int cw, int ch) {
  EncoderPictureHead e;
  e.width = w, e.height = h, e.lumaWidth = lw, e.lumaHeight = lh, e.chromaWidth = cw,
  e.chromaHeight = ch;
  return e;
}

class CopyToEncoder : public ::testing::TestWithParam<CopyCase> {};

TEST_P(CopyToEncoder, EveryLineLandsAtItsPlaceAndNothingBeyond) {
  const CopyCase& c = GetParam();
  PublishSequenceInfo(c.decoder);
  const SequenceInfo& s = *gSequenceInfo.load();
  VideoPicture src;
  auto y = Random(s.lumaSize, 7), cb = Random(s.chromaSize, 8), cr = Random(s.chromaSize, 9);
  src.plane[0] = y.data(), src.plane[1] = cb.data(), src.plane[2] = cr.data();
  const EncoderPictureHead& e = c.encoder;
  std::vector<uint8_t> ey(e.lumaSize() + 32, kGuard), ecb(e.chromaSize() + 32, kGuard),
      ecr(e.chromaSize() + 32, kGuard);
  VideoPicture enc;
  enc.plane[0] = ey.data(), enc.plane[1] = ecb.data(), enc.plane[2] = ecr.data();
  CopyToEncoderPicture(e, enc, src);
  // The planes belong to the vectors, so neither picture keeps a pointer into them once the copy
  // is done.
  enc.plane[0] = enc.plane[1] = enc.plane[2] = nullptr;
  src.plane[0] = src.plane[1] = src.plane[2] = nullptr;

  // Inside the area common to both planes the output must equal the input; outside it the guard
  // must survive. With decoder chroma 360 wide and encoder chroma 368 wide, columns 360 to 367 of
  // each line stay untouched. Each plane is read with its own width as its pitch, so a copy that
  // used the wrong pitch shows from the second line on.
  auto check = [](const std::vector<uint8_t>& out, int ow, int oh, const std::vector<uint8_t>& in,
                  int iw, int ih, const char* plane) {
    for (int row = 0; row < oh; ++row)
      for (int x = 0; x < ow; ++x) {
        const uint8_t got = out[size_t(row) * ow + x];
        if (row < ih && x < iw)
          ASSERT_EQ(got, in[size_t(row) * iw + x]) << plane << " " << row << "," << x;
        else
          ASSERT_EQ(got, kGuard) << plane << " " << row << "," << x;
      }
    for (size_t b = size_t(ow) * oh; b < out.size(); ++b) ASSERT_EQ(out[b], kGuard) << plane;
  };
  check(ey, e.lumaWidth, e.lumaHeight, y, s.lumaWidth, s.lumaHeight, "Y");
  check(ecb, e.chromaWidth, e.chromaHeight, cb, s.chromaWidth, s.chromaHeight, "Cb");
  check(ecr, e.chromaWidth, e.chromaHeight, cr, s.chromaWidth, s.chromaHeight, "Cr");
}

INSTANTIATE_TEST_SUITE_P(
    Geometries, CopyToEncoder,
    ::testing::Values(
        CopyCase{"same", Sequence(352, 288, true), Head(352, 288, 352, 288, 176, 144)},
        // 720 wide: the decoder's chroma is 360 wide, the encoder's 368.
        CopyCase{"widerChroma", Sequence(720, 576, false), Head(720, 576, 720, 576, 368, 288)},
        CopyCase{"smallerEncoder", Sequence(720, 576, false), Head(704, 576, 704, 560, 352, 280)},
        // Same pitch, 1,088 decoded rows into 1,080: the smaller plane is
        // copied in one piece and the last 8 rows stay out.
        CopyCase{"rows1088to1080", Sequence(1920, 1080, false),
                 Head(1920, 1080, 1920, 1080, 960, 540)}),
    [](const auto& info) { return std::string(info.param.name); });

// The second picture sets no date or time, so those of the first stay, while its time code
// replaces the old one. Merging a picture stamped 50 afterwards must not turn the stamp back from
// 200.
TEST(PictureInfo, MergeKeepsPresentWordsAndTheLaterStamp) {
  PictureInfo a, b;
  a.timestamp = 100, a.date = 7, a.time = 8, a.timeCode = 1;
  b.timestamp = 200, b.timeCode = 2;
  MergePictureInfo(a, b);
  EXPECT_EQ(a.timestamp, 200);
  EXPECT_EQ(a.timeCode, 2);
  EXPECT_EQ(a.date, 7);
  EXPECT_EQ(a.time, 8);
  PictureInfo older;
  older.timestamp = 50;
  MergePictureInfo(a, older);
  EXPECT_EQ(a.timestamp, 200);
}

}  // namespace
