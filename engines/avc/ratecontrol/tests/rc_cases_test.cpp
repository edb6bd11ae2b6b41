// The rate-control cases a caller can see: re-coding rounds, the overflow
// warning, padding, the model reset at a segment start, and the
// macroblock QP from the checkpoint and the activity.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "avce_encoder.h"
#include "picture/picture_encoder.h"
#include "ratecontrol/rate_control.h"
#include "stream_fixture.h"

namespace {

using namespace avce_rc_test;
using avce_picture_test::code_single;

int32_t passes_of(const std::vector<PassRecord>& log, int32_t coding_count) {
  int32_t n = 0;
  for (const PassRecord& r : log)
    if (r.coding_count == coding_count) n = std::max(n, r.pass + 1);
  return n;
}

avce_encoder_param intra_record(Synthetic& s, int32_t frames) {
  s.frames = frames;
  avce_encoder_param p = stream_record(s);
  p.anchor_distance = 0;
  p.nal_hrd = 0;              // the slices alone count
  p.rc_buffer_reference = 0;  // no end level
  return p;
}

int64_t above_limit(const avce_picture_encoder* pe, int32_t) {
  return std::max<int64_t>(pe->rc.rc_max, 0) + 20000;
}
int64_t far_below_target(const avce_picture_encoder* pe, int32_t) {
  return pe->rc.rc_target - int64_t(3 / pe->rc.rc_k);
}
int64_t near_target(const avce_picture_encoder* pe, int32_t) {
  return pe->rc.rc_target - int64_t(0.5 / pe->rc.rc_k);
}
int64_t far_then_near(const avce_picture_encoder* pe, int32_t pass) {
  return pass == 0 ? far_below_target(pe, pass) : near_target(pe, pass);
}
int64_t tiny(const avce_picture_encoder*, int32_t) { return 800; }

TEST(RateControlCases, PassesByOutcome) {
  const struct {
    const char* name;
    int64_t (*script)(const avce_picture_encoder*, int32_t);
    int32_t passes;
    int32_t warning;
  } cases[] = {
      {"above the maximum: eight passes, published with the warning", above_limit, 8, 1},
      {"constant rate, error beyond 2 / k: five passes", far_below_target, 5, 0},
      {"error beyond 2 / k, then within: two passes", far_then_near, 2, 0},
      {"error within 2 / k: one pass", near_target, 1, 0},
  };
  SyntheticStage stage;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Synthetic syn;
    syn.script = c.script;
    Stream s(intra_record(syn, 3), &syn);
    ASSERT_TRUE(s.e);
    const std::vector<Unit> units = code_single(s.e);
    ASSERT_EQ(3u, units.size());
    for (const Unit& u : units) EXPECT_GT(u.bytes.size(), 0u);
    const std::vector<PassRecord> log = sorted_log(&syn);
    EXPECT_EQ(c.passes, passes_of(log, 0));
    EXPECT_EQ(c.passes, passes_of(log, 2));
    EXPECT_EQ(c.warning, s.e->warnings & 1);
  }
}

TEST(RateControlCases, ShortPictureIsPaddedAfterItsSecondPass) {
  SyntheticStage stage;
  Synthetic syn;
  syn.script = tiny;
  avce_encoder_param p = intra_record(syn, 2);
  p.rc_buffer_target = 1000000;  // starts full: the next field's bits must fit
  Stream s(p, &syn);
  ASSERT_TRUE(s.e);
  const std::vector<Unit> units = code_single(s.e);
  ASSERT_EQ(2u, units.size());
  const std::vector<PassRecord> log = sorted_log(&syn);
  ASSERT_EQ(2, passes_of(log, 0));
  const int64_t rc_min = log[0].min;
  ASSERT_GT(rc_min, 8 * 800);
  const Unit& u = units[0];
  // The slices' bytes, padding included, reach the minimum exactly.
  const int64_t slice_bytes = int64_t(u.bytes.size()) - u.offsets[3] - 4;
  EXPECT_EQ((rc_min + 7) / 8, slice_bytes);
  // 2 slices of 100 bytes of 0x5A, then zeros to the end.
  size_t last = u.bytes.size();
  while (last > 0 && u.bytes[last - 1] == 0) --last;
  EXPECT_EQ(0x5A, u.bytes[last - 1]);
  EXPECT_GT(u.bytes.size() - last, size_t(rc_min / 8 - 300));
}

