// Coefficient lists, coded block patterns and the inter blocks' cost.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "residual/coeff_lists.h"
#include "residual/quant_constants.h"
#include "residual/residual_coders.h"
#include "residual_fixture.h"
#include "setup/scaling_lists.h"
#include "support/avce_routines.h"

namespace {

using avce_test::Lists;

TEST(AvceLists, EntriesAndRuns) {
  int32_t level[16] = {};
  level[avce_zigzag_4x4[3]] = -1;
  uint32_t e[16];
  ASSERT_EQ(1u, tq_scan_levels(e, level, avce_zigzag_4x4, 0, 16));
  EXPECT_EQ(0x03010001u, e[0]);
  // AC lists count zeros from position 1.
  level[avce_zigzag_4x4[1]] = 4;
  level[0] = 9;  // a DC position that an AC list skips
  ASSERT_EQ(2u, tq_scan_levels(e, level, avce_zigzag_4x4, 1, 16));
  EXPECT_EQ(tq_entry(4, 0, 0), e[0]);
  EXPECT_EQ(tq_entry(1, 1, 1), e[1]);
}

TEST(AvceLists, FourDcLevelsInRasterOrder) {
  struct Case {
    int32_t level[4];
    uint32_t count, entries[4];
  };
  const Case cases[] = {
      {{0, 0, 0, 0}, 0, {}},
      {{-1, 0, 0, 3}, 2, {tq_entry(1, 1, 0), tq_entry(3, 0, 2)}},
      {{0, 5, 0, 0}, 1, {tq_entry(5, 0, 1)}},
      {{0, 0, 0, -2063}, 1, {tq_entry(2063, 1, 3)}},
      {{2, -2, 1, -1},
       4,
       {tq_entry(2, 0, 0), tq_entry(2, 1, 0), tq_entry(1, 0, 0), tq_entry(1, 1, 0)}},
  };
  for (const Case& k : cases) {
    uint32_t e[4] = {};
    ASSERT_EQ(k.count, tq_scan_levels4(e, k.level));
    for (uint32_t i = 0; i < k.count; ++i) EXPECT_EQ(k.entries[i], e[i]) << i;
  }
}

TEST(AvceLists, EightByEightUnderBothCoders) {
  uint32_t packed[64] = {};
  packed[avce_zigzag_8x8[0]] = 7;
  packed[avce_zigzag_8x8[5]] = 0x10002;  // -2
  packed[avce_zigzag_8x8[63]] = 1;
  alignas(16) avce_coeffs c{};
  // CAVLC: scan index n to record 4 b8 + n % 4 at its position n / 4.
  EXPECT_EQ(3u, tq_deal_8x8(&c, 2, packed, avce_zigzag_8x8, false));
  EXPECT_EQ(1u, tq_count(&c, 8));
  EXPECT_EQ(tq_entry(7, 0, 0), tq_entries(&c, 8)[0]);
  EXPECT_EQ(1u, tq_count(&c, 9));
  EXPECT_EQ(tq_entry(2, 1, 1), tq_entries(&c, 9)[0]);
  EXPECT_EQ(0u, tq_count(&c, 10));
  EXPECT_EQ(1u, tq_count(&c, 11));
  EXPECT_EQ(tq_entry(1, 0, 15), tq_entries(&c, 11)[0]);
  // CABAC: one list in 8x8 scan order.
  avce_coeffs d{};
  EXPECT_EQ(3u, tq_deal_8x8(&d, 1, packed, avce_zigzag_8x8, true));
  EXPECT_EQ(3u, tq_count(&d, 4));
  EXPECT_EQ(tq_entry(7, 0, 0), tq_entries(&d, 4)[0]);
  EXPECT_EQ(tq_entry(2, 1, 4), tq_entries(&d, 4)[1]);
  EXPECT_EQ(tq_entry(1, 0, 57), tq_entries(&d, 4)[2]);
  // A full 64-entry list runs over the space of the other three records.
  for (uint32_t& v : packed) v = 1;
  EXPECT_EQ(64u, tq_deal_8x8(&d, 3, packed, avce_zigzag_8x8, true));
  EXPECT_EQ(64u, tq_count(&d, 12));
  EXPECT_EQ(tq_entry(1, 0, 0), tq_entries(&d, 12)[63]);
}

// The deal takes the frame and field scans' places from ready tables; any
// other scan array gives the same lists from its own order.
TEST(AvceLists, EightByEightDealOfAnotherScanArray) {
  std::mt19937 rng(3);
  for (const uint8_t* scan : {avce_zigzag_8x8, avce_field_scan_8x8})
    for (int cabac = 0; cabac < 2; ++cabac)
      for (int round = 0; round < 20; ++round) {
        uint32_t packed[64];
        for (uint32_t& v : packed) v = rng() % 3 ? 0 : tq_entry(1 + rng() % 9, rng() % 2, 0);
        uint8_t copy[64];
        std::memcpy(copy, scan, 64);
        alignas(16) avce_coeffs a{}, b{};
        ASSERT_EQ(tq_deal_8x8(&a, 1, packed, scan, cabac != 0),
                  tq_deal_8x8(&b, 1, packed, copy, cabac != 0));
        ASSERT_EQ(0, std::memcmp(&a, &b, sizeof(a))) << "round " << round;
      }
}

TEST(AvceLists, FieldMacroblocksUseTheFieldScan) {
  // Rows +v, +v, -v, -v: coefficients only at rows 1 and 3 of column 0.
  for (int field = 0; field < 2; ++field) {
    auto pe = avce_test::make_picture(Lists::kFlat, 0, false);
    pe->field_coded = field;
    pe->mb.qp = 20;
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) pe->resid_y[16 * y + x] = int16_t(y < 2 ? 20 : -20);
    alignas(16) uint8_t pred[256];
    std::memset(pred, 128, sizeof(pred));
    ASSERT_EQ(2, tq_code_luma4x4(pe.get(), 0, 0, tq_inter, pred));
    const uint32_t* e = tq_entries(tq_mb_coeffs(&pe->mb), 0);
    // Raster 4 and 12: frame scan indices 2 and 9, field scan 1 and 4.
    EXPECT_EQ(field ? 1u : 2u, tq_entry_run(e[0]));
    EXPECT_EQ(field ? 2u : 6u, tq_entry_run(e[1]));
    EXPECT_EQ(0u, tq_entry_negative(e[0]));
    EXPECT_EQ(1u, tq_entry_negative(e[1]));
  }
}

