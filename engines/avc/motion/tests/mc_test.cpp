// Luma fetches and chroma interpolation against the interpolation written
// from H.264's equations on the plain planes, at every fraction and block
// size and at positions far outside the picture on every side.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "input/picture.h"
#include "input/planes.h"
#include "mc_fixture.h"
#include "motion/mc_chroma.h"
#include "motion/mc_fetch.h"
#include "picture/picture_encoder.h"
#include "picture/ref_store.h"

namespace {

using namespace avce_mc_test;

// A block size with the fetch that fills it. The last two fetch arguments are the block's x and y
// in the picture in quarter samples, not a motion vector relative to a macroblock.
struct Shape {
  int w, h;
  void (*fetch)(uint8_t*, const avce_mc_luma&, int32_t, int32_t);
};
// The random trials below draw an index with a literal 7, the length of this table, so the two
// have to change together.
const Shape kShapes[] = {{4, 4, mc_fetch_4x4},    {8, 4, mc_fetch_8x4},   {4, 8, mc_fetch_4x8},
                         {8, 8, mc_fetch_8x8},    {16, 8, mc_fetch_16x8}, {8, 16, mc_fetch_8x16},
                         {16, 16, mc_fetch_16x16}};

// (x, y) is the top-left sample in quarter samples, so sample (i, j) lies at x + 4 * i, y + 4 * j
// and shares the block's fraction. Rows of `got` are 16 bytes apart for every block width. A
// failed ASSERT leaves only this helper: the calling test goes on with its next block.
void expect_luma_block(const Plane& p, const uint8_t* got, int w, int h, int32_t x, int32_t y) {
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i)
      ASSERT_EQ(luma_at(p, x + 4 * i, y + 4 * j), got[16 * j + i])
          << w << "x" << h << " at (" << x << ", " << y << ") sample " << i << "," << j;
}

TEST(AvceMotionCompensation, LumaFetchEqualsTheStandardEverywhere) {
  const Plane p = random_plane(48, 32, 5);
  for (int32_t pad : {8, 16}) {
    PhasePlanes planes(p, pad);
    std::mt19937 rng(pad);
    // The picture's size in quarter samples, here 192 by 128, the unit of the position lists
    // below.
    const int32_t W = 4 * p.width, H = 4 * p.height;
    // Positions near and far outside every edge, and inside.
    const int32_t xs[] = {-4000, -400, -160,  -64,   -37,    -32,    -31,    -21,    -20,
                          -19,   -3,   0,     5,     W - 70, W - 33, W - 32, W - 31, W - 13,
                          W - 1, W,    W + 1, W + 4, W + 5,  W + 30, W + 400};
    const int32_t ys[] = {-4000,  -100,   -33,    -32,   -20, -7,    0,     6,
                          H - 64, H - 32, H - 31, H - 3, H,   H + 4, H + 9, H + 300};
    alignas(16) uint8_t got[256];
    for (const Shape& s : kShapes)
      for (int32_t bx : xs)
        for (int32_t by : ys)
          for (int32_t phase = 0; phase < 16; ++phase) {
            // Swaps the low two bits of each base position for the phase's, so every base is tried
            // at all 16 fractions. For bx = -37, bx & 3 is 3 and the whole-sample start is -40;
            // phase 6 then adds 2 to x and 1 to y. The mask rounds down for negative positions
            // too, as the shift in luma_at does.
            const int32_t x = bx + (phase & 3) - (bx & 3), y = by + (phase >> 2) - (by & 3);
            s.fetch(got, planes.luma, x, y);
            expect_luma_block(p, got, s.w, s.h, x, y);
          }
    for (int trial = 0; trial < 3000; ++trial) {
      const Shape& s = kShapes[rng() % 7];
      // x runs from -200 to W + 199, about 50 samples past either side, and y likewise. The cast
      // to signed comes before the subtraction, so that positions can be negative.
      const int32_t x = int32_t(rng() % (W + 400)) - 200, y = int32_t(rng() % (H + 400)) - 200;
      s.fetch(got, planes.luma, x, y);
      expect_luma_block(p, got, s.w, s.h, x, y);
    }
  }
}

