// The motion field of one picture toward the one before it, on pictures
// placed straight into an encoder instance's queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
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

// The vectors of each picture against the one before it, as its slot held
// them when the picture was delivered.
std::map<int, std::vector<int>> delivered_steps(int passes) {
  Source src;
  src.next = [](int n, Picture* p) { return n < 16 && synthetic(176, 144, 1, n, p, 3, 1); };
  mve_params p = base_params(176, 144, 1500000, 3, 4, 3);
  mve_mpeg2_ext m2 = mpeg2_node(4, 8, true);
  mve_vbr_ext vbr{mve_tag_vbr, nullptr, passes, 2, 6000000, 500000, 0, 0};
  m2.next = reinterpret_cast<ext_node*>(&vbr);
  p.ext = reinterpret_cast<ext_node*>(&m2);
  p.source = source_fn;
  g_source = &src;
  std::map<int, std::vector<int>> steps;
  mve_instance* inst = mve_initialize(&p);
  if (!inst) return steps;
  mve::State* st = mve::state_of(inst);
  while (!(inst->head.flags & io_failed)) {
    mve_encode(inst);
    if ((inst->head.flags & io_failed) || !(inst->head.flags & mve_io_ext_area)) continue;
    for (const mve::Slot& s : st->slots)
      if (s.ext_area == inst->ext_area) {
        std::vector<int>& v = steps[s.number];
        for (const mve::Vector& m : s.step) v.insert(v.end(), {m.x, m.y, m.sad});
      }
  }
  EXPECT_EQ(inst->head.error, 0);
  mve_deinitialize(inst);
  g_source = nullptr;
  return steps;
}

// The delivered pass of a two-pass run measures its pictures again: the
// slots, which held other pictures in the pass before (16 pictures, 10
// slots), give the vectors of their own pictures as search seeds.
TEST(MveAnalysis, LaterPassesMeasureTheirOwnPictures) {
  const std::map<int, std::vector<int>> one = delivered_steps(1), two = delivered_steps(2);
  ASSERT_EQ(one.size(), 16u);
  for (int n = 1; n < 16; ++n) EXPECT_EQ(one.at(n).size(), 3u * 11u * 9u) << n;
  EXPECT_EQ(two, one);
}

}  // namespace
