// The picture-level motion search on pictures with planted motion: every
// interior block must find it exactly, at cost 0, and no stored position
// may leave the band the planes' borders allow.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>

#include "input/tests/counting_allocator.h"
#include "motion/match_kernels.h"
#include "search_fixture.h"

namespace {

using namespace avce_motion_test;

struct GlobalCase {
  int32_t w, h;
  Motion m;
};

class PlantedGlobalMotion : public ::testing::TestWithParam<GlobalCase> {};

TEST_P(PlantedGlobalMotion, EveryInteriorBlockFindsIt) {
  const GlobalCase c = GetParam();
  Texture canvas(c.w + 2 * kMargin, c.h + 2 * kMargin, uint32_t(c.w + c.m.qx));
  OwnedSet ref(c.w, c.h, crop(canvas, 0, 0));
  OwnedSet cur(c.w, c.h, moved(canvas, ref, [&c](int32_t, int32_t) { return c.m; }));
  const auto cells = search(make_params(cur.get(), {ref.get()}), cur.get());
  int32_t checked = 0;
  EXPECT_EQ(0, misses(cells, c.w, c.h, global(c.m), &checked));
  EXPECT_GT(checked, int32_t(cells.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, PlantedGlobalMotion,
    ::testing::Values(GlobalCase{720, 576, {-12, 12}}, GlobalCase{720, 576, {-7, 6}},
                      GlobalCase{720, 576, {-2, 1}}, GlobalCase{720, 576, {5, -3}},
                      // The coarse levels: 60 samples across, 40 down.
                      GlobalCase{1920, 1088, {240, 160}}, GlobalCase{1920, 1088, {-241, 158}},
                      // W - 16 and H - 16 multiples of 32: the last column and
                      // row come from the border pass alone.
                      GlobalCase{176, 144, {8, -4}}, GlobalCase{176, 144, {-3, 9}},
                      GlobalCase{208, 112, {6, 4}}));

TEST(PictureSearch, FollowsMotionThroughTheChain) {
  // 40 samples across and 8 down per picture, over three pictures.
  const int32_t w = 1920, h = 1088;
  Texture canvas(w + 2 * kMargin, h + 2 * kMargin, 21);
  std::vector<std::unique_ptr<OwnedSet>> pics;
  for (int k = 0; k <= 3; ++k)
    pics.push_back(std::make_unique<OwnedSet>(w, h, crop(canvas, -120 + 40 * k, -24 + 8 * k)));
  // pics[0] is the reference, 120, 24 samples from the current picture.
  OwnedSet cur(w, h, crop(canvas, 0, 0));
  const auto cells =
      search(make_params(cur.get(), {pics[2]->get(), pics[1]->get(), pics[0]->get()}), cur.get());
  int32_t checked = 0;
  EXPECT_EQ(0, misses(cells, w, h, global({480, 96}), &checked));
  EXPECT_GT(checked, int32_t(cells.size()));
}

TEST(PictureSearch, TwoRegionsKeepTheirOwnMotion) {
  const int32_t w = 720, h = 576;
  const Motion left{12, 4}, right{-8, 8};
  Texture canvas(w + 2 * kMargin, h + 2 * kMargin, 33);
  OwnedSet ref(w, h, crop(canvas, 0, 0));
  OwnedSet cur(w, h,
               moved(canvas, ref, [&](int32_t x, int32_t) { return x < w / 2 ? left : right; }));
  const auto cells = search(make_params(cur.get(), {ref.get()}), cur.get());
  int32_t checked = 0;
  EXPECT_EQ(0, misses(
                   cells, w, h,
                   [&](int32_t x, int32_t, int32_t n, Motion* m) {
                     if (x + n <= w / 2 - 32)
                       *m = left;
                     else if (x >= w / 2 + 32)
                       *m = right;
                     else
                       return false;
                     return true;
                   },
                   &checked));
  EXPECT_GT(checked, int32_t(cells.size()));
}

TEST(PictureSearch, FieldsMovingDifferently) {
  // An interlaced 1920x1088 picture whose top field moved 3, 1 and whose
  // bottom field moved -2, 2 (field rows), searched field against field
  // with the field's halved range and radii.
  const int32_t w = 1920, fh = 544;
  Texture canvas(w + 2 * kMargin, 2 * fh + 2 * kMargin, 44);
  struct FieldCase {
    int parity;
    Motion m;
  };
  for (const FieldCase fc : {FieldCase{0, {12, 4}}, FieldCase{1, {-8, 8}}}) {
    SCOPED_TRACE(fc.parity);
    auto field_of = [&](int32_t dx, int32_t dy) -> Sample {
      return [&canvas, dx, dy, fc](int32_t x, int32_t y) {
        return canvas(x + dx + kMargin, 2 * (y + dy) + fc.parity + kMargin);
      };
    };
    OwnedSet ref(w, fh, field_of(0, 0), 1 + fc.parity);
    OwnedSet cur(w, fh, field_of(fc.m.qx / 4, fc.m.qy / 4), 1 + fc.parity);
    const auto cells = search(make_params(cur.get(), {ref.get()}, true), cur.get());
    int32_t checked = 0;
    EXPECT_EQ(0, misses(cells, w, fh, global(fc.m), &checked));
    EXPECT_GT(checked, int32_t(cells.size()));
  }
}

// Every stored position within 16 samples of the reference on every side.
void expect_in_band(const std::vector<mb_motion_cell>& cells, int32_t w, int32_t h) {
  int32_t out = 0;
  for (const mb_motion_cell& m : cells) {
    out += m.pos.x < -64 || m.pos.x > 4 * w || m.pos.y < -64 || m.pos.y > 4 * h;
    for (const mb_motion_block& b : m.sub)
      out += b.pos.x < -64 || b.pos.x > 4 * w + 32 || b.pos.y < -64 || b.pos.y > 4 * h + 32;
  }
  EXPECT_EQ(0, out);
}

TEST(PictureSearch, PositionsStayInTheBand) {
  struct Case {
    int32_t w, h, dx, dy;
    bool noise;
  };
  for (const Case c :
       {Case{720, 576, 150, 150, false}, Case{720, 576, -150, -150, false},
        Case{176, 144, 0, 0, true}, Case{720, 576, 0, 0, true}, Case{1920, 1088, 158, -158, false},
        Case{64, 48, 0, 0, true}, Case{16, 16, 0, 0, true}, Case{48, 32, 20, 20, false}}) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " " << c.dx << "," << c.dy);
    Texture canvas(c.w + 2 * kMargin, c.h + 2 * kMargin, 55);
    std::mt19937 rng(uint32_t(c.w));
    std::vector<uint8_t> noise(size_t(c.w) * c.h);
    for (uint8_t& v : noise) v = uint8_t(rng());
    OwnedSet ref(c.w, c.h, crop(canvas, 0, 0));
    Sample drawn = crop(canvas, c.dx, c.dy);
    if (c.noise) drawn = [&](int32_t x, int32_t y) { return int32_t(noise[size_t(y) * c.w + x]); };
    OwnedSet cur(c.w, c.h, drawn);
    const auto cells = search(make_params(cur.get(), {ref.get()}), cur.get());
    expect_in_band(cells, c.w, c.h);
  }
}

TEST(PictureSearch, ChainLengthOutsideTheListLeavesZeroMotion) {
  const int32_t w = 64, h = 48;
  Texture canvas(w + 2 * kMargin, h + 2 * kMargin, 66);
  OwnedSet ref(w, h, crop(canvas, 0, 0));
  OwnedSet cur(w, h, crop(canvas, 2, 2));
  for (int32_t n : {0, -1, 33, 1000}) {
    motion_search_params p = make_params(cur.get(), {ref.get()});
    p.n = n;
    const auto cells = search(p, cur.get());
    for (size_t i = 0; i < cells.size(); ++i) {
      const int32_t x = int32_t(i % (w / 16)) * 16, y = int32_t(i / (w / 16)) * 16;
      EXPECT_EQ(4 * x, cells[i].pos.x);
      EXPECT_EQ(4 * y, cells[i].pos.y);
      EXPECT_EQ(avce_no_match, cells[i].cost);
      for (int b = 0; b < 4; ++b) {
        EXPECT_EQ(4 * x + 32 * (b & 1), cells[i].sub[b].pos.x);
        EXPECT_EQ(4 * y + 32 * (b >> 1), cells[i].sub[b].pos.y);
        EXPECT_EQ(avce_no_match, cells[i].sub[b].cost);
      }
    }
  }
}

TEST(PictureSearch, PlanesThatCouldNotBeBuiltLeaveZeroMotion) {
  // Every block the plane building asks for fails in turn: the search
  // leaves zero motion at the highest cost instead of reading a missing
  // plane, and what it did build is freed with the plane sets.
  const int32_t w = 64, h = 48;
  Texture canvas(w + 2 * kMargin, h + 2 * kMargin, 67);
  for (long fail = 0; fail < 40; ++fail) {
    SCOPED_TRACE(fail);
    avce_input_test::CountingAllocator counting(fail);
    OwnedSet ref(w, h, crop(canvas, 0, 0));
    OwnedSet cur(w, h, crop(canvas, 1, 1));
    if (!ref.get() || !cur.get()) continue;
    const long before = avce_input_test::CountingAllocator::calls;
    const auto cells = search(make_params(cur.get(), {ref.get()}), cur.get());
    const bool built = ref.get()->half_c && cur.get()->eighth_res && ref.get()->eighth_res;
    if (built) continue;
    ASSERT_GT(avce_input_test::CountingAllocator::calls.load(), before);
    for (size_t i = 0; i < cells.size(); ++i) {
      EXPECT_EQ(int32_t(i % (w / 16)) * 64, cells[i].pos.x);
      EXPECT_EQ(avce_no_match, cells[i].cost);
    }
  }
}

TEST(PictureSearch, AcceptanceRule) {
  struct Case {
    int32_t proposed, stored;
    bool accepted;
  };
  for (const Case c : {Case{256, 250, true}, Case{257, 250, true}, Case{258, 250, false},
                       Case{0, 0, true}, Case{1, 0, true}, Case{2, 0, false},
                       Case{1000, 1000, true}, Case{1024, 1000, true}, Case{1026, 1000, false},
                       // A 32x32 block marked as cheap takes any proposal.
                       Case{65280, avce_low_cost_mark | 3, true}})
    EXPECT_EQ(c.accepted, avce_motion_accepts(c.proposed, c.stored))
        << c.proposed << " against " << c.stored;
}

TEST(PictureSearch, FirstBlockStartsFromZeroMotion) {
  // Identical pictures of faint texture, where every start passes the early
  // tests: the first 32x32 block's start becomes the motion of the whole
  // picture, and it must be zero motion.
  const int32_t w = 176, h = 144;
  Texture tex(w, h, 77);
  const Sample faint = [&tex](int32_t x, int32_t y) { return 128 + (tex(x, y) - 128) / 32; };
  OwnedSet ref(w, h, faint);
  OwnedSet cur(w, h, faint);
  motion_search_params p = make_params(cur.get(), {ref.get()});
  const auto cells = search(p, cur.get());  // builds the planes
  p.current = cur.get();
  const avce_mv_cost first = search_block32(32, 32, &p, {128, 128});
  EXPECT_EQ((avce_mv{128, 128}), first.pos);
  EXPECT_EQ(0, first.cost);
  int32_t checked = 0;
  EXPECT_EQ(0, misses(cells, w, h, global({0, 0}), &checked));
  EXPECT_GT(checked, int32_t(cells.size()));
}

TEST(PictureSearch, SameCellsFromFourThreads) {
  const int32_t w = 720, h = 576;
  Texture canvas(w + 2 * kMargin, h + 2 * kMargin, 88);
  auto run = [&](int threads) {
    OwnedSet ref(w, h, crop(canvas, 0, 0));
    OwnedSet cur(w, h, crop(canvas, 5, -3));
    std::vector<std::vector<mb_motion_cell>> out(static_cast<size_t>(threads));
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
      pool.emplace_back(
          [&, t] { out[size_t(t)] = search(make_params(cur.get(), {ref.get()}), cur.get()); });
    for (std::thread& t : pool) t.join();
    return out;
  };
  const auto one = run(1)[0];
  for (const auto& cells : run(4))
    EXPECT_EQ(0, std::memcmp(one.data(), cells.data(), one.size() * sizeof(mb_motion_cell)));
}

}  // namespace