struct ChromaCase {
  int cb_mode, cr_mode;  // 0 empty, 1 DC only, 2 with AC levels
  int expect;
};

TEST(AvceLists, ChromaCodedBlockPattern) {
  const ChromaCase cases[] = {{2, 0, 2}, {0, 1, 1}, {0, 0, 0}, {1, 2, 2}, {1, 0, 1}};
  for (const ChromaCase& t : cases) {
    auto pe = avce_test::make_picture(Lists::kFlat, 0, false);
    pe->chroma_format_idc = 1;
    pe->chroma_8x8_count = 1;
    pe->kernels.chroma_diff = avce_rt().block.diff_blk_8x8;
    pe->mb.mb_shape = 0x04;
    pe->mb.qp_cb = pe->mb.qp_cr = 26;
    pe->mb.cbp = 0x05;
    for (int k = 0; k < 2; ++k) {
      uint8_t* src = k ? pe->src_cr : pe->src_cb;
      uint8_t* pred = k ? pe->pred_cr : pe->pred_cb;
      const int mode = k ? t.cr_mode : t.cb_mode;
      for (int i = 0; i < 256; ++i) {
        pred[i] = 100;
        src[i] = uint8_t(mode == 0 ? 100 : mode == 1 ? 140 : (i % 2 ? 160 : 60));
      }
    }
    tq_code_chroma(pe.get());
    EXPECT_EQ(0x05 | (t.expect << 4), pe->mb.cbp) << t.cb_mode << t.cr_mode;
    // An empty component reconstructs to its prediction.
    if (!t.cr_mode) {
      for (int r = 0; r < 8; ++r)
        EXPECT_EQ(0, std::memcmp(pe->pred_cr + 16 * r, pe->recon_cr + 16 * r, 8));
    }
  }
  // The pattern passed in stands when a component has DC levels only.
  auto pe = avce_test::make_picture(Lists::kFlat, 0, false);
  pe->chroma_format_idc = 1;
  pe->chroma_8x8_count = 1;
  pe->kernels.chroma_diff = avce_rt().block.diff_blk_8x8;
  pe->mb.qp_cr = 26;
  std::memset(pe->pred_cr, 100, 256);
  std::memset(pe->src_cr, 140, 256);
  EXPECT_EQ(2, tq_code_chroma_component(pe.get(), 1, 2));
  EXPECT_EQ(1, tq_code_chroma_component(pe.get(), 1, 0));
}