TEST(AvceMotionCompensation, StoreAndSourceFetchesReadTheirPlanes) {
  const Plane p = random_plane(32, 32, 9);
  PhasePlanes rec(p, avce_ref_border), src(p, 16);
  auto store = std::make_unique<avce_ref_picture>();
  store->width = p.width, store->height = p.height;
  // The picture structures only point into the planes of `rec` and `src`, which therefore have to
  // outlive every fetch below. Half planes 0 to 2 are phase planes 1 to 3, the same order as
  // half_h, half_v and half_c of the source set.
  store->planes[0] = const_cast<uint8_t*>(rec.luma.sp.plane[0]);
  for (int i = 0; i < 3; ++i) store->half[i] = const_cast<uint8_t*>(rec.luma.sp.plane[1 + i]);
  store->strides[0] = rec.stride;
  avce_plane_set set{};
  set.width = p.width, set.height = p.height;
  set.padded = const_cast<uint8_t*>(src.luma.sp.plane[0]);
  set.half_h = const_cast<uint8_t*>(src.luma.sp.plane[1]);
  set.half_v = const_cast<uint8_t*>(src.luma.sp.plane[2]);
  set.half_c = const_cast<uint8_t*>(src.luma.sp.plane[3]);
  set.padded_pitch = src.stride;
  alignas(16) uint8_t got[256];
  const struct {
    int w, h;
    void (*luma)(uint8_t*, const avce_ref_picture*, int32_t, int32_t);
    void (*source)(uint8_t*, const avce_plane_set*, int32_t, int32_t);
  } fns[] = {{4, 4, mc_fetch_luma_4x4, mc_fetch_source_4x4},
             {8, 4, mc_fetch_luma_8x4, mc_fetch_source_8x4},
             {4, 8, mc_fetch_luma_4x8, mc_fetch_source_4x8},
             {8, 8, mc_fetch_luma_8x8, mc_fetch_source_8x8},
             {16, 8, mc_fetch_luma_16x8, mc_fetch_source_16x8},
             {8, 16, mc_fetch_luma_8x16, mc_fetch_source_8x16},
             {16, 16, mc_fetch_luma_16x16, mc_fetch_source_16x16}};
  // The plane is 128 quarter samples long on both axes, so 130 and 131 start past the right and
  // bottom edges, and the negative values start before the left and top ones.
  for (const auto& f : fns)
    for (int32_t x : {-90, -5, 13, 70, 130})
      for (int32_t y : {-70, 3, 38, 131}) {
        f.luma(got, store.get(), x, y);
        expect_luma_block(p, got, f.w, f.h, x, y);
        f.source(got, &set, x, y);
        expect_luma_block(p, got, f.w, f.h, x, y);
      }
}

// The two fields of an interlaced source share one block, side by side,
// so their padded planes have twice the width's pitch; fetches from their
// phase planes still equal the standard's interpolation of each field.
TEST(AvceMotionCompensation, FieldSourcesFetchLikeTheStandard) {
  const int32_t w = 64, fh = 32;
  const avce_plane_form form = avce_form_field_block(w, fh);
  int32_t pitch = 0;
  uint8_t* block = avce_plane_alloc_form(form, &pitch);
  ASSERT_NE(nullptr, block);
  avce_plane_set* sets[2];
  Plane fields[2];
  for (int f = 0; f < 2; ++f) {
    sets[f] = avce_plane_set_create(1 + f, w, fh, w / 2, fh / 2, 255, 255);
    ASSERT_NE(nullptr, sets[f]);
    avce_plane_set& s = *sets[f];
    // Field 1 starts half a pitch to the right of field 0, so one row of the block holds a row of
    // each field and stepping down a row takes the full pitch.
    s.padded = s.view = block + f * (pitch / 2);
    s.padded_pitch = s.view_pitch = pitch;
    fields[f] = random_plane(w, fh, 40 + f);
    for (int32_t y = 0; y < fh; ++y)
      std::memcpy(s.padded + y * pitch, &fields[f].s[size_t(y) * w], size_t(w));
  }
  // `block` addresses sample (0, 0) of field 0; going back by the top rows and left columns gives
  // the start of the block. Only set 0 records it, although both sets' luma lies in it.
  sets[0]->luma_block = block - form.top * pitch - form.left;
  alignas(16) uint8_t got[256];
  for (int f = 0; f < 2; ++f) {
    ASSERT_EQ(0, avce_build_reduced_planes(sets[f]));
    ASSERT_EQ(0, avce_build_half_sample_planes(sets[f]));
    for (const Shape& sh : kShapes)
      for (int32_t x : {-70, -3, 0, 21, 130, 250})
        for (int32_t y : {-50, -1, 2, 63, 120, 130, 200}) {
          (sh.w == 16 ? (sh.h == 16 ? mc_fetch_source_16x16 : mc_fetch_source_16x8)
           : sh.w == 8
               ? (sh.h == 16  ? mc_fetch_source_8x16
                  : sh.h == 8 ? mc_fetch_source_8x8
                              : mc_fetch_source_8x4)
               : (sh.h == 8 ? mc_fetch_source_4x8 : mc_fetch_source_4x4))(got, sets[f], x, y);
          expect_luma_block(fields[f], got, sh.w, sh.h, x, y);
        }
  }
  // Set 1 goes first because its luma lies in the block that set 0 records.
  avce_plane_set_free(sets[1]);
  avce_plane_set_free(sets[0]);
}

