// Macroblock motion estimation on planted motion: a textured reference
// moved by known whole-, half- and quarter-sample vectors makes the current
// picture, and the search results name the true positions in one reference
// and wrong ones in the others (or in the blocks the alternatives must
// replace). Every partition must come back with the planted vector, the
// planted reference and a prediction equal to the current picture.
#include "motion/me_search.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <random>

#include "decision/block_motion.h"
#include "kernels/dist_select.h"
#include "mc_fixture.h"
#include "motion/me_common.h"
#include "motion/motion_search.h"
#include "motion/weighted_pred.h"
#include "picture/picture_encoder.h"
#include "picture/stages.h"
#include "picture/weights.h"

namespace {

using namespace avce_mc_test;

constexpr int32_t kCols = 4, kRows = 3, kW = 16 * kCols, kH = 16 * kRows;

struct Mv {
  int32_t x, y;
};
// The planted vector of the 4x4 block at (x4, y4) of the current picture.
using Motion = std::function<Mv(int32_t x4, int32_t y4)>;

struct World {
  std::vector<std::unique_ptr<StoreRef>> refs;
  Plane cur{kW, kH, std::vector<uint8_t>(kW* kH)};
  std::vector<mb_motion_cell> cells[2][avce_list_refs];
  avce_ref_lists lists{};
  std::unique_ptr<avce_picture_encoder> pe = std::make_unique<avce_picture_encoder>();

  explicit World(int32_t n, uint32_t seed = 7) {
    for (int32_t i = 0; i < n; ++i)
      refs.push_back(std::make_unique<StoreRef>(random_plane(kW, kH, seed + 10 * i), 1, seed));
    avce_picture_encoder& p = *pe;
    p.width_mbs = kCols, p.frame_height_mbs = kRows, p.mb_count = kCols * kRows;
    p.ref_lists = &lists;
    p.max_sample = 255;
    wp_defaults(&p);
    for (auto& l : cells)
      for (auto& c : l) c.resize(kCols * kRows);
  }
  // List l holds the references `which`, in this order.
  void list(int32_t l, std::vector<int32_t> which) {
    lists.ref_count[l] = int32_t(which.size());
    for (size_t i = 0; i < which.size(); ++i) {
      lists.ref_list[l][i] = refs[size_t(which[i])]->store.get();
      lists.presearch[l][i] = cells[l][i].data();
    }
  }
  void plant(int32_t ref, const Motion& m) {
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x) {
        const Mv v = m(x / 4, y / 4);
        cur.s[size_t(y) * kW + x] =
            uint8_t(luma_at(refs[size_t(ref)]->y, 4 * x + v.x, 4 * y + v.y));
      }
  }
  // The search results of (l, i): each block's position by the motion of
  // its top-left 4x4 block.
  void truth(int32_t l, int32_t i, const Motion& m, int32_t cost) {
    for (int32_t r = 0; r < kRows; ++r)
      for (int32_t c = 0; c < kCols; ++c) {
        mb_motion_cell& cell = cells[l][i][size_t(r * kCols + c)];
        const Mv v = m(4 * c, 4 * r);
        cell.pos = {int16_t(64 * c + v.x), int16_t(64 * r + v.y)};
        cell.cost = cost;
        for (int b = 0; b < 4; ++b) {
          const int32_t x = 16 * c + 8 * (b & 1), y = 16 * r + 8 * (b >> 1);
          const Mv u = m(x / 4, y / 4);
          cell.sub[b] = {{int16_t(4 * x + u.x), int16_t(4 * y + u.y)}, cost};
        }
      }
  }
  // Positions far from any planted vector.
  void wrong(int32_t l, int32_t i, int32_t cost, uint32_t seed) {
    std::mt19937 rng(seed);
    auto off = [&] { return int32_t(rng() % 40) + 30; };
    truth(
        l, i,
        [&](int32_t, int32_t) {
          return Mv{off(), -off()};
        },
        cost);
  }
  void at(int32_t mbx, int32_t mby) {
    pe->mb_px = 16 * mbx, pe->mb_py = 16 * mby;
    for (int32_t y = 0; y < 16; ++y)
      for (int32_t x = 0; x < 16; ++x)
        pe->src_y[16 * y + x] = cur.s[size_t(pe->mb_py + y) * kW + pe->mb_px + x];
  }
  // The w x h block at (x, y) of `pred` equals the current picture.
  ::testing::AssertionResult matches(const uint8_t* pred, int32_t x, int32_t y, int32_t w,
                                     int32_t h) const {
    for (int32_t j = 0; j < h; ++j)
      for (int32_t i = 0; i < w; ++i)
        if (pred[16 * (y + j) + x + i] != pe->src_y[16 * (y + j) + x + i])
          return ::testing::AssertionFailure() << "sample " << x + i << "," << y + j;
    return ::testing::AssertionSuccess();
  }
};

int32_t cache_mv(const avce_picture_encoder* pe, int32_t l, int32_t x4, int32_t y4, int c) {
  return pe->mb.mv_cache[l][avce_grid(x4, y4)][c];
}