TEST(AvceLists, EmptyBlocksKeepThePrediction) {
  for (int t8 = 0; t8 < 2; ++t8) {
    auto pe = avce_test::make_picture(Lists::kFlat, 0, true);
    pe->mb.qp = 30;
    pe->mb.transform_8x8 = uint8_t(t8);
    pe->mb.cbp = 0x2F;
    for (int i = 0; i < 256; ++i) pe->pred_y[i] = uint8_t(i * 7);
    std::memset(pe->resid_y, 0, sizeof(pe->resid_y));
    std::memset(pe->recon_y, 0xEE, sizeof(pe->recon_y));
    for (int b8 = 0; b8 < 4; ++b8) EXPECT_EQ(0, tq_code_inter8x8(pe.get(), b8));
    EXPECT_EQ(0x20, pe->mb.cbp);
    EXPECT_EQ(0, std::memcmp(pe->pred_y, pe->recon_y, 256));
  }
}

// A macroblock whose source equals its prediction quantises to nothing and
// is answered before the forward kernels; one changed sample (the last
// one the check reads) or rounding terms that alone make a level must
// still be coded.
TEST(AvceLists, MacroblocksWithoutAResidual) {
  enum Kind { kInter4x4, kInter8x8, kIntra16x16, kChroma };
  enum Change { kNone, kLastSample, kRounding };
  const avce_block_kernels& b = avce_rt().block;
  // Inter luma is coded from a residual or from source and prediction,
  // which leaves their difference behind.
  for (int kind = kInter4x4; kind <= kChroma; ++kind)
    for (int change = kNone; change <= kRounding; ++change)
      for (int from_samples = 0; from_samples < (kind <= kInter8x8 ? 2 : 1); ++from_samples) {
        SCOPED_TRACE(testing::Message() << "kind " << kind << " change " << change
                                        << " from samples " << from_samples);
        auto pe = avce_test::make_picture(Lists::kFlat, 0, true);
        pe->chroma_format_idc = 1;
        pe->chroma_8x8_count = 1;
        pe->kernels.chroma_diff = b.diff_blk_8x8;
        pe->mb.qp = pe->mb.qp_cb = pe->mb.qp_cr = 12;
        pe->mb.transform_8x8 = kind == kInter8x8;
        pe->mb.mb_shape = kind == kChroma ? 0x04 : 0;
        pe->mb.cbp = 0x3F;
        std::memset(pe->mb.coeffs, 0x5A, sizeof(pe->mb.coeffs));
        for (int i = 0; i < 256; ++i) {
          pe->pred_y[i] = pe->src_y[i] = uint8_t(i * 7);
          pe->pred_cb[i] = pe->src_cb[i] = uint8_t(i * 5);
          pe->pred_cr[i] = pe->src_cr[i] = uint8_t(i * 3);
        }
        std::memset(pe->resid_y, 0x77, sizeof(pe->resid_y));
        std::memset(pe->recon_y, 0xEE, sizeof(pe->recon_y));
        std::memset(pe->recon_cb, 0xEE, sizeof(pe->recon_cb));
        std::memset(pe->recon_cr, 0xEE, sizeof(pe->recon_cr));
        if (change == kLastSample) {
          uint8_t& s = kind == kChroma ? pe->src_cr[16 * 7 + 7] : pe->src_y[255];
          s = uint8_t(s > 128 ? s - 60 : s + 60);
        }
        if (change == kRounding) {
          // A rounding term of 2^shift gives every zero coefficient a level.
          const int per = 12 / 6;
          if (kind == kInter8x8)
            for (int i = 0; i < 64; ++i) pe->quant_round8x8[tq_inter][per][i] = 1 << (per + 16);
          else
            for (int slot : {0, 1, 3, 5})
              for (int i = 0; i < 16; ++i) pe->quant_round4x4[slot][per][i] = 1 << (per + 15);
        }
        const avce_coeffs* c = tq_mb_coeffs(&pe->mb);
        uint32_t counts = 0;
        if (kind == kChroma) {
          tq_code_chroma(pe.get());
          for (int r = 16; r < 24; ++r) counts += tq_count(c, r);
          counts += c->dc_count[1] + c->dc_count[2];
          EXPECT_EQ(0x0F, pe->mb.cbp & 0x0F);
          EXPECT_EQ(counts != 0, (pe->mb.cbp >> 4) != 0);
        } else {
          if (kind == kIntra16x16) {
            tq_code_intra16x16(pe.get(), pe->pred_y);
            counts += c->dc_count[0];
            if (change == kNone) {
              for (int i = 0; i < 256; ++i) ASSERT_EQ(0, pe->resid_y[i]) << i;
            }
          } else if (from_samples) {
            tq_code_inter_prediction(pe.get());
            for (int i = 0; i < 256; ++i)
              ASSERT_EQ(pe->src_y[i] - pe->pred_y[i], pe->resid_y[i]) << i;
          } else {
            b.diff_blk_16x16(pe->resid_y, pe->src_y, pe->pred_y);
            tq_code_inter_luma(pe.get());
          }
          for (int r = 0; r < 16; ++r)
            if (!(kind == kInter8x8 && pe->pps.entropy_coding_mode_flag && r % 4))
              counts += tq_count(c, r);
          EXPECT_EQ(0x30, pe->mb.cbp & 0xF0);
          // Intra 16x16 with only DC levels keeps its luma cbp bits clear.
          if (kind != kIntra16x16 || change == kNone) {
            EXPECT_EQ(counts != 0, (pe->mb.cbp & 0x0F) != 0);
          }
        }
        if (change == kNone) {
          EXPECT_EQ(0u, counts);
          if (kind == kChroma) {
            for (int r = 0; r < 8; ++r) {
              EXPECT_EQ(0, std::memcmp(pe->pred_cb + 16 * r, pe->recon_cb + 16 * r, 8));
              EXPECT_EQ(0, std::memcmp(pe->pred_cr + 16 * r, pe->recon_cr + 16 * r, 8));
            }
          } else {
            EXPECT_EQ(0, std::memcmp(pe->pred_y, pe->recon_y, 256));
          }
        } else {
          EXPECT_GT(counts, 0u);
        }
        // Blocks away from the changed sample keep no level and show the
        // prediction, though the reconstruction held other bytes before
        // (intra 16x16 spreads the DC change to every block).
        if (change == kLastSample && kind != kIntra16x16) {
          const uint8_t* pred = kind == kChroma ? pe->pred_cb : pe->pred_y;
          const uint8_t* recon = kind == kChroma ? pe->recon_cb : pe->recon_y;
          for (int r = 0; r < 8; ++r)
            EXPECT_EQ(0, std::memcmp(pred + 16 * r, recon + 16 * r, 8)) << r;
        }
      }
}

