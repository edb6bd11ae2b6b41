// The picture search runs its stages interleaved row by row, which must
// leave every cell as running them one after another does: the digests
// below were taken from the search run stage after stage, on pictures
// whose motion turns and varies by region under noise, so that proposals
// compete in every sweep and an order that lets a sweep see a neighbour
// too early or too late changes some cell.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <random>

#include "hdtk_test/byte_digest.h"
#include "search_fixture.h"

namespace {

using namespace avce_motion_test;

struct OrderCase {
  const char* name;
  int32_t w, h;
  int32_t kind;  // 0 frame, 1 top field
  int32_t turn;  // samples of motion per 100 samples from the centre
  int32_t noise;
  uint64_t digest;
};

uint64_t digest_of(const std::vector<mb_motion_cell>& cells) {
  return Fnv1a(cells.data(), cells.size() * sizeof(mb_motion_cell), kFnv1aPinnedStart);
}

class StageOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(StageOrder, CellsAreThoseOfStageAfterStage) {
  const OrderCase c = GetParam();
  Texture canvas(c.w + 2 * kMargin, c.h + 2 * kMargin, uint32_t(c.w * 31 + c.h));
  std::mt19937 rng(uint32_t(c.w + c.turn));
  std::vector<int32_t> noise(size_t(c.w) * c.h);
  for (int32_t& v : noise) v = int32_t(rng() % uint32_t(2 * c.noise + 1)) - c.noise;
  OwnedSet ref(c.w, c.h, crop(canvas, 0, 0), c.kind);
  // A turn about the centre, with a band of its own motion across the
  // middle and a block standing still in the corner.
  OwnedSet cur(
      c.w, c.h,
      [&](int32_t x, int32_t y) {
        int32_t dx = (y - c.h / 2) * c.turn / 100, dy = -(x - c.w / 2) * c.turn / 100;
        if (y > c.h / 3 && y < c.h / 2) dx += 9, dy -= 5;
        if (x < c.w / 4 && y < c.h / 4) dx = dy = 0;
        return canvas(x + dx + kMargin, y + dy + kMargin) + noise[size_t(y) * c.w + x];
      },
      c.kind);
  ASSERT_NE(nullptr, ref.get());
  ASSERT_NE(nullptr, cur.get());
  const auto cells = search(make_params(cur.get(), {ref.get()}, c.kind != 0), cur.get());
  const uint64_t d = digest_of(cells);
  EXPECT_EQ(c.digest, d) << c.name << ": 0x" << std::hex << d;
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, StageOrder,
    ::testing::Values(OrderCase{"sd_turn", 720, 576, 0, 4, 20, 0xf7a85c6e8b2ec51eull},
                      OrderCase{"sd_fast_turn", 720, 576, 0, 12, 40, 0xedae98b51929c524ull},
                      OrderCase{"hd_turn", 1920, 1088, 0, 3, 24, 0x5f3d2856f961e196ull},
                      OrderCase{"hd_field", 1920, 544, 1, 5, 24, 0x3aa1b5e6ced7e545ull},
                      OrderCase{"grid_edge", 176, 144, 0, 8, 30, 0x6c0bfd610aba13a5ull},
                      OrderCase{"small", 80, 64, 0, 10, 30, 0x8f7fcb7bd6a7d205ull}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
