// The quantiser's tables against the standard's, transcribed here, and
// the per-picture tables built from them.
#include <gtest/gtest.h>

#include "inverse_reference.h"
#include "residual/quant_constants.h"
#include "residual/quant_tables.h"
#include "residual_fixture.h"
#include "setup/scaling_lists.h"

namespace {

using avce_test::Lists;

// Compares the fixed quantiser tables entry by entry with literal values, then rebuilds the
// per-picture tables and compares those too. class4 and class8 turn a block position into the
// column of a short literal row, since a forward factor depends only on the position's class.
// make_picture supplies a picture with its tables built. reference_lists works out independently
// which eight scaling lists that picture uses, and the scale test derives each expected factor
// from them.
int class4(int i, int j) { return (i % 2 == 0 && j % 2 == 0) ? 0 : (i % 2 && j % 2) ? 1 : 2; }

// The order of the tests fixes the columns of mf8. What reaches the last return has one index
// equal to 2 mod 4 and the other odd. Position 18 is (2, 2), class 2, so its factor for remainder
// 0 is 20972.
int class8(int i, int j) {
  if (i % 4 == 0 && j % 4 == 0) return 0;
  if (i % 2 == 1 && j % 2 == 1) return 1;
  if (i % 4 == 2 && j % 4 == 2) return 2;
  if ((i % 4 == 0 && j % 2 == 1) || (i % 2 == 1 && j % 4 == 0)) return 3;
  if ((i % 4 == 0 && j % 4 == 2) || (i % 4 == 2 && j % 4 == 0)) return 4;
  return 5;
}

// Rows are QP remainders 0..5 and columns the position classes. At p = 6, row 1 and column 2 have
// mixed parity, so class4 gives 2 and the factor for m = 0 is 8066.
TEST(AvceQuantTables, NormAdjustAndMultipliers) {
  const int mf4[6][3] = {{13107, 5243, 8066}, {11916, 4660, 7490}, {10082, 4194, 6554},
                         {9362, 3647, 5825},  {8192, 3355, 5243},  {7282, 2893, 4559}};
  const int mf8[6][6] = {
      {13107, 11428, 20972, 12222, 16777, 15481}, {11916, 10826, 19174, 11058, 14980, 14290},
      {10082, 8943, 15978, 9675, 12710, 11985},   {9362, 8228, 14913, 8931, 11984, 11259},
      {8192, 7346, 13159, 7740, 10486, 9777},     {7282, 6428, 11570, 6830, 9118, 8640}};
  for (int m = 0; m < 6; ++m) {
    for (int p = 0; p < 16; ++p) {
      EXPECT_EQ(avce_test::norm_adjust4(m, p / 4, p % 4), avce_norm_adjust_4x4[m][p]);
      EXPECT_EQ(mf4[m][class4(p / 4, p % 4)], avce_mf4[m][p]) << m << " " << p;
    }
    for (int p = 0; p < 64; ++p) {
      EXPECT_EQ(avce_test::norm_adjust8(m, p / 8, p % 8), avce_norm_adjust_8x8[m][p]);
      EXPECT_EQ(mf8[m][class8(p / 8, p % 8)], avce_mf8[m][p]) << m << " " << p;
    }
  }
  // A weight of 16 is neutral, because the scale tables multiply by 16 before dividing by the
  // weight.
  for (int p = 0; p < 16; ++p) EXPECT_EQ(16, avce_flat_4x4_16[p]);
  for (int p = 0; p < 64; ++p) EXPECT_EQ(16, avce_flat_8x8_16[p]);
}

TEST(AvceQuantTables, ScansAndDefaultLists) {
  // The default lists in scan index order, as the standard tabulates them.
  const int intra4[16] = {6, 13, 13, 20, 20, 20, 28, 28, 28, 28, 32, 32, 32, 37, 37, 42};
  const int inter4[16] = {10, 14, 14, 20, 20, 20, 24, 24, 24, 24, 27, 27, 27, 30, 30, 34};
  const int intra8[64] = {6,  10, 10, 13, 11, 13, 16, 16, 16, 16, 18, 18, 18, 18, 18, 23,
                          23, 23, 23, 23, 23, 25, 25, 25, 25, 25, 25, 25, 27, 27, 27, 27,
                          27, 27, 27, 27, 29, 29, 29, 29, 29, 29, 29, 31, 31, 31, 31, 31,
                          31, 33, 33, 33, 33, 33, 36, 36, 36, 36, 38, 38, 38, 40, 40, 42};
  const int inter8[64] = {9,  13, 13, 15, 13, 15, 17, 17, 17, 17, 19, 19, 19, 19, 19, 21,
                          21, 21, 21, 21, 21, 22, 22, 22, 22, 22, 22, 22, 24, 24, 24, 24,
                          24, 24, 24, 24, 25, 25, 25, 25, 25, 25, 25, 27, 27, 27, 27, 27,
                          27, 28, 28, 28, 28, 28, 30, 30, 30, 30, 32, 32, 32, 33, 33, 35};
  for (int k = 0; k < 16; ++k) {
    // The reference pairs hold the column first and the row second, so this is a raster position.
    // The encoder's default lists are in raster order while the literals above are in scan order,
    // hence k on one side and zz on the other.
    const int zz = 4 * avce_test::ref_zigzag4[k][1] + avce_test::ref_zigzag4[k][0];
    const int fs = 4 * avce_test::ref_field4[k][1] + avce_test::ref_field4[k][0];
    EXPECT_EQ(zz, avce_zigzag_4x4[k]);
    EXPECT_EQ(fs, avce_field_scan_4x4[k]);
    EXPECT_EQ(intra4[k], avce_default_4x4_intra[zz]);
    EXPECT_EQ(inter4[k], avce_default_4x4_inter[zz]);
  }
  for (int k = 0; k < 64; ++k) {
    const int zz = 8 * avce_test::ref_zigzag8[k][1] + avce_test::ref_zigzag8[k][0];
    const int fs = 8 * avce_test::ref_field8[k][1] + avce_test::ref_field8[k][0];
    EXPECT_EQ(zz, avce_zigzag_8x8[k]);
    EXPECT_EQ(fs, avce_field_scan_8x8[k]);
    EXPECT_EQ(intra8[k], avce_default_8x8_intra[zz]);
    EXPECT_EQ(inter8[k], avce_default_8x8_inter[zz]);
  }
}

TEST(AvceQuantTables, QpSplit) {
  // The split tables are filled at run time, so this call has to come before the reads.
  tq_init_qp_tables();
  for (int q = 0; q < 52; ++q) {
    EXPECT_EQ(q / 6, qp_per_table[q]);
    EXPECT_EQ(q % 6, qp_rem_table[q]);
  }
  // The OR is zero only when both entries are, so one check covers both tables beyond the last QP
  // of 51.
  for (int q = 52; q < avce_qp_table_size; ++q) EXPECT_EQ(0, qp_per_table[q] | qp_rem_table[q]);
}

// The standard's fall-back rules, written from its table of them: a list
// not sent takes, for the first list of each kind, the default (rule A) or
// at picture level the sequence's list (rule B), and otherwise the list
// before it.
void reference_lists(const avce_picture_encoder* pe, const uint8_t* out[8]) {
  const avce_sps& s = pe->sps;
  const avce_pps& p = pe->pps;
  // A null marks a list that copies its predecessor. Entry 0 is not null, so the [i - 1] reads
  // below never go under the array. Both 8x8 lists are the first of their kind and have a default.
  const uint8_t* def[8] = {avce_default_4x4_intra,
                           nullptr,
                           nullptr,
                           avce_default_4x4_inter,
                           nullptr,
                           nullptr,
                           avce_default_8x8_intra,
                           avce_default_8x8_inter};
  const uint8_t* seq[8];
  // Ascending order matters: a list that is not sent reads the already resolved entry before it.
  for (int i = 0; i < 8; ++i) {
    const uint8_t* sent = i < 6 ? s.scaling_list_4x4[i] : s.scaling_list_8x8[i - 6];
    if (!s.seq_scaling_matrix_present_flag)
      seq[i] = i < 6 ? avce_flat_4x4_16 : avce_flat_8x8_16;
    else if (s.seq_scaling_list_present_flag[i])
      seq[i] = sent;
    else
      seq[i] = def[i] ? def[i] : seq[i - 1];
  }
  // The results are pointers into the encoder's parameter sets or the constant tables, not copies,
  // so the encoder must outlive them. The predecessor here is the picture's resolved list, not the
  // sequence's.
  for (int i = 0; i < 8; ++i) {
    const uint8_t* sent = i < 6 ? p.pic_scaling_list_4x4[i] : p.pic_scaling_list_8x8[i - 6];
    if (!p.pic_scaling_matrix_present_flag)
      out[i] = seq[i];
    else if (p.pic_scaling_list_present_flag[i])
      out[i] = sent;
    else if (!def[i])
      out[i] = out[i - 1];
    else
      out[i] = s.seq_scaling_matrix_present_flag ? seq[i] : def[i];
  }
}

TEST(AvceQuantTables, ScaleTablesFollowTheResolvedLists) {
  for (Lists l : {Lists::kFlat, Lists::kDefaultA, Lists::kFallbackB, Lists::kRandom}) {
    auto pe = avce_test::make_picture(l, 0, true, 7);
    const uint8_t* lists[8];
    reference_lists(pe.get(), lists);
    for (int i = 0; i < 6; ++i) {
      // Lists come as three intra then three inter, whereas slots alternate intra and inter for
      // each component. List 4, inter Cb, lands in slot 2 x 1 + 1 = 3.
      const int slot = 2 * (i % 3) + i / 3;
      for (int rem = 0; rem < 6; ++rem)
        for (int p = 0; p < 16; ++p) {
          // Index 0 holds the forward factors, with the division truncating, and index 1 the
          // inverse ones, where the weight multiplies instead.
          EXPECT_EQ(avce_mf4[rem][p] * 16 / lists[i][p], pe->quant_scale4x4[slot][0][rem][p]);
          EXPECT_EQ(lists[i][p] * avce_test::norm_adjust4(rem, p / 4, p % 4),
                    pe->quant_scale4x4[slot][1][rem][p]);
        }
    }
    for (int i = 0; i < 2; ++i)
      for (int rem = 0; rem < 6; ++rem)
        for (int p = 0; p < 64; ++p) {
          EXPECT_EQ(avce_mf8[rem][p] * 16 / lists[6 + i][p], pe->quant_scale8x8[i][0][rem][p]);
          EXPECT_EQ(lists[6 + i][p] * avce_test::norm_adjust8(rem, p / 8, p % 8),
                    pe->quant_scale8x8[i][1][rem][p]);
        }
  }
  // The defaults by rule A: (13107 x 16) / 6 at (0, 0) of the intra Y slot.
  auto a = avce_test::make_picture(Lists::kDefaultA, 2, true);
  EXPECT_EQ(34952, a->quant_scale4x4[avce_slot_y_intra][0][0][0]);
  // Rule B: the picture's intra Y and inter Y lists are the sequence's,
  // intra Cr follows the picture's intra Cb, inter Cb and Cr inter Y.
  auto b = avce_test::make_picture(Lists::kFallbackB, 0, true);
  const uint8_t* lb[8];
  // The checks below compare addresses, not weights, so they prove which list was chosen even if
  // two lists had equal contents.
  tq_resolve_scaling_lists(b.get(), lb);
  EXPECT_EQ(b->sps.scaling_list_4x4[0], lb[0]);
  EXPECT_EQ(b->pps.pic_scaling_list_4x4[1], lb[1]);
  EXPECT_EQ(lb[1], lb[2]);
  EXPECT_EQ(b->sps.scaling_list_4x4[3], lb[3]);
  EXPECT_EQ(lb[3], lb[5]);
  EXPECT_EQ(b->sps.scaling_list_8x8[1], lb[7]);
}

TEST(AvceQuantTables, EightByEightSlotsOnlyWithTheTransform) {
  auto pe = avce_test::make_picture(Lists::kFlat, 0, false);
  EXPECT_EQ(0, pe->quant_scale8x8[0][0][0][0]);
  EXPECT_EQ(0, pe->quant_round8x8[0][0][0]);
  // Changing the flag alone builds nothing; the tables have to be made again before the 8x8 slots
  // hold factors.
  pe->pps.transform_8x8_mode_flag = 1;
  tq_picture_tables(pe.get());
  EXPECT_EQ(13107, pe->quant_scale8x8[0][0][0][0]);
  // A weight of 5 gives a factor beyond what two 16-bit halves hold.
  uint8_t w[64];
  for (uint8_t& v : w) v = 5;
  // One 8x8 slot is 2 directions x 6 remainders x 64 positions = 768 entries. The 4x4 build
  // further down needs only 192 and reuses the buffer.
  int32_t slot[768];
  tq_build_scale8x8(slot, w);
  // 20972 x 16 / 5 is 67110.4, truncated. Two signed halves of at most 32767 reach only 65534.
  EXPECT_EQ(67110, slot[0 * 64 + 18]);  // rem 0, (2, 2)
  // A zero weight, which no stream carries, divides as a weight of 1.
  w[9] = 0;
  tq_build_scale8x8(slot, w);
  EXPECT_EQ(11428 * 16, slot[9]);
  // The entries not listed are zero too, so position 1 tests the zero weight.
  uint8_t w4[16] = {16, 0};
  tq_build_scale4x4(slot, w4);
  EXPECT_EQ(8066 * 16, slot[1]);
}

TEST(AvceQuantTables, RoundingOffsetsByPictureType) {
  const int intra4[16] = {682, 682, 682, 500, 682, 682, 682, 450,
                          682, 682, 450, 350, 500, 450, 350, 300};
  const int inter4[16] = {430, 380, 342, 324, 380, 342, 324, 290,
                          342, 324, 290, 234, 324, 290, 234, 200};
  auto i_pic = avce_test::make_picture(Lists::kFlat, 2, true);
  auto p_pic = avce_test::make_picture(Lists::kFlat, 0, true);
  // The largest QP, 51, gives 51 / 6 = 8, hence nine rows. Each step doubles the offset: 682
  // becomes 10912 at per 0 and 2793472 at per 8.
  for (int per = 0; per < 9; ++per) {
    for (int p = 0; p < 16; ++p) {
      for (int slot : {0, 2, 4})
        EXPECT_EQ(intra4[p] << (per + 4), i_pic->quant_round4x4[slot][per][p]);
      // In a P picture even the intra slots take the inter offsets, unlike the 8x8 slots below,
      // which keep separate intra and inter values.
      for (int slot = 0; slot < 6; ++slot)
        EXPECT_EQ(inter4[p] << (per + 4), p_pic->quant_round4x4[slot][per][p]);
      EXPECT_EQ(0, i_pic->quant_round4x4[1][per][p]);  // not built for I pictures
    }
    EXPECT_EQ(682 << (per + 5), p_pic->quant_round8x8[0][per][7 * 8]);  // on the anti-diagonal
    EXPECT_EQ(332 << (per + 5), p_pic->quant_round8x8[0][per][63]);
    EXPECT_EQ(482 << (per + 5), p_pic->quant_round8x8[1][per][0]);
    EXPECT_EQ(202 << (per + 5), p_pic->quant_round8x8[1][per][63]);
    // The inter offset drops by 20 for each step of row plus column: 5 steps here, and 14 at
    // position 63, giving 482 - 280 = 202.
    EXPECT_EQ((482 - 20 * 5) << (per + 5), p_pic->quant_round8x8[1][per][2 * 8 + 3]);
    EXPECT_EQ(0, i_pic->quant_round8x8[1][per][0]);
  }
}

}  // namespace
