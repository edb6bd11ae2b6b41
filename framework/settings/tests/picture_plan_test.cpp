/*
 * Runs PlanPictureConversion over a table of source and target formats, one test case per row, and
 * compares the plan it fills with the expected rectangles, difference bits and stage. The outcome
 * shows both in the return value and in the job error, which lies outside the PlanJob and outlasts
 * a call, so tests that read it clear it first. A format table supplies the sizes, and a free
 * format needs its size set there before a job is built from it.
 */
#include "settings/picture_plan.h"

#include <gtest/gtest.h>

namespace mp2 {
namespace {

// The test swaps this marker for {0, 0, width, height} from the format table. Refused rows use it
// as filler, since their rectangles are not compared.
constexpr Rectangle kWhole{-1, -1, -1, -1};

// Rows are initialised by position, so a field inserted here shifts the values after it in the
// whole table.
struct PlanCase {
  const char* name;
  int32_t sf, sfm, tf, tfm, background, resize;
  int32_t freeW, freeH;  // size of a free source format
  int32_t result;
  // Edges are left, top, right, bottom, with right and bottom exclusive: {240, 0, 1680, 1080} is a
  // region of 1440x1080, the 4:3 middle of a 1920x1080 picture.
  Rectangle source, target;  // kWhole = the whole picture
  // Both are compared on every accepted row, with no value that skips the check, so a new row
  // needs real numbers here.
  int32_t bits, stage;
  int32_t matrixRoute, edgeLine, pillarbox, border;  // -1 = not checked
  int32_t filterCode;                                // -1 = not checked
};

// clang-format off
const PlanCase kPlanCases[] = {
    {"ntsc_to_1080_pillar", 1, 1, 4, 1, 1, 0, 0, 0, 1, kWhole, {240, 0, 1680, 1080}, 11, 7, 1, -1, 1, 1, -1},
    {"1080_to_ntsc_crop", 4, 1, 1, 1, 1, 0, 0, 0, 1, {240, 0, 1680, 1080}, kWhole, 3, 0, 2, -1, 0, 0, -1},
    {"1080_to_ntsc_frames", 4, 1, 1, 1, 1, 13, 0, 0, 1, {240, 0, 1680, 1080}, kWhole, 11, 7, 2, -1, -1, -1, 3},
    {"top_to_bottom_first", 1, 1, 1, 2, 1, 0, 0, 0, 1, {0, 0, 720, 479}, {0, 1, 720, 480}, 4, 0, 0, 1, 0, 1, -1},
    {"bottom_to_top_first", 1, 2, 1, 1, 1, 0, 0, 0, 1, {0, 1, 720, 480}, {0, 0, 720, 479}, 4, 0, 0, 2, 0, 1, -1},
    {"486_bottom_to_top_moves_down", 15, 2, 15, 1, 1, 0, 0, 0, 1, {0, 0, 720, 485}, {0, 1, 720, 486}, 4, 0, -1, 1, -1, -1, -1},
    {"progressive_to_interlaced", 1, 3, 1, 1, 1, 0, 0, 0, 1, kWhole, kWhole, 8, 6, 0, 0, 0, 0, -1},
    {"interlaced_to_progressive", 1, 1, 1, 3, 1, 0, 0, 0, 1, kWhole, kWhole, 8, 3, -1, -1, -1, -1, -1},
    {"ec_to_lb_pillar_in_window", 1, 1, 2, 1, 1, 0, 0, 0, 1, kWhole, {90, 58, 630, 422}, 11, 7, -1, -1, 1, 1, -1},
    {"lb_to_active_lb_window_copy", 2, 1, 7, 1, 1, 0, 0, 0, 1, {8, 58, 712, 422}, {0, 58, 704, 422}, 0, 0, -1, -1, 0, 1, -1},
    {"lb_to_active_lb_no_background", 2, 1, 7, 1, 0, 0, 0, 0, 1, {8, 0, 712, 480}, kWhole, 0, 0, -1, -1, 0, 0, -1},
    {"486_into_lb_keeps_486_rows", 15, 1, 2, 1, 1, 0, 0, 0, 1, kWhole, {90, 58, 630, 422}, 3, 0, -1, -1, -1, -1, -1},
    {"480_into_486_rows_4_484", 1, 1, 15, 1, 1, 0, 0, 0, 1, kWhole, {0, 4, 720, 484}, 0, 0, -1, -1, -1, -1, -1},
    {"to_sif_lb_one_field", 1, 1, 13, 1, 1, 0, 0, 0, 1, kWhole, {40, 30, 310, 212}, 19, 0, -1, -1, -1, -1, -1},
    {"525_to_625_refused", 1, 1, 21, 1, 1, 0, 0, 0, -10, kWhole, kWhole, 0, 0, -1, -1, -1, -1, -1},
    {"pal_to_1080", 21, 1, 4, 1, 1, 0, 0, 0, 1, kWhole, {240, 0, 1680, 1080}, 11, 7, 1, -1, -1, -1, -1},
    {"1080_to_pal_lb", 4, 1, 22, 1, 1, 0, 0, 0, 1, kWhole, {0, 72, 720, 504}, 3, 0, 2, -1, -1, -1, -1},
    {"active_ec_to_720p", 6, 3, 18, 3, 1, 0, 0, 0, 1, kWhole, {170, 0, 1110, 720}, 11, 0, 1, -1, -1, -1, -1},
    {"free_lb_1280x1080_to_ec", 34, 3, 1, 3, 1, 0, 1280, 1080, 1, {160, 136, 1120, 946}, kWhole, 11, 0, -1, -1, -1, -1, -1},
    {"free_sq_1280x1080_to_active_ec", 35, 3, 6, 3, 1, 0, 1280, 1080, 1, {170, 0, 1108, 1080}, kWhole, 11, 0, -1, -1, -1, -1, -1},
    {"free_ec_640x480_to_active_sq", 33, 3, 8, 3, 1, 0, 640, 480, 1, {6, 0, 632, 480}, {88, 0, 616, 480}, 9, 0, -1, -1, -1, -1, -1},
    {"free_lb_640x480_to_lb", 34, 1, 2, 1, 1, 0, 640, 480, 1, {0, 60, 640, 420}, {0, 58, 720, 422}, 11, 7, -1, -1, -1, -1, -1},
    {"free_to_other_free_refused", 33, 3, 35, 3, 1, 0, 640, 480, -10, kWhole, kWhole, 0, 0, -1, -1, -1, -1, -1},
    {"free_to_own_free_whole", 34, 3, 34, 3, 0, 0, 640, 480, 1, kWhole, kWhole, 8, 0, 0, 0, 0, 0, -1},
    {"free_486_into_fixed_486", 33, 1, 15, 1, 1, 0, 720, 486, 1, kWhole, {0, 4, 720, 484}, 10, 7, -1, -1, -1, -1, -1},
    {"free_interlaced_to_sif_deinterlaced", 33, 1, 12, 1, 1, 0, 720, 480, 1, {8, 0, 712, 480}, kWhole, 11, 3, -1, -1, -1, -1, -1},
    {"resize_negative_filter_1", 1, 3, 6, 3, 1, -5, 0, 0, 1, {8, 0, 712, 480}, kWhole, 8, 0, -1, -1, -1, -1, 1},
    {"resize_17_frames_filter_7", 4, 1, 1, 1, 1, 17, 0, 0, 1, {240, 0, 1680, 1080}, kWhole, 11, 7, -1, -1, -1, -1, 7},
    {"resize_25_frames_filter_0", 4, 1, 1, 1, 1, 25, 0, 0, 1, {240, 0, 1680, 1080}, kWhole, 11, 7, -1, -1, -1, -1, 0},
    {"target_format_out_of_range", 1, 1, 36, 1, 1, 0, 0, 0, -10, kWhole, kWhole, 0, 0, -1, -1, -1, -1, -1},
    {"field_mode_out_of_range", 1, 4, 1, 1, 1, 0, 0, 0, -10, kWhole, kWhole, 0, 0, -1, -1, -1, -1, -1},
};
// clang-format on

class PlanTable : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PlanTable, MatchesRow) {
  const PlanCase& c = GetParam();
  PictureFormatTable formats;
  // Must come before the PlanJob below, which takes its width and height from this table. A free
  // format without a size reports 0.
  if (IsFreeFormat(c.sf)) formats.setFreeSize(c.sf, c.freeW, c.freeH);
  PicturePlan plan{};
  ClearJobError();
  PlanJob job{formats, plan, formats.width(c.sf), formats.height(c.sf)};
  const int32_t r =
      PlanPictureConversion(job, c.sf, c.sfm, c.tf, c.tfm, c.background, c.resize, 1, 1);
  // Stops the row on a mismatch, because the checks that follow depend on which outcome was
  // expected.
  ASSERT_EQ(r, c.result);
  if (r != 1) {
    EXPECT_EQ(GetJobResult(), -10);
    return;
  }
  EXPECT_EQ(GetJobResult(), 1);
  const Rectangle wholeS{0, 0, formats.width(c.sf), formats.height(c.sf)};
  // The target size is looked up only after a plan was accepted; the row with target format 36 has
  // already returned.
  const Rectangle wholeT{0, 0, formats.width(c.tf), formats.height(c.tf)};
  EXPECT_EQ(plan.sourceRect, c.source == kWhole ? wholeS : c.source);
  EXPECT_EQ(plan.targetRect, c.target == kWhole ? wholeT : c.target);
  EXPECT_EQ(plan.mappingDiffBits, c.bits);
  EXPECT_EQ(plan.pictureStageMode, c.stage);
  EXPECT_EQ(plan.mappedFlag, 1);
  // Zero is a real expectation for these fields, so only a negative value skips the check.
  if (c.matrixRoute >= 0) {
    EXPECT_EQ(plan.matrixRoute, c.matrixRoute);
  }
  if (c.edgeLine >= 0) {
    EXPECT_EQ(plan.edgeLine, c.edgeLine);
  }
  if (c.pillarbox >= 0) {
    EXPECT_EQ(plan.pillarboxFlag, c.pillarbox);
  }
  if (c.border >= 0) {
    EXPECT_EQ(plan.borderFlag, c.border);
  }
  if (c.filterCode >= 0) {
    EXPECT_EQ(plan.filterCode, c.filterCode);
  }
}

// The row name becomes part of the test name, so it must be unique and consist of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, PlanTable, ::testing::ValuesIn(kPlanCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PicturePlan, ProbedSizeMustMatchTheSourceFormat) {
  PictureFormatTable formats;
  PicturePlan plan{};
  ClearJobError();
  PlanJob job{formats, plan, 720, 480};
  // Format 5 is 1440x1080, but the job reports a probed picture of 720x480, so the plan is
  // refused.
  EXPECT_EQ(PlanPictureConversion(job, 5, 1, 1, 1, 1, 0, 1, 1), -10);
  EXPECT_EQ(GetJobResult(), -10);
}

