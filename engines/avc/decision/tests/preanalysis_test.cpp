// The picture pre-analysis on small pictures made from textured references
// by planted motion, with hand-made search results: the costs follow the
// search costs and fixed addends, the shapes follow the planted motion, the
// intra estimate sees the picture bounds only, and a picture whose records
// cannot be allocated is marked for the full search.
#include "decision/preanalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "decision/intra_chroma.h"
#include "decision/intra_preselect.h"
#include "decision/level3.h"
#include "decision/pa_record.h"
#include "decision/preanalysis_memo.h"
#include "input/picture.h"
#include "input/tests/counting_allocator.h"
#include "mc_fixture.h"
#include "motion/intra_pred.h"
#include "motion/motion_search.h"
#include "picture/mb_walk.h"
#include "picture/picture_encoder.h"
#include "picture/weights.h"

namespace {

using namespace avce_mc_test;

constexpr int32_t kCols = 4, kRows = 3, kW = 16 * kCols, kH = 16 * kRows;

struct Mv {
  int32_t x, y;
};
using Motion = std::function<Mv(int32_t x4, int32_t y4)>;

Motion still() {
  return [](int32_t, int32_t) { return Mv{0, 0}; };
}

// A reference picture as the pre-analysis reads it: its source's luma with
// the half-sample planes.
struct SourceRef {
  Plane y;
  PhasePlanes planes;
  avce_plane_set set{};
  avce_ref_picture store{};
  explicit SourceRef(Plane p) : y(std::move(p)), planes(y, 16) {
    set.width = y.width, set.height = y.height;
    set.padded = const_cast<uint8_t*>(planes.luma.sp.plane[0]);
    set.half_h = const_cast<uint8_t*>(planes.luma.sp.plane[1]);
    set.half_v = const_cast<uint8_t*>(planes.luma.sp.plane[2]);
    set.half_c = const_cast<uint8_t*>(planes.luma.sp.plane[3]);
    set.padded_pitch = set.half_h_pitch = set.half_v_pitch = set.half_c_pitch = planes.stride;
    store.descriptor = &set;
  }
};

struct World {
  std::vector<std::unique_ptr<SourceRef>> refs;
  std::vector<uint8_t> cur = std::vector<uint8_t>(kW * kH, 128);
  std::vector<uint8_t> chroma[2] = {std::vector<uint8_t>(kW * kH / 4, 128),
                                    std::vector<uint8_t>(kW* kH / 4, 128)};
  std::vector<uint8_t> rec = std::vector<uint8_t>(kW * kH);
  std::vector<mb_motion_cell> cells[2][avce_list_refs];
  std::vector<avce_mb_info> info = std::vector<avce_mb_info>(kCols * kRows);
  avce_ref_picture recon{};
  std::unique_ptr<avce_picture_encoder> pe = std::make_unique<avce_picture_encoder>();

  // References of random samples up to `top`.
  World(int32_t n, int32_t slice_type, int32_t top = 255) {
    for (int32_t i = 0; i < n; ++i) {
      Plane p = random_plane(kW, kH, 11 + 10 * uint32_t(i));
      for (uint8_t& v : p.s) v = uint8_t(v * top / 255);
      refs.push_back(std::make_unique<SourceRef>(std::move(p)));
    }
    avce_picture_encoder& p = *pe;
    p.width_mbs = kCols, p.frame_height_mbs = kRows, p.mb_count = kCols * kRows;
    p.slice_type = slice_type;
    p.chroma_format_idc = 1, p.mb_width_c = p.mb_height_c = 8;
    p.max_sample = 255;
    p.mb_info = info.data();
    p.recon = &recon;
    p.src_planes[0] = cur.data(), p.src_strides[0] = kW;
    p.rec_planes[0] = rec.data(), p.rec_strides[0] = kW;
    for (int c = 0; c < 2; ++c) {
      p.src_planes[1 + c] = chroma[c].data(), p.src_strides[1 + c] = kW / 2;
      p.rec_planes[1 + c] = rec.data(), p.rec_strides[1 + c] = kW / 2;
    }
    p.try_16x16 = p.try_16x8 = p.try_8x16 = p.try_8x8 = 1;
    p.try_intra4x4 = p.try_intra8x8 = p.try_intra16x16 = 1;
    p.pa_intra = 1;
    wp_defaults(&p);
    for (auto& l : cells)
      for (auto& c : l) c.resize(kCols * kRows);
  }
  ~World() { avce_block_free(pe->pa_records); }
  void list(int32_t l, std::vector<int32_t> which) {
    avce_ref_lists& b = pe->frame_lists;
    b.ref_count[l] = int32_t(which.size());
    for (size_t i = 0; i < which.size(); ++i) {
      b.ref_list[l][i] = &refs[size_t(which[i])]->store;
      b.presearch[l][i] = cells[l][i].data();
    }
  }
  void plant(int32_t ref, const Motion& m) {
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x) {
        const Mv v = m(x / 4, y / 4);
        cur[size_t(y) * kW + x] = uint8_t(luma_at(refs[size_t(ref)]->y, 4 * x + v.x, 4 * y + v.y));
      }
  }
  // Search results: every block's position by the motion of its top-left
  // 4x4 block, the 16x16 cost `cost`, the 8x8 costs `sub_cost`.
  void results(int32_t l, int32_t i, const Motion& m, int32_t cost, int32_t sub_cost) {
    for (int32_t r = 0; r < kRows; ++r)
      for (int32_t c = 0; c < kCols; ++c) {
        mb_motion_cell& cell = cells[l][i][size_t(r * kCols + c)];
        const Mv v = m(4 * c, 4 * r);
        cell.pos = {int16_t(64 * c + v.x), int16_t(64 * r + v.y)};
        cell.cost = cost;
        for (int b = 0; b < 4; ++b) {
          const int32_t x = 16 * c + 8 * (b & 1), y = 16 * r + 8 * (b >> 1);
          const Mv u = m(x / 4, y / 4);
          cell.sub[b] = {{int16_t(4 * x + u.x), int16_t(4 * y + u.y)}, sub_cost};
        }
      }
  }
  const avce_pa_record& rec_at(int32_t a) const { return pe->pa_records[a]; }
  // Macroblock a analysed again with the 16x16 shape alone: its cost.
  int32_t sixteen(int32_t a) {
    pe->try_16x8 = pe->try_8x16 = pe->try_8x8 = 0;
    pe->mb_addr = a;
    pa_analyse_mb(pe.get(), 0);
    return info[size_t(a)].pa_inter_cost;
  }
};

