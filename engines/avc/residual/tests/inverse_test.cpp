// The reconstruction against a decoder's, computed by the reference from
// the levels alone: the quantiser kernels' scaled coefficients and inverse
// transforms on random and extreme coefficients, then every block coder of
// the macroblock, read back from its coefficient lists, for every qP,
// every kind of scaling list, both entropy coders and both scans.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "inverse_reference.h"
#include "plat/cpu.h"
#include "residual/quant_constants.h"
#include "residual/quant_tables.h"
#include "residual/residual_coders.h"
#include "residual_fixture.h"
#include "setup/scaling_lists.h"
#include "support/avce_routines.h"

namespace {

using avce_test::Lists;

const Lists kAllLists[] = {Lists::kFlat, Lists::kDefaultA, Lists::kFallbackB, Lists::kRandom};

// Builds one routine table for each CPU level the machine reports, so a kernel test runs on the
// plain and the vector versions alike.
std::vector<avce_routines> tables() {
  plat::CpuLevel levels[5];
  const int n = plat::availableCpuLevels(levels);
  std::vector<avce_routines> out;
  for (int i = 0; i < n; ++i) {
    avce_routines t;
    avce_select_routines(levels[i], &t);
    out.push_back(t);
  }
  return out;
}

// Mixes the cases a quantiser can get wrong: a fifth zeros, a fifth exactly +-bound, a fifth small
// values from -20 to 20, the rest uniform over -bound..bound. The bound must be positive, as it
// sets the modulus.
int32_t random_coefficient(std::mt19937& rng, int32_t bound) {
  switch (rng() % 5) {
    case 0:
      return 0;
    case 1:
      return rng() % 2 ? bound : -bound;
    case 2:
      return int32_t(rng() % 41) - 20;
    default:
      return int32_t(rng() % uint32_t(2 * bound + 1)) - bound;
  }
}

// The engine's quantiser turns c into scaled coefficients in place and hands out the levels. The
// reference starts from those levels alone, so agreement means a decoder would arrive at the same
// coefficients and then the same samples.
TEST(AvceInverse, QuantisersScaleAndTransformsReconstructAsADecoder) {
  std::mt19937 rng(5);
  for (const avce_routines& rt : tables()) {
    SCOPED_TRACE(plat::cpuLevelName(rt.level));
    for (Lists l : kAllLists) {
      auto pe = avce_test::make_picture(l, 0, true, 3);
      const uint8_t* lists[8];
      tq_resolve_scaling_lists(pe.get(), lists);
      for (int qp = 0; qp < 52; ++qp) {
        const int per = qp / 6, rem = qp % 6;
        for (int trial = 0; trial < 12; ++trial) {
          // The lists run intra Y, Cb, Cr and then inter Y, Cb, Cr, while the encoder's slots pair
          // intra and inter per component: index 4 (inter Cb) is slot 2 * 1 + 1 = 3. Twelve trials
          // visit each list twice.
          const int index = trial % 6, slot = 2 * (index % 3) + index / 3;
          alignas(16) int32_t c[64], level[16];
          alignas(16) uint32_t packed[64];
          alignas(16) uint8_t pred[256], out[256], ref[256];
          for (uint8_t& v : pred) v = uint8_t(rng());
          int64_t d[64];
          int32_t lv[64];
          // 4x4: coefficients up to the largest a 4x4 block of 8-bit residuals holds.
          for (int p = 0; p < 16; ++p) c[p] = random_coefficient(rng, 16320);
          // The shift grows with per, one bit for each six steps of qp: qp 32 gives per 5, rem 2
          // and a shift of 20. Row [0] of the scale table holds the forward factors, row [1] those
          // for scaling back.
          rt.tq.quant4x4(c, pe->quant_scale4x4[slot][0][rem], level, pe->quant_round4x4[slot][per],
                         per + 15, pe->quant_scale4x4[slot][1][rem], per);
          avce_test::ref_scale4x4(d, level, lists[index], qp, false);
          for (int p = 0; p < 16; ++p) ASSERT_EQ(d[p], c[p]) << qp << " " << p;
          rt.tq.idct4x4_add(out, pred, c, 255);
          avce_test::ref_idct4x4(ref, pred, d);
          // Samples lie in rows 16 bytes apart, so just the block's own four columns are compared;
          // the rest of out was not written.
          for (int i = 0; i < 4; ++i) ASSERT_EQ(0, std::memcmp(out + 16 * i, ref + 16 * i, 4));
          // A DC-only block: the DC kernel and the full inverse agree.
          int32_t dc_only[16] = {c[0]};
          alignas(16) uint8_t full[256];
          rt.tq.idct4x4_add(full, pred, dc_only, 255);
          rt.tq.add_dc4x4(out, pred, c[0], 255);
          for (int i = 0; i < 4; ++i) ASSERT_EQ(0, std::memcmp(out + 16 * i, full + 16 * i, 4));
          // 8x8, luma lists only, up to the saturation bound of the halves.
          const int s8 = trial % 2;
          for (int p = 0; p < 64; ++p) c[p] = random_coefficient(rng, 32767);
          // A block without levels keeps its coefficients: its
          // reconstruction is zero.
          const int32_t orig[1] = {c[0]};
          // The result is zero when no level survives. packed is read below in that case too, so
          // the kernel has to write its zeros even for an empty block.
          if (!rt.tq.quant8x8(c, packed, pe->quant_scale8x8[s8][0][rem],
                              pe->quant_round8x8[s8][per], per + 16, pe->quant_scale8x8[s8][1][rem],
                              per)) {
            ASSERT_EQ(orig[0], c[0]);
            // With no levels the reference scales to zero, so the untouched coefficients are
            // cleared here to make the comparison below meaningful.
            for (int p = 0; p < 64; ++p) c[p] = 0;
          }
          for (int p = 0; p < 64; ++p) {
            // A packed level has its magnitude in the low 16 bits and its sign in bit 16: 0x10002
            // is -2.
            const int32_t m = int32_t(packed[p] & 0xFFFF);
            lv[p] = (packed[p] >> 16) & 1 ? -m : m;
          }
          avce_test::ref_scale8x8(d, lv, lists[6 + s8], qp);
          for (int p = 0; p < 64; ++p) ASSERT_EQ(d[p], c[p]) << qp << " " << p;
          // Keep the inverse within the range a conforming stream holds.
          for (int p = 0; p < 64; ++p) {
            d[p] = std::clamp<int64_t>(d[p], -32768, 32767);
            // Both inverses must start from the same numbers, so the clamped value is written back
            // to the engine's array as well.
            c[p] = int32_t(d[p]);
          }
          rt.tq.idct8x8_add(out, pred, c, 255);
          avce_test::ref_idct8x8(ref, pred, d);
          for (int i = 0; i < 8; ++i) ASSERT_EQ(0, std::memcmp(out + 16 * i, ref + 16 * i, 8));
        }
      }
    }
  }
}

// For small weights the 8x8 forward factor outgrows 16 bits and is held at 65534. The levels
// become a little smaller, but scaling back uses the true weight, so encoder and decoder still
// agree.
TEST(AvceInverse, AnEightByEightWeightOfFiveCapsTheFactor) {
  uint8_t w[64];
  for (uint8_t& v : w) v = 5;
  // Two halves of 6 * 64 entries, one block of 64 per rem: forward factors first, scaling factors
  // from slot + 384.
  int32_t slot[768];
  // No picture is made in this test, so the shared qp tables are set up by hand.
  tq_init_qp_tables();
  tq_build_scale8x8(slot, w);
  // Zero rounding makes the level the plain truncated product, which the expectation can then
  // state exactly.
  int32_t round[64] = {};
  for (const avce_routines& rt : tables()) {
    alignas(16) int32_t c[64] = {};
    alignas(16) uint32_t packed[64];
    c[18] = 1000;  // class 2 at rem 0: Q 67110
    rt.tq.quant8x8(c, packed, slot, round, 16, slot + 384, 0);
    // 1000 * 65534 >> 16 is 999; the uncapped 67110 would give 1024, so the two cannot be
    // confused.
    EXPECT_EQ(uint32_t(1000 * 65534 >> 16), packed[18]);
    // 32 is the norm value of this position class at rem 0 and 5 the weight: (999 * 160 + 32) >> 6
    // = 2498.
    EXPECT_EQ((int32_t(packed[18]) * 5 * 32 + 32) >> 6, c[18]);
  }
}

// A macroblock's source and prediction: noise, flat areas, extremes.
void fill_block(std::mt19937& rng, uint8_t* src, uint8_t* pred, int mode) {
  for (int i = 0; i < 256; ++i) {
    switch (mode) {
      case 0:
        src[i] = uint8_t(rng());
        pred[i] = uint8_t(rng());
        break;
      case 1:
        // The prediction stays within 40..199, so adding -4..4 cannot wrap around in a byte.
        pred[i] = uint8_t(40 + rng() % 160);
        src[i] = uint8_t(int(pred[i]) + int(rng() % 9) - 4);
        break;
      case 2:
        // Residuals here are 0 or +-255, the largest that 8-bit samples allow.
        src[i] = rng() % 2 ? 255 : 0;
        pred[i] = rng() % 2 ? 255 : 0;
        break;
      default:  // a flat residual: DC levels only
        // At most 199 + 30 = 229, so the difference is exactly 30 at each sample and the forward
        // transform yields no AC coefficient.
        pred[i] = uint8_t(40 + rng() % 160);
        src[i] = uint8_t(pred[i] + 30);
        break;
    }
  }
}

struct CodingSetup {
  Lists lists;
  int cabac;
  int field;
};

// Four kinds of list, two entropy coders and two scans make 16 setups.
std::vector<CodingSetup> setups() {
  std::vector<CodingSetup> s;
  for (Lists l : kAllLists)
    for (int cabac = 0; cabac < 2; ++cabac)
      for (int field = 0; field < 2; ++field) s.push_back({l, cabac, field});
  return s;
}

// Follows the picture's field_coded flag; reading a list with the other scan would put its levels
// at the wrong frequencies.
const uint8_t* scan4(const avce_picture_encoder* pe) {
  return pe->field_coded ? avce_field_scan_4x4 : avce_zigzag_4x4;
}
const uint8_t* scan8(const avce_picture_encoder* pe) {
  return pe->field_coded ? avce_field_scan_8x8 : avce_zigzag_8x8;
}

// The decoder's intra 16x16 luma from the lists.
void reference_intra16x16(const avce_picture_encoder* pe, const uint8_t* w, const uint8_t* pred,
                          uint8_t* out) {
  const avce_coeffs* c = tq_mb_coeffs(&pe->mb);
  int32_t dc_raster[16], dc[16];
  // The sixteen DC levels form one 4x4 block of their own, coded in the same scan as the AC
  // levels, with one place per luma block.
  avce_test::read_levels(dc_raster, c->dc_list[0], c->dc_count[0], scan4(pe), 0, 16);
  for (int i = 0; i < 16; ++i) dc[i] = dc_raster[i];  // block row, block column
  int64_t dcy[16];
  avce_test::ref_luma_dc(dcy, dc, w[0], pe->mb.qp);
  for (int r = 0; r < 4; ++r)
    for (int col = 0; col < 4; ++col) {
      // Turns a block's row and column into its record number, which goes 8x8 by 8x8 and then 4x4
      // by 4x4: row 1, column 2 is 4 * 1 + 2 * 1 + 0 = 6.
      const int blk = 4 * (2 * (r / 2) + col / 2) + 2 * (r % 2) + col % 2;
      int32_t level[16];
      // The AC list starts at scan position 1, so level[0] stays zero here and the DC comes from
      // dcy.
      avce_test::read_levels(level, tq_entries(c, blk), tq_count(c, blk), scan4(pe), 1, 16);
      int64_t d[16];
      avce_test::ref_scale4x4(d, level, w, pe->mb.qp, true);
      // Must follow the scaling: the DC has already been scaled by its own process and must not be
      // weighted a second time.
      d[0] = dcy[4 * r + col];
      avce_test::ref_idct4x4(out + 64 * r + 4 * col, pred + 64 * r + 4 * col, d);
    }
}

// Checks the reconstruction against the decoder's, and also what the coder leaves for the entropy
// coder: the coded block pattern, the macroblock shape and the level range.
TEST(AvceInverse, IntraSixteenBySixteenEqualsTheDecoder) {
  std::mt19937 rng(8);
  for (const CodingSetup& s : setups()) {
    auto pe = avce_test::make_picture(s.lists, 2, false, 9);
    pe->pps.entropy_coding_mode_flag = s.cabac;
    pe->field_coded = s.field;
    const uint8_t* lists[8];
    tq_resolve_scaling_lists(pe.get(), lists);
    for (int qp = 0; qp < 52; ++qp) {
      pe->mb.qp = qp;
      alignas(16) uint8_t pred[256], ref[256];
      // The fill mode follows qp % 4, and the DC-only check further down relies on mode 3 falling
      // on qp % 4 == 3; the two have to change together.
      fill_block(rng, pe->src_y, pred, qp % 4);
      pe->mb.cbp = 0x20;
      tq_code_intra16x16(pe.get(), pred);
      reference_intra16x16(pe.get(), lists[0], pred, ref);
      ASSERT_EQ(0, std::memcmp(ref, pe->recon_y, 256)) << qp;
      const avce_coeffs* c = tq_mb_coeffs(&pe->mb);
      uint32_t ac = 0;
      for (int b = 0; b < 16; ++b) ac += tq_count(c, b);
      // The luma bits are all or nothing for intra 16x16: one AC level anywhere sets all four, and
      // DC levels alone set none. The chroma bits 0x20 must come through unchanged.
      EXPECT_EQ(0x20 | (ac ? 15 : 0), pe->mb.cbp);
      if (qp % 4 == 3 && qp > 12 && qp < 40) {
        EXPECT_EQ(0u, ac);  // reconstructed through the DC-only kernel
        EXPECT_GT(c->dc_count[0], 0u);
      }
      EXPECT_EQ(0x80, pe->mb.mb_shape);
      // Low qp gives the largest levels, which is where the limit of 2063 on CAVLC DC levels can
      // come into play.
      if (!s.cabac && qp < 10) {
        for (uint32_t i = 0; i < c->dc_count[0]; ++i)
          EXPECT_LE(tq_entry_magnitude(c->dc_list[0][i]), 2063u);
      }
    }
  }
}

// The decoder's chroma component k from the lists.
void reference_chroma(const avce_picture_encoder* pe, int k, const uint8_t* w, const uint8_t* pred,
                      uint8_t* out) {
  const avce_coeffs* c = tq_mb_coeffs(&pe->mb);
  const int qp = k ? pe->mb.qp_cr : pe->mb.qp_cb;
  const int blocks = 4 * pe->chroma_8x8_count;
  int32_t dc[8] = {};
  int64_t dcc[8];
  if (pe->chroma_format_idc == 1) {
    // The 2x2 chroma DC is sent in raster order, so its scan is the identity.
    static const uint8_t raster[4] = {0, 1, 2, 3};
    avce_test::read_levels(dc, c->dc_list[1 + k], c->dc_count[1 + k], raster, 0, 4);
    avce_test::ref_chroma_dc420(dcc, dc, w[0], qp);
  } else {
    avce_test::read_levels(dc, c->dc_list[1 + k], c->dc_count[1 + k], avce_chroma_dc_scan_422, 0,
                           8);
    avce_test::ref_chroma_dc422(dcc, dc, w[0], qp);
  }
  for (int i = 0; i < blocks; ++i) {
    // Cb and Cr alternate in groups of four records from 16 on: Cb 16-19, Cr 20-23, and for 4:2:2
    // Cb 24-27, Cr 28-31. Block 5 of Cr is 16 + 8 + 4 + 1 = 29.
    const int rec = 16 + 8 * (i / 4) + 4 * k + i % 4;
    int32_t level[16];
    avce_test::read_levels(level, tq_entries(c, rec), tq_count(c, rec), scan4(pe), 1, 16);
    int64_t d[16];
    avce_test::ref_scale4x4(d, level, w, qp, true);
    d[0] = dcc[i];
    // Two blocks per row of blocks: block 5 starts at 64 * 2 + 4 = 132, which is row 8, column 4.
    const int off = 64 * (i / 2) + 4 * (i % 2);
    avce_test::ref_idct4x4(out + off, pred + off, d);
  }
}

TEST(AvceInverse, ChromaEqualsTheDecoder) {
  std::mt19937 rng(12);
  const avce_block_kernels& b = avce_rt().block;
  for (int format = 1; format <= 2; ++format)
    for (const CodingSetup& s : setups()) {
      auto pe = avce_test::make_picture(s.lists, 0, false, 4);
      pe->pps.entropy_coding_mode_flag = s.cabac;
      pe->field_coded = s.field;
      pe->chroma_format_idc = format;
      pe->chroma_8x8_count = format;
      // The difference kernel has to cover the same height as chroma_8x8_count says, so both are
      // set together after the picture is made.
      pe->kernels.chroma_diff = format == 1 ? b.diff_blk_8x8 : b.diff_blk_8x16;
      const uint8_t* lists[8];
      tq_resolve_scaling_lists(pe.get(), lists);
      for (int qp = 0; qp < 52; ++qp) {
        const bool intra = qp % 2;
        // The shape decides whether the intra or the inter chroma lists apply; alternating it with
        // qp covers both.
        pe->mb.mb_shape = intra ? 0x40 : 0x04;
        pe->mb.qp_cb = qp;
        // The two qps add up to 51, an odd number, so they always differ and a component coded
        // with the other's qp would show.
        pe->mb.qp_cr = 51 - qp;
        pe->mb.cbp = 0x0F;
        fill_block(rng, pe->src_cb, pe->pred_cb, qp % 3);
        fill_block(rng, pe->src_cr, pe->pred_cr, (qp + 1) % 3);
        tq_code_chroma(pe.get());
        const int rows = 4 * pe->chroma_8x8_count * 2;
        for (int k = 0; k < 2; ++k) {
          // Intra Cb and Cr are lists 1 and 2, inter Cb and Cr lists 4 and 5.
          const int index = (intra ? 0 : 3) + 1 + k;
          alignas(16) uint8_t ref[256] = {};
          reference_chroma(pe.get(), k, lists[index], k ? pe->pred_cr : pe->pred_cb, ref);
          const uint8_t* got = k ? pe->recon_cr : pe->recon_cb;
          for (int r = 0; r < rows; ++r)
            ASSERT_EQ(0, std::memcmp(ref + 16 * r, got + 16 * r, 8))
                << "format " << format << " qp " << qp << " k " << k << " row " << r;
        }
        EXPECT_EQ(0x0F, pe->mb.cbp & 0x0F);
      }
    }
}

// The decoder's luma of an inter macroblock from the lists.
void reference_inter_luma(const avce_picture_encoder* pe, const uint8_t* w4, const uint8_t* w8,
                          uint8_t* out) {
  const avce_coeffs* c = tq_mb_coeffs(&pe->mb);
  for (int b8 = 0; b8 < 4; ++b8) {
    const int x8 = 8 * (b8 % 2), y8 = 8 * (b8 / 2);
    if (pe->mb.transform_8x8) {
      int32_t level[64] = {};
      if (pe->pps.entropy_coding_mode_flag) {
        // Under CABAC the 64 levels are one list that begins at the first of the block's four
        // records.
        avce_test::read_levels(level, tq_entries(c, 4 * b8), tq_count(c, 4 * b8), scan8(pe), 0, 64);
      } else {
        // Each record holds every fourth coefficient of the 8x8 scan.
        for (int r = 0; r < 4; ++r) {
          uint8_t sub[16];
          // Record r holds scan indices r, r + 4, r + 8 and so on: index 5 is entry 1 of record 1.
          for (int n = 0; n < 16; ++n) sub[n] = scan8(pe)[4 * n + r];
          int32_t part[64] = {};
          // sub holds raster places up to 63, which is why part spans the whole 8x8 block although
          // one record has at most 16 levels.
          avce_test::read_levels(part, tq_entries(c, 4 * b8 + r), tq_count(c, 4 * b8 + r), sub, 0,
                                 16);
          for (int n = 0; n < 16; ++n) level[sub[n]] = part[sub[n]];
        }
      }
      int64_t d[64];
      avce_test::ref_scale8x8(d, level, w8, pe->mb.qp);
      avce_test::ref_idct8x8(out + 16 * y8 + x8, pe->pred_y + 16 * y8 + x8, d);
    } else {
      for (int i = 0; i < 4; ++i) {
        const int x = x8 + 4 * (i % 2), y = y8 + 4 * (i / 2);
        const int blk = 4 * b8 + i;
        int32_t level[16];
        // Inter blocks carry their DC in the same list, so reading begins at position 0.
        avce_test::read_levels(level, tq_entries(c, blk), tq_count(c, blk), scan4(pe), 0, 16);
        int64_t d[16];
        avce_test::ref_scale4x4(d, level, w4, pe->mb.qp, false);
        avce_test::ref_idct4x4(out + 16 * y + x, pe->pred_y + 16 * y + x, d);
      }
    }
  }
}

TEST(AvceInverse, InterLumaEqualsTheDecoder) {
  std::mt19937 rng(21);
  const avce_block_kernels& b = avce_rt().block;
  for (int t8 = 0; t8 < 2; ++t8)
    for (const CodingSetup& s : setups()) {
      auto pe = avce_test::make_picture(s.lists, 1, true, 6);
      pe->pps.entropy_coding_mode_flag = s.cabac;
      pe->field_coded = s.field;
      pe->mb.transform_8x8 = uint8_t(t8);
      const uint8_t* lists[8];
      tq_resolve_scaling_lists(pe.get(), lists);
      for (int qp = 0; qp < 52; ++qp) {
        pe->mb.qp = qp;
        pe->mb.cbp = 0x10;
        fill_block(rng, pe->src_y, pe->pred_y, qp % 3);
        // tq_code_inter_luma works from the residual, so the difference has to be taken before the
        // call.
        b.diff_blk_16x16(pe->resid_y, pe->src_y, pe->pred_y);
        pe->md_pending = 0;
        tq_code_inter_luma(pe.get());
        EXPECT_EQ(1, pe->md_pending);
        alignas(16) uint8_t ref[256];
        // List 3 is inter Y for 4x4 blocks and list 7 inter Y for 8x8 blocks.
        reference_inter_luma(pe.get(), lists[3], lists[7], ref);
        ASSERT_EQ(0, std::memcmp(ref, pe->recon_y, 256)) << "t8 " << t8 << " qp " << qp;
        const avce_coeffs* c = tq_mb_coeffs(&pe->mb);
        for (int b8 = 0; b8 < 4; ++b8) {
          uint32_t n = tq_count(c, 4 * b8);
          // With 8x8 blocks under CABAC the first record's count covers the whole block; the other
          // three have no list of their own to add.
          if (!(t8 && s.cabac))
            for (int r = 1; r < 4; ++r) n += tq_count(c, 4 * b8 + r);
          EXPECT_EQ(n ? 1 : 0, (pe->mb.cbp >> b8) & 1);
        }
        EXPECT_EQ(0x10, pe->mb.cbp & 0xF0);
      }
    }
}

// The decision codes a prediction with 4x4 blocks and then, from the
// differences that coding left, with 8x8 blocks: the second must be the
// 8x8 coding of the prediction itself, also after the 4x4 coding took its
// answer for a prediction equal to the source.
TEST(AvceInverse, SecondCodingOfAPredictionEqualsItsOwnCoding) {
  std::mt19937 rng(23);
  for (const CodingSetup& s : setups()) {
    auto pe = avce_test::make_picture(s.lists, 1, true, 6);
    // The same seed gives both pictures the same scaling lists, so a difference can come only from
    // the way the macroblock was coded.
    auto fresh = avce_test::make_picture(s.lists, 1, true, 6);
    for (auto* p : {pe.get(), fresh.get()}) {
      p->pps.entropy_coding_mode_flag = s.cabac;
      p->field_coded = s.field;
    }
    for (int qp = 0; qp < 52; ++qp) {
      const int mode = qp % 5;
      fill_block(rng, pe->src_y, pe->pred_y, mode);
      // Mode 4 takes the default fill and then makes source and prediction equal, to reach the
      // answer given without coding.
      if (mode == 4) std::memcpy(pe->src_y, pe->pred_y, 256);
      // Whatever an earlier macroblock left in the residual block.
      for (int i = 0; i < 256; ++i) pe->resid_y[i] = int16_t(rng() % 511) - 255;
      std::memcpy(fresh->src_y, pe->src_y, 256);
      std::memcpy(fresh->pred_y, pe->pred_y, 256);
      for (auto* p : {pe.get(), fresh.get()}) {
        p->mb.qp = qp;
        p->mb.cbp = 0x10;
      }
      pe->mb.transform_8x8 = 0;
      // Coding from the samples has to replace the random residual with the true difference,
      // because the 8x8 coding that follows reads it from there.
      tq_code_inter_prediction(pe.get());
      pe->mb.transform_8x8 = 1;
      tq_code_inter_luma(pe.get());
      fresh->mb.transform_8x8 = 1;
      tq_code_inter_prediction(fresh.get());
      SCOPED_TRACE(testing::Message() << "qp " << qp << " mode " << mode);
      ASSERT_EQ(0, std::memcmp(pe->recon_y, fresh->recon_y, 256));
      // The pattern is not reset between the two codings of pe, so equality also means the second
      // one replaced the luma bits of the first.
      ASSERT_EQ(pe->mb.cbp, fresh->mb.cbp);
      const avce_coeffs* a = tq_mb_coeffs(&pe->mb);
      const avce_coeffs* b = tq_mb_coeffs(&fresh->mb);
      // CABAC keeps an 8x8 block's levels in one list, over the records of
      // its four 4x4 blocks.
      for (int blk = 0; blk < 16; blk += s.cabac ? 4 : 1) {
        ASSERT_EQ(tq_count(a, blk), tq_count(b, blk)) << blk;
        // Entries past the count may be left over from the 4x4 coding, so the comparison stops at
        // the count.
        ASSERT_EQ(0, std::memcmp(tq_entries(a, blk), tq_entries(b, blk),
                                 tq_count(a, blk) * sizeof(uint32_t)))
            << blk;
      }
    }
  }
}

}  // namespace