// A stored block position along one axis of a plane `size` samples long,
// in quarter samples: anywhere a 16-bit word reaches, near the origin, near
// the far edge, or inside, a quarter each.
int16_t random_position(std::mt19937& rng, int32_t size) {
  switch (rng() % 4) {
    case 0:
      return int16_t(int32_t(rng() % 65536) - 32768);
    case 1:
      return int16_t(int32_t(rng() % 120) - 60);
    case 2:
      return int16_t(4 * size - 60 + int32_t(rng() % 120));
    default:
      return int16_t(rng() % uint32_t(4 * size));
  }
}

// One vector per 16x8 half (or 8x16 half when `columns`), every fraction
// somewhere over the picture.
Motion halves(bool columns) {
  return [columns](int32_t x4, int32_t y4) {
    const int32_t mbx = x4 / 4, mby = y4 / 4, half = columns ? (x4 / 2) & 1 : (y4 / 2) & 1;
    const int32_t k = 2 * (mby * kCols + mbx) + half;
    return Mv{(k * 5) % 23 - 11, (k * 7) % 19 - 9};
  };
}

TEST(AvceMotionEstimation, PartitionsFindThePlantedVectorAndReference) {
  for (const bool columns : {false, true}) {
    SCOPED_TRACE(columns);
    World w(2);
    const Motion m = halves(columns);
    w.plant(1, m);
    w.list(0, {0, 1});
    w.wrong(0, 0, 4000, 3);
    w.truth(0, 1, m, 200);
    avce_picture_encoder* pe = w.pe.get();
    pe->rc.lambda_motion = 4.0;
    for (int32_t mby = 0; mby < kRows; ++mby)
      for (int32_t mbx = 0; mbx < kCols; ++mbx) {
        SCOPED_TRACE(testing::Message() << "mb " << mbx << "," << mby);
        w.at(mbx, mby);
        for (int32_t p = 0; p < 2; ++p) {
          const Mv v = m(4 * mbx + 2 * p * columns, 4 * mby + 2 * p * !columns);
          if (columns) {
            EXPECT_EQ(me_addend(4.0, 132), me_search_8x16(pe, p));
            EXPECT_EQ(1, pe->me8x16_ref[p][0]);
            EXPECT_EQ(v.x, pe->me8x16_mv[p][0][0]);
            EXPECT_EQ(v.y, pe->me8x16_mv[p][0][1]);
            EXPECT_TRUE(w.matches(pe->me8x16_pred[0], 8 * p, 0, 8, 16));
          } else {
            EXPECT_EQ(me_addend(4.0, 132), me_search_16x8(pe, p));
            EXPECT_EQ(1, pe->me16x8_ref[p][0]);
            EXPECT_EQ(v.x, pe->me16x8_mv[p][0][0]);
            EXPECT_EQ(v.y, pe->me16x8_mv[p][0][1]);
            EXPECT_TRUE(w.matches(pe->me16x8_pred[0], 0, 8 * p, 16, 8));
          }
        }
        for (int32_t b = 0; b < 4; ++b) {
          const Mv v = m(4 * mbx + 2 * (b & 1), 4 * mby + (b & 2));
          for (int32_t shape = avce_sub_8x8; shape <= avce_sub_4x4; ++shape) {
            SCOPED_TRACE(testing::Message() << "block " << b << " shape " << shape);
            me_search_sub8x8(pe, shape, b);
            EXPECT_EQ(0, pe->mb.pred_dir[b]);
            for (int32_t s = 0; s < 4; ++s) {
              const int32_t x4 = 2 * (b & 1) + (s & 1), y4 = (b & 2) + (s >> 1);
              EXPECT_EQ(1, pe->mb.ref_idx_cache[0][avce_grid(x4, y4)]);
              EXPECT_EQ(v.x, cache_mv(pe, 0, x4, y4, 0));
              EXPECT_EQ(v.y, cache_mv(pe, 0, x4, y4, 1));
            }
            EXPECT_TRUE(w.matches(pe->pred_y, 8 * (b & 1), 8 * (b >> 1), 8, 8));
          }
        }
      }
  }
}

TEST(AvceMotionEstimation, WholeMacroblockFindsItsVectorAtEveryFraction) {
  World w(2);
  // One vector per macroblock: whole, half and quarter samples on both axes,
  // some reaching outside the picture.
  const Motion m = [](int32_t x4, int32_t y4) {
    const int32_t k = (y4 / 4) * kCols + x4 / 4;
    return Mv{(k % 4) + 4 * (k % 3) - 30, (k / 4) * 3 + 4 * ((k * 5) % 7) - 50};
  };
  w.plant(0, m);
  w.list(0, {1, 0});
  w.wrong(0, 0, 100, 5);
  w.truth(0, 1, m, 90);
  for (int32_t mby = 0; mby < kRows; ++mby)
    for (int32_t mbx = 0; mbx < kCols; ++mbx) {
      w.at(mbx, mby);
      const Mv v = m(4 * mbx, 4 * mby);
      EXPECT_EQ(0, me_search_16x16(w.pe.get()));
      EXPECT_EQ(1, w.pe->me16_ref[0]);
      EXPECT_EQ(0, w.pe->me16_dir);
      EXPECT_EQ(v.x, w.pe->me16_mv[0][0]);
      EXPECT_EQ(v.y, w.pe->me16_mv[0][1]);
      EXPECT_TRUE(w.matches(w.pe->me16_pred[0], 0, 0, 16, 16));
    }
}

