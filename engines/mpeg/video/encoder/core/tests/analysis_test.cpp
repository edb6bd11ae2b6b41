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

// A B run over a fast pan: pictures 0 and 3 are the references, 1 and 2
// B pictures. Picture n shows the texture from (X[n], Y[n]). Each step of
// each chain (forward from picture 0, backward from picture 3) is searched
// with likely vectors that hold that step's motion, in its own direction,
// and the motion fields find the pan.
TEST(MveAnalysis, BRunStepsAreSearchedWithTheirOwnMotion) {
  struct Case {
    const char* name;
    int X[4], Y[4];  // samples, lines
  };
  const Case cases[] = {
      {"steady pan", {0, 12, 24, 36}, {0, 4, 8, 12}},
      {"pan that speeds up and turns", {0, -6, 20, 44}, {0, 2, -6, -4}},
      {"pan that stops and returns", {0, 26, 26, 4}, {0, -8, -8, 0}},
  };
  constexpr int kW = 352, kH = 288;
  for (const Case& c : cases) {
    mve_params p = base_params(kW, kH, 4000000, 3, 12, 3);
    mve_preset row = mve_builtin_presets[1];
    row.option_bits |= mve_opt_no_temporal;
    mve_mpeg2_ext m2 = mpeg2_node(4, 8, true);
    m2.next = reinterpret_cast<ext_node*>(&row);
    p.ext = reinterpret_cast<ext_node*>(&m2);
    p.source = no_pictures;
    mve_instance* inst = mve_initialize(&p);
    ASSERT_TRUE(inst && !inst->head.error);
    mve::State* st = mve::state_of(inst);
    const int ls = inst->luma_stride;
    for (int n = 0; n < 4; ++n) {
      mve::Slot& s = st->slots[size_t(n)];
      s.number = n;
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
          s.src.y[y * ls + x] = uint8_t(smooth_texture(x + c.X[n], y + c.Y[n]));
      mve::measure_interlace(st, &s);
      mve::prepare_search_pictures(st, &s);
      if (n > 0) mve::analyse_range(st, &s, &st->slots[size_t(n - 1)]);
    }
    st->first_queued = 0;
    st->queued = 4;
    for (int b = 1; b <= 2; ++b) {
      mve::Slot& s = st->slots[size_t(b)];
      for (int ref : {0, 3}) {
        const int t = b - ref, dir = t > 0 ? -1 : 1;
        mve::CoarseChain chain;
        bool bright = false;
        mve::build_chain(st, &s, t, &chain, &bright);
        ASSERT_EQ(chain.nsteps, std::abs(t)) << c.name;
        for (int k = 0; k < chain.nsteps; ++k) {
          // Where the blocks of the step's nearer picture lie in its
          // farther one, in half samples.
          const int from = b + dir * k, to = from + dir;
          const int vx = 2 * (c.X[from] - c.X[to]), vy = 2 * (c.Y[from] - c.Y[to]);
          const mve::Range& r = chain.steps[k].range;

          EXPECT_TRUE(r.lo_x <= vx && vx <= r.hi_x && r.lo_y <= vy && vy <= r.hi_y)
              << c.name << ": picture " << from << " to " << to << " moves " << vx << "," << vy
              << ", searched in " << r.lo_x << ".." << r.hi_x << ", " << r.lo_y << ".." << r.hi_y;
        }
        const int d = ref < b ? 0 : 1;
        s.ana_ref[d] = ref;
        mve::motion_field(st, &s, d);
        const int vx = 2 * (c.X[b] - c.X[ref]), vy = 2 * (c.Y[b] - c.Y[ref]);
        int found = 0, inner = 0;
        for (int my = 1; my + 1 < st->mb_h; ++my)
          for (int mx = 2; mx + 2 < st->mb_w; ++mx) {
            const mve::Vector& v = s.motion[d][size_t(my * st->mb_w + mx)];
            found += v.x == vx && v.y == vy;
            ++inner;
          }
        EXPECT_GT(found * 3, inner * 2) << c.name << ": picture " << b << " from " << ref;
      }
    }
    mve_deinitialize(inst);
  }
}

}  // namespace
