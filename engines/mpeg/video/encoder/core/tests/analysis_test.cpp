// The motion field of one picture toward the one before it, on pictures
// placed straight into an encoder instance's queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "enc_util.h"
#include "mve_motion.h"
#include "mve_state.h"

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

// The forward analysis of the second of two queued interlaced frames made
// from one texture, each field of the second displaced on its own by
// shift[field] (half samples across, field lines down), with a preset row
// whose early stops are off (every block is searched to the end). The
// texture fades to flat grey 24 samples from the picture's edges, so that
// what moves stays inside the picture.
struct Analysis {
  std::vector<mve::Vector> frame, fields;
  int vote = -1;
  int mb_w = 0, mb_h = 0;
};

Analysis analyse_fields(int preset, const int (&shift)[2][2], int noise = 0,
                        bool field_pictures = false) {
  mve_params p = base_params(256, 128, 4000000, 3, 12, 3);
  mve_preset row = mve_builtin_presets[preset];
  row.stop_16x16 = row.stop_16x8 = 0;
  mve_mpeg2_ext m2 = mpeg2_node(4, 8, false);
  m2.next = reinterpret_cast<ext_node*>(&row);
  p.ext = reinterpret_cast<ext_node*>(&m2);
  p.source = no_pictures;
  mve_instance* inst = mve_initialize(&p);
  if (!inst || inst->head.error) return {};
  mve::State* st = mve::state_of(inst);
  const int ls = inst->luma_stride, rows = inst->luma_rows, margin = 32, cw = ls + 2 * margin;
  std::vector<uint8_t> tex = texture(cw, rows + 2 * margin, 5, 2);
  for (int y = 0; y < rows + 2 * margin; ++y)
    for (int c = 0; c < 2 * cw; ++c) {
      const int x = c / 2 - margin, yy = y - margin;
      const int edge = std::min({x, 256 - 1 - x, yy, 128 - 1 - yy});
      const int keep = std::clamp(edge - 24, 0, 8);
      uint8_t& v = tex[size_t(y * 2 * cw + c)];
      v = uint8_t(128 + (v - 128) * keep / 8);
    }
  std::mt19937 rng(9);
  for (int n = 0; n < 2; ++n) {
    mve::Slot& s = st->slots[size_t(n)];
    s.number = n;
    for (int y = 0; y < rows; ++y) {
      const int f = y & 1, sx = n ? shift[f][0] : 0, sy = n ? 2 * shift[f][1] : 0;
      for (int x = 0; x < ls; ++x) {
        const int v = tex[size_t((margin + y + sy) * 2 * cw + 2 * (margin + x) + sx)];
        const int e = n && noise ? int(rng() % unsigned(2 * noise + 1)) - noise : 0;
        s.src.y[y * ls + x] = uint8_t(std::clamp(v + e, 0, 255));
      }
    }
    mve::measure_interlace(st, &s);
    mve::prepare_search_pictures(st, &s);
    s.field_pic = field_pictures;
  }
  st->first_queued = 0;
  st->queued = 2;
  mve::Slot& cur = st->slots[1];
  mve::analyse_range(st, &cur, &st->slots[0]);
  cur.ana_ref[0] = 0;
  mve::motion_field(st, &cur, 0);
  Analysis a{cur.motion[0], cur.field_motion[0], cur.fpfd_vote[0], st->mb_w, st->mb_h};
  mve_deinitialize(inst);
  return a;
}

// Fields moving apart: every inner macroblock's same-parity field vectors
// are the fields' own displacements; the frame vector matches neither, so
// field prediction gains and the vote is 0. A progressive pan (both fields
// displaced alike, with noise that no vector can follow) leaves field
// prediction nothing to gain: vote 1.
// Without field prediction (option 0x4) there are no field vectors and no
// vote.
TEST(MveAnalysis, FieldVectorsAndTheFramePredictionVote) {
  struct Case {
    const char* name;
    int preset;
    int shift[2][2];
    int noise;  // the second picture's noise: +- this much
    int vote;
  };
  const Case cases[] = {
      {"fields apart", 6, {{12, 1}, {-12, 0}}, 0, 0},
      {"fields apart, more", 9, {{20, -2}, {4, 1}}, 0, 0},
      {"progressive pan, noisy", 6, {{8, 1}, {8, 1}}, 6, 1},
      {"progressive pan, other way, noisy", 9, {{-12, -2}, {-12, -2}}, 6, 1},
  };
  for (const Case& c : cases) {
    const Analysis a = analyse_fields(c.preset, c.shift, c.noise);
    ASSERT_EQ(a.frame.size(), size_t(a.mb_w * a.mb_h)) << c.name;
    ASSERT_EQ(a.fields.size(), 4 * a.frame.size()) << c.name;
    EXPECT_EQ(a.vote, c.vote) << c.name;
    // The macroblocks away from the flat border.
    for (int my = 2; my + 2 < a.mb_h; ++my)
      for (int mx = 2; mx + 2 < a.mb_w; ++mx) {
        const size_t i = size_t(my * a.mb_w + mx);
        for (int f = 0; f < 2; ++f) {
          const mve::Vector& v = a.fields[4 * i + 3 * size_t(f)];
          EXPECT_EQ(v.x, c.shift[f][0]) << c.name << " mb " << mx << "," << my << " field " << f;
          EXPECT_EQ(v.y, 2 * c.shift[f][1])
              << c.name << " mb " << mx << "," << my << " field " << f;
          if (!c.noise) {
            EXPECT_EQ(v.sad, 0) << c.name << " mb " << mx << "," << my << " field " << f;
          }
        }
      }
  }
  const int apart[2][2] = {{12, 1}, {-12, 0}};
  const Analysis frame_only = analyse_fields(1, apart);
  EXPECT_FALSE(frame_only.frame.empty());
  EXPECT_TRUE(frame_only.fields.empty());
  EXPECT_EQ(frame_only.vote, -1);
}