// Every block of every reference wrong except the one that the rule for the
// sub-block's alternative names; uniform motion, so that block's position
// moved to the sub-block is the truth.
struct NeighbourCase {
  int32_t mbx, mby, shape, block, sub;
  int32_t dx, dy, n;  // the named block: macroblock offset and block index
};

TEST(AvceMotionEstimation, SubBlockAlternativesComeFromTheNamedNeighbour) {
  const NeighbourCase cases[] = {
      // 8x4 top halves: the block above, across the macroblock edge, or the
      // other block of the row in the first row.
      {1, 1, avce_sub_8x4, 2, 0, 0, 0, 0},
      {1, 1, avce_sub_8x4, 0, 0, 0, -1, 2},
      {1, 1, avce_sub_8x4, 1, 0, 0, -1, 3},
      {1, 0, avce_sub_8x4, 1, 0, 0, 0, 0},
      // 8x4 bottom halves: below, across the edge, or in the last row the
      // other block of the row.
      {1, 1, avce_sub_8x4, 0, 1, 0, 0, 2},
      {1, 1, avce_sub_8x4, 3, 1, 0, 1, 1},
      {2, 2, avce_sub_8x4, 3, 1, 0, 0, 2},
      {2, 2, avce_sub_8x4, 2, 1, 0, 0, 3},
      // 4x8 and 4x4 left columns: left, across the edge, or in the first
      // column the other block of the column.
      {1, 1, avce_sub_4x8, 1, 0, 0, 0, 0},
      {1, 1, avce_sub_4x8, 2, 0, -1, 0, 3},
      {0, 1, avce_sub_4x8, 0, 0, 0, 0, 2},
      {0, 1, avce_sub_4x4, 2, 2, 0, 0, 0},
      {0, 2, avce_sub_4x4, 0, 0, 0, 0, 2},
      // Right columns: right, across the edge, or in the last column the
      // other block of the column.
      {1, 1, avce_sub_4x8, 0, 1, 0, 0, 1},
      {2, 1, avce_sub_4x4, 3, 3, 1, 0, 2},
      {3, 1, avce_sub_4x8, 1, 1, 0, 0, 3},
      {3, 0, avce_sub_4x4, 3, 1, 0, 0, 1},
  };
  const Motion m = [](int32_t, int32_t) { return Mv{-7, 6}; };
  for (const NeighbourCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "mb " << c.mbx << "," << c.mby << " shape " << c.shape
                                    << " block " << c.block << " sub " << c.sub);
    World w(1);
    w.plant(0, m);
    w.list(0, {0});
    w.wrong(0, 0, 500, 11);
    World t(1);
    t.truth(0, 0, m, 500);
    const std::vector<mb_motion_cell>& truth = t.cells[0][0];
    const size_t named = size_t((c.mby + c.dy) * kCols + c.mbx + c.dx);
    w.cells[0][0][named].sub[c.n] = truth[named].sub[c.n];
    w.at(c.mbx, c.mby);
    me_search_sub8x8(w.pe.get(), c.shape, c.block);
    const int32_t sx = c.shape == avce_sub_4x8 ? c.sub : c.shape == avce_sub_4x4 ? c.sub & 1 : 0;
    const int32_t sy = c.shape == avce_sub_8x4 ? c.sub : c.shape == avce_sub_4x4 ? c.sub >> 1 : 0;
    const int32_t x4 = 2 * (c.block & 1) + sx, y4 = (c.block & 2) + sy;
    EXPECT_EQ(-7, cache_mv(w.pe.get(), 0, x4, y4, 0));
    EXPECT_EQ(6, cache_mv(w.pe.get(), 0, x4, y4, 1));
  }
}

TEST(AvceMotionEstimation, SubBlockTrialsOnTheOwnFetchEqualTheirOwnFetches) {
  // The sub-block trials that read their first position from the block's
  // own 8x8 fetch give the cost, vector and prediction of the trials that
  // fetch it: positions inside, at the edges and far outside the picture.
  typedef int32_t (*trial_fn)(avce_picture_encoder*, const avce_ref_picture*, int32_t, int32_t,
                              int16_t*, uint8_t*, const mb_motion_cell*);
  struct Shape {
    trial_fn fetching, on_own;
    int32_t parts, w, h;
  };
  const Shape shapes[] = {{me_try_8x4, me_try_8x4_on_own, 2, 8, 4},
                          {me_try_4x8, me_try_4x8_on_own, 2, 4, 8},
                          {me_try_4x4, me_try_4x4_on_own, 4, 4, 4}};
  World w(1, 23);
  w.list(0, {0});
  std::mt19937 rng(5);
  auto pos = [&](int32_t size) { return random_position(rng, size); };
  const avce_ref_picture* ref = w.lists.ref_list[0][0];
  for (int32_t trial = 0; trial < 40; ++trial) {
    for (mb_motion_cell& c : w.cells[0][0])
      for (auto& b : c.sub) b.pos = {pos(kW), pos(kH)};
    for (int32_t mb = 0; mb < kCols * kRows; ++mb) {
      w.at(mb % kCols, mb / kCols);
      avce_picture_encoder* pe = w.pe.get();
      const mb_motion_cell* cell = avce_me::cell_of(pe, 0, 0);
      for (const Shape& sh : shapes)
        for (int32_t block = 0; block < 4; ++block) {
          alignas(16) uint8_t a[256], b[256];
          std::memset(a, 0, sizeof a), std::memset(b, 1, sizeof b);
          me_fetch_own_8x8(pe, ref, block, b, cell);
          for (int32_t p = 0; p < sh.parts; ++p) {
            int16_t ma[2], mb2[2];
            const int32_t da = sh.fetching(pe, ref, block, p, ma, a, cell);
            const int32_t db = sh.on_own(pe, ref, block, p, mb2, b, cell);
            ASSERT_EQ(da, db) << "trial " << trial << " mb " << mb << " block " << block;
            ASSERT_EQ(ma[0], mb2[0]);
            ASSERT_EQ(ma[1], mb2[1]);
          }
          // Every sub-block of the shape was tried, so the whole 8x8 block is
          // each one's prediction.
          const int32_t ox = 8 * (block & 1), oy = 8 * (block >> 1);
          for (int32_t j = 0; j < 8; ++j)
            for (int32_t i = 0; i < 8; ++i)
              ASSERT_EQ(a[16 * (oy + j) + ox + i], b[16 * (oy + j) + ox + i])
                  << "trial " << trial << " mb " << mb << " block " << block << " sample " << i
                  << "," << j;
        }
    }
  }
}

