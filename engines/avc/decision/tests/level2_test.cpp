// The randomised decision's draws on a bare picture encoder: the vector
// distribution and the streams each vector advances, the comparison that
// lets the later of equal draws win, the reference choice that keeps the
// lower index on equal draws, and explicit weights that rule out bi.
#include "decision/level2.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>

#include "picture/mb_walk.h"
#include "picture/picture_encoder.h"
#include "support/random.h"

namespace {

// The position of stream s where its next two draws in [lo, hi] are equal.
int32_t tie_position(avce_picture_encoder* pe, int32_t s, int32_t lo, int32_t hi) {
  for (uint32_t k = 0; k + 1 < avce_random_table_size; ++k) {
    pe->random_counter[s] = k;
    const int32_t a = avce_random(pe, s, lo, hi);
    if (a == avce_random(pe, s, lo, hi)) return int32_t(k);
  }
  return -1;
}

struct Bare {
  std::unique_ptr<avce_picture_encoder> pe = std::make_unique<avce_picture_encoder>();
  std::unique_ptr<avce_ref_lists> lists = std::make_unique<avce_ref_lists>();
  Bare(int32_t slice_type, int32_t refs) {
    avce_random_fill();
    avce_random_seed(pe.get(), 3);
    pe->slice_type = slice_type;
    lists->ref_count[0] = refs;
    lists->ref_count[1] = slice_type == 1 ? refs : 0;
    pe->ref_lists = lists.get();
  }
};

TEST(RandomVector, ZeroWithTwoInFifteenElseWithinRange) {
  Bare b(0, 1);
  int32_t zero = 0, min_x = 0, max_x = 0, min_y = 0, max_y = 0;
  const int32_t n = 60000;
  for (int32_t i = 0; i < n; ++i) {
    if (i % 5000 == 0) avce_random_seed(b.pe.get(), i / 5000);
    int16_t mv[2];
    md_random_vector(b.pe.get(), mv);
    if (mv[0] == 0 && mv[1] == 0) ++zero;
    min_x = std::min<int32_t>(min_x, mv[0]), max_x = std::max<int32_t>(max_x, mv[0]);
    min_y = std::min<int32_t>(min_y, mv[1]), max_y = std::max<int32_t>(max_y, mv[1]);
  }
  EXPECT_NEAR(2.0 / 15.0, double(zero) / n, 0.01);
  EXPECT_EQ(-28, min_x);
  EXPECT_EQ(28, max_x);
  EXPECT_EQ(-24, min_y);
  EXPECT_EQ(24, max_y);
}

// The unused draws advance their streams all the same.
TEST(RandomVector, AdvancesItsStreamsByTheDrawsMadeOrNot) {
  Bare b(0, 1);
  avce_picture_encoder* pe = b.pe.get();
  bool seen[2] = {false, false};
  for (int32_t i = 0; i < 200; ++i) {
    uint32_t before[32];
    std::memcpy(before, pe->random_counter, sizeof(before));
    int16_t mv[2];
    md_random_vector(pe, mv);
    const bool zero = pe->random_counter[5] == before[5];
    seen[zero] = true;
    for (int32_t s = 0; s < 32; ++s) {
      const uint32_t expect = s == 7 ? 2 : (s == 5 || s == 6) && !zero ? 3 : 0;
      EXPECT_EQ(expect, pe->random_counter[s] - before[s]) << "stream " << s;
    }
  }
  EXPECT_TRUE(seen[0] && seen[1]);
}

TEST(RandomCompare, TheLaterOfEqualDrawsWins) {
  Bare b(2, 0);
  avce_picture_encoder* pe = b.pe.get();
  pe->mb_record_size = 1292 + 136 * 8;
  pe->chroma_format_idc = 1;
  auto trial = std::make_unique<avce_mb_trial>();
  const uint32_t at = pe->random_counter[1];
  const int32_t next = avce_random(pe, 1, 0, 5000);
  for (int32_t offset : {0, -1, 1}) {
    pe->random_counter[1] = at;
    pe->md_best_cost = next + offset;
    pe->md_evaluated = 4;
    pe->md_pending = 1;
    pe->mb.mb_shape = avce_shape_pcm;
    std::memset(trial->record, 0, sizeof(trial->record));
    md_random_compare(pe, trial.get());
    const bool kept = offset >= 0;
    EXPECT_EQ(kept ? next : next + offset, pe->md_best_cost);
    EXPECT_EQ(kept ? avce_shape_pcm : 0, trial->record[offsetof(avce_macroblock, mb_shape)]);
    EXPECT_EQ(5, pe->md_evaluated);
    EXPECT_EQ(0, pe->md_pending);
  }
}

TEST(RandomMotion, TheLowerReferenceKeepsATie) {
  Bare b(0, 2);
  avce_picture_encoder* pe = b.pe.get();
  const int32_t k = tie_position(pe, 9, 0, 5000);
  ASSERT_GE(k, 0);
  pe->random_counter[9] = uint32_t(k);
  md_random_kept kept;
  EXPECT_EQ(0, md_random_motion(pe, md_part_16x16, 0, &kept));
  EXPECT_EQ(0, kept.ref[0]);
  // Every cache entry of the macroblock carries it; list 1 is unused.
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 4; ++x) {
      EXPECT_EQ(0, pe->mb.ref_idx_cache[0][avce_grid(x, y)]);
      EXPECT_EQ(-1, pe->mb.ref_idx_cache[1][avce_grid(x, y)]);
    }
}