// The edge cases named for the fetch: far left equals the clamped border,
// and the diagonal quarter position is the mean of two half planes.
TEST(AvceMotionCompensation, LumaFetchEdgeCases) {
  const Plane p = random_plane(32, 16, 3);
  PhasePlanes planes(p, 8);
  alignas(16) uint8_t far[256], near[256];
  // x is -368, 92 samples left of the picture, and the second fetch is at -24. Both blocks lie
  // wholly left of column 0 on whole samples, so each row is column 0 repeated.
  mc_fetch_4x4(far, planes.luma, 4 * 8 - 400, 20);
  mc_fetch_4x4(near, planes.luma, 4 * 8 - 24 - 4 * 8, 20);  // 6 samples left of the picture
  // Compares four bytes a row, the block's width, since the rest of both buffers was never
  // initialised.
  for (int j = 0; j < 4; ++j) EXPECT_EQ(0, std::memcmp(far + 16 * j, near + 16 * j, 4));
  alignas(16) uint8_t q[256];
  // Fraction (1, 1) is case 5 of luma_at, the rounded mean of the horizontal and vertical half
  // samples: 10 and 13 give 12.
  mc_fetch_4x4(q, planes.luma, 1, 1);
  const avce_subpel_planes& sp = planes.luma.sp;
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ((sp.plane[1][j * sp.stride + i] + sp.plane[2][j * sp.stride + i] + 1) >> 1,
                q[16 * j + i]);
}

// A picture encoder with one reference whose chroma planes are `c`.
struct ChromaFixture {
  std::unique_ptr<avce_picture_encoder> pe = std::make_unique<avce_picture_encoder>();
  std::unique_ptr<avce_ref_picture> store = std::make_unique<avce_ref_picture>();
  avce_ref_lists lists{};
  // Keeps pointers into cb and cr, which must outlive the fixture, and points the encoder at the
  // fixture's own `lists`, so a copied or moved fixture would still refer to the old one.
  ChromaFixture(Plane& cb, Plane& cr, int32_t format) {
    pe->chroma_format_idc = format;
    // The shifts split a vector into whole samples and fraction: 13 is 1 sample and 5 eighths with
    // shift 3, but 3 samples and 1 quarter with shift 2.
    pe->chroma_mv_shift_x = format == 3 ? 2 : 3;
    pe->chroma_mv_shift_y = format == 1 ? 3 : 2;
    store->planes[1] = cb.s.data(), store->planes[2] = cr.s.data();
    // The stride equals the width, so there is no border: an unclamped read past the right edge
    // would land in the next row.
    store->strides[1] = store->strides[2] = cb.width;
    store->chroma_width = cb.width, store->chroma_height = cb.height;
    lists.ref_count[0] = 1;
    lists.ref_list[0][0] = store.get();
    pe->ref_lists = &lists;
  }
};