TEST(AvceLists, InterBlockCost) {
  const struct {
    uint32_t entries[3];
    uint32_t n;
    int cost;
  } cases[] = {
      {{tq_entry(1, 0, 0)}, 1, 3},
      {{tq_entry(1, 1, 2)}, 1, 2},
      {{tq_entry(1, 0, 4)}, 1, 1},
      {{tq_entry(1, 0, 9)}, 1, 0},
      {{tq_entry(1, 0, 0), tq_entry(1, 1, 3), tq_entry(1, 0, 20)}, 3, 4},
      {{tq_entry(2, 0, 12)}, 1, 6},
      {{tq_entry(1, 0, 7), tq_entry(40, 1, 0)}, 2, 6},
  };
  for (const auto& c : cases) EXPECT_EQ(c.cost, tq_entries_cost(c.entries, c.n)) << c.cost;
  // Through the coder: a single +-1 level far out is cheap, a larger one is not.
  auto pe = avce_test::make_picture(Lists::kFlat, 0, false);
  pe->mb.qp = 12;
  std::memset(pe->resid_y, 0, sizeof(pe->resid_y));
  pe->resid_y[0] = 40;  // an impulse: levels across the whole block
  EXPECT_GE(tq_code_inter8x8(pe.get(), 0), 6);
  EXPECT_EQ(1, pe->mb.cbp & 1);
}

}  // namespace