TEST(AvceMotionEstimation, TrialsMeasureByThePicturesDistortionKind) {
  // Every trial shape returns the distortion of the prediction it leaves,
  // by the picture's kind: SAD, SSD, both Hadamard kinds and a kind above 3
  // (a SAD), on positions that match nothing, so the kinds differ.
  using Trial = std::function<int32_t(avce_picture_encoder*, const avce_ref_picture*, int32_t,
                                      int16_t*, uint8_t*, const mb_motion_cell*)>;
  using Dist = int32_t (*)(const uint8_t*, const uint8_t*, int32_t);
  struct Shape {
    const char* name;
    Trial trial;
    Dist dist;
    int32_t count;                 // parts, blocks or a block's sub-blocks
    int32_t (*offset)(int32_t i);  // the trial's offset in a 16-stride block
  };
  auto sub = [](auto fn, int32_t block) {
    return [fn, block](avce_picture_encoder* pe, const avce_ref_picture* r, int32_t s, int16_t* mv,
                       uint8_t* pred, const mb_motion_cell* c) {
      return fn(pe, r, block, s, mv, pred, c);
    };
  };
  const Shape shapes[] = {
      {"16x8", me_try_16x8, dist_blk_16x8, 2, [](int32_t i) { return 128 * i; }},
      {"8x16", me_try_8x16, dist_blk_8x16, 2, [](int32_t i) { return 8 * i; }},
      {"8x8", me_try_8x8, dist_blk_8x8, 4, [](int32_t i) { return 128 * (i >> 1) + 8 * (i & 1); }},
      {"8x4", sub(me_try_8x4, 3), dist_blk_8x4, 2, [](int32_t i) { return 136 + 64 * i; }},
      {"4x8", sub(me_try_4x8, 3), dist_blk_4x8, 2, [](int32_t i) { return 136 + 4 * i; }},
      {"4x4", sub(me_try_4x4, 3), dist_blk_4x4, 4,
       [](int32_t i) { return 136 + 64 * (i >> 1) + 4 * (i & 1); }}};
  World w(1, 31);
  w.list(0, {0});
  w.wrong(0, 0, 0, 9);
  w.at(1, 1);
  avce_picture_encoder* pe = w.pe.get();
  const avce_ref_picture* ref = w.lists.ref_list[0][0];
  const mb_motion_cell* cell = avce_me::cell_of(pe, 0, 0);
  for (int32_t kind : {0, 1, 2, 3, 5}) {
    pe->intra_effort[4] = uint8_t(kind);
    for (const Shape& sh : shapes)
      for (int32_t i = 0; i < sh.count; ++i) {
        alignas(16) uint8_t pred[256] = {};
        int16_t mv[2];
        const int32_t d = sh.trial(pe, ref, i, mv, pred, cell);
        const int32_t off = sh.offset(i);
        EXPECT_EQ(sh.dist(pe->src_y + off, pred + off, kind), d)
            << sh.name << " " << i << " kind " << kind;
        if (kind == 1) {
          EXPECT_NE(sh.dist(pe->src_y + off, pred + off, 0), d) << sh.name;
        }
      }
  }
}

