// Words of the W210 fetch kernels: every slot against the YUY2 slot of the
// same number on a picture a quarter as bright, the worked words, and
// words past the 10-bit range.
#include "w210_fetch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "filter_bank.h"
#include "yuy2_fetch.h"

namespace warp {
namespace {

// Drives single slots of the W210 fetch tables through a hand-built line context and segment and
// checks the words they leave in the line. The random test gives one picture to both formats, runs
// a row slot and then the two pad slots, and compares the whole line buffers. The other tests pair
// Rows, a picture one pixel pair wide, with Fetch, which points a context at it and at its own
// line and taps. Phase, taps and area weights must be in the context before a slot runs.
constexpr int kPixels = 24, kRows = 20, kCurrent = 9;

// The same picture as YUY2 bytes and as W210 words of 4 times each byte,
// with one alpha plane.
struct Twin {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(2 * kPixels * kRows);
  std::vector<uint16_t> words = std::vector<uint16_t>(2 * kPixels * kRows);
  std::vector<uint16_t> alpha = std::vector<uint16_t>(kPixels * kRows);
  explicit Twin(uint32_t seed) {
    std::mt19937 rng(seed);
    for (size_t i = 0; i < bytes.size(); ++i) {
      bytes[i] = uint8_t(rng());
      // A copy writes 32 times a byte but 8 times a 10-bit sample, so both pictures give the same
      // word. Weighted sums agree exactly as well: a sum four times as large, shifted right by 11
      // instead of 9, drops the same fraction.
      words[i] = uint16_t(4 * bytes[i]);
    }
    // About a quarter of the samples are forced opaque, as a plain draw from 0 to 4096 would
    // seldom give 4096 itself.
    for (auto& a : alpha) a = uint16_t(rng() % 4 == 0 ? 4096 : rng() % 4097);
  }
};

// Both formats start from the same filling and the arrays are compared whole, so a stray write
// past the pixels by just one of them shows up as a difference.
struct Lines {
  alignas(16) int16_t colour[4 * kPixels + 16];
  int16_t alpha[2 * kPixels + 8];
  Lines() {
    std::fill(std::begin(colour), std::end(colour), int16_t(0x5A5A));
    std::fill(std::begin(alpha), std::end(alpha), int16_t(0x5A5A));
  }
};

map_line_context context(const uint8_t* pixels, int32_t pitch, const uint16_t* alpha, Lines& l) {
  map_line_context c{};
  c.colour_line = l.colour;
  c.alpha_line = l.alpha;
  c.src_pitch = pitch;
  // Pitches are in bytes, two for each alpha sample, while the pointer sum below steps in samples.
  c.src_alpha_pitch = 2 * kPixels;
  for (int k = -7; k <= 8; ++k) {
    // With current row 9 the offsets reach rows 2 to 17 of 20, so the clamp only matters if the
    // constants change.
    const int r = std::clamp(kCurrent + k, 0, kRows - 1);
    c.src_rows[map_row_entry(k)] = pixels + r * pitch;
    c.src_alpha_rows[map_row_entry(k)] = alpha + r * kPixels;
  }
  return c;
}

TEST(W210Fetch, EverySlotWritesTheWordsOfTheYuy2Slot) {
  std::mt19937 rng(7);
  const int16_t* banks[] = {&kBankARows[40][0][0], &kBankCRows[20][0][0], &kBankDRows[10][0][0],
                            &kBankBRows[0][0][0], &kBankFRows[0][0][0]};
  for (int trial = 0; trial < 30; ++trial) {
    const Twin t{uint32_t(trial)};
    for (int premul = 0; premul < 2; ++premul) {
      const map_fetch_table& y = premul ? yuy2_premul_fetch_table() : yuy2_fetch_table();
      const map_fetch_table& w = premul ? w210_premul_fetch_table() : w210_fetch_table();
      EXPECT_EQ(nullptr, w.slot[kFetchFamily7]);
      map_segment s{};
      s.src_first = 2 * int32_t(rng() % 3);
      s.src_end = kPixels - int32_t(rng() % 4);
      s.pad_left = 2 * int32_t(rng() % 3);
      // Index in the line of the last fetched pixel, with the end rounded up to a whole pair. For
      // src_first 2, src_end 23 and pad_left 4 it is 24 - 2 + 4 - 1 = 25: 22 pixels at 4 to 25.
      s.last_index = ((s.src_end + 1) & ~1) - s.src_first + s.pad_left - 1;
      s.pad_right = 1 + int32_t(rng() % 4);
      const int16_t* bank = banks[trial % 5];
      const int32_t phase = int32_t(rng() % 16), fraction = int32_t(rng() % 0x10000);
      const int32_t first = 1000 + int32_t(rng() % 6000), middle = int32_t(rng() % 4);
      for (int slot = 2; slot < 22; ++slot) {
        Lines ly, lw;
        map_line_context cy = context(t.bytes.data(), 2 * kPixels, t.alpha.data(), ly);
        map_line_context cw = context(reinterpret_cast<const uint8_t*>(t.words.data()), 4 * kPixels,
                                      t.alpha.data(), lw);
        for (map_line_context* c : {&cy, &cw}) {
          c->v_coef = bank;
          // The bilinear slot takes a 16-bit fraction here, the filter slots a row number from 0
          // to 15 in the bank.
          c->v_phase = slot == kFetchBilinear ? fraction : phase;
          c->area_first = first;
          c->area_middle = middle;
          // The weights must add up to 16384, so the last row takes what the division leaves. With
          // first 4000 and middle 3, full is 12384 / 4 = 3096 and last is 16384 - 4000 - 9288 =
          // 3096.
          c->area_full = middle ? (16384 - first) / (middle + 1) : 0;
          c->area_last = 16384 - first - middle * c->area_full;
          // Puts the whole weight on the first row, the case where an area sum is just a copy.
          if (trial % 3 == 0 && middle == 0) c->area_last = 0, c->area_first = 16384;
        }
        y.slot[slot](&cy, &s);
        w.slot[slot](&cw, &s);
        // The pads repeat the outer pairs already in the line, so they have to run after the row
        // slot.
        y.slot[kFetchLeftPad](&cy, &s);
        w.slot[kFetchLeftPad](&cw, &s);
        y.slot[kFetchRightPad](&cy, &s);
        w.slot[kFetchRightPad](&cw, &s);
        ASSERT_EQ(0, std::memcmp(ly.colour, lw.colour, sizeof ly.colour))
            << "slot " << slot << " premul " << premul << " trial " << trial;
        if (premul) {
          ASSERT_EQ(0, std::memcmp(ly.alpha, lw.alpha, sizeof ly.alpha)) << "slot " << slot;
        }
      }
    }
  }
}

// One pixel pair a row, every word of row r set to values[r].
struct Rows {
  std::vector<uint16_t> words;
  std::vector<uint16_t> alpha;
  explicit Rows(std::vector<uint16_t> values, uint16_t a = 4096) {
    for (uint16_t v : values) words.insert(words.end(), 4, v);
    alpha.assign(2 * values.size(), a);
  }
};

// Holds pointers into the Rows given and into itself, so the Rows must outlive it and a copy would
// still write to the first object's line. Taps start at zero; a test sets just those it needs.
struct Fetch {
  map_line_context ctx{};
  map_segment seg{};
  alignas(16) int16_t line[16];
  int16_t alpha[8];
  int16_t coef[16][16]{};
  Fetch(const Rows& r, int current) {
    std::memset(line, 0x55, sizeof line);
    ctx.colour_line = line;
    ctx.alpha_line = alpha;
    ctx.v_coef = &coef[0][0];
    ctx.src_pitch = 8;
    ctx.src_alpha_pitch = 4;
    const int n = int(r.words.size() / 4);
    for (int k = -7; k <= 8; ++k) {
      const int row = std::clamp(current + k, 0, n - 1);
      ctx.src_rows[map_row_entry(k)] = reinterpret_cast<const uint8_t*>(r.words.data() + 4 * row);
      ctx.src_alpha_rows[map_row_entry(k)] = r.alpha.data() + 2 * row;
    }
    seg.src_end = 2;
    seg.last_index = 1;
  }
  void run(const map_fetch_table& t, int slot) { t.slot[slot](&ctx, &seg); }
};

TEST(W210Fetch, WorkedWords) {
  struct Copy {
    uint16_t sample;
    int16_t word;
  };
  // Copies, with words past 4095 saturating as the sums do.
  for (const Copy k : {Copy{1023, 8184},
                       {64, 512},
                       {512, 4096},
                       {0, 0},
                       {4095, 32760},
                       {4096, 32767},
                       {0xFFFF, 32767}}) {
    Rows r({k.sample, k.sample, k.sample});
    Fetch f(r, 1);
    // Ten-bit samples are scaled by 8: 1023 gives 8184 and 4095 gives 32760, while 4096 would give
    // 32768 and stops at 32767.
    f.run(w210_fetch_table(), kFetchFirstRow);
    EXPECT_EQ(k.word, f.line[0]) << k.sample;
    f.ctx.area_first = 16384;
    f.ctx.area_middle = 0;
    f.ctx.area_last = 0;
    f.run(w210_fetch_table(), kFetchBilinear);  // fraction 0: a copy
    EXPECT_EQ(k.word, f.line[1]) << k.sample;
    f.ctx.v_phase = 4;  // weights 16383 and 1: a sum
    // All rows are equal and the weights still add up to 16384, so the summing path must give the
    // copy's word, saturated or not.
    f.run(w210_fetch_table(), kFetchBilinear);
    EXPECT_EQ(k.word, f.line[2]) << k.sample;
  }
  // Four taps -1024, 9216, 9216, -1024 on rows -1 .. +2.
  struct Four {
    std::vector<uint16_t> rows;
    int16_t word;
  };
  for (const Four& k : {Four{{0, 0, 1023, 1023}, 4092}, Four{{0, 1023, 1023, 1023}, 8695},
                        Four{{1023, 0, 0, 0}, -512}}) {
    Rows r(k.rows);
    for (int slot : {map_fetch_inside_slot(2), map_fetch_edge_slot(2)}) {
      Fetch f(r, 1);
      const int16_t taps[4] = {-1024, 9216, 9216, -1024};
      // Tap 7 belongs to the current row, so starting at tap 6 covers offsets -1 to +2. For the
      // second case (9216 + 9216 - 1024) * 1023 >> 11 = 8695, the half being dropped.
      std::copy(taps, taps + 4, &f.coef[3][6]);
      f.ctx.v_phase = 3;
      f.run(w210_fetch_table(), slot);
      EXPECT_EQ(k.word, f.line[0]) << slot;
    }
  }
  {
    // A sum of -1 before the shift stays -1: no rounding offset.
    Rows r({1, 0});
    Fetch f(r, 0);
    f.coef[0][7] = -1;
    f.coef[0][8] = 0;
    // The shift rounds down, so -1 >> 11 is -1; half a unit added first would have made it 0.
    f.run(w210_fetch_table(), 6);
    EXPECT_EQ(-1, f.line[0]);
  }
  {
    // Premultiplied: luma 940 and chroma 64 at half alpha.
    Rows r({940}, 2048);
    // Order is luma, chroma, luma, chroma. This stands before the Fetch because the context keeps
    // the address of the words.
    r.words = {940, 64, 940, 64};
    Fetch f(r, 0);
    // Colour is scaled about black: luma 64 + (940 - 64) / 2 = 502 and chroma 512 + (64 - 512) / 2
    // = 288, each times 8.
    f.run(w210_premul_fetch_table(), kFetchFirstRow);
    EXPECT_EQ(4016, f.line[0]);
    EXPECT_EQ(2304, f.line[1]);
    EXPECT_EQ(8192, f.alpha[0]);
    // The chroma follows the pair's first pixel.
    r.alpha = {4096, 0};
    // The context still points at the alpha samples, so new ones must be as many as before, or the
    // vector could move them. The transparent second pixel gets black luma, 8 * 64 = 512.
    f.run(w210_premul_fetch_table(), kFetchFirstRow);
    EXPECT_EQ(8 * 64, f.line[1]);
    EXPECT_EQ(512, f.line[2]);
    r.alpha = {0, 4096};
    // Now the first pixel is transparent, so both chroma words turn neutral, 8 * 512 = 4096,
    // although the second pixel is opaque.
    f.run(w210_premul_fetch_table(), kFetchFirstRow);
    EXPECT_EQ(4096, f.line[1]);
    EXPECT_EQ(4096, f.line[3]);
    EXPECT_EQ(8 * 940, f.line[2]);
  }
}

// A row with one tap, at the current row or another, picks that row out
// in every filter slot (and in the premultiplying ones).
TEST(W210Fetch, SingleTapRowsPickOneRow) {
  Rows r({100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1023, 64, 3, 5000, 7, 9, 11});
  for (int lone : {0, 1, -1}) {
    for (int premul = 0; premul < 2; ++premul) {
      for (int slot = 6; slot < 22; ++slot) {
        const int h = slot <= 13 ? slot - 5 : slot - 13;
        // A slot of half-width h reads offsets 1 - h to h. With h = 1 that is rows 0 and +1, so
        // the tap at -1 is left out there.
        if (lone > h || lone < 1 - h) continue;
        Fetch f(r, 8);
        f.coef[2][7 + lone] = 16384;
        f.ctx.v_phase = 2;
        f.run(premul ? w210_premul_fetch_table() : w210_fetch_table(), slot);
        // Row 8 holds 900, so the taps 0, +1 and -1 expect 7200, 8000 and 6400.
        const int want = 8 * (8 + lone < 10 ? 100 * (9 + lone) : 1023);
        EXPECT_EQ(want, f.line[0]) << "slot " << slot << " tap " << lone << " " << premul;
        EXPECT_EQ(want, f.line[3]) << "slot " << slot << " tap " << lone << " " << premul;
      }
    }
  }
}

// Words and alpha samples far past their ranges saturate the line words in
// every slot instead of wrapping them.
TEST(W210Fetch, OutOfRangeWordsSaturate) {
  for (int premul = 0; premul < 2; ++premul) {
    const map_fetch_table& t = premul ? w210_premul_fetch_table() : w210_fetch_table();
    Rows r(std::vector<uint16_t>(20, 0xFFFF), premul ? 65535 : 4096);
    for (int slot = 2; slot < 22; ++slot) {
      Fetch f(r, 9);
      for (int ph = 0; ph < 16; ++ph)
        std::copy(&kBankDRows[0][ph][0], &kBankDRows[0][ph][16], &f.coef[ph][0]);
      // Phase and area weights are set together so that one setup serves every slot; the area
      // weights add up to 4000 + 3 * 4000 + 384 = 16384.
      f.ctx.v_phase = 5;
      f.ctx.area_first = 4000;
      f.ctx.area_full = 4000;
      f.ctx.area_middle = 3;
      f.ctx.area_last = 384;
      f.run(t, slot);
      // Without saturation 8 * 65535 would keep the low 16 bits 0xFFF8, which is -8.
      for (int j = 0; j < 4; ++j) EXPECT_EQ(32767, f.line[j]) << "slot " << slot << " " << premul;
      if (premul) {
        EXPECT_EQ(32767, f.alpha[0]) << "slot " << slot;
      }
    }
  }
}

}  // namespace
}  // namespace warp
