// Counts with a budget, as the decision takes them when only a count small
// enough to win matters: random macroblocks of every kind counted whole,
// then again under every budget around and below their count. Within the
// budget the count must be the whole one; past it, any number over the
// budget and not over the whole count; the slice's own context states stay
// as they were (the count runs on a copy).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "cabac/cabac.h"
#include "coder_state.h"
#include "estimate/cabac_dry_run.h"
#include "estimate/cost_writers.h"
#include "picture/picture_encoder.h"
#include "random_record.h"

namespace {

using avce_est_test::CoderState;
using avce_est_test::Config;
using avce_est_test::Fixture;
using avce_est_test::position;
using avce_est_test::random_macroblock;

// What a budgeted stop rests on: the dry run's bit position never falls,
// whatever the bins, states and range (the terminating bin and its flush
// and long LPS runs included).
TEST(DryRun, BitPositionNeverFalls) {
  std::mt19937 rng(17);
  std::vector<uint8_t> buf(1 << 16);
  avce_cabac c{};
  cabac_attach(&c, buf.data(), int32_t(buf.size()) - bs_spare_bytes);
  cabac_init_engine(&c);
  uint8_t states[32];
  for (auto& s : states) s = uint8_t(rng() % 128);
  avce_cabac_dry d{&c};
  int32_t last = cabac_bit_count(&c);
  for (int i = 0; i < 200000; ++i) {
    const uint32_t op = rng();
    switch (op % 16) {
      case 0:
        cabac_encode_bypass(&d, int32_t(op >> 8) & 1);
        break;
      case 1:
        cabac_encode_terminate(&d, (op >> 8) % 64 == 0);
        break;
      default: {
        uint8_t* s = &states[(op >> 8) % 32];
        // Mostly the likely value; sometimes runs of the unlikely one.
        const int32_t bin = (op >> 16) % 4 ? *s & 1 : !(*s & 1);
        cabac_encode_decision(&d, bin, s);
      }
    }
    const int32_t now = cabac_bit_count(&c);
    ASSERT_GE(now, last) << i;
    ASSERT_GE(c.range, 256u) << i;
    last = now;
  }
}

class BudgetCount : public ::testing::TestWithParam<Config> {};

// The bits one count adds, on a copy of the context states, from `start`.
int32_t count(avce_picture_encoder* pe, const CoderState& start, int32_t budget) {
  start.restore(pe);
  uint8_t ctx[479];
  std::memcpy(ctx, pe->cabac_ctx, sizeof(ctx));
  const int32_t p0 = position(pe);
  est_macroblock(pe, ctx, budget);
  return position(pe) - p0;
}

TEST_P(BudgetCount, StopsOnlyPastTheBudget) {
  const Config& c = GetParam();
  Fixture f(c);
  avce_picture_encoder* pe = f.pe.get();
  std::mt19937 rng(11 + c.slice_type + 10 * c.chroma + 100 * c.cabac);
  CoderState start;
  int32_t stopped = 0;
  for (int n = 0; n < 300; ++n) {
    random_macroblock(rng, pe, c);
    f.rewind();
    start.save(pe);
    const int32_t whole = count(pe, start, INT32_MAX);
    ASSERT_GE(whole, 0);
    // Every budget up to a little past the count where it is small, else a
    // sample with the edges.
    std::vector<int32_t> budgets;
    if (whole <= 400) {
      for (int32_t b = 0; b <= whole + 1; ++b) budgets.push_back(b);
    } else {
      for (int k = 0; k < 200; ++k) budgets.push_back(int32_t(rng() % uint32_t(whole)));
      for (int32_t b : {0, whole - 1, whole, whole + 1}) budgets.push_back(b);
    }
    for (int32_t budget : budgets) {
      const int32_t got = count(pe, start, budget);
      const std::string what = "macroblock " + std::to_string(n) + " shape " +
                               std::to_string(pe->mb.mb_shape) + " budget " +
                               std::to_string(budget) + " whole " + std::to_string(whole);
      if (budget >= whole || !c.cabac) {
        ASSERT_EQ(whole, got) << what;
      } else {
        ASSERT_GT(got, budget) << what;
        ASSERT_LE(got, whole) << what;
        stopped += got < whole;
      }
      ASSERT_EQ(0, std::memcmp(pe->cabac_ctx, start.ctx, sizeof(start.ctx))) << what;
    }
  }
  // The budget is used at all: some counts end before their whole.
  if (c.cabac) {
    EXPECT_GT(stopped, 0);
  }
}

const Config kConfigs[] = {
    {"cavlc_p_420", 0, 1, false, false, true, false},
    {"cabac_i_420", 2, 1, true, false, true, false},
    {"cabac_p_420", 0, 1, true, false, true, false},
    {"cabac_b_420", 1, 1, true, false, true, true},
    {"cabac_p_422", 0, 2, true, false, true, false},
    {"cabac_b_422_escapes", 1, 2, true, false, false, true},
    {"cabac_i_mono", 2, 0, true, false, true, false},
};

INSTANTIATE_TEST_SUITE_P(Kinds, BudgetCount, ::testing::ValuesIn(kConfigs),
                         [](const ::testing::TestParamInfo<Config>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