TEST(AvceMotionEstimation, SubShapesOnTheOwnPositionsFetchedOnceEqualTheirOwnSearch) {
  // Every sub-shape search taking the block's own positions from one fetch
  // per reference gives the cost, prediction, direction, references and
  // vectors of the search that fetches them: P and B, unweighted and
  // weighted, two references in list 0, positions inside, at the edges
  // and far outside the picture, and stored costs that pick either.
  std::mt19937 rng(41);
  auto pos = [&](int32_t size) { return random_position(rng, size); };
  for (int32_t slice : {0, 1})
    for (int32_t wp : {0, 1}) {
      SCOPED_TRACE(::testing::Message() << "slice " << slice << " weighted " << wp);
      World w(3, 17);
      w.list(0, {0, 1});
      w.list(1, {2});
      avce_picture_encoder* pe = w.pe.get();
      pe->slice_type = slice;
      pe->wp_active = wp;
      pe->rc.lambda_motion = 2.0;
      for (int32_t trial = 0; trial < 6; ++trial) {
        for (auto& l : w.cells)
          for (auto& cells : l)
            for (mb_motion_cell& c : cells)
              for (auto& b : c.sub) b = {{pos(kW), pos(kH)}, int32_t(rng() % 500)};
        for (int32_t mb = 0; mb < kCols * kRows; ++mb) {
          w.at(mb % kCols, mb / kCols);
          for (int32_t block = 0; block < 4; ++block) {
            avce_own_8x8 own;
            me_fetch_own_all(pe, block, &own);
            for (int32_t shape = avce_sub_8x8; shape < avce_sub_8x8 + 4; ++shape) {
              const int32_t a = me_search_sub8x8(pe, shape, block);
              const avce_macroblock ma = pe->mb;
              uint8_t pa[256];
              std::memcpy(pa, pe->pred_y, 256);
              const int32_t b = me_search_sub8x8_on(pe, shape, block, own);
              ASSERT_EQ(a, b) << "mb " << mb << " block " << block << " shape " << shape;
              ASSERT_EQ(0, std::memcmp(pa, pe->pred_y, 256)) << "mb " << mb << " block " << block;
              ASSERT_EQ(ma.pred_dir[block], pe->mb.pred_dir[block]);
              ASSERT_EQ(0, std::memcmp(ma.ref_idx_cache, pe->mb.ref_idx_cache,
                                       sizeof ma.ref_idx_cache));
              ASSERT_EQ(0, std::memcmp(ma.mv_cache, pe->mb.mv_cache, sizeof ma.mv_cache));
            }
          }
        }
      }
    }
}

TEST(AvceMotionEstimation, PartitionAlternativeReplacesAWrongFirstPosition) {
  const Motion m = [](int32_t, int32_t) { return Mv{9, -14}; };
  World w(1);
  w.plant(0, m);
  w.list(0, {0});
  w.truth(0, 0, m, 300);
  // Block 0 wrong: the top 16x8 takes block 1's position moved left, the
  // left 8x16 block 2's moved up.
  const size_t mb = size_t(1 * kCols + 2);
  w.cells[0][0][mb].sub[0].pos.x += 40;
  w.at(2, 1);
  me_search_16x8(w.pe.get(), 0);
  EXPECT_EQ(9, w.pe->me16x8_mv[0][0][0]);
  EXPECT_EQ(-14, w.pe->me16x8_mv[0][0][1]);
  EXPECT_TRUE(w.matches(w.pe->me16x8_pred[0], 0, 0, 16, 8));
  me_search_8x16(w.pe.get(), 0);
  EXPECT_EQ(9, w.pe->me8x16_mv[0][0][0]);
  EXPECT_TRUE(w.matches(w.pe->me8x16_pred[0], 0, 0, 8, 16));
}

TEST(AvceMotionEstimation, BSlicesChooseTheListThatHoldsTheMotion) {
  const Motion a = [](int32_t, int32_t) { return Mv{6, -3}; };
  const Motion b = [](int32_t, int32_t) { return Mv{-5, 10}; };
  struct Case {
    int32_t planted;  // 0 list 0, 1 list 1, 2 the mean of both
    int32_t dir;
  };
  for (const Case c : {Case{0, 0}, Case{1, 1}, Case{2, 2}}) {
    SCOPED_TRACE(c.planted);
    World w(3);
    if (c.planted < 2) {
      w.plant(c.planted, c.planted ? b : a);
    } else {
      Plane p0 = w.cur, p1 = w.cur;
      w.plant(0, a), p0 = w.cur;
      w.plant(1, b), p1 = w.cur;
      for (size_t i = 0; i < w.cur.s.size(); ++i)
        w.cur.s[i] = uint8_t((p0.s[i] + p1.s[i] + 1) >> 1);
    }
    w.list(0, {0, 2});
    w.list(1, {1});
    w.truth(0, 0, a, 100);
    w.wrong(0, 1, 200, 2);
    w.truth(1, 0, b, 100);
    avce_picture_encoder* pe = w.pe.get();
    pe->slice_type = 1;
    pe->rc.lambda_motion = 2.0;
    w.at(1, 1);
    me_search_16x16(pe);
    EXPECT_EQ(c.dir, pe->me16_dir);
    EXPECT_TRUE(w.matches(c.dir == 2 ? pe->me16_bi : pe->me16_pred[c.dir], 0, 0, 16, 16));
    me_search_16x8(pe, 1);
    EXPECT_EQ(c.dir, pe->me16x8_dir[1]);
    for (int32_t shape = avce_sub_8x8; shape <= avce_sub_4x4; ++shape) {
      me_search_sub8x8(pe, shape, 3);
      EXPECT_EQ(c.dir, pe->mb.pred_dir[3]);
      EXPECT_TRUE(w.matches(pe->pred_y, 8, 8, 8, 8));
      // A list the block does not use is marked unused in the caches.
      for (int32_t l = 0; l < 2; ++l)
        EXPECT_EQ(c.dir == 2 || c.dir == l ? 0 : -1, pe->mb.ref_idx_cache[l][avce_grid(3, 3)]);
    }
  }
}