// One vector per 16x8 half (rows), 8x16 half (columns) or 8x8 quadrant,
// differing between macroblocks and halves, fractions included.
Motion split(int32_t kind) {
  return [kind](int32_t x4, int32_t y4) {
    const int32_t mb = (y4 / 4) * kCols + x4 / 4;
    const int32_t hx = (x4 / 2) & 1, hy = (y4 / 2) & 1;
    const int32_t part = kind == 1 ? hy : kind == 2 ? hx : 2 * hy + hx;
    const int32_t k = 4 * mb + part + 1;
    return Mv{(k * 5) % 23 - 11, (k * 7) % 19 - 9};
  };
}

TEST(AvcePreanalysis, SingleReferenceSixteenCostIsTheSearchCostPlus35) {
  for (const int32_t cost : {0, 777, 5000}) {
    SCOPED_TRACE(cost);
    World w(1, 0);
    w.plant(0, split(1));
    w.list(0, {0});
    w.results(0, 0, split(1), cost, 0);
    pa_analyse_picture(w.pe.get());
    ASSERT_TRUE(w.pe->pa_records);
    for (int32_t a = 0; a < kCols * kRows; ++a) {
      EXPECT_EQ(cost + 35, w.sixteen(a));
      const avce_pa_record& r = w.rec_at(a);
      EXPECT_EQ(0, r.dir16x16);
      EXPECT_EQ(0, r.ref16x16[0]);
      const Mv v = split(1)(4 * (a % kCols), 4 * (a / kCols));
      EXPECT_EQ(v.x, r.mv16x16[0][0]);
      EXPECT_EQ(v.y, r.mv16x16[0][1]);
    }
  }
}

TEST(AvcePreanalysis, CheaperSearchCostChoosesTheReferenceTiesKeepTheFirst) {
  struct Case {
    int32_t cost0, cost1, ref;
  } cases[] = {{900, 400, 1}, {400, 900, 0}, {500, 500, 0}, {70000, 70000, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cost0 << " " << c.cost1);
    World w(2, 0);
    w.list(0, {0, 1});
    w.results(0, 0, still(), c.cost0, 0);
    w.results(0, 1, still(), c.cost1, 0);
    pa_analyse_picture(w.pe.get());
    const int32_t expected = std::min(std::min(c.cost0, c.cost1), 65535) + 35;
    EXPECT_EQ(expected, w.sixteen(5));
    EXPECT_EQ(c.ref, w.rec_at(5).ref16x16[0]);
  }
}

