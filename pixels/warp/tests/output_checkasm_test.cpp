// Every member of the opaque YUY2 output group that differs from the plain
// one draws the same random spans as the plain one; the destination rows,
// guard bytes included, must agree byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "rgbq_kernels/rgbq_output.h"
#include "yuy2_kernels/yuy2_output_simd.h"
#include "yuy2_kernels/yuy2_src_alpha_simd.h"

namespace warp {
namespace {

// The array of five is the room availableCpuLevels has to write into, and its return value decides
// how many entries are kept. A platform with more levels needs a larger array here.
std::vector<plat::CpuLevel> levels() {
  plat::CpuLevel l[5];
  const int n = plat::availableCpuLevels(l);
  return std::vector<plat::CpuLevel>(l, l + n);
}

// Random rows of 16 phases whose taps are zero beyond half-width k.
std::vector<int16_t> rows(std::mt19937& rng, int k, int range) {
  // 16 phases of 16 taps each. Taps 7 and 8 are the middle pair, so k = 0 fills those two and k =
  // 7 fills all 16; a larger k would spill into the neighbouring phases. `range` has to fit 16
  // bits.
  std::vector<int16_t> r(256, 0);
  std::uniform_int_distribution<int> tap(-range, range);
  for (int p = 0; p < 16; ++p)
    for (int t = 7 - k; t <= 8 + k; ++t) r[16 * p + t] = int16_t(tap(rng));
  return r;
}

TEST(OutputCheckasm, Yuy2LinearAndTapKernels) {
  map_output_group plain;
  yuy2OutputInitPlain(&plain);
  std::mt19937 rng(61);
  // Counts the members really compared. Equal slots are skipped, so without this count a table
  // that fell back to the plain members everywhere would pass unnoticed.
  int compared = 0;
  for (plat::CpuLevel level : levels()) {
    map_output_group g;
    yuy2OutputInit(level, &g);
    for (int slot = 0; slot < kOutputSlots; ++slot) {
      // Function pointers are compared: a slot that still holds the plain member has nothing to
      // prove.
      if (g.slot[slot] == plain.slot[slot] || slot == kOutputArea) continue;  // area: below
      ++compared;
      // The inputs below suit only the linear and tap slots. A faster member put into an earlier
      // slot stops the test here instead of being run on inputs that were not made for it.
      ASSERT_GE(slot, int(kOutputLinear));
      // The half-width a tap slot is made for, counted from the slot of half-width 0. It bounds
      // the rows drawn below.
      const int K = std::max(0, slot - map_output_filter_slot(0));  // linear: no rows
      for (int trial = 0; trial < 300; ++trial) {
        // Luma and chroma get half-widths of their own, each from 0 to K, so a wide slot also
        // meets rows that are narrower than it allows.
        const int kl = int(rng() % (K + 1)), kc = int(rng() % (K + 1));
        // Some trials with taps that sum far outside one, to drive the limits.
        const int range = trial % 3 == 0 ? 30000 : 6000;
        const std::vector<int16_t> luma = rows(rng, kl, range), chroma = rows(rng, kc, range);
        std::vector<int16_t> line(4096 + 64);
        std::uniform_int_distribution<int> sample(trial % 4 == 0 ? -4000 : 0,
                                                  trial % 4 == 0 ? 12000 : 8160);
        for (auto& w : line) w = int16_t(sample(rng));
        // The linear weights reach 0x10000: whole 16-bit samples must not wrap.
        if (slot == kOutputLinear && trial % 7 == 3)
          for (auto& w : line) w = int16_t(rng());
        std::vector<uint8_t> a(640), b;
        for (auto& byte : a) byte = uint8_t(rng());
        // Both buffers start from the same random bytes. Bytes that no member writes then stay
        // equal, and members that mix with the old destination read the same old values.
        b = a;

        map_line_context ctx{};
        map_segment seg{};
        ctx.colour_line = line.data();
        ctx.alpha_line = line.data() + 4096;
        ctx.h_coef_luma = luma.data();
        ctx.h_coef_chroma = chroma.data();
        // 16.16 source pixels per destination column, from 0.25 to just under 3, so both
        // enlargements and reductions occur.
        ctx.h_step = 0x4000 + int32_t(rng() % 0x2C000);
        ctx.line_coverage = trial % 5 == 0 ? int32_t(rng() % 16384) + 1 : 16384;
        // 4096 stands twice in the list, so it is drawn in two trials of five on average; the
        // other levels share the rest.
        const int32_t lv[] = {4096, 4096, 2048, 8188, 100};
        ctx.level = lv[rng() % 5];
        ctx.accumulate = uint8_t(rng() % 4 == 0);
        ctx.overshoot = uint8_t(rng() % 2);
        // The span ends before column 220. With 32 bytes in front and two bytes per pixel, the
        // last byte drawn is at most 32 + 439 = 471 of 640, which leaves guard bytes on both
        // sides.
        const int32_t col = 8 + int32_t(rng() % 12);
        const int32_t x = (col << 16) + (trial % 2 ? int32_t(rng() % 0x10000) : 0);
        const int32_t width = int32_t(rng() % (200 << 16)) + 1;
        seg.span_x = x;
        seg.span_col = col;
        seg.span_width = width;
        // The share of the span inside its first column. Starting a quarter into a column leaves
        // 0xC000 of it; a span narrower than that is its own first share.
        seg.span_first = std::min(0x10000 - (x & 0xFFFF), width);
        const int32_t columns = (width >> 16) + 2;
        // Keeps the whole read below source pixel 1900. At the largest step 202 columns advance
        // 605 pixels, so room is still 1295 then. The start is at least 16, which leaves the taps
        // pixels to the left.
        const int32_t room = 1900 - int32_t((int64_t(columns) * ctx.h_step) >> 16);
        seg.src_pos = ((16 + int32_t(rng() % std::max(room - 16, 1))) << 16) +
                      int32_t(rng() % 0x10000) + 0x800;
        // Between the two calls only the destination changes; context, segment, taps and samples
        // are the same objects for both members.
        ctx.dst_line = a.data() + 32;
        plain.slot[slot](&ctx, &seg);
        ctx.dst_line = b.data() + 32;
        g.slot[slot](&ctx, &seg);
        ASSERT_EQ(a, b) << plat::cpuLevelName(level) << " slot " << slot << " trial " << trial
                        << " kl " << kl << " kc " << kc << " level " << ctx.level;
      }
    }
  }
  // Below SSE2 there may be no faster member at all, so the minimum is asked for only where one is
  // expected.
  if (plat::detectedCpuLevel() >= plat::CpuLevel::SSE2) {
    EXPECT_GE(compared, 4);
  }
}

// Rows whose every phase has one non-zero tap within half-width k (a 1:1
// map's), of unit gain or, now and then, any value.
std::vector<int16_t> loneRows(std::mt19937& rng, int k, bool any) {
  std::vector<int16_t> r(256, 0);
  // The tap lands anywhere from 7 - k to 8 + k, the same window that rows() fills: for k = 1 that
  // is taps 6 to 9. Each phase draws its own place, so the tap moves about from phase to phase.
  for (int p = 0; p < 16; ++p)
    r[16 * p + 7 - k + int(rng() % (2 * k + 2))] =
        any ? int16_t(int(rng() % 60001) - 30000) : int16_t(16384);
  return r;
}

// Source colour samples in 0..8160 or, when `wide`, beyond both ends.
void drawSamples(std::mt19937& rng, std::vector<int16_t>& line, bool wide) {
  std::uniform_int_distribution<int> sample(wide ? -4000 : 0, wide ? 12000 : 8160);
  for (auto& w : line) w = int16_t(sample(rng));
}

// Source alpha by mode: all one; some 0 and below; any in 0..one; some above
// one; any value at all.
void drawAlpha(std::mt19937& rng, std::vector<int16_t>& alpha, int mode) {
  for (auto& a : alpha) {
    // Drawn for every element so that the odd values of modes 1 and 3 are rare: about one in 16 is
    // 0, one is -300 (mode 1) or one is 20000 (mode 3). Runs of ordinary alpha are thus broken up
    // at random places.
    const int r = int(rng() % 16);
    a = mode == 0   ? int16_t(16384)
        : mode == 1 ? int16_t(r == 0   ? 0
                              : r == 1 ? -300
                                       : int(rng() % 16385))
        : mode == 2 ? int16_t(rng() % 16385)
        : mode == 3 ? int16_t(r == 0 ? 20000 : int(rng() % 16385))
                    : int16_t(rng());
  }
}

// Destination alpha elements: random, some 0 and 65535.
std::vector<uint16_t> drawAlphaElements(std::mt19937& rng, size_t n) {
  std::vector<uint16_t> e(n);
  for (auto& v : e) {
    const int r = int(rng() % 8);
    // About one element in eight is 0 and one in eight is 65535; the others lie in 0 to 8192.
    v = r == 0 ? 0 : r == 1 ? 65535 : uint16_t(rng() % 8193);
  }
  return e;
}

// A span from column first_col + 0..11, starting between columns when
// `between`, up to 200 columns wide, read from anywhere in the source row.
void drawSpan(std::mt19937& rng, map_segment& seg, int32_t first_col, bool between) {
  const int32_t col = first_col + int32_t(rng() % 12);
  const int32_t x = (col << 16) + (between ? int32_t(rng() % 0x10000) : 0);
  const int32_t width = int32_t(rng() % (200 << 16)) + 1;
  seg.span_x = x;
  seg.span_col = col;
  seg.span_width = width;
  seg.span_first = std::min(0x10000 - (x & 0xFFFF), width);
  // Starts at source pixel 16 to 1415. At a step of 2.0 a span of 200 columns then ends before
  // pixel 1816, inside the 2048 alpha samples of the callers. A caller with a larger step would
  // need longer lines or a lower limit here.
  seg.src_pos = ((16 + int32_t(rng() % 1400)) << 16) + int32_t(rng() % 0x10000);
}

// The source-alpha groups' tap kernels (over an opaque destination, and into
// one with alpha elements, premultiplied or straight) on 1:1 runs read
// through one tap and some that are not, alpha inside and outside 0..one,
// every level and mode: each member draws the plain member's bytes and
// alpha elements.
TEST(OutputCheckasm, Yuy2SourceAlphaLoneTapRuns) {
  std::mt19937 rng(62);
  int compared = 0;
  for (int both = 0; both < 2; ++both)
    for (plat::CpuLevel level : levels()) {
      map_output_group plain, g;
      if (both) {
        yuy2SrcDstAlphaInitPlain(&plain);
        yuy2SrcDstAlphaInit(level, &g);
      } else {
        yuy2SrcAlphaInitPlain(&plain);
        yuy2SrcAlphaInit(level, &g);
      }
      for (int slot = 0; slot < kOutputSlots; ++slot) {
        if (g.slot[slot] == plain.slot[slot]) continue;
        ++compared;
        // Negative for a slot in front of the tap kernels; the assertion below then stops the
        // test, since only tap members are given fitting input here.
        const int K = slot - map_output_filter_slot(0);
        ASSERT_GE(K, 0);
        for (int trial = 0; trial < 300; ++trial) {
          const int kl = int(rng() % (K + 1)), kc = int(rng() % (K + 1));
          // Five trials in six use rows with a single tap. The sixth uses full rows, so a member
          // that treats lone taps specially is also tested where it cannot.
          const bool lone = trial % 6 != 5;
          // Luma rows get arbitrary gains when trial % 4 is 0 and chroma rows when it is 1, so one
          // plane can have unit gain while the other has not.
          const std::vector<int16_t> luma =
              lone ? loneRows(rng, kl, trial % 4 == 0) : rows(rng, kl, 6000);
          const std::vector<int16_t> chroma =
              lone ? loneRows(rng, kc, trial % 4 == 1) : rows(rng, kc, 6000);
          std::vector<int16_t> line(4096 + 64), alpha(2048 + 64);
          drawSamples(rng, line, trial % 4 == 0);
          // The alpha mode cycles with 5 and the sample range with 4, so every pairing of the two
          // comes up once in 20 trials.
          drawAlpha(rng, alpha, trial % 5);
          std::vector<uint8_t> a(640), b;
          for (auto& byte : a) byte = uint8_t(rng());
          b = a;
          std::vector<uint16_t> ea = drawAlphaElements(rng, 400);
          std::vector<uint16_t> eb = ea;

          map_line_context ctx{};
          map_segment seg{};
          ctx.colour_line = line.data();
          ctx.alpha_line = alpha.data();
          ctx.h_coef_luma = luma.data();
          ctx.h_coef_chroma = chroma.data();
          // 1:1 except in every seventh trial, which steps by two source pixels and so must not be
          // taken for a 1:1 run.
          ctx.h_step = trial % 7 == 6 ? 0x20000 : 0x10000;
          ctx.line_coverage = trial % 9 == 0 ? int32_t(rng() % 16384) + 1 : 16384;
          const int32_t lv[] = {4096, 4096, 4096, 2048, 8188};
          ctx.level = lv[rng() % 5];
          ctx.accumulate = uint8_t(rng() % 4 == 0);
          ctx.overshoot = uint8_t(rng() % 3 == 0);
          ctx.dst_alpha_kind = uint8_t(rng() % 3 == 0 ? 0 : 2);
          drawSpan(rng, seg, 8, trial % 3 == 0);
          const int32_t col = seg.span_col;
          ctx.dst_line = a.data() + 32;
          // Set for both groups. Over an opaque destination the comparison of ea and eb then shows
          // that a member treats these elements just as the plain one does. The 16 elements in
          // front of the row serve as guards.
          ctx.dst_alpha_line = ea.data() + 16;
          plain.slot[slot](&ctx, &seg);
          ctx.dst_line = b.data() + 32;
          ctx.dst_alpha_line = eb.data() + 16;
          g.slot[slot](&ctx, &seg);
          ASSERT_EQ(ea, eb) << plat::cpuLevelName(level) << " group " << (both ? 4 : 3) << " slot "
                            << slot << " trial " << trial;
          // Used only in the failure message: the first differing byte is turned into a pixel
          // counted from the span's first column. Byte 60 with col 10 gives (60 - 32) / 2 - 10 =
          // 4.
          const size_t at = size_t(std::mismatch(a.begin(), a.end(), b.begin()).first - a.begin());
          ASSERT_EQ(a, b) << plat::cpuLevelName(level) << " group " << (both ? 4 : 3) << " slot "
                          << slot << " trial " << trial << " kl " << kl << " kc " << kc << " level "
                          << ctx.level << " byte " << at << " of pixel " << (int(at) - 32) / 2 - col
                          << " after the first";
        }
      }
    }
  if (plat::detectedCpuLevel() >= plat::CpuLevel::SSE2) {
    EXPECT_GE(compared, 16);
  }
}

// The RGBQ source-alpha groups' tap kernels the same way (over a destination
// without alpha, and into one with alpha elements, premultiplied or
// straight): whole-column runs at 1:1 read through one tap, and the rest.
TEST(OutputCheckasm, RgbqSourceAlphaLoneTapRuns) {
  std::mt19937 rng(64);
  int compared = 0;
  for (int both = 0; both < 2; ++both) {
    map_output_group plain;
    if (both)
      rgbqOutputSrcDstAlphaInitPlain(&plain);
    else
      rgbqOutputSrcAlphaInitPlain(&plain);
    for (plat::CpuLevel level : levels()) {
      map_output_group g;
      if (both)
        rgbqOutputSrcDstAlphaInit(level, &g);
      else
        rgbqOutputSrcAlphaInit(level, &g);
      for (int slot = 0; slot < kOutputSlots; ++slot) {
        if (g.slot[slot] == plain.slot[slot]) continue;
        ++compared;
        const int K = slot - map_output_filter_slot(0);
        ASSERT_GE(K, 0);
        for (int trial = 0; trial < 300; ++trial) {
          const int k = int(rng() % (K + 1));
          // One set of rows serves both coefficient pointers, so unlike the YUY2 test there is a
          // single half-width k.
          const std::vector<int16_t> taps =
              trial % 6 != 5 ? loneRows(rng, k, trial % 4 == 0) : rows(rng, k, 6000);
          // Four colour samples and one alpha sample per source pixel, each for 2048 pixels plus a
          // margin.
          std::vector<int16_t> line(4 * 2048 + 64), alpha(2048 + 64);
          drawSamples(rng, line, trial % 4 == 0);
          drawAlpha(rng, alpha, trial % 5);
          // The first column is at most 15 and the span ends before column 216, so the last byte
          // drawn is at most 32 + 4 * 215 + 3 = 895 of 1000.
          std::vector<uint8_t> a(1000), b;
          for (auto& byte : a) byte = uint8_t(rng());
          b = a;
          std::vector<uint16_t> ea = drawAlphaElements(rng, 500);
          std::vector<uint16_t> eb = ea;

          map_line_context ctx{};
          ctx.dst_alpha_kind = uint8_t(rng() % 2 ? MAP_ALPHA_KIND_PREMULTIPLIED_DEST : 1);
          map_segment seg{};
          ctx.colour_line = line.data();
          ctx.alpha_line = alpha.data();
          ctx.h_coef_luma = taps.data();
          ctx.h_coef_chroma = taps.data();
          ctx.h_step = trial % 7 == 6 ? 0x20000 : 0x10000;
          ctx.line_coverage = trial % 9 == 0 ? int32_t(rng() % 16384) + 1 : 16384;
          const int32_t lv[] = {4096, 4096, 4096, 2048, 8188};
          ctx.level = lv[rng() % 5];
          ctx.accumulate = uint8_t(rng() % 4 == 0);
          drawSpan(rng, seg, 4, trial % 3 == 0);
          ctx.dst_line = a.data() + 32;
          // Null for the group without alpha elements; ea and eb then stay as drawn and compare
          // equal.
          ctx.dst_alpha_line = both ? ea.data() + 8 : nullptr;
          plain.slot[slot](&ctx, &seg);
          ctx.dst_line = b.data() + 32;
          ctx.dst_alpha_line = both ? eb.data() + 8 : nullptr;
          g.slot[slot](&ctx, &seg);
          ASSERT_EQ(ea, eb) << plat::cpuLevelName(level) << " slot " << slot << " trial " << trial;
          const size_t at = size_t(std::mismatch(a.begin(), a.end(), b.begin()).first - a.begin());
          ASSERT_EQ(a, b) << plat::cpuLevelName(level) << " slot " << slot << " trial " << trial
                          << " k " << k << " level " << ctx.level << " byte " << at
                          << (both ? " with alpha elements" : "");
        }
      }
    }
  }
  if (plat::detectedCpuLevel() >= plat::CpuLevel::SSE2) {
    EXPECT_GE(compared, 16);
  }
}

// The rows of one mapping share their geometry and taps, so members may
// keep what they work out from them between calls: each row must still
// equal the plain member's, also after the taps change in place.
TEST(OutputCheckasm, Yuy2TapKernelsRowAfterRow) {
  map_output_group plain;
  yuy2OutputInitPlain(&plain);
  std::mt19937 rng(62);
  // 0x15555: 1920 to 1440, the largest step of the shuffled form.
  const int32_t steps[] = {0xC000, 0x10000, 0x14000, 0x15555, 0x15556, 0x18000, 0x25F3A};
  for (plat::CpuLevel level : levels()) {
    map_output_group g;
    yuy2OutputInit(level, &g);
    for (int slot = kOutputLinear; slot < kOutputEmpty; ++slot) {
      if (g.slot[slot] == plain.slot[slot]) continue;
      const int K = std::max(0, slot - map_output_filter_slot(0));
      // The list holds steps on both sides of 0x15555, the next value included, so that a member
      // which changes its method there is tested just below and just above the change.
      for (int32_t step : steps) {
        // Chroma starts with rows of half the width and gets full width at row 3, so a plan built
        // for narrow chroma rows must not outlive the change.
        std::vector<int16_t> luma = rows(rng, K, 6000), chroma = rows(rng, K / 2, 6000);
        std::vector<int16_t> line(4096 + 64);
        map_line_context ctx{};
        map_segment seg{};
        ctx.colour_line = line.data();
        ctx.h_coef_luma = luma.data();
        ctx.h_coef_chroma = chroma.data();
        ctx.h_step = step;
        ctx.line_coverage = 16384;
        // The segment stays the same for all six rows: 150 whole columns from column 10. Rows 0 to
        // 2 therefore differ in their samples only, which is when a member may reuse earlier work.
        seg.span_col = 10;
        seg.span_x = 10 << 16;
        seg.span_first = 0x10000;
        seg.span_width = 150 << 16;
        seg.src_pos = (40 << 16) + 0x3A00;
        for (int row = 0; row < 6; ++row) {
          for (auto& w : line) w = int16_t(rng() % 8161);
          // The assignment may give both vectors new storage, which is why the two coefficient
          // pointers are set again below for every row.
          if (row == 3) luma = rows(rng, K, 6000), chroma = rows(rng, K, 6000);
          // Writes into chroma's existing storage, so the pointer stays the same while the taps
          // change. A member that recognised its kept work by the address alone would draw with
          // the old taps and fail here.
          if (row == 4) std::copy(luma.begin(), luma.end(), chroma.begin());
          ctx.h_coef_luma = luma.data();
          ctx.h_coef_chroma = chroma.data();
          // The last row changes only the level, so work kept from row 4 must not have the old
          // level built into it.
          ctx.level = row == 5 ? 2048 : 4096;
          std::vector<uint8_t> a(400, 0x33), b = a;
          ctx.dst_line = a.data() + 16;
          plain.slot[slot](&ctx, &seg);
          ctx.dst_line = b.data() + 16;
          g.slot[slot](&ctx, &seg);
          ASSERT_EQ(a, b) << plat::cpuLevelName(level) << " slot " << slot << " step " << step
                          << " row " << row;
        }
      }
    }
  }
}

// Area kernel: h_step is the destination width of one source pixel; boxes
// from over 8 pixels (strong reductions) to a fraction of one.
TEST(OutputCheckasm, Yuy2AreaKernel) {
  map_output_group plain;
  yuy2OutputInitPlain(&plain);
  std::mt19937 rng(63);
  // 0x1C00 is 0.109 of a column per source pixel, so a column covers about 9.1 pixels; at 0x30000
  // a column covers a third of one.
  const int32_t steps[] = {0x1C00, 0x2400, 0x2AAA,  0x4000,  0x6000,
                           0x9999, 0xC000, 0x10000, 0x18000, 0x30000};
  for (plat::CpuLevel level : levels()) {
    map_output_group g;
    yuy2OutputInit(level, &g);
    if (g.slot[kOutputArea] == plain.slot[kOutputArea]) continue;
    for (int32_t step : steps)
      for (int trial = 0; trial < 40; ++trial) {
        std::vector<int16_t> line(4096 + 64);
        // Every fifth trial uses any 16-bit value instead of 0 to 8160, to show sums that wrap or
        // saturate differently from the plain member's.
        for (auto& w : line) w = trial % 5 == 0 ? int16_t(rng()) : int16_t(rng() % 8161);
        map_line_context ctx{};
        map_segment seg{};
        ctx.colour_line = line.data();
        ctx.h_step = step;
        ctx.line_coverage = trial % 6 == 0 ? int32_t(rng() % 16384) + 1 : 16384;
        const int32_t lv[] = {4096, 4096, 4096, 2048, 8188};
        ctx.level = lv[rng() % 5];
        ctx.accumulate = uint8_t(rng() % 4 == 0);
        // Columns whose boxes stay inside the line (1500 pixels of room).
        const int32_t most = std::min<int32_t>(200, int32_t((int64_t(1500) * step) >> 16));
        const int32_t col = 8 + int32_t(rng() % 12);
        const int32_t x = (col << 16) + (trial % 2 ? int32_t(rng() % 0x10000) : 0);
        const int32_t width = int32_t(rng() % (uint32_t(most) << 16)) + 1;
        seg.span_x = x;
        seg.span_col = col;
        seg.span_width = width;
        seg.span_first = std::min(0x10000 - (x & 0xFFFF), width);
        // Positions count in destination units here, and one source pixel is `step` wide. The
        // random part thus covers 200 source pixels, which together with the 1500 of room stay
        // inside the line.
        seg.src_pos = step / 2 + 0x8000 + int32_t(rng() % (uint32_t(step) * 200));
        std::vector<uint8_t> a(640), b;
        for (auto& byte : a) byte = uint8_t(rng());
        b = a;
        ctx.dst_line = a.data() + 32;
        plain.slot[kOutputArea](&ctx, &seg);
        ctx.dst_line = b.data() + 32;
        g.slot[kOutputArea](&ctx, &seg);
        ASSERT_EQ(a, b) << plat::cpuLevelName(level) << " step " << step << " trial " << trial;
        // The same row again: a kept plan must give the same bytes.
        ctx.dst_line = b.data() + 32;
        // The second pass begins from equal buffers, as the assertion above has shown. In
        // accumulate mode both members therefore add to the same bytes again, and the order of the
        // two calls does not matter.
        g.slot[kOutputArea](&ctx, &seg);
        ctx.dst_line = a.data() + 32;
        plain.slot[kOutputArea](&ctx, &seg);
        ASSERT_EQ(a, b) << plat::cpuLevelName(level) << " step " << step << " trial " << trial
                        << " again";
      }
  }
}

// The RGBQ members: random lines and taps, odd spans and offsets, every
// level and mode, guard bytes on both sides of the destination row and of
// its alpha elements.
TEST(OutputCheckasm, RgbqKernels) {
  std::mt19937 rng(63);
  int compared = 0;
  for (int dst_alpha = 0; dst_alpha < 2; ++dst_alpha) {
    map_output_group plain;
    if (dst_alpha)
      rgbqOutputDstAlphaInitPlain(&plain);
    else
      rgbqOutputInitPlain(&plain);
    for (plat::CpuLevel level : levels()) {
      map_output_group g;
      if (dst_alpha)
        rgbqOutputDstAlphaInit(level, &g);
      else
        rgbqOutputInit(level, &g);
      for (int slot = 0; slot < kOutputSlots; ++slot) {
        if (g.slot[slot] == plain.slot[slot]) continue;
        ++compared;
        // The half-width for rows(); src_pos below also uses it, to start far enough into the line
        // for the widest row.
        const int m = slot - 4;
        for (int trial = 0; trial < 40; ++trial) {
          const int cols = 1 + int(rng() % 45), guard = 12;
          // Room for two source pixels per column plus 40. The step stays below 1.625, so even 45
          // columns advance only 73 pixels.
          std::vector<int16_t> line(4 * (cols * 2 + 40) + 64);
          std::uniform_int_distribution<int> sample(-900, 9100);
          for (auto& v : line) v = int16_t(sample(rng));
          const std::vector<int16_t> taps = rows(rng, m, 12000);
          // The row is just the span's columns and 12 pixels on each side, so a member that writes
          // too far soon meets a guard byte.
          std::vector<uint8_t> a(4 * (cols + 2 * guard)), b;
          for (auto& x : a) x = uint8_t(rng());
          b = a;
          std::vector<uint16_t> ea(cols + 2 * guard), eb;
          for (auto& e : ea) {
            const int r = int(rng() % 8);
            e = r == 0 ? 0 : r == 1 ? 65535 : uint16_t(rng() % 8193);
          }
          eb = ea;
          map_line_context c{};
          c.dst_alpha_kind = uint8_t(rng() % 2 ? MAP_ALPHA_KIND_PREMULTIPLIED_DEST : 1);
          c.colour_line = line.data();
          c.h_coef_luma = taps.data();
          c.h_step = 0x8000 + int32_t(rng() % 0x12000);
          c.line_coverage = trial % 4 == 3 ? 1 + int32_t(rng() % 16384) : 16384;
          // Odd trials use 4096, even ones any multiple of 4 from 4 to 8188.
          c.level = trial % 2 ? 4096 : 4 * (1 + int32_t(rng() % 2047));
          c.accumulate = uint8_t(trial % 5 == 4);
          c.overshoot = 1;
          map_segment s{};
          // Starts at column 12 or 13, with a fraction only in every third trial, so runs on whole
          // columns are the more frequent. The left guard is part of the column number, which is
          // why dst_line below is the buffer's start. The last column is at most cols + 13,
          // leaving 10 guard pixels on the right.
          s.span_x =
              ((guard + int32_t(rng() % 2)) << 16) + int32_t(rng() % 0x10000) * (trial % 3 == 0);
          s.span_col = s.span_x >> 16;
          // Less than one column is taken off, so the width stays above zero even for a single
          // column, and most spans end inside a column.
          s.span_width = (cols << 16) - int32_t(rng() % 0x10000);
          s.span_first = std::min(0x10000 - (s.span_x & 0xFFFF), s.span_width);
          s.src_pos = ((m + 8) << 16) + int32_t(rng() % 0x10000);
          c.dst_line = a.data();
          // Null for the group without alpha; with alpha, the elements have the same column
          // numbers and guards as the pixels.
          c.dst_alpha_line = dst_alpha ? ea.data() : nullptr;
          plain.slot[slot](&c, &s);
          c.dst_line = b.data();
          c.dst_alpha_line = dst_alpha ? eb.data() : nullptr;
          g.slot[slot](&c, &s);
          ASSERT_EQ(a, b) << plat::cpuLevelName(level) << " slot " << slot << " trial " << trial
                          << (dst_alpha ? " with alpha" : "");
          ASSERT_EQ(ea, eb) << plat::cpuLevelName(level) << " slot " << slot << " trial " << trial;
        }
      }
    }
  }
  // Guards against a run that compared nothing, over both groups and all levels together.
  if (plat::detectedCpuLevel() >= plat::CpuLevel::SSE2) {
    EXPECT_GE(compared, 14);
  }
}

}  // namespace
}  // namespace warp
