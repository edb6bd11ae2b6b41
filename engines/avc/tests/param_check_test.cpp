// The record check, the forced values and the failures after the check.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "record.h"

namespace {

using avce_test::base_record;
using avce_test::Handle;

// A row holds just what differs from base_record(): edit changes a fresh copy, result is the code
// expected back in the record, and name turns into the test's name, so names must stay distinct
// after their punctuation is replaced.
struct Case {
  const char* name;
  std::function<void(avce_encoder_param&)> edit;
  int32_t result;
};

// Used for its address: the "partial events" row sets create_event alone, leaves the other event
// members as base_record() made them, and expects 109.
void* dummy_event() { return nullptr; }

// Results are grouped by the rule that fails, and the same value can count differently by profile.
// No reference frames gives 101 with the base profile, while the last row sets 0 with profile 44
// and gets as far as 109, so that profile is let past the 101 check.
const Case kCases[] = {
    {"valid main", [](avce_encoder_param&) {}, 0},
    {"unknown profile", [](avce_encoder_param& p) { p.profile_idc = 67; }, 5},
    {"constraint 1280x720 interlaced",
     [](avce_encoder_param& p) {
       // The size is one that constraint mode accepts as progressive, so it is the pairing with
       // interlace that gives 2. The next row is the mirror case, a size accepted as interlaced
       // but sent as progressive.
       p.constraint_mode = 1, p.width = 1280, p.height = 720, p.interlace = 1;
     },
     2},
    {"constraint 720x576 progressive",
     [](avce_encoder_param& p) { p.constraint_mode = 1, p.width = 720, p.height = 576; }, 2},
    {"constraint 720x400",
     [](avce_encoder_param& p) {
       // Interlace is on because 720 wide passes that way with 480 or 576 lines; this leaves the
       // 400 lines as the reason for result 1.
       p.constraint_mode = 1, p.width = 720, p.height = 400, p.interlace = 1;
     },
     1},
    {"constraint 1024x768", [](avce_encoder_param& p) { p.constraint_mode = 2, p.width = 1024; },
     1},
    {"constraint main at 4.2",
     [](avce_encoder_param& p) { p.constraint_mode = 1, p.level_idc = 42; }, 4},
    {"constraint baseline",
     [](avce_encoder_param& p) { p.constraint_mode = 1, p.profile_idc = 66; }, 5},
    {"interlace at level 4.2", [](avce_encoder_param& p) { p.interlace = 1, p.level_idc = 42; }, 4},
    {"interlace odd height", [](avce_encoder_param& p) { p.interlace = 1, p.height = 1079; }, 3},
    {"interlace odd offset", [](avce_encoder_param& p) { p.interlace = 2, p.offset_y = 1; }, 3},
    {"no reference frames", [](avce_encoder_param& p) { p.max_num_ref_frames = 0; }, 101},
    {"4:2:2 with High", [](avce_encoder_param& p) { p.profile_idc = 100, p.chroma_format_idc = 2; },
     6},
    {"4:4:4 with High 4:2:2",
     [](avce_encoder_param& p) { p.profile_idc = 122, p.chroma_format_idc = 3; }, 6},
    {"chroma format 4", [](avce_encoder_param& p) { p.profile_idc = 100, p.chroma_format_idc = 4; },
     6},
    {"monochrome with Main", [](avce_encoder_param& p) { p.chroma_format_idc = 0; }, 6},
    {"level 15", [](avce_encoder_param& p) { p.level_idc = 15; }, 102},
    {"more reference frames than the level's buffer",
     [](avce_encoder_param& p) {
       // 352x288 is 22 x 18 = 396 macroblocks, exactly the frame limit of level 1.1, so the frame
       // size passes. The level's buffer holds 900 macroblocks, two whole frames, and three would
       // need 1188.
       p.level_idc = 11, p.width = 352, p.height = 288, p.max_num_ref_frames = 3;
     },
     102},
    {"frame above level 3.0", [](avce_encoder_param& p) { p.level_idc = 30; }, 102},
    {"gop 0", [](avce_encoder_param& p) { p.gop_length = 0; }, 104},
    {"gop 33", [](avce_encoder_param& p) { p.gop_length = 33; }, 104},
    {"fixed gop shorter than anchor distance",
     [](avce_encoder_param& p) { p.gop_length = 2, p.anchor_distance = 3; }, 104},
    {"baseline anchor forced below gop",
     [](avce_encoder_param& p) { p.profile_idc = 66, p.gop_length = 1, p.anchor_distance = 3; }, 0},
    {"frame rate 0", [](avce_encoder_param& p) { p.frame_rate_num = 0; }, 105},
    {"negative frame rate", [](avce_encoder_param& p) { p.frame_rate_den = -1; }, 105},
    {"width 0", [](avce_encoder_param& p) { p.width = 0; }, 106},
    {"negative offset", [](avce_encoder_param& p) { p.offset_x = -2; }, 106},
    {"width past 16-bit positions", [](avce_encoder_param& p) { p.width = 9000, p.level_idc = 51; },
     106},
    {"bit depth 10", [](avce_encoder_param& p) { p.bit_depth_luma = 10; }, 107},
    {"4:4:4", [](avce_encoder_param& p) { p.profile_idc = 244, p.chroma_format_idc = 3; }, 108},
    {"interlace 3", [](avce_encoder_param& p) { p.interlace = 3; }, 109},
    {"poc type 2", [](avce_encoder_param& p) { p.pic_order_cnt_type = 2; }, 109},
    {"bipred 3", [](avce_encoder_param& p) { p.weighted_bipred_idc = 3; }, 109},
    {"cabac_init_idc 3", [](avce_encoder_param& p) { p.cabac_init_idc = 3; }, 109},
    {"chroma qp offset 13", [](avce_encoder_param& p) { p.chroma_qp_offset = 13; }, 109},
    {"second chroma qp offset -13", [](avce_encoder_param& p) { p.second_chroma_qp_offset = -13; },
     109},
    {"negative bit rate", [](avce_encoder_param& p) { p.bit_rate = -5; }, 109},
    {"bit rate 63", [](avce_encoder_param& p) { p.bit_rate = 63; }, 109},
    {"negative cpb", [](avce_encoder_param& p) { p.cpb_size = -1; }, 109},
    {"slices without table", [](avce_encoder_param& p) { p.slice_count = 2; }, 109},
    {"null input", [](avce_encoder_param& p) { p.input_picture = nullptr; }, 109},
    {"partial events", [](avce_encoder_param& p) { p.events.create_event = dummy_event; }, 109},
    {"interlaced baseline",
     [](avce_encoder_param& p) { p.profile_idc = 66, p.interlace = 1, p.level_idc = 31; }, 109},
    {"cabac with CAVLC 4:4:4 Intra",
     [](avce_encoder_param& p) { p.profile_idc = 44, p.max_num_ref_frames = 0; }, 109},
};

class ParamCheck : public ::testing::TestWithParam<Case> {};

// The record is a local copy because creation writes the result code back into it, and kCases has
// to stay unchanged for the other rows.
TEST_P(ParamCheck, ResultAndHandle) {
  avce_encoder_param p = base_record();
  GetParam().edit(p);
  Handle h(&p);
  EXPECT_EQ(GetParam().result, p.result);
  // Checks both directions: a refused record must not leave a handle behind, and an accepted one
  // must give a handle.
  EXPECT_EQ(p.result == 0, h.e != nullptr);
}

INSTANTIATE_TEST_SUITE_P(Table, ParamCheck, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) {
                           std::string n = i.param.name;
                           // GoogleTest takes only letters, digits and underscores in these names,
                           // so "gop 33" becomes gop_33. The cast matters because isalnum is
                           // undefined for negative char values.
                           for (char& c : n)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

// Profile 366 is 110 + 256: the stream carries profile 110 with constraint_set3_flag set, which
// marks the intra-only form. The requested intervals and reference frames cannot hold there, so
// they are replaced in the handle's copy and the record is still accepted.
TEST(ParamCheckRules, HighTenIntraForcesItsValues) {
  avce_encoder_param p = base_record();
  p.profile_idc = 366;
  p.idr_interval = 0;
  p.anchor_distance = 3;
  p.max_num_ref_frames = 2;
  p.level_idc = 41;
  Handle h(&p);
  ASSERT_TRUE(h.e);
  // The cast gives the constant the signed type of the expected value, as 0x80000007 does not fit
  // a positive int32_t. The whole word is compared, so an extra warning fails the test too.
  EXPECT_EQ(int32_t(0x80000007u), h->warnings);
  EXPECT_EQ(110, h->sps.profile_idc);
  EXPECT_EQ(1, h->sps.constraint_set3_flag);
  EXPECT_EQ(-1, h->param.idr_interval);
  EXPECT_EQ(0, h->param.anchor_distance);
  EXPECT_EQ(0, h->param.max_num_ref_frames);
  // Multiplying first matters in integer arithmetic: 36000 / 10 is 3600, while 12 / 10 would be
  // cut to 1 and give 3000.
  EXPECT_EQ(3000 * 12 / 10, h->nal_factor);
}

// Requests that Baseline has no syntax for are lowered with a warning instead of refused.
// Interlace is treated differently: the "interlaced baseline" row expects 109.
TEST(ParamCheckRules, BaselineDropsBPicturesCabacAndWeighting) {
  avce_encoder_param p = base_record();
  p.profile_idc = 66;
  p.anchor_distance = 3;
  p.cabac = 1;
  p.weighted_pred = 1;
  Handle h(&p);
  ASSERT_TRUE(h.e);
  // Three bits for the three values changed, and no other warning.
  EXPECT_EQ(0x700, h->warnings);
  EXPECT_EQ(1, h->param.anchor_distance);
  EXPECT_EQ(0, h->param.cabac);
  EXPECT_EQ(0, h->param.weighted_pred);
  // Looks past the parameter copy to the picture parameter set, since that is what tells a decoder
  // which entropy coder to use.
  EXPECT_EQ(0, h->pps[0]->entropy_coding_mode_flag);
}

// The checks read p, the caller's record, because a refused record leaves no handle to look into.
// They show that constraint mode fills in its values before the size check fails with 1.
TEST(ParamCheckRules, ConstraintModeWritesBackEvenWhenRejected) {
  avce_encoder_param p = base_record();
  p.constraint_mode = 1;
  p.width = 720;
  p.height = 400;
  Handle h(&p);
  EXPECT_FALSE(h.e);
  EXPECT_EQ(1, p.result);
  EXPECT_EQ(2, p.nal_hrd);
  EXPECT_EQ(2, p.sps_repeat);
  EXPECT_EQ(2, p.pps_repeat);
  // The mask tests one bit and leaves the others free; the next check does the same for the two
  // bits 2 and 4.
  EXPECT_EQ(2, p.picture_flags & 2);
  EXPECT_EQ(6, p.sei_flags & 6);
}

// 1280x720 is 80 x 45 = 3600 macroblocks, so nine frames take 32400 and fit the 32768 of level
// 4.0. The smaller picture keeps the level's buffer from being the limit, which leaves the cap of
// four as the cause.
TEST(ParamCheckRules, ReferenceFramesCappedAtFourSilently) {
  avce_encoder_param p = base_record();
  p.max_num_ref_frames = 9;
  p.width = 1280;
  p.height = 720;
  Handle h(&p);
  ASSERT_TRUE(h.e);
  EXPECT_EQ(4, h->param.max_num_ref_frames);
  EXPECT_EQ(0, h->warnings);
}

TEST(ParamCheckRules, RecordCopiedSoLaterChangesDoNotMatter) {
  avce_encoder_param p = base_record();
  // Two slices of 4080 macroblocks add up to 8160, the 120 x 68 of a 1920x1080 frame.
  int32_t slices[2] = {4080, 4080};
  p.slice_count = 2;
  p.slice_sizes = slices;
  Handle h(&p);
  ASSERT_TRUE(h.e);
  // Both changes come after creation. The handle must still show the old values, which needs a
  // copy of the slice table as well as of the record, hence the pointer comparison below.
  slices[0] = 1;
  p.width = 16;
  EXPECT_EQ(4080, h->param.slice_sizes[0]);
  EXPECT_NE(slices, h->param.slice_sizes);
  EXPECT_EQ(1920, h->width);
}

TEST(ParamCheckRules, Configuration) {
  EXPECT_EQ(91, avce_configuration(0));
  EXPECT_EQ(-1, avce_configuration(1));
  EXPECT_EQ(-1, avce_configuration(-7));
}

// Random records never crash or leak, and a handle comes back exactly when
// the result is 0.
TEST(ParamCheckRules, SeededRandomRecords) {
  // The fixed seed repeats the same records from run to run, so the index in a failure message
  // finds the record again. The distribution's mapping may differ between standard libraries.
  std::mt19937 rng(2024);
  static const int32_t profiles[] = {66, 77, 88, 100, 110, 122, 244, 44, 366, 378, 500, 1};
  static const int32_t levels[] = {9,  10, 11, 12, 13, 20, 21, 22, 30,
                                   31, 32, 40, 41, 42, 50, 51, 15};
  int accepted = 0;
  for (int i = 0; i < 3000; ++i) {
    avce_encoder_param p = base_record();
    // Draws share one generator, so adding, removing or moving a pick changes the records that
    // follow. The upper bounds for the two tables are their last indexes, 11 and 16, and must
    // follow the tables' sizes.
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    p.profile_idc = profiles[pick(0, 11)];
    p.level_idc = levels[pick(0, 16)];
    p.constraint_mode = uint8_t(pick(0, 3));
    p.width = pick(-2, 2000);
    p.height = pick(-2, 1200);
    p.offset_x = pick(-1, 20);
    p.offset_y = pick(-1, 20);
    p.interlace = pick(0, 3);
    p.chroma_format_idc = pick(-1, 3);
    p.max_num_ref_frames = pick(0, 10);
    p.anchor_distance = pick(-1, 8);
    p.gop_length = pick(0, 40);
    p.pic_order_cnt_type = pick(0, 2);
    p.cabac = pick(0, 1);
    p.transform_8x8 = pick(0, 1);
    // This field can also carry the address of a caller's list table, so the draws stay among the
    // small mode numbers 0 to 10.
    p.scaling_matrix = pick(0, 11) == 11 ? 0 : pick(0, 10);
    p.bit_rate = pick(-1, 3) * 10000000;
    p.cpb_size = pick(0, 2) * 20000000;
    p.cpb_initial = pick(0, 2) * 20000000;
    p.nal_hrd = uint8_t(pick(0, 1));
    p.sei_flags = uint8_t(pick(0, 7));
    p.preset = pick(0, 12) > 10 ? 5 : pick(0, 10);
    Handle h(&p);
    // ASSERT ends the run at the first mismatch and names the record.
    ASSERT_EQ(p.result == 0, h.e != nullptr) << "record " << i;
    accepted += h.e != nullptr;
  }
  // Without this the loop would also pass if all the records were refused, and the accepting path
  // would go untested.
  EXPECT_GT(accepted, 0);
}

}  // namespace