TEST(AvcePreanalysis, PlantedMotionGivesThePlantedShape) {
  struct Case {
    int32_t kind;  // 0 one vector per macroblock, 1 rows, 2 columns, 3 quadrants
    int32_t shape, cost;
  } cases[] = {{0, 4, 35}, {1, 1, 2 * 132}, {2, 2, 2 * 132}, {3, 3, 4 * (100 + 180)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    World w(2, 0);
    const Motion m = c.kind ? split(c.kind) : split(1);
    const Motion planted =
        c.kind ? m : [](int32_t x4, int32_t y4) { return split(1)(x4 & ~3, y4 & ~3); };
    w.plant(1, planted);
    w.list(0, {0, 1});
    w.results(0, 0, still(), 60000, 60000);
    w.results(0, 1, planted, c.kind ? 5000 : 0, 0);
    pa_analyse_picture(w.pe.get());
    for (int32_t a = 0; a < kCols * kRows; ++a) {
      SCOPED_TRACE(a);
      const avce_mb_info& info = w.info[size_t(a)];
      EXPECT_EQ(c.shape, info.pa_inter_shape);
      EXPECT_EQ(c.cost, info.pa_inter_cost);
      const avce_pa_record& r = w.rec_at(a);
      const int32_t x4 = 4 * (a % kCols), y4 = 4 * (a / kCols);
      for (int32_t p = 0; p < 2; ++p) {
        if (c.shape == 1) {
          const Mv v = planted(x4, y4 + 2 * p);
          EXPECT_EQ(1, r.ref16x8[0][p]);
          EXPECT_EQ(v.x, r.mv16x8[0][p][0]);
          EXPECT_EQ(v.y, r.mv16x8[0][p][1]);
        }
        if (c.shape == 2) {
          const Mv v = planted(x4 + 2 * p, y4);
          EXPECT_EQ(1, r.ref8x16[0][p]);
          EXPECT_EQ(v.x, r.mv8x16[0][p][0]);
          EXPECT_EQ(v.y, r.mv8x16[0][p][1]);
        }
      }
      if (c.shape == 3) {
        for (int32_t b = 0; b < 4; ++b) {
          const Mv v = planted(x4 + 2 * (b & 1), y4 + (b & 2));
          EXPECT_EQ(0x55, r.sub_mb_code[b]);  // undivided, list 0
          EXPECT_EQ(1, r.ref8x8[0][b]);
          for (int32_t s = 0; s < 4; ++s) {
            EXPECT_EQ(v.x, r.mv8x8[0][b][s][0]);
            EXPECT_EQ(v.y, r.mv8x8[0][b][s][1]);
          }
        }
      }
    }
  }
}

TEST(AvcePreanalysis, EqualShapeCostsKeepTheEarlierShape) {
  // Still motion: 16x16 costs the search's 229 + 35, each partition of
  // 16x8 and 8x16 its SAD 0 + 132: all three cost 264.
  struct Case {
    uint8_t try_16x16, try_16x8;
    int32_t shape;
  } cases[] = {{1, 1, 4}, {0, 1, 1}, {0, 0, 2}};
  for (const Case& c : cases) {
    World w(1, 0);
    w.plant(0, still());
    w.list(0, {0});
    w.results(0, 0, still(), 229, 0);
    pa_analyse_picture(w.pe.get());
    w.pe->try_16x16 = c.try_16x16, w.pe->try_16x8 = c.try_16x8;
    w.pe->mb_addr = 6;
    pa_analyse_mb(w.pe.get(), 0);
    EXPECT_EQ(c.shape, w.info[6].pa_inter_shape);
    EXPECT_EQ(264, w.info[6].pa_inter_cost);
  }
}

TEST(AvcePreanalysis, ExplicitBiWeightsSummingOutsideTheRangeGiveNoBi) {
  // The current picture is the two references weighted by the pair's
  // weights (samples small enough not to clip), so bi-prediction would be
  // exact whenever it is allowed.
  struct Case {
    int32_t w0, w1;
    bool bi;
  } cases[] = {{32, 32, true},    {64, 64, false}, {100, 27, true},
               {-64, -65, false}, {-128, 0, true}, {-129, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w0 << " " << c.w1);
    World w(2, 1, 100);
    for (size_t i = 0; i < w.cur.size(); ++i)
      w.cur[i] = uint8_t(
          std::clamp((c.w0 * w.refs[0]->y.s[i] + c.w1 * w.refs[1]->y.s[i] + 32) >> 6, 0, 255));
    w.list(0, {0});
    w.list(1, {1});
    w.results(0, 0, still(), 3000, 3000);
    w.results(1, 0, still(), 3000, 3000);
    w.pe->wp_active = 1;
    w.pe->pps.weighted_bipred_idc = 1;
    w.pe->wp.pair[0][0][0][0] = c.w0, w.pe->wp.pair[0][0][0][1] = c.w1;
    pa_analyse_picture(w.pe.get());
    for (int32_t a = 0; a < kCols * kRows; ++a) {
      w.pe->mb_addr = a;
      const avce_pa_record& r = w.rec_at(a);
      EXPECT_EQ(c.bi, r.dir16x16 == 2) << a;
      EXPECT_EQ(c.bi, r.dir16x8[0] == 2 && r.dir16x8[1] == 2) << a;
      EXPECT_EQ(c.bi, r.dir8x16[0] == 2 && r.dir8x16[1] == 2) << a;
      for (int32_t b = 0; b < 4; ++b) EXPECT_EQ(c.bi, r.dir8x8[b] == 2) << a;
      if (c.bi) {
        EXPECT_EQ(110, w.info[size_t(a)].pa_inter_cost) << a;
      }
    }
  }
}

TEST(AvcePreanalysis, WeightingMeasuresEveryReferenceOnTheSourcePictures) {
  // The current picture is reference 1 under its weight 48/32 and offset
  // 3; the search calls reference 0 cheaper. Without weighting the search
  // costs decide alone; with it the weighted SADs do.
  for (const int32_t weighted : {0, 1}) {
    SCOPED_TRACE(weighted);
    World w(2, 0, 160);
    for (size_t i = 0; i < w.cur.size(); ++i)
      w.cur[i] = uint8_t(std::clamp(((w.refs[1]->y.s[i] * 48 + 16) >> 5) + 3, 0, 255));
    w.list(0, {0, 1});
    w.results(0, 0, still(), 10, 0);
    w.results(0, 1, still(), 20, 0);
    w.pe->wp_active = weighted;
    w.pe->wp.weight[0][1][0] = 48, w.pe->wp.offset[0][1][0] = 3;
    pa_analyse_picture(w.pe.get());
    for (int32_t a = 0; a < kCols * kRows; ++a) {
      EXPECT_EQ(weighted ? 1 : 0, w.rec_at(a).ref16x16[0]) << a;
      EXPECT_EQ(weighted ? 35 : 45, w.sixteen(a)) << a;
    }
  }
}

TEST(AvcePreanalysis, SharedFetchesGiveTheChoicesOfSeparateTrials) {
  // A macroblock's trials share their fetches and SADs. Search results at
  // random (vectors with fractions, repeated between blocks, lists and
  // references; costs that pick different references for different
  // shapes) on a B picture: the record and cost of the whole macroblock
  // must equal those of each shape's trial run on its own.
  for (const int32_t refs : {1, 2, 3}) {
    SCOPED_TRACE(refs);
    World w(4, 1);
    std::mt19937 rng(uint32_t(5 + refs));
    auto rnd = [&](int32_t n) { return int32_t(rng() % uint32_t(n)); };
    const Mv pool[4] = {{0, 0}, {5, -3}, {-6, 2}, {13, 7}};
    for (int32_t l = 0; l < 2; ++l) {
      std::vector<int32_t> which;
      for (int32_t r = 0; r < refs; ++r) which.push_back((l + r) % 4);
      w.list(l, which);
      for (int32_t r = 0; r < refs; ++r)
        for (int32_t a = 0; a < kCols * kRows; ++a) {
          mb_motion_cell& cell = w.cells[l][r][size_t(a)];
          const int32_t x = 16 * (a % kCols), y = 16 * (a / kCols);
          const Mv v = pool[rnd(4)];
          cell.pos = {int16_t(4 * x + v.x), int16_t(4 * y + v.y)};
          cell.cost = rnd(3000);
          for (int32_t b = 0; b < 4; ++b) {
            const Mv u = pool[rnd(4)];
            cell.sub[b] = {
                {int16_t(4 * (x + 8 * (b & 1)) + u.x), int16_t(4 * (y + 8 * (b >> 1)) + u.y)},
                rnd(1500)};
          }
        }
    }
    w.plant(1, split(3));
    pa_analyse_picture(w.pe.get());
    ASSERT_TRUE(w.pe->pa_records);
    for (int32_t a = 0; a < kCols * kRows; ++a) {
      SCOPED_TRACE(a);
      w.pe->mb_addr = a;
      pa_analyse_mb(w.pe.get(), 0);
      const avce_pa_record shared = w.rec_at(a);
      const int32_t shared_cost = w.info[size_t(a)].pa_inter_cost;
      std::memset(&w.pe->pa_records[a], 0, sizeof(avce_pa_record));
      std::memcpy(w.pe->pa_records[a].intra4x4_modes, shared.intra4x4_modes, 16);
      w.pe->pa_records[a].intra_chroma_mode = shared.intra_chroma_mode;
      const int32_t costs[4] = {pa_inter_16x8(w.pe.get(), 0) + pa_inter_16x8(w.pe.get(), 1),
                                pa_inter_8x16(w.pe.get(), 0) + pa_inter_8x16(w.pe.get(), 1),
                                pa_inter_8x8(w.pe.get(), 0) + pa_inter_8x8(w.pe.get(), 1) +
                                    pa_inter_8x8(w.pe.get(), 2) + pa_inter_8x8(w.pe.get(), 3),
                                pa_inter_16x16(w.pe.get())};
      EXPECT_EQ(0, std::memcmp(&shared, &w.rec_at(a), sizeof shared));
      EXPECT_EQ(*std::min_element(costs, costs + 4), shared_cost);
    }
  }
}

TEST(AvcePreanalysis, FetchMemoHoldsEachListReferenceAndVectorApart) {
  // The same vectors asked of both lists and two references, in a random
  // order and repeated, 28 keys in all (more than a B macroblock asks
  // for): each key keeps its own entry (the same one when asked again),
  // holding that reference's prediction and its quadrant SADs.
  World w(3, 1);
  w.list(0, {0, 1});
  w.list(1, {2, 1});
  w.results(0, 0, still(), 0, 0);
  w.results(0, 1, still(), 0, 0);
  w.results(1, 0, still(), 0, 0);
  w.results(1, 1, still(), 0, 0);
  w.plant(1, split(3));
  avce_picture_encoder* pe = w.pe.get();
  const int32_t a = kCols + 1;
  mb_position(pe, a);
  mb_setup(pe, a, 0);
  pa_fetch_memo memo(pe);
  std::mt19937 rng(41);
  const int16_t pool[7][2] = {{0, 0}, {-5, 3}, {9, -10}, {3, -5}, {-12, 12}, {1, 0}, {0, 1}};
  std::vector<std::pair<int32_t, const pa_fetch_memo::entry*>> seen;
  for (int32_t i = 0; i < 200; ++i) {
    const int32_t l = int32_t(rng() % 2), r = int32_t(rng() % 2), v = int32_t(rng() % 7);
    const int32_t id = (l * 2 + r) * 7 + v;
    SCOPED_TRACE(::testing::Message() << "list " << l << " ref " << r << " vector " << v);
    const pa_fetch_memo::entry* e = pa_memo_fetch(&memo, pe, l, r, pool[v]);
    for (const auto& [other, held] : seen) EXPECT_EQ(other == id, held == e) << other;
    seen.emplace_back(id, e);
    alignas(32) uint8_t want[256];
    mc_fetch_16x16(want, mc_luma_of_source(pe->ref_lists->ref_list[l][r]->descriptor),
                   4 * pe->mb_px + pool[v][0], 4 * pe->mb_py + pool[v][1]);
    ASSERT_EQ(0, std::memcmp(want, e->pred, 256));
    int32_t sad[4] = {};
    for (int32_t k = 0; k < 256; ++k)
      sad[2 * (k >> 7) + ((k & 15) >> 3)] += std::abs(int32_t(pe->src_y[k]) - want[k]);
    for (int32_t q = 0; q < 4; ++q) EXPECT_EQ(sad[q], e->sad[q]) << q;
  }
}

TEST(AvcePreanalysis, FetchMemoReadsThePlanesTheFetchReads) {
  // The memo finds a position's pair of planes from phase origins worked
  // out once per reference: every phase, and positions on both sides of
  // each margin, must give the pair (or the refusal) of the fetch's own
  // look-up, for each list and reference.
  World w(3, 1);
  w.list(0, {0, 1});
  w.list(1, {2});
  for (int32_t l = 0; l < 2; ++l)
    for (int32_t r = 0; r < (l ? 1 : 2); ++r) w.results(l, r, still(), 0, 0);
  avce_picture_encoder* pe = w.pe.get();
  mb_position(pe, 0);
  mb_setup(pe, 0, 0);
  const pa_fetch_memo memo(pe);
  const int32_t xs[] = {-40, -33, -32, -31, -1, 0, 1, 7, 4 * kW - 33, 4 * kW - 32, 4 * kW - 31},
                ys[] = {-36, -33, -32, -29, 0, 5, 4 * kH - 33, 4 * kH - 32, 4 * kH - 30};
  for (int32_t l = 0; l < 2; ++l)
    for (int32_t r = 0; r < (l ? 1 : 2); ++r)
      for (int32_t x : xs)
        for (int32_t y : ys)
          for (int32_t phase = 0; phase < 16; ++phase) {
            const int32_t qx = (x & ~3) | (phase & 3), qy = (y & ~3) | (phase >> 2);
            SCOPED_TRACE(::testing::Message() << l << " " << r << " " << qx << "," << qy);
            const uint8_t *a = nullptr, *b = nullptr, *want_a = nullptr, *want_b = nullptr;
            const bool want =
                mc_direct_sources(mc_luma_of_source(pe->ref_lists->ref_list[l][r]->descriptor), 16,
                                  qx, qy, &want_a, &want_b);
            ASSERT_EQ(want, pa_memo_sources(memo, l, r, qx, qy, &a, &b));
            if (!want) continue;
            EXPECT_EQ(want_a, a);
            EXPECT_EQ(want_b, b);
          }
}

TEST(AvcePreanalysis, FetchMemoKeepsASearchedPositionsEntry) {
  // A searched position asked for again takes the entry it found first,
  // and one whose vector equals another position's shares that entry;
  // each entry holds its own vector's prediction and sums.
  World w(2, 1);
  w.list(0, {0});
  w.list(1, {1});
  w.results(0, 0, still(), 0, 0);
  w.results(1, 0, still(), 0, 0);
  w.plant(0, still());
  avce_picture_encoder* pe = w.pe.get();
  const int32_t a = kCols + 1;
  mb_position(pe, a);
  mb_setup(pe, a, 0);
  pa_fetch_memo memo(pe);
  const int16_t mv[5][2] = {{0, 0}, {-5, 3}, {9, -10}, {-5, 3}, {2, 1}};
  const pa_fetch_memo::entry* first[2][5];
  for (int32_t round = 0; round < 2; ++round)
    for (int32_t l = 0; l < 2; ++l)
      for (int32_t k = 0; k < 5; ++k) {
        SCOPED_TRACE(::testing::Message() << round << " " << l << " " << k);
        const pa_fetch_memo::entry* e = pa_memo_fetch(&memo, pe, l, 0, k, mv[k]);
        if (round == 0) first[l][k] = e;
        EXPECT_EQ(first[l][k], e);
        EXPECT_EQ(pa_memo_fetch(&memo, pe, l, 0, mv[k]), e);
        alignas(32) uint8_t want[256];
        mc_fetch_16x16(want, mc_luma_of_source(pe->ref_lists->ref_list[l][0]->descriptor),
                       4 * pe->mb_px + mv[k][0], 4 * pe->mb_py + mv[k][1]);
        ASSERT_EQ(0, std::memcmp(want, e->pred, 256));
        int32_t sad[4] = {};
        for (int32_t i = 0; i < 256; ++i)
          sad[2 * (i >> 7) + ((i & 15) >> 3)] += std::abs(int32_t(pe->src_y[i]) - want[i]);
        const int32_t parts[pa_parts] = {
            sad[0],          sad[1],          sad[2],
            sad[3],          sad[0] + sad[1], sad[2] + sad[3],
            sad[0] + sad[2], sad[1] + sad[3], sad[0] + sad[1] + sad[2] + sad[3]};
        for (int32_t q = 0; q < pa_parts; ++q) EXPECT_EQ(parts[q], e->sad[q]) << q;
      }
  EXPECT_EQ(first[0][1], first[0][3]);
  EXPECT_NE(first[0][1], first[1][1]);
  // The pairs' sums, whichever part is asked for first.
  for (int32_t q = pa_parts - 1; q >= 0; --q) {
    int32_t sad[4] = {};
    for (int32_t i = 0; i < 256; ++i)
      sad[2 * (i >> 7) + ((i & 15) >> 3)] += std::abs(
          int32_t(pe->src_y[i]) - ((first[0][2]->pred[i] + first[1][4]->pred[i] + 1) >> 1));
    const int32_t parts[pa_parts] = {
        sad[0],          sad[1],          sad[2],
        sad[3],          sad[0] + sad[1], sad[2] + sad[3],
        sad[0] + sad[2], sad[1] + sad[3], sad[0] + sad[1] + sad[2] + sad[3]};
    EXPECT_EQ(parts[q], pa_memo_bi_sad(&memo, pe, first[0][2], first[1][4], q)) << q;
  }
}

TEST(AvcePreanalysis, HalvesTakeTheirSecondTrialVectorOnlyWhenStrictlyBetter) {
  // One planted motion; in each case one 8x8 block of a half holds the
  // planted position and the other a wrong one, in both lists of a B
  // picture: the half's vector is the planted one whichever trial it
  // is, also when the other halves' trials have been measured before.
  struct Case {
    bool rows;     // 16x8, else 8x16
    int32_t part;  // the half
    bool second;   // the planted position is the half's second trial
  };
  std::vector<Case> cases;
  for (bool rows : {true, false})
    for (int32_t part = 0; part < 2; ++part)
      for (bool second : {false, true}) cases.push_back({rows, part, second});
  const Mv planted{6, -5}, wrong{-22, 17};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.rows ? "16x8" : "8x16") << " part " << c.part
                                      << (c.second ? " second" : " first"));
    World w(1, 1);
    w.list(0, {0});
    w.list(1, {0});
    w.plant(0, [&](int32_t, int32_t) { return planted; });
    w.results(
        0, 0, [&](int32_t, int32_t) { return planted; }, 500, 100);
    w.results(
        1, 0, [&](int32_t, int32_t) { return planted; }, 500, 100);
    const int32_t a = kCols + 1;
    const int32_t first = c.rows ? 2 * c.part : c.part, other = c.rows ? first + 1 : first + 2;
    const int32_t wrong_block = c.second ? first : other;
    for (int32_t l = 0; l < 2; ++l) {
      mb_motion_block& b = w.cells[l][0][size_t(a)].sub[wrong_block];
      b.pos = {int16_t(b.pos.x - planted.x + wrong.x), int16_t(b.pos.y - planted.y + wrong.y)};
    }
    pa_analyse_picture(w.pe.get());
    ASSERT_TRUE(w.pe->pa_records);
    const avce_pa_record& rec = w.rec_at(a);
    for (int32_t l = 0; l < 2; ++l) {
      const int16_t* mv = c.rows ? rec.mv16x8[l][c.part] : rec.mv8x16[l][c.part];
      EXPECT_EQ(planted.x, mv[0]) << l;
      EXPECT_EQ(planted.y, mv[1]) << l;
    }
  }
}