TEST(AvceMotionEstimation, WholeMacroblockTakesTheLeastStoredCostFirstOnTies) {
  // Every reference holds the same vector; the current picture is the
  // chosen one's, so only that choice predicts it exactly. Both lists and
  // both kinds of metric (the SAD and the transformed path) choose alike.
  const Motion a = [](int32_t, int32_t) { return Mv{5, -7}; };
  struct Case {
    int32_t cost[3], chosen;
  };
  for (const Case c : {Case{{100, 100, 100}, 0}, Case{{200, 100, 100}, 1}, Case{{200, 150, 100}, 2},
                       Case{{100, 200, 50}, 2}, Case{{60, 50, 50}, 1}, Case{{40, 50, 40}, 0}})
    for (int32_t kind : {0, 1})
      for (int32_t l : {0, 1}) {
        SCOPED_TRACE(::testing::Message() << c.chosen << " kind " << kind << " list " << l);
        World w(4);
        w.plant(1 + c.chosen, a);
        w.list(l, {1, 2, 3});
        w.list(1 - l, {0});
        for (int32_t i = 0; i < 3; ++i) w.truth(l, i, a, c.cost[i]);
        w.wrong(1 - l, 0, 10, 3);
        avce_picture_encoder* pe = w.pe.get();
        pe->slice_type = 1;
        pe->intra_effort[4] = uint8_t(kind);
        w.at(2, 1);
        me_search_16x16(pe);
        EXPECT_EQ(c.chosen, pe->me16_ref[l]);
        EXPECT_EQ(5, pe->me16_mv[l][0]);
        EXPECT_EQ(-7, pe->me16_mv[l][1]);
        EXPECT_EQ(l, pe->me16_dir);
        EXPECT_TRUE(w.matches(pe->me16_pred[l], 0, 0, 16, 16));
      }
}

TEST(AvceMotionEstimation, WeightedSearchMeasuresEveryReferenceWeighted) {
  // The current picture is a brightened, moved copy of reference 1 while
  // the stored costs favour reference 0: weighted prediction tries both.
  const Motion m = [](int32_t, int32_t) { return Mv{3, 5}; };
  World w(2);
  w.plant(1, m);
  for (uint8_t& s : w.cur.s) s = uint8_t(std::clamp(((s * 40 + 16) >> 5) - 12, 0, 255));
  w.list(0, {0, 1});
  w.wrong(0, 0, 10, 1);
  w.truth(0, 1, m, 900);
  avce_picture_encoder* pe = w.pe.get();
  pe->wp_active = 1;
  pe->wp.weight[0][1][0] = 40, pe->wp.offset[0][1][0] = -12;
  w.at(1, 2);
  EXPECT_EQ(0, me_search_16x16(pe));
  EXPECT_EQ(1, pe->me16_ref[0]);
  EXPECT_TRUE(w.matches(pe->me16_pred[0], 0, 0, 16, 16));
  EXPECT_EQ(0, me_search_8x16(pe, 1));
  EXPECT_EQ(1, pe->me8x16_ref[1][0]);
  for (int32_t shape = avce_sub_8x8; shape <= avce_sub_4x4; ++shape) {
    me_search_sub8x8(pe, shape, 1);
    EXPECT_EQ(1, pe->mb.ref_idx_cache[0][avce_grid(2, 0)]);
    EXPECT_TRUE(w.matches(pe->pred_y, 8, 0, 8, 8));
  }
  // Unweighted, the stored costs choose, and reference 0 is taken.
  pe->wp_active = 0;
  me_search_16x16(pe);
  EXPECT_EQ(0, pe->me16_ref[0]);
}

TEST(AvceMotionEstimation, ExplicitBiPredictionNeedsWeightsThatSumInRange) {
  const Motion a = [](int32_t, int32_t) { return Mv{4, 0}; };
  const Motion b = [](int32_t, int32_t) { return Mv{0, -8}; };
  // Weight pairs (w0, w1): sums 127 and 128 at the edge of the range.
  struct Case {
    int32_t w0, w1;
    bool tried;
  };
  for (const Case c :
       {Case{64, 63, true}, Case{64, 64, false}, Case{-64, -64, true}, Case{-65, -64, false}}) {
    SCOPED_TRACE(c.w0 + c.w1);
    World w(2);
    Plane p0 = w.cur, p1 = w.cur;
    w.plant(0, a), p0 = w.cur;
    w.plant(1, b), p1 = w.cur;
    // What the weighted bi-prediction of the pair makes of the two.
    alignas(16) uint8_t x0[256], x1[256], bi[256];
    for (int32_t y = 0; y < kH; y += 16)
      for (int32_t x = 0; x < kW; x += 16) {
        for (int32_t j = 0; j < 16; ++j)
          for (int32_t i = 0; i < 16; ++i) {
            x0[16 * j + i] = p0.s[size_t(y + j) * kW + x + i];
            x1[16 * j + i] = p1.s[size_t(y + j) * kW + x + i];
          }
        wp_apply_bi(bi, 16, 16, x0, c.w0, x1, c.w1, 32, 6, 0, 255);
        for (int32_t j = 0; j < 16; ++j)
          for (int32_t i = 0; i < 16; ++i) w.cur.s[size_t(y + j) * kW + x + i] = bi[16 * j + i];
      }
    w.list(0, {0});
    w.list(1, {1});
    w.truth(0, 0, a, 100);
    w.truth(1, 0, b, 100);
    avce_picture_encoder* pe = w.pe.get();
    pe->slice_type = 1;
    pe->wp_active = 1;
    pe->pps.weighted_bipred_idc = 1;
    pe->wp.pair[0][0][0][0] = c.w0, pe->wp.pair[0][0][0][1] = c.w1;
    w.at(2, 1);
    const int32_t cost = me_search_16x16(pe);
    EXPECT_EQ(c.tried, pe->me16_dir == 2);
    if (c.tried) {
      EXPECT_EQ(0, cost);
    }
    me_search_sub8x8(pe, avce_sub_4x4, 0);
    EXPECT_EQ(c.tried, pe->mb.pred_dir[0] == 2);
    // Implicit weights are never refused.
    pe->pps.weighted_bipred_idc = 2;
    me_search_16x16(pe);
    EXPECT_EQ(2, pe->me16_dir);
  }
}