// Each 4x4 block of a 4x4 split carries its own vector; the rest of the
// macroblock is untouched.
TEST(RandomMotion, SubBlocksTakeTheirOwnVectors) {
  Bare b(0, 3);
  avce_picture_encoder* pe = b.pe.get();
  std::memset(pe->mb.ref_idx_cache, 7, sizeof(pe->mb.ref_idx_cache));
  md_random_kept kept;
  md_random_motion(pe, md_part_4x4, 3, &kept);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 4; ++x) {
      const int e = avce_grid(x, y);
      if (x < 2 || y < 2) {
        EXPECT_EQ(7, pe->mb.ref_idx_cache[0][e]);
        continue;
      }
      const int32_t s = 2 * (y - 2) + (x - 2);
      EXPECT_EQ(kept.ref[0], pe->mb.ref_idx_cache[0][e]);
      EXPECT_EQ(kept.mv[0][s][0], pe->mb.mv_cache[0][e][0]);
      EXPECT_EQ(kept.mv[0][s][1], pe->mb.mv_cache[0][e][1]);
    }
}

// Explicit bi weights whose luma sum leaves -128..127 never give bi; the
// same lists with a sum inside do, and the unused list is cleared.
TEST(RandomMotion, BiNeverDrawnForWeightsASumCannotHold) {
  for (int32_t sum : {128, 127, -129, -128}) {
    Bare b(1, 2);
    avce_picture_encoder* pe = b.pe.get();
    pe->wp_active = 1;
    pe->pps.weighted_bipred_idc = 1;
    for (auto& row : pe->wp.pair)
      for (auto& cell : row) cell[0][0] = sum / 2, cell[0][1] = sum - sum / 2;
    int32_t count[3] = {0, 0, 0};
    for (int32_t i = 0; i < 3000; ++i) {
      const int32_t dir = md_random_motion(pe, i % 7 + 1, i % 2);
      ++count[dir];
      const int e = avce_grid(0, 0);
      if (i % 7 == 0 && dir != 2) {
        EXPECT_EQ(-1, pe->mb.ref_idx_cache[1 - dir][e]);
      }
    }
    const bool allowed = sum >= -128 && sum <= 127;
    EXPECT_EQ(allowed, count[2] > 0) << sum;
    EXPECT_GT(count[0], 0);
    EXPECT_GT(count[1], 0);
  }
}

}  // namespace