TEST(AvcePreanalysis, PictureWalkGivesEachMacroblockTheChoicesOfItsOwnAnalysis) {
  // The walk over the picture shares one fetch memo between its
  // macroblocks, emptied for each: every macroblock's record and costs
  // must equal those it gets analysed alone. Random search results on a B
  // picture, so that each macroblock asks for many keys of its own.
  World w(4, 1);
  std::mt19937 rng(17);
  auto rnd = [&](int32_t n) { return int32_t(rng() % uint32_t(n)); };
  for (int32_t l = 0; l < 2; ++l) {
    w.list(l, {l, 2 + l});
    for (int32_t r = 0; r < 2; ++r)
      for (int32_t a = 0; a < kCols * kRows; ++a) {
        mb_motion_cell& cell = w.cells[l][r][size_t(a)];
        const int32_t x = 16 * (a % kCols), y = 16 * (a / kCols);
        cell.pos = {int16_t(4 * x + rnd(25) - 12), int16_t(4 * y + rnd(25) - 12)};
        cell.cost = rnd(3000);
        for (int32_t b = 0; b < 4; ++b)
          cell.sub[b] = {{int16_t(4 * (x + 8 * (b & 1)) + rnd(25) - 12),
                          int16_t(4 * (y + 8 * (b >> 1)) + rnd(25) - 12)},
                         rnd(1500)};
      }
  }
  w.plant(1, split(3));
  pa_analyse_picture(w.pe.get());
  ASSERT_TRUE(w.pe->pa_records);
  const std::vector<avce_pa_record> walked(w.pe->pa_records, w.pe->pa_records + w.pe->mb_count);
  const std::vector<avce_mb_info> info = w.info;
  for (int32_t a = 0; a < w.pe->mb_count; ++a) {
    SCOPED_TRACE(a);
    w.pe->mb_addr = a;
    pa_analyse_mb(w.pe.get(), 0);
    EXPECT_EQ(0, std::memcmp(&walked[size_t(a)], &w.rec_at(a), sizeof(avce_pa_record)));
    EXPECT_EQ(info[size_t(a)].pa_inter_cost, w.info[size_t(a)].pa_inter_cost);
    EXPECT_EQ(info[size_t(a)].pa_inter_shape, w.info[size_t(a)].pa_inter_shape);
    EXPECT_EQ(info[size_t(a)].pa_intra_cost, w.info[size_t(a)].pa_intra_cost);
  }
}