TEST(AvceMotionEstimation, CostRules) {
  // The addend is truncated toward zero from (lambda x 0.07) x k.
  struct Addend {
    double lambda;
    int32_t k, value;
  };
  for (const Addend a :
       {Addend{0.0, 2000, 0}, Addend{1.0, 35, 2}, Addend{1.0, 110, 7}, Addend{1.0, 132, 9},
        Addend{1.0, 280, 19}, Addend{1.0, 180, 12}, Addend{1.0, 450, 31}, Addend{1.0, 1000, 70},
        Addend{1.0, 1500, 105}, Addend{1.0, 2000, 140}, Addend{10.0, 35, 24}, Addend{0.5, 35, 1}})
    EXPECT_EQ(a.value, me_addend(a.lambda, a.k)) << a.lambda << " " << a.k;
  // Ties: list 0 over list 1 and both, list 1 over both.
  struct Dir {
    int32_t c0, c1, bi, dir;
  };
  for (const Dir d : {Dir{5, 5, 5, 0}, Dir{5, 6, 5, 0}, Dir{6, 5, 5, 1}, Dir{6, 5, 4, 2},
                      Dir{6, 6, 6, 0}, Dir{7, 6, INT32_MAX, 1}, Dir{0, 0, INT32_MAX, 0}})
    EXPECT_EQ(d.dir, avce_me::direction_of(d.c0, d.c1, d.bi)) << d.c0 << " " << d.c1 << " " << d.bi;
}

TEST(AvceMotionEstimation, ReferencePenaltyOfTheEightByEightSubShape) {
  // The stored cost of a reference other than index 0 counts 100 more.
  struct Case {
    int32_t cost0, cost1, ref;
  };
  for (const Case c : {Case{1000, 950, 0}, Case{1000, 900, 0}, Case{1000, 899, 1}}) {
    World w(2);
    w.list(0, {0, 1});
    w.wrong(0, 0, c.cost0, 1);
    w.wrong(0, 1, c.cost1, 2);
    w.at(1, 1);
    me_search_sub8x8(w.pe.get(), avce_sub_8x8, 2);
    EXPECT_EQ(c.ref, w.pe->mb.ref_idx_cache[0][avce_grid(0, 2)]) << c.cost1;
    // The 16x16 choice has no penalty.
    me_search_16x16(w.pe.get());
    EXPECT_EQ(1, w.pe->me16_ref[0]);
  }
}

TEST(AvceMotionEstimation, EqualAlternativeIsNotTaken) {
  // On a flat picture every position costs the same: the first stays.
  World w(1);
  std::fill(w.refs[0]->y.s.begin(), w.refs[0]->y.s.end(), 90);
  w.refs[0] = std::make_unique<StoreRef>(w.refs[0]->y, 1, 1);
  std::fill(w.cur.s.begin(), w.cur.s.end(), 90);
  w.list(0, {0});
  w.truth(
      0, 0,
      [](int32_t x4, int32_t y4) {
        return Mv{4 * x4, -4 * y4};
      },
      10);
  w.at(2, 1);
  me_search_16x8(w.pe.get(), 1);
  const mb_motion_cell& cell = w.cells[0][0][size_t(kCols + 2)];
  EXPECT_EQ(cell.sub[2].pos.x - 4 * 32, w.pe->me16x8_mv[1][0][0]);
  EXPECT_EQ(cell.sub[2].pos.y - 4 * 24, w.pe->me16x8_mv[1][0][1]);
  me_search_sub8x8(w.pe.get(), avce_sub_4x4, 3);
  EXPECT_EQ(cell.sub[3].pos.x - 4 * 40, cache_mv(w.pe.get(), 0, 2, 2, 0));
}