TEST(PicturePlan, QuadAndImagesFollowTheRectangles) {
  PictureFormatTable formats;
  PicturePlan plan{};
  ClearJobError();
  PlanJob job{formats, plan, 720, 480};
  // The last two arguments, 2 and 1, come back unchanged as the halving and doubling flags.
  ASSERT_EQ(PlanPictureConversion(job, 1, 1, 4, 1, 1, 0, 2, 1), 1);
  EXPECT_EQ(plan.halvingFlag, 2);
  EXPECT_EQ(plan.doublingFlag, 1);
  // Two bytes per pixel: 720 x 2 = 1440 for the source and 1920 x 2 = 3840 for the target.
  EXPECT_EQ(plan.sourceImage.pitch, 1440);
  EXPECT_EQ(plan.targetImage.pitch, 3840);
  EXPECT_EQ(plan.sourceImage.format, 2);
  // Vertex 2 is the lower right corner. It pairs a source position (u, v) with a target position
  // (x, y), both in pixels and not scaled to 0..1, so the 1440 pixel wide target starting at 240
  // ends at 1680.
  const MapVertex& v2 = plan.quad[2];
  EXPECT_EQ(v2.u, 720.0f);
  EXPECT_EQ(v2.v, 480.0f);
  EXPECT_EQ(v2.w, 1.0f);
  EXPECT_EQ(v2.x, 1680.0f);
  EXPECT_EQ(v2.y, 1080.0f);
  EXPECT_EQ(plan.quad[0].x, 240.0f);
  EXPECT_EQ(plan.quad[3].u, 0.0f);
  EXPECT_EQ(plan.quad[3].y, 1080.0f);
}