TEST(AvcePreanalysis, RestartedFetchMemoFollowsTheMacroblocksLists) {
  // An MBAFF frame's macroblocks switch between frame and field lists: a
  // memo started again for a macroblock of other lists must fetch from
  // those lists' references, not from the ones it held.
  World w(3, 0);
  w.list(0, {0, 1});
  w.results(0, 0, still(), 0, 0);
  w.results(0, 1, still(), 0, 0);
  avce_picture_encoder* pe = w.pe.get();
  avce_ref_lists other = pe->frame_lists;
  other.ref_list[0][0] = &w.refs[2]->store;
  const int32_t a = kCols + 1;
  mb_position(pe, a);
  mb_setup(pe, a, 0);
  pa_fetch_memo memo(pe);
  const int16_t mv[2] = {5, -3};
  for (const avce_ref_lists* lists : {&pe->frame_lists, &other, &pe->frame_lists}) {
    pe->ref_lists = lists;
    memo.start(pe);
    const pa_fetch_memo::entry* e = pa_memo_fetch(&memo, pe, 0, 0, mv);
    alignas(32) uint8_t want[256];
    mc_fetch_16x16(want, mc_luma_of_source(lists->ref_list[0][0]->descriptor),
                   4 * pe->mb_px + mv[0], 4 * pe->mb_py + mv[1]);
    EXPECT_EQ(0, std::memcmp(want, e->pred, 256)) << (lists == &other ? "other" : "frame");
  }
}

