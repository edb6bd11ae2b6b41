/*
 * Maps YUYV pictures through mapping plans and checks where the picture, its border, its fields,
 * its alpha and its colours end up. Plan builds a plan from two picture sizes and optional
 * rectangles, and several tests then overwrite mappingDiffBits to force a certain route before
 * they map. Target buffers start out filled with 0xEE, so samples the mapping failed to write
 * stand out from black and from the expected picture. Failures are reported through the job
 * result, which the fixture clears before each test.
 */
#include "video/picture_mapping.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "matrixconv.h"
#include "probecommon/job_error.h"

namespace {

// The record points into the two vectors, so they must not be resized while it is in use. Pitch is
// declared before pixels because members are initialised in that order and the buffer size is
// computed from it.
struct Yuyv {
  int32_t width, height, pitch;
  std::vector<uint8_t> pixels;
  std::vector<uint8_t> alpha;
  VideoPicture record;
  Yuyv(int32_t w, int32_t h, bool withAlpha = false)
      : width(w), height(h), pitch(int32_t(YuyvPitch(w))), pixels(size_t(pitch) * h, 0xEE) {
    record.plane[0] = pixels.data();
    if (withAlpha) {
      // Alpha takes 16 bits a pixel, as much as YUYV does, so both planes share one pitch.
      alpha.assign(size_t(pitch) * h, 0xEE);
      record.plane[1] = alpha.data();
    }
  }
  // Both pixels of a pair give the same word: x = 238 and x = 239 each read the four bytes from
  // 476 on.
  uint32_t Word(int32_t x, int32_t y) const {  // the pair holding pixel x
    uint32_t w;
    std::memcpy(&w, &pixels[size_t(y) * pitch + size_t(x / 2) * 4], 4);
    return w;
  }
  uint8_t Luma(int32_t x, int32_t y) const { return pixels[size_t(y) * pitch + size_t(x) * 2]; }
  uint16_t Alpha(int32_t x, int32_t y) const {
    uint16_t a;
    std::memcpy(&a, &alpha[size_t(y) * pitch + size_t(x) * 2], 2);
    return a;
  }
  // An odd width still gets a whole last pair: at 641 pixels, x = 640 writes bytes 1280 to 1283 of
  // the line, so the pitch must have room for it.
  void Fill(uint8_t y, uint8_t u, uint8_t v) {
    for (int32_t r = 0; r < height; ++r)
      for (int32_t x = 0; x < width; x += 2) {
        uint8_t* p = &pixels[size_t(r) * pitch + size_t(x) * 2];
        p[0] = y, p[1] = u, p[2] = y, p[3] = v;
      }
  }
  // Each line its own luma, so that line moves show.
  void LineRamp() {
    Fill(0, 128, 128);
    // Luma runs from 16 to 215 and starts again every 200 lines.
    for (int32_t r = 0; r < height; ++r)
      for (int32_t x = 0; x < width; ++x) pixels[size_t(r) * pitch + size_t(x) * 2] = 16 + r % 200;
  }
  void FillAlpha(uint16_t a) {
    for (int32_t r = 0; r < height; ++r)
      for (int32_t x = 0; x < width; ++x)
        std::memcpy(&alpha[size_t(r) * pitch + size_t(x) * 2], &a, 2);
  }
};

// In little-endian order these are the bytes 0x10, 0x80, 0x10, 0x80: luma 16 with both chroma
// samples at 128.
constexpr uint32_t kBlack = 0x80108010u;

// The tests pass null for the source rectangle where the whole source picture is to be used. Right
// and bottom edges are exclusive, so {240, 0, 1680, 1080} covers columns 240 to 1679. The returned
// plan may be changed before mapping, as long as that happens before the call.
mp2::PicturePlan Plan(int32_t sw, int32_t sh, int32_t tw, int32_t th, const mp2::Rectangle* s,
                      const mp2::Rectangle* t, int32_t resize = 0) {
  mp2::PicturePlan plan{};
  mp2::SetUpPictureMapping(plan, sw, sh, tw, th, s, t, resize);
  return plan;
}

class PictureMapping : public ::testing::Test {
 protected:
  // The job result outlives a test, so without this the code left by a refused mapping would still
  // be there in the next one.
  void SetUp() override { ClearJobError(); }
};

TEST_F(PictureMapping, PillarboxBlackBorderAndExactPlacement) {
  const mp2::Rectangle t{240, 0, 1680, 1080};
  mp2::PicturePlan plan = Plan(720, 480, 1920, 1080, nullptr, &t);
  // Width and height both change, which sets bits 1 and 2.
  ASSERT_EQ(plan.mappingDiffBits, 3);
  plan.mappingDiffBits = 11;  // as planned through frames
  Yuyv src(720, 480), dst(1920, 1080);
  // Neutral chroma keeps luma at 180 through the matrix step from standard to high definition, so
  // one expected value serves inside the window.
  src.Fill(180, 128, 128);
  ASSERT_EQ(MapPictureFrame(plan, dst.record, src.record, nullptr), 1);
  for (int32_t y : {0, 1, 539, 1079}) {
    for (int32_t x : {0, 238, 1680, 1918}) EXPECT_EQ(dst.Word(x, y), kBlack) << x << "," << y;
    for (int32_t x : {240, 241, 960, 1678, 1679})
      EXPECT_NEAR(dst.Luma(x, y), 180, 1) << x << "," << y;
  }
}

TEST_F(PictureMapping, BackgroundFillsTheBorder) {
  const mp2::Rectangle t{240, 0, 1680, 1080};
  mp2::PicturePlan plan = Plan(720, 480, 1920, 1080, nullptr, &t);
  plan.mappingDiffBits = 11;
  Yuyv src(720, 480), dst(1920, 1080), bg(1920, 1080);
  src.Fill(180, 128, 128);
  bg.Fill(60, 100, 150);
  ASSERT_EQ(MapPictureFrame(plan, dst.record, src.record, bg.pixels.data()), 1);
  // The border must equal the background to the bit, chroma included. The same plan converts the
  // picture between matrices, and that step would shift the chroma values 100 and 150 if it ran
  // over the border too.
  EXPECT_EQ(dst.Word(0, 0), bg.Word(0, 0));
  EXPECT_EQ(dst.Word(238, 700), bg.Word(238, 700));
  EXPECT_EQ(dst.Word(1680, 1079), bg.Word(1680, 1079));
  EXPECT_NEAR(dst.Luma(240, 500), 180, 1);
}

TEST_F(PictureMapping, FieldOrderShiftBlanksTheFirstLine) {
  const mp2::Rectangle s{0, 0, 720, 479}, t{0, 1, 720, 480};
  mp2::PicturePlan plan = Plan(720, 480, 720, 480, &s, &t);
  ASSERT_EQ(plan.mappingDiffBits, 4);
  ASSERT_EQ(plan.edgeLine, 1);
  Yuyv src(720, 480), dst(720, 480);
  src.LineRamp();
  ASSERT_EQ(MapPictureFrame(plan, dst.record, src.record, nullptr), 1);
  for (int32_t x = 0; x < 720; x += 2) ASSERT_EQ(dst.Word(x, 0), kBlack);
  for (int32_t y = 1; y < 480; ++y) EXPECT_NEAR(dst.Luma(100, y), src.Luma(100, y - 1), 1) << y;
}

TEST_F(PictureMapping, FieldOrderShiftUpBlanksTheLastLine) {
  const mp2::Rectangle s{0, 1, 720, 480}, t{0, 0, 720, 479};
  mp2::PicturePlan plan = Plan(720, 480, 720, 480, &s, &t);
  ASSERT_EQ(plan.mappingDiffBits, 4);
  ASSERT_EQ(plan.edgeLine, 2);
  Yuyv src(720, 480), dst(720, 480);
  src.LineRamp();
  ASSERT_EQ(MapPictureFrame(plan, dst.record, src.record, nullptr), 1);
  for (int32_t x = 0; x < 720; x += 2) ASSERT_EQ(dst.Word(x, 479), kBlack);
  for (int32_t y = 0; y < 479; ++y) EXPECT_NEAR(dst.Luma(100, y), src.Luma(100, y + 1), 1) << y;
}

// Scaled across the field order, the line next to the blanked edge line is
// only half covered by the field maps; what shows of its other half must not
// be whatever the target buffer held before (an earlier picture, or memory
// never written), or the same source converts differently from run to run.
TEST_F(PictureMapping, ScaledFieldOrderShiftIgnoresWhatTheTargetHeld) {
  struct Case {
    mp2::Rectangle s, t;
    int32_t edgeLine;
  };
  for (const Case& k : {Case{{0, 1, 1920, 1080}, {0, 0, 1440, 1079}, 2},
                        Case{{0, 0, 1920, 1079}, {0, 1, 1440, 1080}, 1}}) {
    mp2::PicturePlan plan = Plan(1920, 1080, 1440, 1080, &k.s, &k.t);
    // Both rectangles are 1079 lines high, so only the width is scaled, from 1920 to 1440,
    // together with the shift by one line.
    ASSERT_EQ(plan.mappingDiffBits, mp2::kDiffWidth | mp2::kDiffFieldShift);
    ASSERT_EQ(plan.edgeLine, k.edgeLine);
    Yuyv src(1920, 1080), a(1440, 1080), b(1440, 1080);
    src.LineRamp();
    // The first target still holds the 0xEE bytes of its constructor and this one a bright,
    // strongly coloured fill. Equal results can then not come from equal old contents.
    b.Fill(235, 16, 240);
    ASSERT_EQ(MapPictureFrame(plan, a.record, src.record, nullptr), 1);
    ASSERT_EQ(MapPictureFrame(plan, b.record, src.record, nullptr), 1);
    for (int32_t y = 0; y < 1080; ++y) {
      ASSERT_EQ(0, std::memcmp(&a.pixels[size_t(y) * a.pitch], &b.pixels[size_t(y) * b.pitch],
                               size_t(a.pitch)))
          << "edge " << k.edgeLine << ", line " << y;
    }
    const int32_t edge = k.edgeLine == 1 ? 0 : 1079;
    for (int32_t x = 0; x < 1440; x += 2) ASSERT_EQ(a.Word(x, edge), kBlack) << x;
  }
}

TEST_F(PictureMapping, LetterboxRowsKeepTheirBorderAndPlacement) {
  const mp2::Rectangle t{0, 58, 720, 422};
  // The 480 source lines are squeezed into 364, from 58 to 421, at an unchanged width, hence the
  // height bit alone.
  mp2::PicturePlan plan = Plan(720, 480, 720, 480, nullptr, &t);
  ASSERT_EQ(plan.mappingDiffBits, 2);
  Yuyv src(720, 480), dst(720, 480);
  src.Fill(180, 100, 150);
  ASSERT_EQ(MapPictureFrame(plan, dst.record, src.record, nullptr), 1);
  for (int32_t x : {0, 358, 718}) {
    // Rows 57 and 422 touch the window. They must be exactly black, so neither the vertical filter
    // nor the source chroma of 100 and 150 may reach into them.
    for (int32_t y : {0, 56, 57, 422, 423, 479}) EXPECT_EQ(dst.Word(x, y), kBlack) << x << "," << y;
    for (int32_t y : {58, 59, 240, 420, 421}) EXPECT_NEAR(dst.Luma(x, y), 180, 1) << x << "," << y;
  }
}

TEST_F(PictureMapping, StraightCopyOfTheWindowWithAlpha) {
  // 720x480 letterbox into 704x480 letterbox: the middle 704 columns of the
  // window, no resampling.
  const mp2::Rectangle s{8, 58, 712, 422}, t{0, 58, 704, 422};
  // Both rectangles measure 704 by 364, so no size bit is set and the window can be copied byte
  // for byte.
  mp2::PicturePlan plan = Plan(720, 480, 704, 480, &s, &t);
  ASSERT_EQ(plan.mappingDiffBits, 0);
  for (const bool background : {false, true}) {
    Yuyv src(720, 480, true), dst(704, 480, true), bg(704, 480);
    src.LineRamp();
    src.FillAlpha(1234);
    bg.Fill(50, 90, 160);
    ASSERT_EQ(
        MapPictureFrame(plan, dst.record, src.record, background ? bg.pixels.data() : nullptr), 1);
    // The 16 bytes added to the source address are 8 pixels: target column 0 is source column 8.
    // The comparison is exact because nothing is resampled.
    for (int32_t y = 58; y < 422; ++y)
      ASSERT_EQ(std::memcmp(&dst.pixels[size_t(y) * dst.pitch],
                            &src.pixels[size_t(y) * src.pitch + 16], 704 * 2),
                0);
    EXPECT_EQ(dst.Alpha(0, 58), 1234);
    EXPECT_EQ(dst.Alpha(703, 421), 1234);
    EXPECT_EQ(dst.Word(0, 57), background ? bg.Word(0, 57) : kBlack);
    EXPECT_EQ(dst.Word(702, 422), background ? bg.Word(702, 422) : kBlack);
    // The alpha of the border depends on what fills it: 4096 where the background shows, 0 over
    // plain black. The background passed in has no alpha plane of its own, so the mapping has to
    // supply the value.
    EXPECT_EQ(dst.Alpha(0, 57), background ? 4096 : 0);
    EXPECT_EQ(dst.Alpha(703, 479), background ? 4096 : 0);
  }
}

TEST_F(PictureMapping, StraightCopyInto486Rows) {
  const mp2::Rectangle t{0, 4, 720, 484};
  mp2::PicturePlan plan = Plan(720, 480, 720, 486, nullptr, &t);
  ASSERT_EQ(plan.mappingDiffBits, 0);
  Yuyv src(720, 480), dst(720, 486);
  src.LineRamp();
  ASSERT_EQ(MapPictureFrame(plan, dst.record, src.record, nullptr), 1);
  for (int32_t y : {0, 3, 484, 485}) EXPECT_EQ(dst.Word(0, y), kBlack);
  for (int32_t y : {4, 100, 483}) EXPECT_EQ(dst.Luma(5, y), src.Luma(5, y - 4));
}

TEST_F(PictureMapping, OddWidthBorderAndMatrixCoverEveryPixel) {
  // 320x240 into a 641-wide 720-line target: every line holds 321 words,
  // and the BT.601 to BT.709 step reaches the last, unpaired pixel.
  const mp2::Rectangle t{0, 0, 641, 700};
  mp2::PicturePlan plan = Plan(320, 240, 641, 720, nullptr, &t);
  ASSERT_EQ(plan.matrixRoute, 1);
  ASSERT_EQ(plan.mappingDiffBits & 8, 8);
  Yuyv src(320, 240), dst(641, 720);
  src.Fill(120, 80, 170);
  ASSERT_EQ(MapPictureFrame(plan, dst.record, src.record, nullptr), 1);
  for (int32_t y = 700; y < 720; ++y) ASSERT_EQ(dst.Word(640, y), kBlack);
  // The expected colour comes from running the matrix function on a single flat pair, so the test
  // follows its rounding and needs no numbers of its own.
  uint8_t flat[4] = {120, 80, 120, 170}, expect[4];
  ASSERT_EQ(opYUYV_YUYV_6x7(flat, expect, 2, 1, 0, 0), 0);
  // Pixel 640 opens word 320, at byte 1280 of the line. Byte 2 of that word is left out of the
  // comparison, since it belongs to a pixel beyond the width.
  const uint8_t* last = &dst.pixels[size_t(300) * dst.pitch + 320 * 4];
  EXPECT_NEAR(last[0], expect[0], 1);
  EXPECT_NEAR(last[1], expect[1], 1);
  EXPECT_NEAR(last[3], expect[3], 1);
}

// The flags seen are those of the last map call, so they must be read right after each mapping.
// Where a frame is mapped field by field, the word is that of the second field.
TEST_F(PictureMapping, FilterCodesGiveTheirFlagWords) {
  struct Row {
    int32_t resize;
    int32_t bits;  // MappingDiffBits forced onto the plan
    uint32_t flags;
  } rows[] = {
      {1, 11, 0x20},        // area average, frame-wise
      {0, 11, 0x2D20},      // default, frame-wise
      {5, 11, 0x40002D20},  // soft, frame-wise
      {7, 1, 0xC0002DA8},   // sharp, field-wise: bottom into bottom last
      {6, 5, 0x2DA4},       // balanced, field-crossing: top into bottom last
      {3, 16, 0x1224},      // bicubic, one source field
  };
  for (const Row& r : rows) {
    // A window 700 columns wide makes the plan a real resampling; with equal sizes it would be a
    // straight copy.
    const mp2::Rectangle t{0, 0, 700, 480};
    mp2::PicturePlan plan = Plan(720, 480, 720, 480, nullptr, &t, r.resize);
    // Replaces the planned bits, so that each route is taken although the geometry is the same in
    // every row.
    plan.mappingDiffBits = r.bits;
    Yuyv src(720, 480), dst(720, 480);
    src.Fill(100, 128, 128);
    ASSERT_EQ(MapPictureFrame(plan, dst.record, src.record, nullptr), 1);
    EXPECT_EQ(LastMapFlagsForTest(), r.flags) << r.resize << " " << r.bits;
  }
  // The entry points for a single field choose their own flags: one plan with resize code 2 gives
  // a different word through each of them.
  const mp2::Rectangle t{0, 0, 700, 480};
  mp2::PicturePlan plan = Plan(720, 480, 720, 480, nullptr, &t, 2);
  Yuyv src(720, 480), dst(720, 480);
  ASSERT_EQ(MapPictureField(plan, dst.record, src.record, 1, nullptr), 1);
  EXPECT_EQ(LastMapFlagsForTest(), 0x9A0u);
  ASSERT_EQ(MapPictureFieldWithMatrix(plan, dst.record, src.record, 0), 1);
  EXPECT_EQ(LastMapFlagsForTest(), 0x960u);
}

// A refusal must show twice: as the return value 0 and as the code -10 in the job result.
TEST_F(PictureMapping, RefusedMappingRecordsACode) {
  const mp2::Rectangle t{240, 0, 1680, 1080};
  mp2::PicturePlan plan = Plan(720, 480, 1920, 1080, nullptr, &t);
  plan.sourceImage.format = 77;  // no kernels for it
  plan.mappingDiffBits = 11;
  Yuyv src(720, 480), dst(1920, 1080);
  EXPECT_EQ(MapPictureFrame(plan, dst.record, src.record, nullptr), 0);
  EXPECT_EQ(GetJobResult(), -10);
}

TEST_F(PictureMapping, FreeMapScratchClearsThePointers) {
  mp2::PicturePlan plan{};
  // One entry is set and the others stay null, so the call has to cope with a partly filled array.
  plan.scratch[1] = std::malloc(16);
  FreeMapScratch(plan);
  for (void* p : plan.scratch) EXPECT_EQ(p, nullptr);
}

}  // namespace