TEST(PicturePlan, OddTargetWidthPitchIsRoundedToFourBytes) {
  PicturePlan plan{};
  // 353 x 2 = 706 bytes goes up to 708, and 721 x 2 = 1442 goes up to 1444.
  SetUpPictureMapping(plan, 353, 288, 721, 576, nullptr, nullptr, 0);
  EXPECT_EQ(plan.sourceImage.pitch, 708);
  EXPECT_EQ(plan.targetImage.pitch, 1444);
  EXPECT_EQ(plan.borderFlag, 0);
  EXPECT_EQ(plan.mappingDiffBits, kDiffWidth | kDiffHeight | kDiffFrameWise);
}

// The withdrawn first refusal of a progressive-to-interlaced plan must not
// erase a failure the job recorded before planning.
TEST(PicturePlan, WithdrawnRefusalKeepsAnEarlierFailure) {
  PictureFormatTable formats;
  PicturePlan plan{};
  ClearJobError();
  SetJobError(-8);
  PlanJob job{formats, plan, 720, 480};
  // The return value speaks for this plan alone and is 1, while the job result keeps the -8
  // recorded before it.
  EXPECT_EQ(PlanPictureConversion(job, 1, 3, 1, 1, 1, 0, 1, 1), 1);
  EXPECT_EQ(plan.pictureStageMode, 6);
  EXPECT_EQ(GetJobResult(), -8);

  // The job and plan are reused, so the -8 has to be cleared before the opposite direction,
  // interlaced to progressive, can show a result of 1.
  ClearJobError();
  EXPECT_EQ(PlanPictureConversion(job, 1, 1, 1, 3, 1, 0, 1, 1), 1);
  EXPECT_EQ(GetJobResult(), 1);
}