TEST(AvcePreanalysis, PairNeighboursOfAnMbaffFrame) {
  // Pair addresses: the top macroblock of each pair, picture bounds only.
  struct Case {
    int32_t addr, left, top, top_right, top_left;
  } cases[] = {{0, -1, -1, -1, -1},
               {1, -1, -1, -1, -1},
               {3, 0, -1, -1, -1},
               {2 * kCols, -1, 0, 2, -1},
               {2 * kCols + 3, 2 * kCols, 2, 4, 0},
               {4 * kCols - 1, 4 * kCols - 4, 2 * kCols - 2, -1, 2 * kCols - 4}};
  World w(1, 0);
  w.info.resize(4 * kCols);  // two pair rows
  w.pe->mb_info = w.info.data();
  w.pe->mbaff = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.addr);
    pa_set_neighbours(w.pe.get(), c.addr);
    const int32_t want[4] = {c.left, c.top, c.top_right, c.top_left};
    for (int k = 0; k < 4; ++k) {
      const avce_mb_info* n = w.pe->mb_nb[k];
      EXPECT_EQ(want[k], n ? int32_t(n - w.info.data()) : -1) << k;
    }
  }
}

TEST(AvcePreanalysis, IntraEstimateSeesThePictureBoundsOnly) {
  // Vertical stripes: the vertical prediction is exact wherever the top
  // neighbour exists; the corner macroblock has only DC. The reference is
  // unrelated noise, so inter is dear and intra is estimated everywhere.
  struct Case {
    int32_t addr;
    uint8_t mask;
    uint8_t mode;  // Intra16x16PredMode
  } cases[] = {{0, 0, 2},     {1, 1, 1},          {kCols - 1, 1, 1},
               {kCols, 6, 0}, {kCols + 1, 15, 0}, {2 * kCols - 1, 11, 0}};
  World w(1, 0);
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) w.cur[size_t(y) * kW + x] = uint8_t(x * 37 % 256);
  w.list(0, {0});
  w.results(0, 0, still(), 60000, 60000);
  // Slices do not matter: every macroblock in a slice of its own.
  for (size_t i = 0; i < w.info.size(); ++i) w.info[i].slice_num = uint8_t(i + 1);
  pa_analyse_picture(w.pe.get());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.addr);
    const avce_mb_info& info = w.info[size_t(c.addr)];
    EXPECT_EQ(c.mask, info.pa_nb_mask);
    EXPECT_NE(INT_MAX, info.pa_intra_cost);
    if (c.mode != 1) {  // horizontal and DC may tie
      EXPECT_EQ(c.mode, info.pa_intra16x16_mode);
    }
    if (c.mode == 0) {  // exact: nothing beats it
      EXPECT_EQ(0, info.pa_intra_cost);
      EXPECT_EQ(0x80, info.pa_intra_kind);
    }
  }
}