// Field-coded pictures: each field's 16x16 vectors toward the fields of
// the reference frame, found through the half- and quarter-size fields.
TEST(MveAnalysis, FieldPictureVectors) {
  const int apart[2][2] = {{12, 1}, {-12, 0}};
  const Analysis a = analyse_fields(6, apart, 0, true);
  const int rows = a.mb_h / 2;
  ASSERT_EQ(a.fields.size(), size_t(4 * a.mb_w * rows));
  EXPECT_TRUE(a.frame.empty());
  for (int my = 1; my + 1 < rows; ++my)
    for (int mx = 2; mx + 2 < a.mb_w; ++mx)
      for (int f = 0; f < 2; ++f) {
        const mve::Vector& v = a.fields[size_t(4 * (my * a.mb_w + mx) + 3 * f)];
        EXPECT_EQ(v.x, apart[f][0]) << "mb " << mx << "," << my << " field " << f;
        EXPECT_EQ(v.y, 2 * apart[f][1]) << "mb " << mx << "," << my << " field " << f;
        EXPECT_EQ(v.sad, 0) << "mb " << mx << "," << my << " field " << f;
      }
}

// The scene-cut measure of the second of two pictures of random samples:
// the second the first with its fields swapped (each field of it is the
// other field of the first), or new samples altogether.
int swapped_fields_measure(int preset, bool new_scene) {
  mve_params p = base_params(256, 128, 4000000, 3, 12, 3);
  p.preset = preset;
  mve_mpeg2_ext m2 = mpeg2_node(4, 8, false);
  p.ext = reinterpret_cast<ext_node*>(&m2);
  p.source = no_pictures;
  mve_instance* inst = mve_initialize(&p);
  if (!inst || inst->head.error) return -1;
  mve::State* st = mve::state_of(inst);
  const int ls = inst->luma_stride, rows = inst->luma_rows;
  std::mt19937 rng(3);
  mve::Slot& prev = st->slots[0];
  mve::Slot& cur = st->slots[1];
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < ls; ++x) {
      prev.src.y[y * ls + x] = uint8_t(rng());
      cur.src.y[y * ls + x] = uint8_t(rng());
    }
  if (!new_scene)
    for (int y = 0; y < rows; ++y)
      std::copy(prev.src.y + (y ^ 1) * ls, prev.src.y + (y ^ 1) * ls + ls, cur.src.y + y * ls);
  for (int n = 0; n < 2; ++n) {
    st->slots[size_t(n)].number = n;
    mve::measure_interlace(st, &st->slots[size_t(n)]);
    mve::prepare_search_pictures(st, &st->slots[size_t(n)]);
  }
  st->first_queued = 0;
  st->queued = 2;
  mve::pre_analyse(st, &cur, &prev);
  const int measure = cur.cut_measure;
  mve_deinitialize(inst);
  return measure;
}

// A picture that matches its predecessor field by field is no scene cut
// when field prediction is allowed, though no frame vector fits it; without
// field blocks (option 0x4 of preset 1) only the frame match counts.
TEST(MveAnalysis, SceneCutMeasureTakesTheFieldMatch) {
  struct Case {
    const char* name;
    int preset;
    bool new_scene;
    bool cut;
  };
  const Case cases[] = {
      {"fields swapped", 6, false, false},
      {"fields swapped, no field blocks", 1, false, true},
      {"new scene", 6, true, true},
  };
  for (const Case& c : cases) {
    const int m = swapped_fields_measure(c.preset, c.new_scene);
    EXPECT_EQ(m > 7499, c.cut) << c.name << ": " << m;
  }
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