// A refused second attempt still records its own refusal.
TEST(PicturePlan, RefusedSecondAttemptIsRecorded) {
  PictureFormatTable formats;
  PicturePlan plan{};
  ClearJobError();
  PlanJob job{formats, plan, 720, 480};
  // Progressive to interlaced leads to the second attempt, and the 625-line target 21 makes that
  // one fail too for a 525-line source.
  EXPECT_EQ(PlanPictureConversion(job, 1, 3, 21, 1, 1, 0, 1, 1), -10);
  EXPECT_EQ(GetJobResult(), -10);
}

// A free format's size belongs to the job that set it: a fresh table does
// not carry the previous job's source size.
TEST(PictureFormatTable, FreeSizesArePerJob) {
  PictureFormatTable firstJob;
  firstJob.setFreeSize(35, 1280, 1088);
  firstJob.setFreeSize(33, 640, 480);
  EXPECT_EQ(firstJob.width(35), 1280);
  PictureFormatTable nextJob;
  EXPECT_EQ(nextJob.width(33), 0);
  EXPECT_EQ(nextJob.height(35), 0);
  nextJob.setFreeSize(4, 1, 1);  // fixed formats never change
  EXPECT_EQ(nextJob.width(4), 1920);

  // In the next job, a plan into the format the previous job's source had is
  // refused instead of being planned at the previous size.
  PicturePlan plan{};
  // Only the source size is set. Format 35 still has size 0 in this table, although firstJob holds
  // 1280x1088 for it.
  nextJob.setFreeSize(33, 640, 480);
  PlanJob job{nextJob, plan, 640, 480};
  EXPECT_EQ(PlanPictureConversion(job, 33, 3, 35, 3, 1, 0, 1, 1), -10);
}

}  // namespace
}  // namespace mp2