TEST(AvcePreanalysis, IntraLeftAloneWhenOffOrWhenInterIsFarCheaper) {
  struct Case {
    int32_t pa_intra;
    bool cheap_inter;
    bool estimated;
  } cases[] = {{0, false, false}, {0, true, false}, {1, true, false}, {1, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pa_intra << " " << c.cheap_inter);
    World w(2, 0);
    w.plant(0, still());  // noise: intra predicts it badly
    w.list(0, {c.cheap_inter ? 0 : 1});
    w.results(0, 0, still(), c.cheap_inter ? 0 : 60000, 60000);
    for (avce_mb_info& m : w.info) m.pa_intra_kind = m.pa_nb_mask = 0xEE;
    w.pe->pa_intra = c.pa_intra;
    pa_analyse_picture(w.pe.get());
    for (const avce_mb_info& m : w.info) {
      EXPECT_EQ(c.estimated, m.pa_intra_cost != INT_MAX);
      EXPECT_EQ(c.estimated, m.pa_intra_kind != 0xEE);
      EXPECT_EQ(c.pa_intra != 0, m.pa_nb_mask != 0xEE);
    }
  }
}

TEST(AvcePreanalysis, RecordsThatCannotBeAllocatedMarkThePicture) {
  using avce_input_test::CountingAllocator;
  {
    CountingAllocator failing(0);
    World w(1, 0);
    w.list(0, {0});
    w.results(0, 0, still(), 0, 0);
    pa_analyse_picture(w.pe.get());
    EXPECT_EQ(1, w.pe->pa_failed);
    EXPECT_EQ(nullptr, w.pe->pa_records);
  }
  {
    CountingAllocator counting;
    {
      World w(1, 0);
      w.list(0, {0});
      w.results(0, 0, still(), 0, 0);
      pa_analyse_picture(w.pe.get());
      EXPECT_EQ(0, w.pe->pa_failed);
      EXPECT_EQ(1, CountingAllocator::live.load());
    }
    EXPECT_EQ(0, CountingAllocator::live.load());
  }
  // Lists without search results: nothing is made, nothing is marked.
  World w(1, 0);
  w.list(0, {0});
  w.pe->frame_lists.presearch[0][0] = nullptr;
  pa_analyse_picture(w.pe.get());
  EXPECT_EQ(0, w.pe->pa_failed);
  EXPECT_EQ(nullptr, w.pe->pa_records);
}

TEST(AvcePreanalysis, BoundedIntraChoicesMatchTheFullOnesBelowTheBound) {
  // Noise on the left, a smooth ramp on the right: costs from near zero to
  // large. Below the bound a bounded choice is the full one, modes and all;
  // at or above it, only that it is not below the bound counts.
  World w(0, 2);
  const Plane noise = random_plane(kW, kH, 5);
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x)
      w.cur[size_t(y) * kW + x] = x < kW / 2 ? noise.s[size_t(y) * kW + x] : uint8_t(x + 2 * y);
  pa_analyse_picture(w.pe.get());
  for (int32_t a = 0; a < w.pe->mb_count; ++a) {
    SCOPED_TRACE(a);
    w.pe->mb_addr = a;
    pa_analyse_mb(w.pe.get(), 0);
    int8_t full4[16];
    uint8_t full8[4];
    const int32_t c4 = md_intra4x4_preselect(w.pe.get(), full4);
    const int32_t c8 = md_intra8x8_preselect(w.pe.get(), full8);
    for (int32_t bound : {0, 1, c4 / 2, c4, c4 + 1, c8 / 2, c8, c8 + 1, INT_MAX}) {
      SCOPED_TRACE(bound);
      int8_t m4[16];
      uint8_t m8[4];
      const int32_t b4 = md_intra4x4_preselect(w.pe.get(), m4, bound);
      EXPECT_EQ(c4 < bound, b4 < bound);
      if (c4 < bound) {
        EXPECT_EQ(c4, b4);
        EXPECT_TRUE(std::equal(m4, m4 + 16, full4));
      }
      const int32_t b8 = md_intra8x8_preselect(w.pe.get(), m8, bound);
      EXPECT_EQ(c8 < bound, b8 < bound);
      if (c8 < bound) {
        EXPECT_EQ(c8, b8);
        EXPECT_TRUE(std::equal(m8, m8 + 4, full8));
      }
    }
  }
}