TEST(RateControlCases, FirstIntraPictureOfASegmentUsesTheGenericModel) {
  SyntheticStage stage;
  Synthetic syn;
  syn.frames = 45;
  syn.cuts = {20};
  Stream s(stream_record(syn), &syn);
  ASSERT_TRUE(s.e);
  code_single(s.e);
  std::vector<PassRecord> intra;
  for (const PassRecord& r : sorted_log(&syn))
    if (r.slice_type == 2 && r.pass == 0) intra.push_back(r);
  // Batches start at frames 0, 13, 28 and 43; the cut at frame 20 is an I
  // picture of the second batch.
  ASSERT_EQ(5u, intra.size());
  for (size_t i = 0; i < intra.size(); ++i) {
    SCOPED_TRACE(intra[i].coding_count);
    const bool segment_start = i == 0 || i == 2;
    EXPECT_EQ(segment_start, intra[i].reset == 1);
    EXPECT_EQ(!segment_start, intra[i].intra_model_learned == 1);
  }
}

// A picture encoder whose rate-control block the cases set by hand.
struct Block {
  avce_encoder* e;
  avce_picture_encoder* pe;
  Block() {
    avce_encoder_param p = avce_test::base_record();
    p.width = 320;
    p.height = 240;
    p.level_idc = 30;
    e = avce_init_encoder(&p);
    pe = e ? avce_init_picture_encoder(e) : nullptr;
  }
  ~Block() {
    avce_deinit_picture_encoder(pe);
    avce_deinit_encoder(e);
  }
};

TEST(RateControlCases, MacroblockQpFromCheckpointAndActivity) {
  const struct {
    int32_t checkpoint_qp, activity, adaptive_off, want;
  } cases[] = {
      {30, 2700, 0, 31},        // a slice start's activity
      {30, 2700, 1, 30},        // the quantisation option switches the offset off
      {30, 0, 0, 26},           // a flat macroblock: the lowest offset
      {30, 1000000000, 0, 40},  // the highest
      {3, 1000000000, 0, 6},    // the offset is at most the QP
      {60, 2700, 0, 51},
  };
  Block b;
  ASSERT_TRUE(b.pe);
  avce_picture_rc& r = b.pe->rc;
  b.pe->slice_type = 0;
  rc_pass_start(b.pe);
  for (const auto& c : cases) {
    r.rc_checkpoint_qp = c.checkpoint_qp;
    r.rc_activity = c.activity;
    r.adaptive_off = c.adaptive_off;
    EXPECT_EQ(c.want, rc_mb_qp_get(b.pe, 10, 0)) << c.checkpoint_qp << " " << c.activity;
  }
  r.rc_checkpoint_qp = 28;
  r.adaptive_off = 1;
  EXPECT_EQ(28, rc_mb_qp_get(b.pe, 10, 0));
  EXPECT_NEAR(2.0 * std::exp(4.0), r.lambda_mode, 1e-9);
  EXPECT_NEAR(std::sqrt(r.lambda_mode), r.lambda_motion, 1e-12);
}

// The lambdas come from tables made once: at every QP of every bit depth
// and picture type they must be exactly the formula's values, which the
// decisions compare costs with.
TEST(RateControlCases, LambdasEqualTheFormulaAtEveryQp) {
  struct Type {
    int32_t slice_type;
    double factor;
  } types[] = {{2, 2.6}, {0, 2.0}, {1, 0.7}};
  Block b;
  ASSERT_TRUE(b.pe);
  avce_picture_rc& r = b.pe->rc;
  for (const Type& t : types)
    for (int32_t offset = 0; offset <= 36; offset += 6) {
      b.pe->slice_type = t.slice_type;
      r.qp_bd_offset_y = offset;
      rc_pass_start(b.pe);
      r.adaptive_off = 1;
      for (int32_t q = 0; q <= offset + 51; ++q) {
        SCOPED_TRACE(testing::Message() << t.slice_type << " " << offset << " " << q);
        r.rc_checkpoint_qp = q;
        ASSERT_EQ(q - offset, rc_mb_qp_get(b.pe, 10, 0));
        const double mode = t.factor * std::exp(q * (1.0 / 7));
        EXPECT_EQ(mode, r.lambda_mode);
        EXPECT_EQ(std::sqrt(mode), r.lambda_motion);
      }
    }
}

// The offset is taken from steps found once, not from the logarithm per
// macroblock: it must equal the formula at every activity the set-up can
// measure (four times a 16-bit analysis value), and hold beyond.
TEST(RateControlCases, ActivityOffsetEqualsTheFormulaAtEveryActivity) {
  const auto formula = [](int32_t activity) {
    const double act = std::max(activity, 1);
    const double v = std::log(act) * 7.7892 - 60.667 + 4.5;
    return std::clamp(int32_t(v) - 4, -4, 10);
  };
  for (int32_t a = -3; a <= 4 * 65535; ++a) {
    ASSERT_EQ(formula(a), rc_activity_offset(a)) << a;
  }
  for (const int32_t a : {300000, 1 << 24, 1000000000, INT32_MAX})
    EXPECT_EQ(formula(a), rc_activity_offset(a)) << a;
}

