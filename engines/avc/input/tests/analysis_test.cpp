// Activity, the frame/field decision and the scene measures.
#include "input/analysis.h"

#include <gtest/gtest.h>

#include "input/tests/input_fixture.h"

namespace {

using avce_input_test::Fed;
using avce_input_test::Script;

// Runs scripted pictures through the input stage and checks the activity, the frame or field
// choice and the scene measures stored in each picture. A script supplies every sample, so the
// expected figures follow from the pattern: flat, combed, repeated or shifted. Each such test
// fetches a batch, reads the results from the batch or the queue's tail, and then drops the
// batch's references. The cut rule is also tested alone, on ratios at and around its thresholds.
TEST(AvceAnalysis, FlatGreyHasNoActivity) {
  for (int32_t interlace : {0, 1}) {
    SCOPED_TRACE(interlace);
    Script script;
    script.frames = 2;
    script.sample = [](int32_t, int32_t, int32_t, int32_t) { return uint8_t(128); };
    Fed fed(avce_input_test::record(352, 288, interlace), &script);
    ASSERT_NE(nullptr, fed.e);
    avce_next_batch(fed.e);
    ASSERT_EQ(2, fed.e->batch_size);
    for (auto* p : fed.batch()) {
      for (int32_t i = 0; i < 8 * fed.e->frame_size_in_mbs; ++i) ASSERT_EQ(0, p->mb_activity[i]);
      // Although all macroblock values are 0, the picture's activity is expected to be 1, not 0.
      EXPECT_EQ(1, p->activity);
      EXPECT_EQ(1, p->activity2);
      EXPECT_EQ(0, p->field_coded);
      EXPECT_EQ(1, p->frame_hint);
      // The picture with index 1 holds one reference more than the other, so 2 - 1 and 1 - 0 both
      // have to give 1.
      EXPECT_EQ(1, p->refs.load() - (p->frame_index == 1 ? 1 : 0));
    }
    const avce_input_picture* second = fed.q()->tail;
    EXPECT_EQ(0, second->cut_ratio);
    EXPECT_EQ(0, second->difference);
    EXPECT_EQ(0, second->scene_cut);
    // With a difference of 0 only the constant part of the formula is left: 100 + 1 * 0 / 100.
    EXPECT_EQ(100, second->complexity);
    fed.finish_batch();
  }
}

TEST(AvceAnalysis, CombedFramesAreCodedAsFields) {
  struct Case {
    int32_t field_coding, expected;
  };
  // With -1 the combed content itself leads to field coding; 0 and 1 settle the outcome whatever
  // the content.
  for (const Case c : {Case{-1, 1}, Case{0, 0}, Case{1, 1}}) {
    SCOPED_TRACE(c.field_coding);
    Script script;
    script.frames = 1;
    // Lines alternate between two textures: combing.
    script.sample = [](int32_t, int32_t, int32_t x, int32_t y) {
      // Odd rows hold 200 to 203 and even rows 30 to 32, so neighbouring rows differ by at least
      // 168 while the rows within one field are identical.
      return uint8_t(y % 2 ? 200 + (x % 4) : 30 + (x % 3));
    };
    avce_encoder_param prm = avce_input_test::record(720, 576, 1);
    prm.field_coding = c.field_coding;
    Fed fed(prm, &script);
    ASSERT_NE(nullptr, fed.e);
    avce_next_batch(fed.e);
    ASSERT_EQ(1, fed.e->batch_size);
    avce_input_picture* p = fed.batch()[0];
    EXPECT_EQ(c.expected, p->field_coded);
    EXPECT_EQ(0, p->frame_hint);  // a field-coded frame, or every macroblock voted field
    // The extra reference of a frame coded as two fields.
    EXPECT_EQ(c.expected ? 2 : 1, p->refs.load());
    for (int32_t m = 0; m < fed.e->frame_size_in_mbs; ++m) {
      const uint16_t* w = p->mb_activity + 8 * m;
      // Each macroblock has eight values. Combing has to make 0, 1, 4 and 5 together more than
      // four times 2, 3, 6 and 7.
      ASSERT_GT(w[0] + w[1] + w[4] + w[5], 4 * (w[2] + w[3] + w[6] + w[7]));
    }
    if (c.expected) {
      EXPECT_NE(p->activity, p->activity2);  // the fields differ
    }
    EXPECT_EQ(80, p->cut_ratio);
    EXPECT_EQ(1, p->scene_cut);
    EXPECT_GT(p->complexity2, 100);  // the two fields match badly
    fed.finish_batch();
  }
}

TEST(AvceAnalysis, FirstPictureCutsAndARepeatMatchesExactly) {
  Script script;
  script.frames = 2;
  script.sample = [](int32_t, int32_t, int32_t x, int32_t y) {
    // The frame index is not used, so both pictures are identical and the undisplaced match has a
    // sum of 0.
    return uint8_t((x * x + 3 * y * y + x * y) >> 3);
  };
  Fed fed(avce_input_test::record(352, 288, 0), &script);
  avce_next_batch(fed.e);
  ASSERT_EQ(2, fed.e->batch_size);
  const avce_input_picture* first = fed.q()->tail->prev;
  const avce_input_picture* second = fed.q()->tail;
  EXPECT_EQ(1, first->scene_cut);
  EXPECT_EQ(80, first->cut_ratio);
  EXPECT_EQ(0, first->difference);
  EXPECT_EQ(0, second->scene_cut);
  EXPECT_EQ(0, second->cut_ratio);
  EXPECT_EQ(0, second->difference);
  EXPECT_EQ(100, second->complexity);
  EXPECT_EQ(second->complexity, second->complexity2);
  fed.finish_batch();
}

TEST(AvceAnalysis, CutRule) {
  struct Case {
    int32_t ratio, previous;
    bool cut;
  };
  // 60 after 30 meets both limits exactly, while 65 after 40 rises by only 25. From 70 upwards the
  // previous ratio no longer matters.
  const Case cases[] = {{65, 30, true}, {65, 40, false}, {60, 30, true},   {59, 0, false},
                        {70, 69, true}, {69, 50, false}, {100, 100, true}, {0, 0, false}};
  for (const Case& c : cases)
    EXPECT_EQ(c.cut, avce_is_scene_cut(c.ratio, c.previous)) << c.ratio << " after " << c.previous;
}

TEST(AvceAnalysis, SmallPicturesSkipTheBlockMatch) {
  struct Size {
    int32_t w, h, interlace;
  };
  // At 160 wide the block width is 7, cut to 0; at 64 wide it is 3, also cut to 0. The fields of
  // 352x32 have 16 rows, which leaves a block height of 0.
  for (const Size s : {Size{160, 120, 0}, Size{352, 32, 1}, Size{64, 32, 0}}) {
    SCOPED_TRACE(testing::Message() << s.w << "x" << s.h);
    Script script;
    script.frames = 3;
    script.sample = [](int32_t f, int32_t, int32_t x, int32_t y) {
      // Picture 1 differs from its neighbours, so the zeros expected below come from the skipped
      // match and not from equal content.
      return uint8_t(f == 1 ? 255 - x - y : x * y);
    };
    Fed fed(avce_input_test::record(s.w, s.h, s.interlace), &script);
    ASSERT_NE(nullptr, fed.e);
    avce_next_batch(fed.e);
    ASSERT_EQ(3, fed.e->batch_size);
    for (auto* p : fed.batch()) {
      EXPECT_EQ(p->frame_index == 0, p->scene_cut == 1);
      if (p->frame_index) {
        EXPECT_EQ(0, p->difference);
        EXPECT_EQ(100, p->complexity);
      }
    }
    fed.finish_batch();
  }
}

TEST(AvceAnalysis, BlockMatchMeasuresTheBestDisplacement) {
  // The second picture is the first moved by 8 samples: one eighth-plane
  // sample, inside the search range, so the best match is exact.
  Script script;
  script.frames = 2;
  script.sample = [](int32_t f, int32_t, int32_t x, int32_t y) {
    // Picture 1 at x holds what picture 0 holds at x + 8. At 704x576 the search reaches 5 samples
    // sideways on the eighth plane, so a displacement of 1 is found.
    const int32_t u = x + 8 * f;
    return uint8_t(((u / 8) * 37 + (y / 8) * 91) & 255);
  };
  Fed fed(avce_input_test::record(704, 576, 0), &script);
  avce_next_batch(fed.e);
  ASSERT_EQ(2, fed.e->batch_size);
  // Starting at -1 shows that the match really writes its results, since 0 is the expected value.
  int32_t ratio = -1, difference = -1;
  const avce_input_picture* second = fed.q()->tail;
  ASSERT_EQ(0, avce_block_match(second->prev->frame, second->frame, &ratio, &difference));
  EXPECT_EQ(0, ratio);
  EXPECT_EQ(0, difference);
  // Against itself unmoved the worst displacement is far off the best.
  int32_t self_ratio = -1, self_difference = -1;
  avce_block_match(second->frame, second->frame, &self_ratio, &self_difference);
  EXPECT_EQ(0, self_ratio);
  fed.finish_batch();
}

}  // namespace