TEST(AvcePreanalysis, IntraEstimateIsTheFullOneWhereTheDecisionCanUseIt) {
  // The estimate stops where the decision would code inter alone whatever
  // it is: below that cost it must be the full estimate (kind and modes as
  // well), at or above it only stay there. Noise and smooth
  // macroblocks against inter costs from cheap to dear give both sides.
  int32_t full_kept = 0, stopped = 0;
  for (const int32_t search_cost : {0, 400, 1500, 4000, 12000, 60000}) {
    SCOPED_TRACE(search_cost);
    World w(1, 0);
    const Plane noise = random_plane(kW, kH, 9);
    for (size_t i = 0; i < w.cur.size(); ++i) {
      const size_t x = i % kW, y = i / kW;
      const bool rough = ((x / 16) + (y / 16)) % 2 == 0;
      w.cur[i] = rough ? noise.s[i] : uint8_t(40 + x + 3 * (y % 16) + noise.s[i] / 32);
    }
    for (size_t i = 0; i < w.chroma[0].size(); ++i) w.chroma[0][i] = uint8_t(i % 8 * 20);
    w.list(0, {0});
    w.results(0, 0, still(), search_cost, search_cost);
    pa_analyse_picture(w.pe.get());
    avce_picture_encoder* pe = w.pe.get();
    for (int32_t a = 0; a < pe->mb_count; ++a) {
      SCOPED_TRACE(a);
      const avce_mb_info got = w.info[size_t(a)];
      const avce_pa_record rec = w.rec_at(a);
      pe->mb_addr = a;
      pa_analyse_mb(pe, 0);
      const avce_mb_planes& at = pe->src_at_mb;
      const int32_t c16 = md_intra16x16_estimate(pe, at.p[0], at.stride[0]);
      if ((c16 >> 1) > got.pa_inter_cost) {
        EXPECT_EQ(INT_MAX, got.pa_intra_cost);
        continue;
      }
      int8_t m4[16];
      uint8_t m8[4];
      int32_t full = c16;
      uint8_t kind = 0x80;
      const int32_t c4 = md_intra4x4_preselect(pe, m4);
      if (c4 < full) full = c4, kind = 0x40;
      const int32_t c8 = md_intra8x8_preselect(pe, m8);
      if (c8 < full) full = c8, kind = 0x41;
      const int64_t enough = md_level3_inter_only_from(got.pa_inter_cost);
      if (full >= enough) {
        ++stopped;
        EXPECT_GE(got.pa_intra_cost, enough);
        continue;
      }
      ++full_kept;
      EXPECT_EQ(full, got.pa_intra_cost);
      EXPECT_EQ(kind, got.pa_intra_kind);
      if (kind == 0x40) {
        EXPECT_TRUE(std::equal(m4, m4 + 16, rec.intra4x4_modes));
      }
      if (kind == 0x41) {
        EXPECT_TRUE(std::equal(m8, m8 + 4, got.pa_intra8x8_modes));
      }
    }
  }
  EXPECT_GT(full_kept, 0);
  EXPECT_GT(stopped, 0);
}

TEST(AvcePreanalysis, IntraChoicesEqualEachBlockMeasuredAlone) {
  // The macroblock's choice loops against each block measured alone (its
  // nine SADs from its own edge, the cheapest picked from them) with the
  // mode cache filled block by block: modes and costs, over noise and
  // smooth content, at the corner, edge and inner macroblocks.
  World w(0, 2);
  const Plane noise = random_plane(kW, kH, 7);
  for (size_t i = 0; i < w.cur.size(); ++i)
    w.cur[i] = (i / kW) % 16 < 8 ? noise.s[i] : uint8_t(96 + noise.s[i] / 16);
  pa_analyse_picture(w.pe.get());
  avce_picture_encoder* pe = w.pe.get();
  int8_t* cache = pe->mb.intra4x4_mode_cache;
  for (int32_t a = 0; a < pe->mb_count; ++a) {
    SCOPED_TRACE(a);
    pe->mb_addr = a;
    pa_analyse_mb(pe, 0);
    const avce_mb_planes& at = pe->src_at_mb;
    int8_t saved[avce_grid_entries];
    std::memcpy(saved, cache, sizeof saved);
    int8_t m4[16];
    const int32_t c4 = md_intra4x4_preselect(pe, m4);
    std::memcpy(cache, saved, sizeof saved);
    int64_t sum = 0;
    for (int32_t blk = 0; blk < 16; ++blk) {
      const int32_t x = blk & 3, y = blk >> 2;
      int32_t sad[9], cost;
      uint8_t allowed[9];
      const int32_t predicted = intra_sad_4x4_all(pe, pe->src_y + 64 * y + 4 * x, sad, allowed,
                                                  at.p[0], at.stride[0], x, y);
      const int32_t mode = intra_cheapest_mode(sad, allowed, predicted, 60, &cost);
      sum += cost;
      cache[avce_grid(x, y)] = int8_t(mode);
      EXPECT_EQ(mode, m4[blk]) << "4x4 block " << blk;
    }
    EXPECT_EQ(int32_t((sum * 60) >> 5), c4);
    std::memcpy(cache, saved, sizeof saved);
    uint8_t m8[4];
    const int32_t c8 = md_intra8x8_preselect(pe, m8);
    std::memcpy(cache, saved, sizeof saved);
    sum = 0;
    for (int32_t b8 = 0; b8 < 4; ++b8) {
      const int32_t x = 2 * (b8 & 1), y = 2 * (b8 >> 1);
      int32_t sad[9], cost;
      uint8_t allowed[9];
      const int32_t predicted = intra_sad_8x8_all(pe, pe->src_y + 64 * y + 4 * x, sad, allowed,
                                                  at.p[0], at.stride[0], x, y);
      const int32_t mode = intra_cheapest_mode(sad, allowed, predicted, 90, &cost);
      sum += cost;
      const int32_t e = avce_grid(x, y);
      cache[e] = cache[e + 1] = cache[e + 6] = cache[e + 7] = int8_t(mode);
      EXPECT_EQ(mode, m8[b8]) << "8x8 block " << b8;
    }
    EXPECT_EQ(int32_t((sum * 33) >> 5), c8);
  }
}

}  // namespace