// Below a checkpoint that found the buffer drained, each macroblock
// measures again; one that needs a QP below 0 goes out as I_PCM.
TEST(RateControlCases, DrainedBufferForcesPcm) {
  Block b;
  ASSERT_TRUE(b.pe);
  avce_picture_rc& r = b.pe->rc;
  b.pe->slice_type = 0;
  rc_pass_start(b.pe);
  r.rc_checkpoint_qp = -2;
  r.rc_d = 1000;
  r.rc_k = 0.01;
  r.rc_bits_per_mb = 100;
  // At macroblock 20, 2000 bits expected: 500 written give (1000 + 500 -
  // 2000) x 0.01 < 0.
  EXPECT_EQ(0, rc_mb_qp_get(b.pe, 20, 500));
  EXPECT_EQ(1, b.pe->force_pcm);
  EXPECT_EQ(1, r.rc_underflow);
  // 3000 bits written: QP 20, coded as decided.
  EXPECT_EQ(20, rc_mb_qp_get(b.pe, 20, 3000));
  EXPECT_EQ(0, b.pe->force_pcm);
  r.rc_checkpoint_qp = 25;
  r.rc_activity = 2700;
  EXPECT_EQ(26, rc_mb_qp_get(b.pe, 21, 0));
  EXPECT_EQ(0, b.pe->force_pcm);
}

TEST(RateControlCases, CheckpointsFollowTheVirtualBuffer) {
  Block b;
  ASSERT_TRUE(b.pe);
  avce_picture_rc& r = b.pe->rc;
  b.pe->slice_type = 2;
  r.rc_pass = 0;
  r.rc_d = 200000;
  r.rc_k = 1e-4;
  r.rc_bits_per_mb = 100;
  r.rc_target = 60000;
  r.rc_mode = 0;
  rc_pass_start(b.pe);
  rc_checkpoint(b.pe, 0, 0, true);
  EXPECT_EQ(20, r.rc_checkpoint_qp);
  rc_checkpoint(b.pe, 63, 6300, false);  // not a checkpoint
  EXPECT_EQ(20, r.rc_checkpoint_qp);
  rc_checkpoint(b.pe, 64, 16400, false);  // 10000 bits over the line
  EXPECT_EQ(21, r.rc_checkpoint_qp);
  // The next pass expects bits where the last pass had them, scaled to the
  // target: 16400 x 60000 / 30000 at macroblock 64.
  r.rc_pass = 1;
  r.rc_pass_bits = 30000;
  rc_pass_start(b.pe);
  rc_checkpoint(b.pe, 0, 0, true);
  EXPECT_EQ(20, r.rc_checkpoint_qp);
  rc_checkpoint(b.pe, 64, 32800 - 7000, false);
  EXPECT_EQ(19, r.rc_checkpoint_qp);  // 19.3 below the line
  // A slice starting where the last pass had no checkpoint falls back to
  // the even spread.
  rc_checkpoint(b.pe, 100, 0, true);
  EXPECT_EQ(19, r.rc_checkpoint_qp);  // (200000 - 100 x 100) x 1e-4
  // Variable rate: the minimum QP carries its fraction.
  r.rc_mode = 1;
  r.rc_min_qp = 25.4;
  r.rc_carry_start = 0.3;
  rc_pass_start(b.pe);
  rc_checkpoint(b.pe, 0, 0, true);
  EXPECT_EQ(25, r.rc_checkpoint_qp);
  EXPECT_NEAR(0.7, r.rc_carry, 1e-12);
  rc_checkpoint(b.pe, 64, 0, false);
  EXPECT_EQ(26, r.rc_checkpoint_qp);
  EXPECT_NEAR(0.1, r.rc_carry, 1e-12);
}

}  // namespace

namespace {

// Field pictures of the batch I0 P3 B1 B2 P6 ...: the second field of the I
// frame is a P field; a P frame's first field after a non-reference
// picture, and B fields beside a reference picture, have their own codes.
TEST(RateControlCases, FieldCodesOfABatch) {
  SyntheticStage stage;
  Synthetic syn;
  syn.frames = 20;
  avce_encoder_param p = stream_record(syn);
  p.interlace = 1;
  p.field_coding = 1;
  Stream s(p, &syn);
  ASSERT_TRUE(s.e);
  avce_picture_encoder* pe = avce_init_picture_encoder(s.e);
  ASSERT_TRUE(pe);
  ASSERT_EQ(1, avce_encode_picture_header(pe));
  const uint8_t want[8] = {avce_code_intra,  avce_code_p2, avce_code_p1, avce_code_p2,
                           avce_code_b_near, avce_code_b,  avce_code_b,  avce_code_b_near};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(want[i], s.e->rate_model->field_code[i]) << i;
  avce_encode_picture_body(pe);
  EXPECT_EQ(1, avce_stream_picture(s.e));
  // The rest of the stream, so that every picture is let go.
  for (int guard = 0; guard < 100 && avce_encode_picture(pe) && s.e->output.size; ++guard) {
  }
  avce_deinit_picture_encoder(pe);
}

}  // namespace
