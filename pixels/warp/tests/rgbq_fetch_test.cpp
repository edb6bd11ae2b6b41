// Words of the RGBQ fetch kernels on small hand-made rows.
#include "rgbq_fetch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "filter_bank.h"

namespace warp {
namespace {

// A source of one row per value, `pixels` pixels a row; every byte of row r
// is values[r] unless a pattern of four bytes is given.
struct Rows {
  // Rows are packed with no padding, and alpha has one word a pixel, 4096 unless given.
  std::vector<uint8_t> bytes;
  std::vector<uint16_t> alpha;
  int32_t pitch;
  int32_t pixels;
  Rows(std::vector<uint8_t> values, int32_t px = 3, uint16_t a = 4096) : pitch(4 * px), pixels(px) {
    for (uint8_t v : values) bytes.insert(bytes.end(), pitch, v);
    alpha.assign(values.size() * px, a);
  }
  int rows() const { return int(bytes.size() / pitch); }
};

// Context, segment and output lines for one kernel call. The context points at this object's own
// arrays, so a copy would still write into the first one.
struct Fetch {
  map_line_context ctx{};
  map_segment seg{};
  alignas(16) int16_t line[256];
  alignas(16) int16_t alpha[64];
  int16_t coef[16][16]{};

  explicit Fetch(int32_t pixels = 3) {
    // Fills both lines with the word 0x5555, which untouchedFrom later looks for to find writes
    // past the expected end.
    std::memset(line, 0x55, sizeof line);
    std::memset(alpha, 0x55, sizeof alpha);
    ctx.colour_line = line;
    ctx.alpha_line = alpha;
    ctx.v_coef = &coef[0][0];
    seg.src_end = pixels;
    seg.last_index = pixels - 1;
  }
  // Points the 16 row entries, offsets -7 to +8, at the rows around current, repeating the first
  // or last row beyond the ends. The pointers go into r, so r must outlive the run and keep its
  // storage.
  void at(const Rows& r, int current) {
    ctx.src_pitch = r.pitch;
    ctx.src_alpha_pitch = 2 * r.pixels;
    for (int k = -7; k <= 8; ++k) {
      const int row = std::clamp(current + k, 0, r.rows() - 1);
      ctx.src_rows[map_row_entry(k)] = r.bytes.data() + row * r.pitch;
      ctx.src_alpha_rows[map_row_entry(k)] = r.alpha.data() + row * r.pixels;
    }
  }
  void run(const map_fetch_table& t, int slot) { t.slot[slot](&ctx, &seg); }
  bool untouchedFrom(int word) const {
    for (int i = word; i < 256; ++i)
      if (uint16_t(line[i]) != 0x5555) return false;
    return true;
  }
};

// The pitch-stepped slot (h taps in pairs), the row-table slot and its
// premultiplied twins, for rows whose every row lies inside the picture.
struct FilterCase {
  // With h = 2 the four values stand at offsets -1, 0, +1 and +2.
  std::vector<uint8_t> rows;  // offsets 1 - h to h
  int h, phase;
  const int16_t (*bank)[16];
  int16_t word;
};

TEST(RgbqFetch, FilterWorkedCases) {
  const FilterCase cases[] = {
      {{0, 0, 255, 255}, 2, 8, kBankCRows[0], 4080},
      {{0, 255, 255, 255}, 2, 8, kBankCRows[0], 8670},
      {{255, 0, 0, 0}, 2, 8, kBankCRows[0], -510},
  };
  // Pins the taps the expected words were worked out from. The first two add up to 8192, and so do
  // the other two: 255 · 8192 >> 9 = 4080 for the first case. The second gives 255 · 17408 >> 9 =
  // 8670 and the third 255 · -1024 >> 9 = -510, so words may leave the range 0 to 8160 without
  // being clipped.
  ASSERT_EQ(-1024, kBankCRows[0][8][6]);
  ASSERT_EQ(9216, kBankCRows[0][8][7]);
  for (const FilterCase& c : cases) {
    Rows r(c.rows);
    for (int slot : {map_fetch_inside_slot(c.h), map_fetch_edge_slot(c.h)})
      for (const map_fetch_table* t : {&rgbq_fetch_table(), &rgbq_premul_fetch_table()}) {
        Fetch f;
        std::memcpy(f.coef, c.bank, sizeof f.coef);
        f.ctx.v_phase = c.phase;
        // Row h - 1 as the current one puts offsets 1 - h to h exactly on the rows of the case, as
        // the pitch-stepped slot needs.
        f.at(r, c.h - 1);
        f.run(*t, slot);
        for (int j = 0; j < 12; ++j) ASSERT_EQ(c.word, f.line[j]) << slot << " " << j;
        EXPECT_TRUE(f.untouchedFrom(12));
      }
  }
}

TEST(RgbqFetch, SumOfMinusOneIsMinusOne) {
  Rows r({1, 0});
  Fetch f;
  // A negative sum must come through with its sign rather than be clipped to 0.
  f.coef[0][7] = -512;  // -512 · 1 = -512, shifted by 9: -1
  f.coef[0][8] = 0;
  f.at(r, 0);
  f.run(rgbq_fetch_table(), map_fetch_edge_slot(1));
  EXPECT_EQ(-1, f.line[0]);
}

TEST(RgbqFetch, CopyAndEveryFilterAtTheIdentityPhase) {
  // A different value in each byte, the fourth included.
  Rows r({10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150, 160, 170});
  for (size_t i = 0; i < r.bytes.size(); ++i) r.bytes[i] = uint8_t(i * 7 + (i % 4) * 60);
  // Of the 17 rows, offsets -7 to +8 around row 8 reach rows 1 to 16, so even the widest
  // pitch-stepped filter stays inside the picture.
  const int cur = 8;
  const uint8_t* want = r.bytes.data() + cur * r.pitch;
  for (int slot = kFetchFirstRow; slot <= 21; ++slot) {
    // These two take their weights from the area fields and the fraction, not from coef, so the
    // identity tap below would not make them copies.
    if (slot == kFetchArea || slot == kFetchBilinear) continue;
    Fetch f;
    // Column 7 is the tap of the current row. With 16384 there and zeros elsewhere a filter gives
    // byte · 16384 >> 9, which is 32 · byte, the same word as a plain copy.
    f.coef[0][7] = 16384;
    f.at(r, cur);
    if (slot == kFetchFirstRow || slot == kFetchLastRow) f.ctx.src_rows[map_row_entry(0)] = want;
    f.run(rgbq_fetch_table(), slot);
    for (int j = 0; j < 12; ++j) ASSERT_EQ(32 * want[j], f.line[j]) << slot << " " << j;
    EXPECT_TRUE(f.untouchedFrom(12)) << slot;
  }
  Rows ends({255, 1, 0}, 1);
  for (int row = 0; row < 3; ++row) {
    Fetch f(1);
    f.at(ends, row);
    f.run(rgbq_fetch_table(), kFetchFirstRow);
    const int want[3] = {8160, 32, 0};
    for (int j = 0; j < 4; ++j) EXPECT_EQ(want[row], f.line[j]);
  }
}

TEST(RgbqFetch, BilinearFractions) {
  Rows r({0, 255});
  // The weight of the next row is the fraction without its two low bits: 3 gives 0, 4 gives 1,
  // 32768 gives 8192 and 65535 gives 16383. The current row gets the rest of 16384.
  struct {
    int32_t fraction;
    int16_t word;
  } cases[] = {
      {3, 0}, {4, (255 * 1) >> 9}, {32768, (255 * 8192) >> 9}, {65535, (255 * 16383) >> 9}};
  for (auto c : cases) {
    Fetch f;
    f.ctx.v_phase = c.fraction;
    f.at(r, 0);
    f.run(rgbq_fetch_table(), kFetchBilinear);
    for (int j = 0; j < 12; ++j) ASSERT_EQ(c.word, f.line[j]) << c.fraction;
  }
  // Weights 16383 and 1 of 255 and 0: the next row shows at fraction 4.
  Rows down({255, 0});
  Fetch f;
  f.ctx.v_phase = 4;
  f.at(down, 0);
  f.run(rgbq_fetch_table(), kFetchBilinear);
  EXPECT_EQ((255 * 16383) >> 9, f.line[0]);
}

TEST(RgbqFetch, PadsRepeatOneWholePixel) {
  for (const map_fetch_table* t : {&rgbq_fetch_table(), &rgbq_premul_fetch_table()}) {
    Rows r({0}, 2);
    for (int i = 0; i < 8; ++i) r.bytes[i] = uint8_t(10 * i + 1);
    r.alpha = {4096, 2048};
    Fetch f(2);
    // The finished line has seven pixels: two copies of source pixel 0, the two source pixels at 2
    // and 3, then three copies of source pixel 1. last_index is therefore 3 and not 1.
    f.seg.pad_left = 2;
    f.seg.last_index = 3;
    f.seg.pad_right = 3;
    f.at(r, 0);
    f.run(*t, kFetchFirstRow);
    f.run(*t, kFetchLeftPad);
    f.run(*t, kFetchRightPad);
    const bool pm = t == &rgbq_premul_fetch_table();
    for (int px = 0; px < 7; ++px) {
      const int src = px < 2 ? 0 : px < 4 ? px - 2 : 1;
      for (int k = 0; k < 4; ++k) {
        const int b = r.bytes[4 * src + k];
        // Alpha 4096 gives the plain 32 · b, since b · 4096 >> 7 is the same, and alpha 2048 gives
        // half of it.
        ASSERT_EQ(pm ? (b * r.alpha[src]) >> 7 : 32 * b, f.line[4 * px + k]) << px << " " << k;
      }
      if (pm) {
        EXPECT_EQ(4 * r.alpha[src], f.alpha[px]);
      }
    }
    EXPECT_TRUE(f.untouchedFrom(28));  // exactly three pixels, no pair rounding
    if (pm) {
      EXPECT_EQ(0x5555, uint16_t(f.alpha[7]));
    }
  }
}

TEST(RgbqFetch, EdgeAdaptiveOnBytePairs) {
  struct Case {
    std::vector<uint8_t> rows;  // byte 0 at offsets -2 to +3
    int16_t word0;
  };
  // At phase 8, halfway, a lone 255 in the current row gives half of 8160. In the second case the
  // 255s lie at offsets +2 and +3 and must not show, not even as a negative word.
  const Case cases[] = {{{0, 0, 255, 0, 0, 0}, 4080},
                        {{0, 0, 0, 0, 255, 255}, 0},
                        {{77, 77, 77, 77, 77, 77}, 77 * 32}};
  for (const Case& c : cases) {
    Rows r({0, 0, 0, 0, 0, 0}, 1);
    for (int k = 0; k < 6; ++k) {
      r.bytes[4 * k] = c.rows[k];
      r.bytes[4 * k + 2] = c.rows[k];
      // The rows that must not be read get values of their own, so using one of them changes the
      // result. The right answer is the mean of 100 and 200, 150 · 32 = 4800.
      r.bytes[4 * k + 1] = r.bytes[4 * k + 3] = uint8_t(k == 2 ? 100 : k == 3 ? 200 : 9 * k);
    }
    Fetch f(1);
    f.ctx.v_phase = 8;
    f.at(r, 2);
    f.run(rgbq_fetch_table(), kFetchFamily7);
    EXPECT_EQ(c.word0, f.line[0]);
    EXPECT_EQ(c.word0, f.line[2]);
    // Bytes 1 and 3: linear between rows 0 and +1 only.
    EXPECT_EQ(2 * (8 * 100 + 8 * 200), f.line[1]);
    EXPECT_EQ(2 * (8 * 100 + 8 * 200), f.line[3]);
  }
  // The premultiplied table leaves this slot null, so a caller has to choose another one there.
  EXPECT_EQ(nullptr, rgbq_premul_fetch_table().slot[kFetchFamily7]);
}

TEST(RgbqFetch, PremultipliedWorkedCases) {
  struct Case {
    uint8_t byte;
    uint16_t a;
    int16_t word, alpha;
  };
  // The colour word is byte · alpha >> 7 and the alpha word 4 · alpha: 200 at 2048 gives 3200 and
  // 8192. The last case counts alpha as 8191, whose alpha word 32764 still fits 16 bits.
  const Case cases[] = {{200, 2048, 3200, 8192},
                        {255, 4096, 8160, 16384},
                        {77, 0, 0, 0},
                        {1, 100, 0, 400},
                        // Beyond the exact range: limited, never negative.
                        {255, 65535, (255 * 8191) >> 7, 4 * 8191}};
  for (const Case& c : cases) {
    Rows r({c.byte}, 5, c.a);
    Fetch f(5);
    f.at(r, 0);
    f.run(rgbq_premul_fetch_table(), kFetchFirstRow);
    for (int j = 0; j < 20; ++j) ASSERT_EQ(c.word, f.line[j]) << int(c.byte) << " " << c.a;
    for (int x = 0; x < 5; ++x) EXPECT_EQ(c.alpha, f.alpha[x]);
  }
  // Two rows 8192/8192: 255 at alpha 4096 over 0 at alpha 0.
  Rows r({255, 0}, 5);
  // Rows gives each pixel alpha 4096, so the second row is cleared by hand. Equal weights then
  // halve both words, 8160 to 4080 and 16384 to 8192.
  for (int x = 0; x < 5; ++x) r.alpha[5 + x] = 0;
  Fetch f(5);
  f.ctx.v_phase = 32768;
  f.at(r, 0);
  f.run(rgbq_premul_fetch_table(), kFetchBilinear);
  for (int j = 0; j < 20; ++j) EXPECT_EQ(4080, f.line[j]);
  for (int x = 0; x < 5; ++x) EXPECT_EQ(8192, f.alpha[x]);
}

// Alpha samples far beyond range under a filter: the words saturate where
// a 16-bit alpha word would wrap to a negative (transparent) value.
TEST(RgbqFetch, PremultipliedAlphaBeyondRangeSaturates) {
  Rows r({255, 255, 255, 255}, 5, 65535);
  for (int slot : {map_fetch_inside_slot(2), map_fetch_edge_slot(2), int(kFetchArea)}) {
    Fetch f(5);
    // One setup serves all three slots: the filters use coef and the phase, the area slot the two
    // weights, which add up to 16384.
    std::memcpy(f.coef, kBankCRows[0], sizeof f.coef);
    f.ctx.v_phase = 8;
    f.ctx.area_first = 8192;
    f.ctx.area_last = 8192;
    f.at(r, 1);
    f.run(rgbq_premul_fetch_table(), slot);
    // A bound is enough to catch wrapping: 4 · 65535 cut to 16 bits would read as -4.
    for (int x = 0; x < 5; ++x) EXPECT_GT(f.alpha[x], 16384) << slot;
    for (int j = 0; j < 20; ++j) EXPECT_GT(f.line[j], 8160) << slot;
  }
}

TEST(RgbqFetch, RowTableEqualsPitchSteppedOnConsecutiveRows) {
  Rows r(std::vector<uint8_t>(20, 0), 7);
  for (size_t i = 0; i < r.bytes.size(); ++i) r.bytes[i] = uint8_t(i * 37 + 11);
  for (size_t i = 0; i < r.alpha.size(); ++i) r.alpha[i] = uint16_t((i * 911) % 4097);
  for (int h = 2; h <= 8; ++h)
    for (int phase : {0, 5, 8, 13})
      for (const map_fetch_table* t : {&rgbq_fetch_table(), &rgbq_premul_fetch_table()}) {
        Fetch a(7), b(7);
        std::memcpy(a.coef, kBankFRows[0], sizeof a.coef);
        std::memcpy(b.coef, kBankFRows[0], sizeof b.coef);
        a.ctx.v_phase = b.ctx.v_phase = phase;
        // Around row 9 of 20 the widest filter, h = 8, reads rows 2 to 17, so no row is repeated
        // and both slots must see the same data.
        a.at(r, 9);
        b.at(r, 9);
        a.run(*t, map_fetch_inside_slot(h));
        b.run(*t, map_fetch_edge_slot(h));
        // Compares the whole buffers, so a slot that writes further than its twin fails too.
        ASSERT_EQ(0, std::memcmp(a.line, b.line, sizeof a.line)) << h << " " << phase;
        ASSERT_EQ(0, std::memcmp(a.alpha, b.alpha, sizeof a.alpha)) << h << " " << phase;
      }
}

TEST(RgbqFetch, AreaCases) {
  Rows r({100, 200, 40, 40, 40, 8});
  struct Case {
    int32_t first, full, middle, last;
    int16_t word;
  };
  // In each case first + full · middle + last is 16384, as in 4096 + 3 · 3000 + 3288. Rows are
  // used in order from the current one, and the last case ends at row 4, so the 8 in row 5 must
  // not show.
  const Case cases[] = {
      {16384, 0, 0, 0, 3200},
      {8192, 0, 0, 8192, (100 * 8192 + 200 * 8192) >> 9},
      {4096, 8192, 1, 4096, (100 * 4096 + 200 * 8192 + 40 * 4096) >> 9},
      {4096, 3000, 3, 3288, (100 * 4096 + 200 * 3000 + 80 * 3000 + 40 * 3288) >> 9},
  };
  for (const Case& c : cases)
    for (const map_fetch_table* t : {&rgbq_fetch_table(), &rgbq_premul_fetch_table()}) {
      Fetch f;
      f.ctx.area_first = c.first;
      f.ctx.area_full = c.full;
      f.ctx.area_middle = c.middle;
      f.ctx.area_last = c.last;
      f.at(r, 0);
      f.run(*t, kFetchArea);
      // At alpha 4096 the premultiplied words equal the plain ones.
      for (int j = 0; j < 12; ++j) ASSERT_EQ(c.word, f.line[j]) << c.middle;
      if (t == &rgbq_premul_fetch_table()) {
        for (int x = 0; x < 3; ++x) EXPECT_EQ(16384, f.alpha[x]);
      }
    }
}

}  // namespace
}  // namespace warp
