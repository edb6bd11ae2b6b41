// Every member of the fetch routine table that differs from the plain one
// runs on the same random rows and taps as the plain one; the words and the
// guard words around them must agree exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <random>
#include <vector>

#include "rgbq_fetch.h"
#include "yuy2_fetch.h"

namespace warp {
namespace {

// Width, in 16-bit words, of the untouched zone ahead of the output. An overrun longer than the
// guard lands outside the vector, where the comparison can't see it.
constexpr int kGuard = 16;
constexpr int16_t kGuardWord = 0x5A5A;

// The array has room for five levels, so availableCpuLevels must not report more than that; only
// the first n entries are copied out.
std::vector<plat::CpuLevel> levels() {
  plat::CpuLevel l[5];
  const int n = plat::availableCpuLevels(l);
  return std::vector<plat::CpuLevel>(l, l + n);
}

// One unit per source byte: each byte yields one output word. The source offset counts bytes but
// the destination offset counts int16_t words, so dst_misalign 1 moves the output by two bytes.
struct Sizes {
  int32_t bytes, src_misalign, dst_misalign;
};
// The lengths are all multiples of 4, from a single group of four bytes up to long rows. They mix
// multiples of 16 with lengths such as 20 or 60 that leave a tail after 16-byte blocks.
const Sizes kSizes[] = {{4, 0, 0},   {8, 1, 0},    {12, 0, 1},  {16, 0, 0}, {20, 3, 2},
                        {28, 2, 3},  {32, 0, 0},   {60, 5, 1},  {64, 1, 7}, {100, 0, 0},
                        {132, 7, 4}, {2880, 0, 0}, {3844, 3, 1}};

// Output buffer prefilled with the guard word. With 4 bytes and misalign 7 it has 44 words: 23
// ahead of the output, 4 of output and 17 behind. A misalign above 8 would cut the rear guard
// below kGuard.
struct Guarded {
  std::vector<int16_t> out;
  int16_t* dst(int misalign) { return out.data() + kGuard + misalign; }
  explicit Guarded(int32_t bytes) : out(bytes + 2 * kGuard + 8, kGuardWord) {}
};

// Slot hh takes 2 * hh taps. Width 1 has its own entry, sum2, which gets its two weights as plain
// arguments, so filter[1] is not used here.
TEST(FetchCheckasm, PitchSteppedFilters) {
  fetch_routines plain;
  fetchInitPlain(&plain);
  std::mt19937 rng(104);
  int compared = 0;
  for (plat::CpuLevel level : levels()) {
    fetch_routines t;
    fetchInit(level, &t);
    for (int hh = 1; hh <= 8; ++hh) {
      const bool sum2 = hh == 1;
      // An equal pointer means this level kept the plain routine, and comparing it with itself
      // would prove nothing. Such pairs are left out of the count as well.
      if (sum2 ? t.sum2 == plain.sum2 : t.filter[hh] == plain.filter[hh]) continue;
      ++compared;
      for (const Sizes& s : kSizes)
        for (int trial = 0; trial < 6; ++trial) {
          // The source offset is part of the pitch, so the pitch can be odd: 8 bytes with offset 1
          // give 9, 13 and so on up to 25. Successive rows then start at different alignments.
          const int32_t pitch = s.bytes + 4 * int32_t(rng() % 5) + s.src_misalign;
          std::vector<uint8_t> rows(size_t(pitch) * 16 + 64);
          for (auto& b : rows) b = uint8_t(rng());
          if (trial == 1)  // extremes: all 0 or 255, to drive the saturation
            for (auto& b : rows) b = (b & 1) ? 255 : 0;
          int16_t taps[16];
          // Full-range taps in some trials: sums past the 16-bit range must
          // saturate alike.
          std::uniform_int_distribution<int> tap(trial >= 2 ? -32768 : -3000,
                                                 trial >= 2 ? 32767 : 12000);
          for (auto& c : taps) c = int16_t(tap(rng));
          if (trial >= 4) {  // a single tap, as at phase 0 of a 1:1 map
            // The value is saved before the fill clears the array. The index stays among the taps
            // that slot hh reads: for hh = 2 it is 7 + (0..3) - 1, so 6 to 9. The position is
            // drawn again for the store, so value and place are independent.
            const int16_t only = taps[7 + int(rng() % (2 * hh)) - (hh - 1)];
            std::fill(std::begin(taps), std::end(taps), int16_t(0));
            taps[7 + int(rng() % (2 * hh)) - (hh - 1)] = trial == 4 ? int16_t(16384) : only;
          }
          // The centre row is row 7, which leaves seven rows above and eight below for the widest
          // filter. The last of these, row 15, still ends inside the 16 pitches allocated.
          const uint8_t* row0 = rows.data() + 7 * pitch + s.src_misalign;
          Guarded a(s.bytes), b(s.bytes);
          if (sum2) {
            plain.sum2(a.dst(s.dst_misalign), row0, pitch, s.bytes, taps[0], taps[1]);
            t.sum2(b.dst(s.dst_misalign), row0, pitch, s.bytes, taps[0], taps[1]);
          } else {
            plain.filter[hh](a.dst(s.dst_misalign), row0, pitch, s.bytes, taps);
            t.filter[hh](b.dst(s.dst_misalign), row0, pitch, s.bytes, taps);
          }
          // Compares the whole vectors, guards included, so a stray write by one routine alone
          // shows up here as well as a wrong sum.
          ASSERT_EQ(a.out, b.out) << plat::cpuLevelName(level) << " taps " << 2 * hh << " bytes "
                                  << s.bytes << " trial " << trial;
          // Equality alone would miss both routines overwriting the same guard words with the same
          // values, so the words ahead of the output are also held against the constant.
          for (int g = 0; g < kGuard + s.dst_misalign; ++g) ASSERT_EQ(kGuardWord, b.out[g]);
        }
    }
  }
  // Without this check the test would pass even if every level were skipped above.
  if (plat::detectedCpuLevel() >= plat::CpuLevel::SSE2) {
    EXPECT_GE(compared, 8);  // the two-row sum and seven filters, per SIMD level
  }
}

TEST(FetchCheckasm, SingleTapScale) {
  fetch_routines plain;
  fetchInitPlain(&plain);
  std::mt19937 rng(105);
  for (plat::CpuLevel level : levels()) {
    fetch_routines t;
    fetchInit(level, &t);
    if (t.scale == plain.scale) continue;
    // The tap list is rebuilt for each size, so its last entry, a random value from -32768 to
    // 32767, changes from size to size.
    for (const Sizes& s : kSizes)
      for (int16_t tap : {int16_t(16384), int16_t(-32768), int16_t(32767), int16_t(-700),
                          int16_t(int(rng() % 65536) - 32768)}) {
        // The row has no slack behind it, so a kernel that loads past the last byte leaves the
        // allocation, where a memory checker can report it.
        std::vector<uint8_t> row(s.bytes + s.src_misalign);
        for (auto& b : row) b = uint8_t(rng());
        Guarded a(s.bytes), b(s.bytes);
        plain.scale(a.dst(s.dst_misalign), row.data() + s.src_misalign, s.bytes, tap);
        t.scale(b.dst(s.dst_misalign), row.data() + s.src_misalign, s.bytes, tap);
        ASSERT_EQ(a.out, b.out) << plat::cpuLevelName(level) << " tap " << tap << " bytes "
                                << s.bytes;
      }
  }
}

// Rows by pointer, the low 16 bits of each sum kept: taps over the whole
// range, so that the sums leave 16 bits and wrap alike.
TEST(FetchCheckasm, RowsByPointer) {
  fetch_routines plain;
  fetchInitPlain(&plain);
  std::mt19937 rng(107);
  for (plat::CpuLevel level : levels()) {
    fetch_routines t;
    fetchInit(level, &t);
    if (t.rows == plain.rows) continue;
    for (int count : {2, 3, 6, 16})
      for (const Sizes& s : kSizes) {
        // Each row is its own allocation, so no fixed pitch links them and a kernel has to follow
        // the pointers. A row is resized before its address is taken, since resizing could move
        // it.
        std::vector<std::vector<uint8_t>> rows(count);
        std::vector<const uint8_t*> at(count);
        int16_t taps[16];
        for (int k = 0; k < count; ++k) {
          rows[k].resize(s.bytes + s.src_misalign);
          for (auto& b : rows[k]) b = uint8_t(rng());
          at[k] = rows[k].data() + s.src_misalign;
          taps[k] = int16_t(rng());
        }
        Guarded a(s.bytes), b(s.bytes);
        plain.rows(a.dst(s.dst_misalign), at.data(), taps, count, s.bytes);
        t.rows(b.dst(s.dst_misalign), at.data(), taps, count, s.bytes);
        ASSERT_EQ(a.out, b.out) << plat::cpuLevelName(level) << " rows " << count << " bytes "
                                << s.bytes;
      }
  }
}

// The area sums of 3 and of n + 2 rows; the rows end right after the last
// one a sum may read (the row after the middle ones only under a weight).
TEST(FetchCheckasm, AreaSums) {
  fetch_routines plain;
  fetchInitPlain(&plain);
  std::mt19937 rng(106);
  struct Case {
    int32_t n;  // 1: the three-row sum
    bool last;
  };
  const Case cases[] = {{1, true},  {1, false}, {2, true},   {2, false}, {3, true},
                        {7, false}, {50, true}, {200, true}, {201, true}};
  for (plat::CpuLevel level : levels()) {
    fetch_routines t;
    fetchInit(level, &t);
    // Skipped only when both sums are the plain ones. If just one differs, the other is compared
    // with itself, which does no harm.
    if (t.sum3 == plain.sum3 && t.sumn == plain.sumn) continue;
    for (const Case& c : cases)
      for (const Sizes& s : kSizes) {
        // Keeps the many-row cases small: 203 rows of 3844 bytes would come to about 780 kB for
        // each buffer.
        if (c.n >= 50 && s.bytes > 132) continue;
        const int32_t pitch = s.bytes + s.src_misalign + 4 * int32_t(rng() % 3);
        // The three-row sum gets all three rows even when its last weight is 0. The longer sum
        // gets its final row only under a weight: n = 7 without one has 8 rows, the first and
        // seven middle ones.
        const int32_t count = c.n == 1 ? 3 : c.n + (c.last ? 2 : 1);
        // Ends exactly at the last byte of the last row. For 8 rows of 4 bytes at pitch 4 that is
        // 32 bytes, and a ninth row would begin at 32, just outside.
        std::vector<uint8_t> rows(size_t(pitch) * (count - 1) + s.bytes + s.src_misalign);
        for (auto& b : rows) b = uint8_t(rng());
        std::uniform_int_distribution<int> weight(-32768, 32767);
        const int32_t first = weight(rng), middle = weight(rng);
        const int32_t last = c.last ? weight(rng) : 0;
        const uint8_t* row0 = rows.data() + s.src_misalign;
        Guarded a(s.bytes), b(s.bytes);
        if (c.n == 1) {
          // The weights go in as first, last, middle, not in row order.
          plain.sum3(a.dst(s.dst_misalign), row0, pitch, s.bytes, first, last, middle);
          t.sum3(b.dst(s.dst_misalign), row0, pitch, s.bytes, first, last, middle);
        } else {
          plain.sumn(a.dst(s.dst_misalign), row0, pitch, s.bytes, first, last, middle, c.n);
          t.sumn(b.dst(s.dst_misalign), row0, pitch, s.bytes, first, last, middle, c.n);
        }
        ASSERT_EQ(a.out, b.out) << plat::cpuLevelName(level) << " n " << c.n << " bytes "
                                << s.bytes;
      }
  }
}

// The tables the kernels use are picked at load; whatever the level, a
// whole row through the pitch-stepped slots equals the row-table slots.
TEST(FetchCheckasm, PitchSteppedSlotsEqualRowTableSlots) {
  std::mt19937 rng(7);
  const int32_t pixels = 100, pitch = 2 * pixels;
  std::vector<uint8_t> rows(size_t(pitch) * 20);
  for (auto& b : rows) b = uint8_t(rng());
  int16_t coef[16][16];
  for (auto& ph : coef) {
    int sum = 0;
    // Fifteen taps from -1000 to 2999 sum to between -15000 and 44985, so the remainder put in the
    // last tap lies between -28601 and 31384 and fits int16_t.
    for (int t = 0; t < 15; ++t) sum += ph[t] = int16_t(int(rng() % 4000) - 1000);
    ph[15] = int16_t(16384 - sum);
  }
  // Phases of a single tap, as phase 0 of the banks: whole and partial.
  std::fill(std::begin(coef[3]), std::end(coef[3]), int16_t(0));
  std::fill(std::begin(coef[5]), std::end(coef[5]), int16_t(0));
  coef[3][7] = 16384;
  coef[5][8] = -900;
  // Phase 11 has sixteen random taps; 3 and 5 are the single-tap rows set above.
  for (int phase : {11, 3, 5})
    for (int n = 2; n <= 8; ++n) {
      alignas(16) int16_t a[2 * pixels], b[2 * pixels];
      map_line_context ctx{};
      map_segment seg{};
      seg.src_end = pixels;
      seg.last_index = pixels - 1;
      ctx.src_pitch = pitch;
      ctx.v_coef = &coef[0][0];
      ctx.v_phase = phase;
      // Tap offsets -7 to 8 map to rows 2 to 17 of the 20, so the pitch-stepped form and the row
      // table see the same rows.
      for (int k = -7; k <= 8; ++k) ctx.src_rows[map_row_entry(k)] = rows.data() + (9 + k) * pitch;
      ctx.colour_line = a;
      yuy2_fetch_table().slot[map_fetch_inside_slot(n)](&ctx, &seg);
      ctx.colour_line = b;
      yuy2_fetch_table().slot[map_fetch_edge_slot(n)](&ctx, &seg);
      // The row-table form stores the low 16 bits; compare where the sum fits.
      for (int j = 0; j < 2 * pixels; ++j)
        if (a[j] != -32768 && a[j] != 32767) {
          // A sum of 40000 would be 32767 in a but -25536 in b, so a word at either limit is
          // passed over, even if it got there without saturating.
          ASSERT_EQ(a[j], b[j]) << "phase " << phase << " n " << n << " " << j;
        }
    }
}

// The premultiplying RGBQ members: odd pixel counts, odd offsets and
// pitches, alpha samples inside and far beyond the exact range.
TEST(FetchCheckasm, RgbqPremultiplied) {
  rgbq_premul_routines plain;
  rgbqPremulInitPlain(&plain);
  std::mt19937 rng(107);
  for (plat::CpuLevel level : levels()) {
    rgbq_premul_routines t;
    rgbqPremulInit(level, &t);
    // A level is tested as soon as either member differs.
    if (t.copy == plain.copy && t.pitched == plain.pitched) continue;
    for (int32_t pixels : {1, 3, 4, 5, 7, 13, 64, 101})
      for (int trial = 0; trial < 8; ++trial) {
        const int count = trial == 0 ? 2 : 1 + int(rng() % 16);
        // The colour pitch counts bytes and the alpha pitch counts 16-bit samples. Each may exceed
        // the row by a few units, so rows need not share an alignment.
        const int32_t pitch = 4 * pixels + int32_t(rng() % 9);
        const int32_t apitch = pixels + int32_t(rng() % 5);
        const int off = int(rng() % 4);
        std::vector<uint8_t> rows(size_t(pitch) * 17 + 8);
        std::vector<uint16_t> alpha(size_t(apitch) * 17 + 8);
        for (auto& b : rows) b = uint8_t(rng());
        // Trials 2 and 5 draw alpha from the full 16 bits, the others from 0 to 4096.
        const uint32_t amax = trial % 3 == 2 ? 65536 : 4097;
        for (auto& a : alpha) a = uint16_t(rng() % amax);
        int32_t w[16];
        for (auto& x : w) x = int32_t(rng() % 24000) - 4000;
        // Colour takes four output words per pixel and alpha one, each in its own guarded buffer.
        Guarded ca(4 * pixels), cb(4 * pixels), aa(pixels), ab(pixels);
        const uint8_t* r0 = rows.data() + off;
        const uint16_t* a0 = alpha.data() + off;
        plain.pitched(ca.dst(off), aa.dst(off), r0, pitch, a0, apitch, pixels, w, count);
        t.pitched(cb.dst(off), ab.dst(off), r0, pitch, a0, apitch, pixels, w, count);
        ASSERT_EQ(ca.out, cb.out) << plat::cpuLevelName(level) << " rows " << count << " px "
                                  << pixels;
        ASSERT_EQ(aa.out, ab.out) << plat::cpuLevelName(level) << " rows " << count;
        Guarded cc(4 * pixels), cd(4 * pixels), ac(pixels), ad(pixels);
        plain.copy(cc.dst(off), ac.dst(off), r0, a0, pixels);
        t.copy(cd.dst(off), ad.dst(off), r0, a0, pixels);
        ASSERT_EQ(cc.out, cd.out);
        ASSERT_EQ(ac.out, ad.out);
        for (int g = 0; g < kGuard + off; ++g) ASSERT_EQ(kGuardWord, cd.out[g]);
      }
  }
}

}  // namespace
}  // namespace warp

