// The motion field of one picture toward the one before it, on pictures
// placed straight into an encoder instance's queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "enc_util.h"
#include "mve_motion.h"

namespace {

using namespace mvetest;

int32_t no_pictures(mve_instance*, mve_planes*) { return 0; }

// Two queued pictures: a smooth ramp and the same ramp 40 brighter.
// Returns the forward motion field of the second.
std::vector<mve::Vector> ramp_field(uint32_t options) {
  mve_params p = base_params(128, 64, 4000000, 3, 12, 3);
  mve_preset row = mve_builtin_presets[1];
  row.option_bits = options;
  mve_mpeg2_ext m2 = mpeg2_node(4, 8, true);
  m2.next = reinterpret_cast<ext_node*>(&row);
  p.ext = reinterpret_cast<ext_node*>(&m2);
  p.source = no_pictures;
  mve_instance* inst = mve_initialize(&p);
  if (!inst || inst->head.error) return {};
  mve::State* st = mve::state_of(inst);
  const int ls = inst->luma_stride, rows = inst->luma_rows;
  for (int n = 0; n < 2; ++n) {
    mve::Slot& s = st->slots[size_t(n)];
    s.number = n;
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < ls; ++x) s.src.y[y * ls + x] = uint8_t(40 + x + y / 4 + 40 * n);
    mve::measure_interlace(st, &s);
    mve::prepare_search_pictures(st, &s);
  }
  st->first_queued = 0;
  st->queued = 2;
  mve::Slot& cur = st->slots[1];
  mve::analyse_range(st, &cur, &st->slots[0]);
  cur.ana_ref[0] = 0;
  mve::motion_field(st, &cur, 0);
  std::vector<mve::Vector> field = cur.motion[0];
  mve_deinitialize(inst);
  return field;
}

// On the pictures themselves a brighter ramp matches a displaced one; with
// the brightness option the search runs on the mean-removed pictures,
// where the two are the same: every vector is zero.
TEST(MveAnalysis, BrightnessOptionKeepsVectorsStill) {
  const std::vector<mve::Vector> tolerant = ramp_field(mve_opt_brightness);
  ASSERT_EQ(tolerant.size(), 8u * 4u);
  for (size_t i = 0; i < tolerant.size(); ++i) {
    EXPECT_EQ(tolerant[i].x, 0) << i;
    EXPECT_EQ(tolerant[i].y, 0) << i;
  }
  const std::vector<mve::Vector> plain = ramp_field(0);
  ASSERT_EQ(plain.size(), 8u * 4u);
  EXPECT_TRUE(std::any_of(plain.begin(), plain.end(),
                          [](const mve::Vector& v) { return v.x != 0 || v.y != 0; }));
}

// The second field of a frame against its first: the first field is the
// texture, the second the texture moved by (dx, dy) (samples, field lines)
// inside a region, still outside it. The region's edges fall between the
// blocks the estimator samples, so each sampled block moves or stays whole.
TEST(MveAnalysis, SecondFieldLimitsFollowPlantedMotion) {
  struct Case {
    const char* name;
    int dx, dy;
    int x0, x1, y0, y1;  // moving region: samples, field lines
    mve::Range want;
  };
  constexpr int kW = 352, kH = 288;
  // 99 sampled blocks; the limits come from ranks 5 to 9 from each end.
  // A uniform motion of v half-size samples gives 4v - 2 .. 12v + 2.
  const Case cases[] = {
      {"whole picture", 8, 4, 0, kW, 0, kH / 2, {14, 50, 6, 26}},
      {"region up and left", -12, -4, 64, 256, 32, 112, {-74, 2, -26, 2}},
      {"region fast right", 20, 0, 64, 256, 32, 112, {-2, 122, -2, 2}},
      {"one block", 24, 8, 64, 96, 32, 48, {-2, 2, -2, 2}},
  };
  for (const Case& c : cases) {
    mve_params p = base_params(kW, kH, 4000000, 3, 12, 3);
    mve_mpeg2_ext m2 = mpeg2_node(4, 8, false);
    m2.structure_mode = 1;
    p.ext = reinterpret_cast<ext_node*>(&m2);
    p.source = no_pictures;
    mve_instance* inst = mve_initialize(&p);
    ASSERT_TRUE(inst && !inst->head.error);
    mve::State* st = mve::state_of(inst);
    const int ls = inst->luma_stride;
    mve::Slot& s = st->slots[0];
    s.field_pic = true;
    s.tff = true;
    for (int r = 0; r < kH / 2; ++r)
      for (int x = 0; x < kW; ++x) {
        const bool moving = x >= c.x0 && x < c.x1 && r >= c.y0 && r < c.y1;
        s.src.y[2 * r * ls + x] = uint8_t(smooth_texture(x, r));
        s.src.y[(2 * r + 1) * ls + x] =
            uint8_t(moving ? smooth_texture(x + c.dx, r + c.dy) : smooth_texture(x, r));
      }
    mve::measure_interlace(st, &s);
    mve::prepare_search_pictures(st, &s);
    mve::measure_second_field(st, &s);
    const mve::Range& r = s.field_range;
    EXPECT_EQ(r.lo_x, c.want.lo_x) << c.name;
    EXPECT_EQ(r.hi_x, c.want.hi_x) << c.name;
    EXPECT_EQ(r.lo_y, c.want.lo_y) << c.name;
    EXPECT_EQ(r.hi_y, c.want.hi_y) << c.name;
    // The search through those limits finds the motion: the fields match.
    EXPECT_LT(s.field_measure, 2500) << c.name;
    mve_deinitialize(inst);
  }
}

}  // namespace