namespace {

struct Ycc {
  double y, cb, cr;
};

// Studio-range Y'CbCr of R'G'B' in 0..1 by the matrix of kr and kb.
Ycc Encode(double r, double g, double b, double kr, double kb) {
  // The divisors bring the colour differences to the range of -0.5 to 0.5, and so chroma to 16 to
  // 240. For 75 % yellow with kr 0.299 and kb 0.114, y is 0.6645, which gives luma 161.5, cb 44.0
  // and cr 141.7. The results stay unrounded, so that the comparison adds no error of its own.
  const double y = kr * r + (1 - kr - kb) * g + kb * b;
  return {16 + 219 * y, 128 + 224 * (b - y) / (2 * (1 - kb)), 128 + 224 * (r - y) / (2 * (1 - kr))};
}

constexpr double kBars[8][3] = {{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0},
                                {1, 0, 1}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}};

// Vertical 75 % bars, eight across the picture.
void Bars(Yuyv& p, double kr, double kb) {
  for (int32_t x = 0; x < p.width; x += 2) {
    // The bars are 90 pixels wide in a 720-pixel picture and 240 in a 1920-pixel one. Both are
    // even, so no pair straddles two colours: at 720, x = 88 still gives bar 0 and x = 90 gives
    // bar 1.
    const double* c = kBars[x * 8 / p.width];
    const Ycc v = Encode(0.75 * c[0], 0.75 * c[1], 0.75 * c[2], kr, kb);
    for (int32_t y = 0; y < p.height; ++y) {
      uint8_t* q = &p.pixels[size_t(y) * p.pitch + size_t(x) * 2];
      q[0] = q[2] = uint8_t(std::lround(v.y));
      q[1] = uint8_t(std::lround(v.cb));
      q[3] = uint8_t(std::lround(v.cr));
    }
  }
}

