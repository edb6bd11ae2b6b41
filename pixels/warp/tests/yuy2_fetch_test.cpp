// Words of the YUY2 fetch kernels on small hand-made rows.
#include "yuy2_fetch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "filter_bank.h"

namespace warp {
namespace {

// A source of `rows` rows of one pixel pair each (4 bytes), every byte of
// row r set to values[r]; the current row is row `current`.
struct Rows {
  std::vector<uint8_t> bytes;
  std::vector<uint16_t> alpha;
  int32_t pitch = 4;
  // Each row is 2 * pixels bytes long, and its alpha samples, one for each pixel, start out opaque
  // at 4096.
  Rows(std::vector<uint8_t> values, int32_t pixels = 2) : pitch(2 * pixels) {
    for (uint8_t v : values) bytes.insert(bytes.end(), pitch, v);
    alpha.assign(values.size() * pixels, 4096);
  }
};

// Call at() before running a slot that reads source rows; the pad slots need only the line. The
// context points into this object, so a copy would still use the first one's buffers.
struct Fetch {
  map_line_context ctx{};
  map_segment seg{};
  alignas(16) int16_t line[256];
  alignas(16) int16_t alpha[128];
  int16_t coef[16][16]{};

  Fetch() {
    std::memset(line, 0x55, sizeof line);
    std::memset(alpha, 0x55, sizeof alpha);
    ctx.colour_line = line;
    ctx.alpha_line = alpha;
    ctx.v_coef = &coef[0][0];
    seg.src_first = 0;
    seg.src_end = 2;
    seg.last_index = 1;
  }
  // Fills the 16 row entries around the current row, repeating the first or last row beyond the
  // picture, as an edge slot needs for short pictures. Only addresses are kept, so r must outlive
  // the run and its vectors must not grow after this call.
  void at(const Rows& r, int current) {
    ctx.src_pitch = r.pitch;
    ctx.src_alpha_pitch = r.pitch;  // one 16-bit sample a pixel
    for (int k = -7; k <= 8; ++k) {
      const int row = std::clamp(current + k, 0, int(r.bytes.size() / r.pitch) - 1);
      ctx.src_rows[map_row_entry(k)] = r.bytes.data() + row * r.pitch;
      ctx.src_alpha_rows[map_row_entry(k)] = r.alpha.data() + row * (r.pitch / 2);
    }
  }
  void run(const map_fetch_table& t, int slot) { t.slot[slot](&ctx, &seg); }
};

TEST(Yuy2Fetch, RowCopyScale) {
  for (auto [byte, word] : {std::pair{255, 8160}, {16, 512}, {0, 0}}) {
    Rows r({uint8_t(byte)});
    Fetch f;
    f.at(r, 0);
    f.run(yuy2_fetch_table(), kFetchFirstRow);
    // The scale is 32 to a byte step: 255 * 32 = 8160.
    for (int j = 0; j < 4; ++j) EXPECT_EQ(word, f.line[j]);
    EXPECT_EQ(0x5555, uint16_t(f.line[4]));  // nothing past the pair
  }
}

TEST(Yuy2Fetch, IdentityPhaseCopiesInEveryFilterSlot) {
  Rows r({10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150, 160, 170});
  for (int slot = 6; slot <= 21; ++slot) {
    Fetch f;
    // Tap 7 is the current row's, and 16384 is unit gain. With 17 rows and current row 8 no entry
    // is clamped, and each row has its own value, so a tap applied to the wrong row shows.
    f.coef[0][7] = 16384;
    f.at(r, 8);
    f.run(yuy2_fetch_table(), slot);
    EXPECT_EQ(32 * 90, f.line[0]) << slot;
    EXPECT_EQ(32 * 90, f.line[3]) << slot;
  }
}

TEST(Yuy2Fetch, FourTapLanczos2Words) {
  struct Case {
    std::vector<uint8_t> rows;  // offsets -1 .. +2
    int16_t word;
  };
  const Case cases[] = {
      {{0, 0, 255, 255}, 4080}, {{0, 255, 255, 255}, 8670}, {{255, 0, 0, 0}, -510}};
  for (const Case& c : cases)
    for (int slot : {map_fetch_inside_slot(2), map_fetch_edge_slot(2)}) {
      Rows r(c.rows);
      Fetch f;
      // The bank is copied because the context already points at this object's taps; the phase
      // then picks row 8 of it.
      std::memcpy(f.coef, kBankCRows[0], sizeof f.coef);
      f.ctx.v_phase = 8;
      f.at(r, 1);
      f.run(yuy2_fetch_table(), slot);
      EXPECT_EQ(c.word, f.line[0]) << slot << " " << int(c.rows[0]) << int(c.rows[1]);
    }
}

TEST(Yuy2Fetch, NoRoundingOffset) {
  Rows r({1, 0});
  Fetch f;
  f.coef[0][7] = -1;  // S = -1 before the shift
  f.at(r, 0);
  // The product 1 * -1 is shifted down by 9 and rounds towards minus infinity, so it stays -1;
  // adding half a unit first would give 0.
  f.run(yuy2_fetch_table(), 6);
  EXPECT_EQ(-1, f.line[0]);
}

TEST(Yuy2Fetch, BilinearFraction) {
  Rows r({255, 0});
  // The fraction is cut to 14 bits, so 3 gives weight 0 and a plain copy. With 4 the weights are
  // 16383 and 1, and 16383 * 255 >> 9 = 8159.
  for (auto [fraction, word] : {std::pair{3, 8160}, {4, 8159}, {0x8000, 4080}}) {
    Fetch f;
    f.ctx.v_phase = fraction;
    f.at(r, 0);
    f.run(yuy2_fetch_table(), kFetchBilinear);
    EXPECT_EQ(word, f.line[0]) << fraction;
  }
}

TEST(Yuy2Fetch, AreaSumCases) {
  Rows r({100, 200, 40, 80, 160});
  struct Case {
    int32_t first, full, middle, last;
    int16_t word;
  };
  // The current row takes first, the next middle rows take full each, and the row after them takes
  // last. With no middle rows, 8192 and 8192 give (100 + 200) * 16 = 4800. Each set adds up to
  // 16384.
  const Case cases[] = {
      {16384, 0, 0, 0, 3200},
      {8192, 0, 0, 8192, 4800},
      {4096, 8192, 1, 4096, (4096 * 100 + 8192 * 200 + 4096 * 40) >> 9},
      {2048, 4096, 3, 2048, (2048 * 100 + 4096 * (200 + 40 + 80) + 2048 * 160) >> 9},
      {4096, 6144, 2, 0, (4096 * 100 + 6144 * (200 + 40)) >> 9},
  };
  for (const Case& c : cases) {
    Fetch f;
    f.ctx.area_first = c.first;
    f.ctx.area_full = c.full;
    f.ctx.area_middle = c.middle;
    f.ctx.area_last = c.last;
    f.at(r, 0);
    f.run(yuy2_fetch_table(), kFetchArea);
    EXPECT_EQ(c.word, f.line[2]) << c.middle;
  }
}

TEST(Yuy2Fetch, PadsRepeatTheOuterPairs) {
  // No source rows are set, since the pads work from the words already in the line.
  Fetch f;
  // Line pixels 4 and 5 fetched: (L4 U L5 V) = (1 2 3 4).
  f.seg.pad_left = 4;
  f.seg.last_index = 5;
  f.seg.pad_right = 3;
  const int16_t pair[4] = {1, 2, 3, 4};
  std::memcpy(f.line + 8, pair, sizeof pair);
  f.run(yuy2_fetch_table(), kFetchLeftPad);
  f.run(yuy2_fetch_table(), kFetchRightPad);
  // A pad pixel repeats the luma of the nearest fetched pixel, 1 on the left and 3 on the right,
  // and both chroma words of its pair. The right pad of 3 pixels is written as two whole pairs, up
  // to word 19.
  const int16_t want[20] = {1, 2, 1, 4, 1, 2, 1, 4, 1, 2, 3, 4, 3, 2, 3, 4, 3, 2, 3, 4};
  for (int i = 0; i < 20; ++i) EXPECT_EQ(want[i], f.line[i]) << i;
  EXPECT_EQ(0x5555, uint16_t(f.line[20]));
}

TEST(Yuy2Fetch, EdgeAdaptiveWords) {
  struct Case {
    std::vector<uint8_t> luma;  // offsets -2 .. +3
    int phase;
    int16_t word;
  };
  const Case cases[] = {
      {{77, 77, 77, 77, 77, 77}, 5, 32 * 77},
      {{0, 0, 255, 0, 0, 0}, 8, 4080},
      {{0, 0, 0, 255, 255, 255}, 8, 4080},
  };
  for (const Case& c : cases) {
    Rows r(c.luma);
    // Chroma rows differ from luma: rows 0 and +1 only may count.
    for (size_t k = 0; k < c.luma.size(); ++k) {
      // Rows 2 and 3 are offsets 0 and +1 from the current row; the other rows get values that
      // would shift the result if they were counted.
      r.bytes[4 * k + 1] = uint8_t(k == 2 ? 100 : k == 3 ? 200 : 7 * k);
      r.bytes[4 * k + 3] = r.bytes[4 * k + 1];
    }
    Fetch f;
    f.ctx.v_phase = c.phase;
    f.at(r, 2);
    f.run(yuy2_fetch_table(), kFetchFamily7);
    EXPECT_EQ(c.word, f.line[0]);
    // Chroma is a plain blend of two rows in sixteenths, and 2 * 16 makes up the scale of 32.
    // Phase 5 gives 2 * (11 * 100 + 5 * 200) = 4200.
    EXPECT_EQ(2 * ((16 - c.phase) * 100 + c.phase * 200), f.line[1]);
  }
}

TEST(Yuy2Fetch, PremultipliedWords) {
  struct Case {
    uint8_t y0, u, y1, v;
    uint16_t a0, a1;
    int16_t w[4];
    int16_t alpha0;
  };
  // Colour is scaled about black, luma 16 and chroma 128. At half alpha 235 becomes 16 + 219 / 2 =
  // 125.5, times 32 is 4016. Both chroma bytes follow the first pixel's alpha, as the last two
  // cases show.
  const Case cases[] = {
      {235, 16, 81, 240, 4096, 4096, {32 * 235, 32 * 16, 32 * 81, 32 * 240}, 16384},
      {235, 16, 81, 240, 0, 0, {512, 4096, 512, 4096}, 0},
      {235, 16, 235, 16, 2048, 2048, {4016, 2304, 4016, 2304}, 8192},
      {100, 50, 100, 60, 4096, 0, {3200, 1600, 512, 1920}, 16384},
      {100, 50, 100, 60, 0, 4096, {512, 4096, 3200, 4096}, 0},
  };
  for (const Case& c : cases)
    for (int slot : {kFetchFirstRow, kFetchBilinear, kFetchArea}) {
      Rows r({0});
      r.bytes = {c.y0, c.u, c.y1, c.v};
      r.alpha = {c.a0, c.a1};
      Fetch f;
      // With this weight and a bilinear fraction of 0, all three slots put the full weight on the
      // current row and must agree.
      f.ctx.area_first = 16384;
      f.at(r, 0);
      f.run(yuy2_premul_fetch_table(), slot);
      for (int j = 0; j < 4; ++j) EXPECT_EQ(c.w[j], f.line[j]) << slot << " " << j;
      EXPECT_EQ(c.alpha0, f.alpha[0]);
    }
}

// Opaque premultiplied words equal the plain ones wherever the weights add
// up to one (premultiplication is about black, so only then).
TEST(Yuy2Fetch, PremultipliedOpaqueEqualsPlainInEverySlot) {
  Rows r({10, 200, 30, 140, 50, 60, 255, 80, 0, 100, 110, 120, 130, 140, 150, 160, 170});
  for (int slot = 2; slot <= 21; ++slot) {
    Fetch a, b;
    for (Fetch* f : {&a, &b}) {
      // These taps add up to 16384, as do the area weights 4096 * (1 + 2 + 1), which the
      // comparison with the plain words depends on.
      f->coef[5][7] = 5000;
      f->coef[5][8] = 11384;
      f->ctx.v_phase = 5;
      f->ctx.area_first = 4096;
      f->ctx.area_full = 4096;
      f->ctx.area_middle = 2;
      f->ctx.area_last = 4096;
      f->at(r, 8);
    }
    a.run(yuy2_fetch_table(), slot);
    b.run(yuy2_premul_fetch_table(), slot);
    // The premultiplied path may round differently, so a step of one is allowed.
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(a.line[j], b.line[j], 1) << slot << " " << j;
    EXPECT_NEAR(16384, b.alpha[0], 4) << slot;
  }
}

}  // namespace
}  // namespace warp
