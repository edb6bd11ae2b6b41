// Parameter-set records, the level table and the rate limits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "record.h"
#include "setup/levels.h"
#include "setup/scaling_lists.h"

namespace {

using avce_test::base_record;
using avce_test::Handle;

// The standard's level limits, transcribed: level_idc, MaxMBPS, MaxFS,
// MaxDpbMbs, MaxBR, MaxCPB, vertical MV range, MinCR.
const int32_t kLevels[16][8] = {
    {10, 1485, 99, 396, 64, 175, 64, 2},
    {9, 1485, 99, 396, 128, 350, 64, 2},
    {11, 3000, 396, 900, 192, 500, 128, 2},
    {12, 6000, 396, 2376, 384, 1000, 128, 2},
    {13, 11880, 396, 2376, 768, 2000, 128, 2},
    {20, 11880, 396, 2376, 2000, 2000, 128, 2},
    {21, 19800, 792, 4752, 4000, 4000, 256, 2},
    {22, 20250, 1620, 8100, 4000, 4000, 256, 2},
    {30, 40500, 1620, 8100, 10000, 10000, 256, 2},
    {31, 108000, 3600, 18000, 14000, 14000, 512, 4},
    {32, 216000, 5120, 20480, 20000, 20000, 512, 4},
    {40, 245760, 8192, 32768, 20000, 25000, 512, 4},
    {41, 245760, 8192, 32768, 50000, 62500, 512, 2},
    {42, 522240, 8704, 34816, 50000, 62500, 512, 2},
    {50, 589824, 22080, 110400, 135000, 135000, 512, 2},
    {51, 983040, 36864, 184320, 240000, 240000, 512, 2},
};

// Rows are compared by position, so the engine's table must keep this order too, with level 1b,
// numbered 9, between 1.0 and 1.1.
TEST(LevelTable, EqualsTheStandardsLimits) {
  // The largest width or height in macroblocks, the root of 8 x MaxFS rounded down: for 99 the
  // root of 792 is 28.1, so 28. It is checked against the formula and against these written-out
  // numbers.
  const int32_t dims[16] = {28,  28,  56,  56,  56,  56,  79,  113,
                            113, 169, 202, 256, 256, 263, 420, 543};
  for (int i = 0; i < 16; ++i) {
    const avce_level_row& r = avce_level_table[i];
    SCOPED_TRACE(r.level_idc);
    // Gathers the fields in the column order of kLevels, so that one memcmp covers the row.
    const int32_t got[8] = {r.level_idc, r.max_mbps, r.max_fs,    r.max_dpb_mbs,
                            r.max_br,    r.max_cpb,  r.max_vmv_r, r.min_cr};
    EXPECT_EQ(0, std::memcmp(kLevels[i], got, sizeof(got)));
    EXPECT_EQ(int32_t(std::floor(std::sqrt(8.0 * r.max_fs))), r.max_dim);
    EXPECT_EQ(dims[i], r.max_dim);
  }
  // A number that is not in the table gives null, not the nearest level.
  EXPECT_EQ(nullptr, avce_find_level(52));
}

TEST(LevelTable, ExactlyMaxFsPassesOneRowMoreFails) {
  // Level 3.0: MaxFS 1620 = 45 x 36 macroblocks.
  avce_encoder_param p = base_record();
  p.level_idc = 30;
  p.width = 720;
  p.height = 576;
  {
    Handle h(&p);
    EXPECT_TRUE(h.e);
    EXPECT_EQ(0, p.result);
    EXPECT_EQ(1620, h->frame_size_in_mbs);
  }
  // 592 lines are 37 rows, and 45 x 37 = 1665 macroblocks exceed 1620.
  p.height = 592;
  Handle h(&p);
  EXPECT_FALSE(h.e);
  EXPECT_EQ(102, p.result);
}

TEST(LevelLimits, HighAtFourNalHrd) {
  avce_encoder_param p = base_record();
  p.profile_idc = 100;
  p.nal_hrd = 2;
  // With rate 0 the limits come from the level: 20000 x 1500 = 30000000 bits a second and 25000 x
  // 1500 = 37500000 bits of buffer.
  p.bit_rate = 0;
  p.sei_flags = 6;
  {
    Handle h(&p);
    ASSERT_TRUE(h.e);
    EXPECT_EQ(30000000, h->max_bit_rate);
    EXPECT_EQ(37500000, h->param.cpb_size);
    EXPECT_EQ(37500000, h->param.cpb_initial);
    // The mask leaves out warnings that this test is not about.
    EXPECT_EQ(0x2000, h->warnings & 0xE000);
  }
  // The same record with constraint mode gets lower limits, and its initial fullness no longer
  // equals the buffer size.
  p.constraint_mode = 1;
  Handle h(&p);
  ASSERT_TRUE(h.e);
  EXPECT_EQ(24000000, h->max_bit_rate);
  EXPECT_EQ(30000000, h->param.cpb_size);
  EXPECT_EQ(24000000, h->param.cpb_initial);
  EXPECT_EQ(0xE000, h->warnings & 0xE000);
  const avce_hrd& hrd = h->sps.vui.nal_hrd;
  EXPECT_EQ(1, h->sps.vui.nal_hrd_parameters_present_flag);
  EXPECT_EQ(0, h->sps.vui.vcl_hrd_parameters_present_flag);
  // The HRD codes a rate as value x 2^(6 + scale), so 46875 x 512 = 24000000. The buffer uses 2^(4
  // + scale): 234375 x 128 = 30000000.
  EXPECT_EQ(3, hrd.bit_rate_scale);
  EXPECT_EQ(46875u, hrd.bit_rate_value);
  EXPECT_EQ(3, hrd.cpb_size_scale);
  EXPECT_EQ(234375u, hrd.cpb_size_value);
  EXPECT_EQ(1, hrd.cbr_flag);
  EXPECT_EQ(1, h->sps.vui.aspect_ratio_idc);
}

TEST(LevelLimits, InitialDelayLengthAndSignalledRates) {
  avce_encoder_param p = base_record();
  p.bit_rate = 24000000;
  p.cpb_size = 30000000;
  p.cpb_initial = 30000000;
  p.sei_flags = 2;
  p.level_idc = 41;
  Handle h(&p);
  ASSERT_TRUE(h.e);
  EXPECT_EQ(1, h->sps.vui.vcl_hrd_parameters_present_flag);
  // 30000000 bits at 24000000 a second take 1.25 s, or 112500 ticks of the 90 kHz clock. That is
  // above 65535, so 16 bits are too few and 17 are needed.
  EXPECT_EQ(17, h->sps.vui.vcl_hrd.initial_cpb_removal_delay_length);
  // Rates that the HRD cannot code exactly are rounded down, and rate
  // control is handed what decoders see.
  avce_encoder_param q = base_record();
  // Rates are coded in steps of at least 64 bits and buffer sizes in steps of at least 16, so the
  // extra 63 and 15 are lost.
  q.bit_rate = 10000063;
  q.cpb_size = 20000015;
  Handle g(&q);
  ASSERT_TRUE(g.e);
  EXPECT_EQ(10000000, g->hrd_bit_rate);
  EXPECT_EQ(20000000, g->hrd_cpb_size);
}

TEST(LevelLimits, ConstrainedInterlacedSlices) {
  avce_encoder_param p = base_record();
  p.constraint_mode = 1;
  p.level_idc = 41;
  p.interlace = 1;
  p.field_coding = 1;
  Handle h(&p);
  ASSERT_TRUE(h.e);
  ASSERT_EQ(4, h->param.slice_count);
  // A field has 120 x 34 = 4080 macroblocks, split into 16 rows (1920) and 18 rows (2160). The
  // pair appears twice, once per field.
  const int32_t want[4] = {1920, 2160, 1920, 2160};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(want[i], h->param.slice_sizes[i]);
  EXPECT_EQ(1, h->sps.vui.aspect_ratio_idc);
  // Stricter than the 2 that the level table gives for level 4.1.
  EXPECT_EQ(4, h->min_cr);
}

TEST(Sps, CroppingAspectAndLevelOneB) {
  avce_encoder_param p = base_record();
  {
    Handle h(&p);
    ASSERT_TRUE(h.e);
    EXPECT_EQ(68, h->sps.pic_height_in_map_units);
    EXPECT_EQ(1, h->sps.frame_cropping_flag);
    // 68 rows are 1088 lines, 8 more than the picture. Progressive 4:2:0 crops in units of two
    // lines, hence 4.
    EXPECT_EQ(4, h->sps.frame_crop_bottom_offset);
    EXPECT_EQ(0, h->sps.frame_crop_right_offset);
  }
  p.constraint_mode = 1;
  p.width = 720;
  p.height = 480;
  p.interlace = 1;
  p.aspect_flags = 1;
  p.level_idc = 40;
  {
    Handle h(&p);
    ASSERT_TRUE(h.e);
    EXPECT_EQ(5, h->sps.vui.aspect_ratio_idc);
  }
  avce_encoder_param b = base_record();
  b.profile_idc = 66;
  b.level_idc = 9;
  b.width = 176;
  b.height = 144;
  b.bit_rate = 0;
  Handle h(&b);
  ASSERT_TRUE(h.e);
  // Level 1b has no number of its own in Baseline: it is sent as 11 with constraint_set3_flag,
  // while the rate limit stays that of 1b.
  EXPECT_EQ(11, h->sps.level_idc);
  EXPECT_EQ(1, h->sps.constraint_set3_flag);
  EXPECT_EQ(128000, h->max_bit_rate);
}

TEST(Sps, PocLsbWidthFollowsAnchorDistance) {
  // The expected width is the smallest, from 4 up, whose range reaches four times the distance: 4
  // needs 16 and fits 4 bits, 5 needs 20 and takes 5 bits, 9 needs 36 and takes 6.
  const int32_t cases[][2] = {{1, 4}, {3, 4}, {4, 4}, {5, 5}, {8, 5}, {9, 6}};
  for (auto& c : cases) {
    avce_encoder_param p = base_record();
    p.anchor_distance = c[0];
    Handle h(&p);
    ASSERT_TRUE(h.e);
    EXPECT_EQ(c[1], h->sps.log2_max_pic_order_cnt_lsb) << c[0];
  }
}

TEST(Sps, ScalingModes) {
  avce_encoder_param p = base_record();
  p.profile_idc = 100;
  p.transform_8x8 = 1;
  {  // 0 acts as 3: the engine's lists 0, 3, 6, 7, the rest repeating them
    Handle h(&p);
    ASSERT_TRUE(h.e);
    EXPECT_EQ(3, h->param.scaling_matrix);
    const avce_sps& s = h->sps;
    EXPECT_EQ(1, s.seq_scaling_matrix_present_flag);
    const int32_t present[8] = {1, 0, 0, 1, 0, 0, 1, 1};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(present[i], s.seq_scaling_list_present_flag[i]);
    // Lists 2 and 5 are not sent, so they must hold copies of lists 0 and 3, which a decoder
    // derives by the same fall-back.
    EXPECT_EQ(0, std::memcmp(s.scaling_list_4x4[2], avce_engine_4x4_intra, 16));
    EXPECT_EQ(0, std::memcmp(s.scaling_list_4x4[5], avce_engine_4x4_inter, 16));
    EXPECT_EQ(0, std::memcmp(s.scaling_list_8x8[1], avce_engine_8x8_inter, 64));
  }
  for (int mode : {1, 4, 10}) {
    p.scaling_matrix = mode;
    Handle h(&p);
    ASSERT_TRUE(h.e);
    EXPECT_EQ(0, h->sps.seq_scaling_matrix_present_flag) << mode;
  }
  uint8_t mine[16], use_default[16] = {};
  for (int i = 0; i < 16; ++i) mine[i] = uint8_t(16 + i);
  const uint8_t* lists[8] = {mine,    use_default, nullptr, nullptr,
                             nullptr, nullptr,     nullptr, nullptr};
  p.scaling_matrix = reinterpret_cast<intptr_t>(lists);
  p.transform_8x8 = 0;
  Handle h(&p);
  ASSERT_TRUE(h.e);
  const avce_sps& s = h->sps;
  EXPECT_EQ(0, std::memcmp(s.scaling_list_4x4[0], mine, 16));
  EXPECT_EQ(1, s.use_default_scaling_matrix_flag[1]);
  EXPECT_EQ(0, std::memcmp(s.scaling_list_4x4[1], avce_default_4x4_intra, 16));
  // A missing list repeats the one before it, so list 2 takes the default chosen for list 1 and
  // not the caller's list 0. List 3 starts the inter group and falls back to the inter default.
  EXPECT_EQ(0, std::memcmp(s.scaling_list_4x4[2], avce_default_4x4_intra, 16));
  EXPECT_EQ(0, std::memcmp(s.scaling_list_4x4[3], avce_default_4x4_inter, 16));
  // Without the 8x8 transform the 8x8 lists have no use and are not signalled.
  EXPECT_EQ(0, s.seq_scaling_list_present_flag[6]);
  EXPECT_EQ(0, h->pps[0]->transform_8x8_mode_flag);
}

TEST(Pps, FromTheRecord) {
  avce_encoder_param p = base_record();
  p.interlace = 1;
  p.chroma_qp_offset = -2;
  Handle h(&p);
  ASSERT_TRUE(h.e);
  const avce_pps& pps = *h->pps[0];
  EXPECT_EQ(4, pps.num_ref_idx_l0_default_active);
  EXPECT_EQ(1, pps.bottom_field_pic_order_in_frame_present_flag);
  EXPECT_EQ(-2, pps.chroma_qp_index_offset);
  EXPECT_EQ(26, pps.pic_init_qp);
  EXPECT_EQ(nullptr, h->pps[1]);
  EXPECT_EQ(1, h->top_field_first);
  // One field lasts half a frame, 1001 / 60000 s, which is 450450 ticks of a 27 MHz clock. The LL
  // suffix is needed because the product is about 13.5 billion, beyond 32 bits.
  EXPECT_EQ(1001 * 13500000LL / 30000, h->field_duration);
  EXPECT_EQ(2, h->dts_offset);
  EXPECT_EQ(-1, h->batch_size);
}

}  // namespace