struct BarsCase {
  int32_t sw, sh, tw, th;
  mp2::Rectangle target;
  double skr, skb, tkr, tkb;  // source and target matrices
};

}  // namespace

// Draws the bars with the source matrix and expects the values the target matrix gives for the
// same colours. The two cases cover both directions between BT.601 and BT.709, so a step left out
// or run the wrong way moves the coloured bars.
TEST_F(PictureMapping, ColourBarsFollowTheTargetMatrix) {
  const BarsCase cases[] = {
      {720, 480, 1920, 1080, {240, 0, 1680, 1080}, 0.299, 0.114, 0.2126, 0.0722},
      {1920, 1080, 720, 480, {0, 0, 720, 480}, 0.2126, 0.0722, 0.299, 0.114},
  };
  for (const BarsCase& c : cases) {
    mp2::PicturePlan plan = Plan(c.sw, c.sh, c.tw, c.th, nullptr, &c.target);
    plan.mappingDiffBits = 11;  // as planned through frames
    ASSERT_NE(plan.matrixRoute, 0);
    Yuyv src(c.sw, c.sh), dst(c.tw, c.th);
    Bars(src, c.skr, c.skb);
    ASSERT_EQ(MapPictureFrame(plan, dst.record, src.record, nullptr), 1);
    const int32_t barWidth = c.target.width() / 8;
    for (int32_t i = 0; i < 8; ++i) {
      const double* rgb = kBars[i];
      const Ycc want = Encode(0.75 * rgb[0], 0.75 * rgb[1], 0.75 * rgb[2], c.tkr, c.tkb);
      // Samples the middle of a bar, away from the edges where the filter mixes neighbours, and
      // rounds down to an even column so that q starts on a pair. In the second case bar 1 lies at
      // 90 + 45 = 135, read at 134.
      const int32_t x = (c.target.left + i * barWidth + barWidth / 2) & ~1;
      const int32_t y = c.th / 2;
      const uint8_t* q = &dst.pixels[size_t(y) * dst.pitch + size_t(x) * 2];
      EXPECT_NEAR(q[0], want.y, 1.0) << c.sh << " bar " << i;
      EXPECT_NEAR(q[1], want.cb, 1.0) << c.sh << " bar " << i;
      EXPECT_NEAR(q[3], want.cr, 1.0) << c.sh << " bar " << i;
    }
  }
}