#include "alpha_fetch.h"

namespace warp {
namespace {

// The alpha-plane members: unsigned samples over the whole 16-bit range,
// full-range weights, 1 to 18 rows, odd widths and offsets, guard words.
TEST(FetchCheckasm, AlphaPlaneMembers) {
  alpha_fetch_routines plain;
  alphaFetchInitPlain(&plain);
  std::mt19937 rng(103);
  for (plat::CpuLevel level : levels()) {
    alpha_fetch_routines t;
    alphaFetchInit(level, &t);
    if (t.copy == plain.copy && t.weighted == plain.weighted) continue;
    for (int32_t pixels : {1, 7, 8, 9, 15, 16, 33, 100, 1923})
      for (int count = 1; count <= 18; ++count)
        for (int trial = 0; trial < 3; ++trial) {
          const int32_t off = int32_t(rng() % 4);
          std::vector<uint16_t> plane(size_t(pixels + 8) * 18);
          for (auto& a : plane) a = trial == 0 ? uint16_t(rng() % 4097) : uint16_t(rng());
          const uint16_t* rows[18];
          // The stride is 8 samples wider than the row and the offset is at most 3, so each row
          // ends at least 5 samples before the next stride begins.
          for (int i = 0; i < count; ++i) rows[i] = plane.data() + size_t(pixels + 8) * i + off;
          int16_t w[18];
          // The subtraction is unsigned and wraps, but the cast keeps the low 16 bits: a draw of
          // 100 becomes -2900. The range is -3000 to 16999, and trial 2 uses any 16-bit weight.
          for (auto& x : w) x = int16_t(trial == 2 ? rng() : rng() % 20000 - 3000);
          Guarded a(pixels), b(pixels);
          plain.weighted(a.dst(off), rows, w, count, pixels);
          t.weighted(b.dst(off), rows, w, count, pixels);
          ASSERT_EQ(a.out, b.out) << plat::cpuLevelName(level) << " rows " << count;
          Guarded c(pixels), d(pixels);
          plain.copy(c.dst(off), rows[0], pixels);
          t.copy(d.dst(off), rows[0], pixels);
          ASSERT_EQ(c.out, d.out) << plat::cpuLevelName(level) << " copy " << pixels;
        }
  }
}

}  // namespace
}  // namespace warp
