// The model's set-up from the parameter record.
#include <gtest/gtest.h>

#include "avce_api.h"
#include "avce_encoder.h"
#include "ratecontrol/rate_control.h"
#include "tests/record.h"

namespace {

// Each test starts from this 320x240, 1 Mbit/s record and changes only what it examines, so the
// expected numbers below depend on these values.
avce_encoder_param small_record() {
  avce_encoder_param p = avce_test::base_record();
  p.width = 320;
  p.height = 240;
  p.level_idc = 30;
  p.bit_rate = 1000000;
  return p;
}

TEST(RateControlInit, FieldsPerBatch) {
  const struct {
    int32_t anchor, interlace, field_coding, picture_flags;
    int32_t i, p, b;
  } cases[] = {
      {3, 0, 0, 0, 2, 8, 20},
      {3, 1, 1, 0, 1, 9, 20},  // an I frame's second field is P
      {3, 1, 1, 1, 2, 8, 20},  // the option codes both fields as I
      {0, 0, 0, 0, 30, 0, 0},
  };
  for (const auto& c : cases) {
    avce_encoder_param p = small_record();
    p.anchor_distance = c.anchor;
    p.interlace = c.interlace;
    p.field_coding = c.field_coding;
    p.picture_flags = uint8_t(c.picture_flags);
    avce_test::Handle h(&p);
    ASSERT_TRUE(h.e) << p.result;
    const avce_rate_control* rc = h->rate_model;
    EXPECT_EQ(c.i, rc->fields_i);
    EXPECT_EQ(c.p, rc->fields_p);
    EXPECT_EQ(c.b, rc->fields_b);
    EXPECT_GE(rc->qp_start[0], 0);
    EXPECT_LE(rc->qp_start[0], 51);
  }
}

TEST(RateControlInit, RatesAndBufferLevels) {
  avce_encoder_param p = small_record();
  p.cpb_initial = 600000;
  avce_test::Handle h(&p);
  ASSERT_TRUE(h.e);
  const avce_rate_control* rc = h->rate_model;
  // One field lasts 1001 / 60000 s, so 1 Mbit/s gives about 16683.3 bits.
  EXPECT_DOUBLE_EQ(1000000.0 * 1001 / 60000, rc->bits_per_field);
  EXPECT_DOUBLE_EQ(rc->bits_per_field, rc->max_bits_per_field);
  EXPECT_EQ(600000, rc->buffer_size);
  // 3 % of the 600000 bit buffer; the target on the next line is 80 % of it.
  EXPECT_EQ(18000, rc->cpb_margin);
  EXPECT_EQ(480000, rc->cpb_target);
  EXPECT_EQ(480000, rc->cpb_level);
  EXPECT_EQ(480000, rc->end_level);  // -1 asks for 80 %
  EXPECT_EQ(0, rc->rc_mode);
  EXPECT_DOUBLE_EQ(1.0 / (320 * 240 * 1.5), rc->inv_pixels);
}

TEST(RateControlInit, VariableRateBlock) {
  avce_encoder_param p = small_record();
  // Entries 3 to 5 feed qp_type 0 to 2: -1 keeps the starting QP and 20 replaces it. The five
  // entries not listed are zero.
  const int32_t block[11] = {1, 1536000, 100, -1, 20, -1};  // a multiple of 64 bit/s
  p.rate_control = block;
  p.rc_buffer_target = 300000;
  avce_test::Handle h(&p);
  ASSERT_TRUE(h.e);
  const avce_rate_control* rc = h->rate_model;
  EXPECT_EQ(1, rc->rc_mode);
  EXPECT_DOUBLE_EQ(1536000.0 * 1001 / 60000, rc->max_bits_per_field);
  EXPECT_DOUBLE_EQ(1.5 * rc->bits_per_field, rc->cap_bits_per_field);
  EXPECT_DOUBLE_EQ(rc->cap_bits_per_field, rc->vbr_base);
  // 200 is the block's 100 frames counted in fields. The average of 16683.3 bits lies below the
  // cap of 25025, so the slope is negative.
  EXPECT_DOUBLE_EQ((rc->bits_per_field - rc->cap_bits_per_field) * 200, rc->vbr_slope);
  EXPECT_EQ(300000, rc->cpb_level);
  EXPECT_DOUBLE_EQ(rc->qp_start[0], rc->qp_type[0]);
  EXPECT_DOUBLE_EQ(20, rc->qp_type[1]);
  EXPECT_DOUBLE_EQ(rc->qp_start[2], rc->qp_type[2]);
}

// A rate the level cannot signal, or an initial level beyond the buffer,
// would have the model count on bits a decoder never gets.
TEST(RateControlInit, ModelStaysWithinWhatTheStreamSignals) {
  avce_encoder_param p = small_record();
  p.bit_rate = 50000000;  // above the level's maximum
  p.rc_buffer_target = 2000000000;
  avce_test::Handle h(&p);
  ASSERT_TRUE(h.e);
  const avce_rate_control* rc = h->rate_model;
  EXPECT_EQ(h->hrd_bit_rate, rc->bit_rate);
  EXPECT_DOUBLE_EQ(double(h->hrd_bit_rate) * 1001 / 60000, rc->bits_per_field);
  EXPECT_LE(rc->buffer_size, h->hrd_cpb_size);
  // The level asked for, 2000000000, is cut to the buffer size.
  EXPECT_EQ(rc->buffer_size, rc->cpb_level);
}

}  // namespace