TEST(AvceMotionCompensation, ChromaEqualsTheStandardForEveryFormat) {
  for (int32_t format : {1, 2, 3}) {
    SCOPED_TRACE(format);
    // Each format's planes cover two by two macroblocks of the size given by mbw and mbh.
    const int32_t cw = format == 3 ? 32 : 16, ch = format == 1 ? 16 : 32;
    Plane cb = random_plane(cw, ch, 20 + format), cr = random_plane(cw, ch, 30 + format);
    ChromaFixture f(cb, cr, format);
    const int32_t mbw = format == 3 ? 16 : 8, mbh = format == 1 ? 8 : 16;
    std::mt19937 rng(format);
    const int32_t sizes[][2] = {{2, 2}, {2, 4}, {4, 2},  {4, 4},   {4, 8},
                                {8, 4}, {8, 8}, {8, 16}, {16, 16}, {16, 8}};
    for (int trial = 0; trial < 6000; ++trial) {
      const auto& sz = sizes[rng() % 10];
      // Sizes are cut to the macroblock's chroma size, so 16x8 becomes 8x8 in 4:2:0.
      const int32_t w = std::min(sz[0], mbw), h = std::min(sz[1], mbh);
      // Offsets are multiples of the block's size, which keeps the block inside the macroblock: a
      // width of 2 in 8 gives 0, 2, 4 or 6.
      const int32_t x0 = int32_t(rng() % uint32_t(mbw / w)) * w;
      const int32_t y0 = int32_t(rng() % uint32_t(mbh / h)) * h;
      f.pe->mb_cx = mbw * int32_t(rng() % 2), f.pe->mb_cy = mbh * int32_t(rng() % 2);
      // Vectors up to 100 samples past every edge.
      const int16_t mv[2] = {int16_t(int32_t(rng() % 1000) - 500),
                             int16_t(int32_t(rng() % 1000) - 500)};
      // -2, 0 or 2 eighths of a sample, added to the vertical vector in the expected value; the
      // other formats are tested with 0.
      const int32_t offset = format == 1 ? int32_t(rng() % 3) * 2 - 2 : 0;
      f.lists.chroma_field_offset[0][0] = offset;
      auto check = [&](const uint8_t* got, const Plane& pl) {
        for (int32_t j = 0; j < 16; ++j)
          for (int32_t i = 0; i < 16; ++i) {
            // Outside the block the 0xA5 fill must survive, so a write beyond w x h fails too.
            const bool in = i >= x0 && i < x0 + w && j >= y0 && j < y0 + h;
            const int32_t want =
                in ? chroma_at(pl, format, f.pe->mb_cx + i, f.pe->mb_cy + j, mv[0], mv[1] + offset)
                   : 0xA5;
            ASSERT_EQ(want, got[16 * j + i]) << "block " << w << "x" << h << " at " << x0 << ","
                                             << y0 << " mv " << mv[0] << "," << mv[1];
          }
      };
      const int32_t c = int32_t(rng() & 1);
      alignas(16) uint8_t got[256];
      std::memset(got, 0xA5, sizeof got);
      (format == 1 ? mc_chroma_420 : mc_chroma_generic)(f.pe.get(), c, got, x0, y0, w, h, 0, 0, mv);
      // The ASSERT inside the lambda returns only from the lambda; this wrapper is what ends the
      // test.
      ASSERT_NO_FATAL_FAILURE(check(got, c ? cr : cb));
      if (format != 1) continue;
      // Both components at once.
      alignas(16) uint8_t both[2][256];
      std::memset(both, 0xA5, sizeof both);
      uint8_t* const dst[2] = {both[0], both[1]};
      mc_chroma_420_pair(f.pe.get(), dst, x0, y0, w, h, 0, 0, mv);
      ASSERT_NO_FATAL_FAILURE(check(both[0], cb));
      ASSERT_NO_FATAL_FAILURE(check(both[1], cr));
    }
  }
}

TEST(AvceMotionCompensation, ChromaEdgeCases) {
  Plane cb = random_plane(16, 16, 41), cr = random_plane(16, 16, 42);
  ChromaFixture f(cb, cr, 1);
  alignas(16) uint8_t got[256];
  // One sample past the right edge at a whole-sample position: the last
  // column repeats.
  f.pe->mb_cx = 8, f.pe->mb_cy = 0;
  // 8 eighths are one whole sample, so column i reads 8 + i + 1; for i = 7 that is column 16,
  // clamped to 15.
  const int16_t right[2] = {8, 0};
  mc_chroma_420(f.pe.get(), 0, got, 0, 0, 8, 8, 0, 0, right);
  for (int j = 0; j < 8; ++j) {
    for (int i = 0; i < 7; ++i) EXPECT_EQ(cb.at(9 + i, j), got[16 * j + i]);
    EXPECT_EQ(cb.at(15, j), got[16 * j + 7]);
  }
  // Whole-sample vectors copy, and the field offset still moves them.
  f.pe->mb_cx = 0, f.pe->mb_cy = 0;
  // 8 eighths move the block down one row, so rows 1 to 8 are read, all inside the picture.
  f.lists.chroma_field_offset[0][0] = 8;
  const int16_t zero[2] = {0, 0};
  mc_chroma_420(f.pe.get(), 1, got, 0, 0, 8, 8, 0, 0, zero);
  for (int j = 0; j < 8; ++j)
    for (int i = 0; i < 8; ++i) EXPECT_EQ(cr.at(i, j + 1), got[16 * j + i]);
}

}  // namespace
