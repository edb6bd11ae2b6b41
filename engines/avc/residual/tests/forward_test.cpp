// The forward side: the transforms' and quantisers' defining cases as one
// table, the level formula checked exactly, and the DC level limits.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "plat/cpu.h"
#include "residual/block_cores.h"
#include "residual/dc_blocks.h"
#include "residual/quant_tables.h"
#include "residual/residual_coders.h"
#include "residual_fixture.h"
#include "support/avce_routines.h"

namespace {

using avce_test::Lists;

// Builds one routine table for each level the running CPU offers, so a test that loops over them
// checks each implementation that can run here.
std::vector<avce_routines> tables() {
  plat::CpuLevel levels[5];
  const int n = plat::availableCpuLevels(levels);
  std::vector<avce_routines> out(size_t(n), avce_routines{});
  for (int i = 0; i < n; ++i) avce_select_routines(levels[i], &out[size_t(i)]);
  return out;
}

TEST(AvceForward, DefiningCases) {
  for (const avce_routines& rt : tables()) {
    SCOPED_TRACE(plat::cpuLevelName(rt.level));
    alignas(16) int16_t resid[256];
    alignas(16) int32_t out[64];
    for (int v : {-255, -1, 7, 255}) {
      // Refilled for each value because fdct8x8 writes its row pass back into resid.
      for (int16_t& r : resid) r = int16_t(v);
      rt.tq.fdct4x4(out, resid);
      EXPECT_EQ(16 * v, out[0]);
      for (int p = 1; p < 16; ++p) EXPECT_EQ(0, out[p]);
      rt.tq.fdct8x8(out, resid);
      EXPECT_EQ(64 * v, out[0]);
      for (int p = 1; p < 64; ++p) EXPECT_EQ(0, out[p]);
    }
    // The row pass, written back, floors: y6 and y7 of a lone 1 vanish.
    std::memset(resid, 0, sizeof(resid));
    // With this input y6 comes from 1 >> 1 and y7 from 1 >> 2.
    resid[0] = 1;
    rt.tq.fdct8x8(out, resid);
    const int16_t row[8] = {1, 1, 1, 1, 1, 1, 0, 0};
    EXPECT_EQ(0, std::memcmp(row, resid, sizeof(row)));
    // DC-only reconstruction rounds at 32 and clips.
    alignas(16) uint8_t pred[64], dst[64];
    // A sample gains (dc + 32) >> 6: 31 gives 0, 32 gives 1 and -33 gives -1, while 640 gives 10,
    // which takes 250 past 255.
    const struct {
      int pred, dc, expect;
    } dc_cases[] = {{100, 31, 100}, {100, 32, 101}, {100, -33, 99}, {250, 640, 255}, {3, -640, 0}};
    for (const auto& c : dc_cases) {
      std::memset(pred, c.pred, sizeof(pred));
      rt.tq.add_dc4x4(dst, pred, c.dc, 255);
      EXPECT_EQ(c.expect, dst[0]) << c.dc;
      EXPECT_EQ(c.expect, dst[51]) << c.dc;
    }
    // Levels at qP 0 in an I picture with flat lists: (5 x 13107 + 682 x 16) >> 15 = 2.
    auto pe = avce_test::make_picture(Lists::kFlat, 2, false);
    // For 4 the sum is 52428 + 10912 = 63340, short of 2 x 32768, so the level is 1. The sign is
    // applied after the shift, so -5 mirrors 5.
    for (const int c0 : {5, 4, -5}) {
      alignas(16) int32_t c[16] = {c0};
      alignas(16) int32_t level[16];
      rt.tq.quant4x4(c, pe->quant_scale4x4[0][0][0], level, pe->quant_round4x4[0][0], 15,
                     pe->quant_scale4x4[0][1][0], 0);
      EXPECT_EQ(c0 == 4 ? 1 : c0 < 0 ? -2 : 2, level[0]);
    }
    // A level of 1 at qP 24, (0, 0): ((1 x 160) << 4 + 8) >> 4 = 160.
    alignas(16) int32_t c[16] = {40};
    alignas(16) int32_t level[16];
    // 40 x 13107 = 524280 is 8 short of 1 << 19, so the level is 1 only through the rounding term.
    // The call also replaces c by the scaled-back value.
    rt.tq.quant4x4(c, pe->quant_scale4x4[0][0][0], level, pe->quant_round4x4[0][4], 19,
                   pe->quant_scale4x4[0][1][0], 4);
    EXPECT_EQ(1, level[0]);
    EXPECT_EQ(160, c[0]);
  }
  // The intra 16x16 DC halving floors: -3 becomes -2.
  int32_t dc[16] = {-3}, f[16];
  tq_dc4x4_forward(f, dc);
  for (int v : f) EXPECT_EQ(-2, v);
}

TEST(AvceForward, LevelsAreTheExactRoundedQuotient) {
  std::mt19937 rng(2);
  for (const avce_routines& rt : tables())
    for (Lists l : {Lists::kFlat, Lists::kRandom})
      for (int type : {0, 2}) {
        auto pe = avce_test::make_picture(l, type, true, 11);
        for (int qp = 0; qp < 52; ++qp) {
          const int per = qp / 6, rem = qp % 6;
          for (int slot = 0; slot < 6; slot += type == 2 ? 2 : 1) {
            alignas(16) int32_t c[64], orig[64], level[16];
            alignas(16) uint32_t packed[64];
            // Coefficients span -16320 to 16320 here, and -32767 to 32767 for the 8x8 blocks
            // below.
            for (int p = 0; p < 16; ++p) orig[p] = c[p] = int32_t(rng() % 32641) - 16320;
            rt.tq.quant4x4(c, pe->quant_scale4x4[slot][0][rem], level,
                           pe->quant_round4x4[slot][per], per + 15,
                           pe->quant_scale4x4[slot][1][rem], per);
            for (int p = 0; p < 16; ++p) {
              const int64_t a = orig[p] < 0 ? -int64_t(orig[p]) : orig[p];
              // The round table at per 0 holds R << 4, as in 682 x 16 above. Shifting R up by per
              // as well must agree with the table the quantiser was given for that per.
              const int64_t r = pe->quant_round4x4[slot][0][p] >> 4;  // R
              const int64_t expect =
                  (a * pe->quant_scale4x4[slot][0][rem][p] + (r << (per + 4))) >> (15 + per);
              ASSERT_EQ(orig[p] < 0 ? -expect : expect, level[p]) << qp << " " << p;
            }
            if (slot > 1) continue;
            for (int p = 0; p < 64; ++p) orig[p] = c[p] = int32_t(rng() % 65535) - 32767;
            rt.tq.quant8x8(c, packed, pe->quant_scale8x8[slot][0][rem],
                           pe->quant_round8x8[slot][per], per + 16,
                           pe->quant_scale8x8[slot][1][rem], per);
            for (int p = 0; p < 64; ++p) {
              const int64_t a = orig[p] < 0 ? -int64_t(orig[p]) : orig[p];
              // The expected value uses a multiplier of at most 65534, even where the scale table
              // holds a larger one.
              const int64_t q = std::min<int64_t>(pe->quant_scale8x8[slot][0][rem][p], 65534);
              const int64_t r = pe->quant_round8x8[slot][0][p] >> 5;
              const int64_t expect = (a * q + (r << (per + 5))) >> (16 + per);
              // Packed levels hold the magnitude in the low 16 bits and the sign in bit 16, so -3
              // is 0x10003; a zero carries no sign.
              ASSERT_EQ(uint32_t(expect) | (orig[p] < 0 && expect ? 0x10000u : 0u), packed[p]);
            }
          }
        }
      }
}

// The largest DC level a macroblock can make: source 255 over prediction 0.
uint32_t first_dc_level(avce_picture_encoder* pe, int plane) {
  const avce_coeffs* c = tq_mb_coeffs(&pe->mb);
  // With a count of 0 the first entry belongs to no level, so it is not read.
  return c->dc_count[plane] ? tq_entry_magnitude(c->dc_list[plane][0]) : 0;
}

TEST(AvceForward, CavlcDcLevelLimits) {
  const struct {
    // Each 4x4 DC is 16 x 255 = 4080; the 16 of them sum to 65280, halved to 32640. At QP 9 that
    // quantises to 2331, which CABAC keeps, while CAVLC is held to 2063, the largest level that
    // prefix 15 carries at suffix length 0. At QP 10 the level is 2040 and needs no limit.
    int cabac, qp_y, expect;
  } luma[] = {{0, 9, 2063}, {1, 9, 2331}, {0, 10, 2040}, {0, 3, 2063}};
  for (const auto& t : luma) {
    auto pe = avce_test::make_picture(Lists::kFlat, 2, false);
    pe->pps.entropy_coding_mode_flag = t.cabac;
    pe->mb.qp = t.qp_y;
    alignas(16) uint8_t pred[256] = {};
    std::memset(pe->src_y, 255, 256);
    tq_code_intra16x16(pe.get(), pred);
    EXPECT_EQ(uint32_t(t.expect), first_dc_level(pe.get(), 0)) << t.cabac << " " << t.qp_y;
  }
  // Chroma DC follows the chroma QP: with an offset of -12 a luma QP of 15
  // gives a chroma QP of 3, where the level would exceed the limit.
  const struct {
    // The 2x2 sum is 4 x 4080 = 16320 and is not halved, so chroma reaches the luma levels at a QP
    // lower by 6.
    int cabac, qp_y, qp_c, expect;
  } chroma[] = {{0, 15, 3, 2063}, {1, 15, 3, 2331}, {0, 3, 4, 2040}, {0, 30, 30, 0}};
  for (const auto& t : chroma) {
    auto pe = avce_test::make_picture(Lists::kFlat, 2, false);
    pe->pps.entropy_coding_mode_flag = t.cabac;
    pe->chroma_format_idc = 1;
    pe->chroma_8x8_count = 1;
    pe->kernels.chroma_diff = avce_rt().block.diff_blk_8x8;
    pe->mb.mb_shape = 0x80;
    pe->mb.qp = t.qp_y;
    pe->mb.qp_cb = pe->mb.qp_cr = t.qp_c;
    std::memset(pe->src_cb, 255, 256);
    std::memset(pe->pred_cb, 0, 256);
    tq_code_chroma(pe.get());
    // An expect of 0 asks only for a level below the limit.
    if (t.expect)
      EXPECT_EQ(uint32_t(t.expect), first_dc_level(pe.get(), 1)) << t.cabac << " " << t.qp_c;
    else
      EXPECT_LT(first_dc_level(pe.get(), 1), 2063u);
  }
}

}  // namespace