TEST(AvceMotionEstimation, ReferencesWithoutResultsOrFarAwayStaySafe) {
  // Every stored cost at the highest (a reference the search could not
  // reach) still yields a reference; squared differences beyond 65535 under
  // weighted prediction too; positions far outside the picture read only
  // the border.
  for (const int32_t kind : {0, 1}) {
    for (const int32_t wp : {0, 1}) {
      World w(2);
      w.list(0, {0, 1});
      w.list(1, {1, 0});
      for (int32_t l = 0; l < 2; ++l)
        for (int32_t i = 0; i < 2; ++i)
          for (mb_motion_cell& c : w.cells[l][i]) {
            c.pos = {int16_t(-30000 + 20000 * i), int16_t(32000 - 60000 * l)};
            c.cost = avce_no_match;
            for (auto& s : c.sub)
              s = {{int16_t(32767 * (i ? 1 : -1)), int16_t(-32768)}, avce_no_match};
          }
      avce_picture_encoder* pe = w.pe.get();
      pe->intra_effort[4] = uint8_t(kind);
      pe->wp_active = wp;
      pe->slice_type = 1;
      for (int32_t mb = 0; mb < kCols * kRows; ++mb) {
        w.at(mb % kCols, mb / kCols);
        me_search_16x16(pe);
        EXPECT_TRUE(pe->me16_ref[0] == 0 || pe->me16_ref[0] == 1);
        for (int32_t p = 0; p < 2; ++p) {
          me_search_16x8(pe, p);
          me_search_8x16(pe, p);
        }
        for (int32_t b = 0; b < 4; ++b)
          for (int32_t s = avce_sub_8x8; s <= avce_sub_4x4; ++s) {
            me_search_sub8x8(pe, s, b);
            EXPECT_GE(pe->mb.pred_dir[b], 0);
          }
      }
    }
  }
}

// A direct block that a stage loader makes: reference 0 of both lists with
// the planted vectors.
const Motion kDirectA = [](int32_t, int32_t) { return Mv{2, 1}; };
int32_t test_direct(avce_picture_encoder* pe, int32_t block) {
  pe->mb.pred_dir[block] = 0;
  for (int32_t s = 0; s < 4; ++s) {
    const int e = avce_grid(2 * (block & 1) + (s & 1), (block & 2) + (s >> 1));
    pe->mb.ref_idx_cache[0][e] = 0;
    pe->mb.mv_cache[0][e][0] = 2, pe->mb.mv_cache[0][e][1] = 1;
    pe->mb.ref_idx_cache[1][e] = -1;
    pe->mb.mv_cache[1][e][0] = pe->mb.mv_cache[1][e][1] = 0;
  }
  return 1;
}

TEST(AvceMotionEstimation, BlockDecisionAmongDirectAndSubShapes) {
  // The top 8x4 half moves differently from the bottom one: only the 8x4
  // sub-shape predicts the block exactly.
  const Motion m = [](int32_t, int32_t y4) { return (y4 & 1) ? Mv{-6, 2} : Mv{5, 3}; };
  World w(1);
  w.plant(0, m);
  w.list(0, {0});
  w.list(1, {0});
  w.truth(0, 0, m, 100);
  w.truth(1, 0, m, 100);
  // Row 1's blocks hold the bottom halves' motion: the 8x4 bottom halves
  // of row 0 find it in the block below.
  for (mb_motion_cell& c : w.cells[0][0]) c.sub[2].pos.x -= 11, c.sub[2].pos.y -= 1;
  avce_picture_encoder* pe = w.pe.get();
  pe->rc.lambda_motion = 1.0;
  w.at(1, 1);
  // Without sub-shapes or direct, the decision is the 8x8 sub-shape.
  const int32_t c88 = me_search_sub8x8(pe, avce_sub_8x8, 0);
  EXPECT_EQ(c88, me_decide_8x8(pe, 0));
  EXPECT_EQ(0x55, pe->mb.sub_mb_code[0]);
  pe->try_sub8x8 = 1;
  EXPECT_EQ(me_addend(1.0, 1000), me_decide_8x8(pe, 0));
  EXPECT_EQ(0x11, pe->mb.sub_mb_code[0]);
  EXPECT_EQ(5, cache_mv(pe, 0, 1, 0, 0));
  EXPECT_EQ(-6, cache_mv(pe, 0, 0, 1, 0));
  EXPECT_TRUE(w.matches(pe->me8x8_best, 0, 0, 8, 8));
  // The motion kept is the 8x4 choice's, though 4x4 was tried last.
  avce_block8x8_motion kept;
  md_save_block8x8(pe, 0, &kept);
  EXPECT_EQ(0, kept.pred_dir);
  EXPECT_EQ(-1, pe->mb.ref_idx_cache[1][avce_grid(0, 0)]);

  // Direct wins when its distortion and 150 undercut the rest.
  World d(1);
  d.plant(0, kDirectA);
  d.list(0, {0});
  d.list(1, {0});
  d.wrong(0, 0, 100, 1);
  d.wrong(1, 0, 100, 2);
  pe = d.pe.get();
  pe->slice_type = 1;
  pe->try_direct = 1;
  pe->try_sub8x8 = 1;
  const avce_picture_stages saved = avce_stages;
  avce_stages.direct_load_8x8 = test_direct;
  for (const int32_t inference : {0, 1}) {
    pe->sps.direct_8x8_inference_flag = inference;
    d.at(0, 2);
    EXPECT_EQ(avce_me_direct_penalty, me_decide_8x8(pe, 3));
    EXPECT_EQ(inference ? 0x94 : 0x80, pe->mb.sub_mb_code[3]);
    EXPECT_EQ(2, cache_mv(pe, 0, 3, 3, 0));
    EXPECT_TRUE(d.matches(pe->me8x8_best, 8, 8, 8, 8));
  }
  avce_stages = saved;
}

}  // namespace
