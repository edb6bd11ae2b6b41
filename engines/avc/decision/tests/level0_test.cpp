// Preset level 0 on the engine's own stages: per macroblock the inter
// shape is the cheapest by the searches' costs (the earlier of equal
// ones), only that shape is coded, every intra trial is left out when the
// inter cost is below half the intra 16x16 estimate, and I_PCM is tried
// only when the picture's switch says so. Noise at QP 0 goes through the
// write's I_PCM roll-back; the output is the same for repeated runs and
// any number of workers.
#include "decision/level0.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <set>
#include <vector>

#include "avce_api.h"
#include "decision/md_decide.h"
#include "decision/rd_compare.h"
#include "decision/tests/level_streams.h"
#include "motion/presearch.h"
#include "picture/mb_walk.h"
#include "picture/picture_encoder.h"
#include "picture/stages.h"

namespace {

using avce_picture_test::Source;
using avce_test::LevelCase;

// What one macroblock's decision showed the hooks.
struct MbLog {
  bool probed = false;
  int32_t cost[md_l0_trials] = {};
  int32_t estimate = 0, chosen = -1;
  std::set<int> inter_shapes;  // inter_kind of the compared inter trials
  int32_t intra_compares = 0, pcm_compares = 0;
};
MbLog mb_log;

// Knobs of the stage below, and what it counted.
struct Tally {
  bool force_pcm_trial = false;
  bool ties = false;  // only the 16x8 and 8x16 trials (no 16x16, P_Skip, 8x8)
  int32_t inter_mbs = 0, intra_skipped = 0, intra_tried = 0, ties_seen = 0;
  int32_t pcm_trials = 0, failures = 0;
  int32_t searched = 0;  // macroblocks with a searched trial's cost
} run;

uint8_t shape_of(int32_t trial) {
  static const uint8_t kShape[md_l0_trials] = {avce_shape_direct, avce_shape_16x16,
                                               avce_shape_16x16,  avce_shape_16x8,
                                               avce_shape_8x16,   avce_shape_8x8};
  return kShape[trial];
}

bool is_intra(uint8_t shape) { return (shape & 0xC0) != 0; }
// An inter shape without the skip bit and the P_8x8ref0 mark the CAVLC
// writer may leave.
int inter_kind(uint8_t shape) { return shape & ~(avce_shape_skip | 0x20); }

void probe(const avce_picture_encoder*, const int32_t cost[md_l0_trials], int32_t estimate,
           int32_t chosen) {
  mb_log.probed = true;
  for (int i = 0; i < md_l0_trials; ++i) mb_log.cost[i] = cost[i];
  mb_log.estimate = estimate;
  mb_log.chosen = chosen;
}

void compared(const avce_picture_encoder* pe, int32_t, int32_t) {
  const uint8_t s = pe->mb.mb_shape;
  if (s == avce_shape_pcm) ++mb_log.pcm_compares;
  if (is_intra(s))
    ++mb_log.intra_compares;
  else
    mb_log.inter_shapes.insert(inter_kind(s));
}

int32_t level0_stage(avce_picture_encoder* pe) {
  mb_log = MbLog{};
  if (run.force_pcm_trial) pe->try_pcm = 1;
  if (run.ties) {
    pe->try_16x16 = pe->try_8x8 = 0;
    pe->skip_forbidden = 1;
  }
  const int32_t cost = md_full_search_stage(pe);
  if (pe->force_pcm) return cost;
  const MbLog& m = mb_log;
  const uint8_t final_shape = pe->mb.mb_shape;
  int failures = 0;
  if (pe->slice_type != 2) {
    failures += !m.probed;
    // The first strictly cheapest trial.
    int32_t expect = -1, least = INT_MAX;
    for (int i = 0; i < md_l0_trials; ++i)
      if (m.cost[i] < least) least = m.cost[i], expect = i;
    failures += expect != m.chosen;
    for (int i : {md_l0_16x16, md_l0_16x8, md_l0_8x16, md_l0_8x8})
      if (m.cost[i] != INT32_MAX) {
        ++run.searched;
        break;
      }
    if (run.ties && m.cost[md_l0_16x8] == m.cost[md_l0_8x16]) ++run.ties_seen;
    if (m.chosen >= 0) {
      ++run.inter_mbs;
      // One inter shape coded: the chosen one.
      failures += m.inter_shapes.size() > 1;
      failures += m.inter_shapes.size() == 1 && *m.inter_shapes.begin() != shape_of(m.chosen);
      if (!is_intra(final_shape)) failures += inter_kind(final_shape) != shape_of(m.chosen);
      if (m.cost[m.chosen] < m.estimate >> 1) {
        ++run.intra_skipped;
        failures += m.intra_compares != 0 || is_intra(final_shape);
      } else {
        ++run.intra_tried;
        failures += pe->try_intra16x16 && m.intra_compares == 0;
      }
    }
  } else {
    failures += m.probed;
  }
  // I_PCM only when the picture tries it, then once in every intra part.
  if (!pe->try_pcm) failures += m.pcm_compares != 0;
  if (pe->try_pcm && m.intra_compares) failures += m.pcm_compares != 1;
  run.pcm_trials += m.pcm_compares;
  if (failures && run.failures < 5)
    ADD_FAILURE() << "macroblock " << pe->mb_addr << " of picture " << pe->coding_count
                  << ": chosen " << m.chosen << " estimate " << m.estimate << " inter shapes "
                  << m.inter_shapes.size() << " ("
                  << (m.inter_shapes.empty() ? -1 : *m.inter_shapes.begin()) << ") final "
                  << int(final_shape) << " intra compares " << m.intra_compares << " costs "
                  << m.cost[0] << " " << m.cost[1] << " " << m.cost[2] << " " << m.cost[3] << " "
                  << m.cost[4] << " " << m.cost[5];
  run.failures += failures;
  return cost;
}

struct Hooks {
  Hooks() {
    md_level0_probe = probe;
    md_compare_hook = compared;
    avce_stages.decide_mb = level0_stage;
  }
  ~Hooks() {
    md_level0_probe = nullptr;
    md_compare_hook = nullptr;
    avce_stages = avce_default_stages();
  }
};

struct TrialCase {
  LevelCase c;
  bool force_pcm_trial = false;
};

class Level0Trials : public ::testing::TestWithParam<TrialCase> {};

TEST_P(Level0Trials, CodeTheCheapestShapeOnly) {
  const TrialCase& t = GetParam();
  Source src = avce_test::moving_source(t.c.frames, 64, 64, t.c.chroma);
  avce_preset preset;
  const avce_encoder_param p = avce_test::level_param(t.c, &src, &preset);
  Hooks hooks;
  run = Tally{};
  run.force_pcm_trial = t.force_pcm_trial;
  const avce_test::LevelStream s = avce_test::level_encode(p, &src, 1);
  ASSERT_TRUE(s.ok) << s.result;
  EXPECT_EQ(0, run.failures);
  EXPECT_GT(run.inter_mbs, 0);
  EXPECT_GT(run.intra_skipped, 0);
  EXPECT_GT(run.intra_tried, 0);
  if (t.force_pcm_trial) {
    EXPECT_GT(run.pcm_trials, 0);
  } else {
    EXPECT_EQ(0, run.pcm_trials);
  }
}

const TrialCase kTrialCases[] = {
    {{.name = "p_only", .anchor = 1, .refs = 1}},
    {{.name = "b_cabac_t8x8", .cabac = 1, .t8x8 = 2}},
    {{.name = "b_temporal_four_refs",
      .anchor = 3,
      .refs = 4,
      .spatial = 0,
      .ref_limits = {0, 0, 0}}},
    {{.name = "mbaff_by_presearch", .cabac = 1, .interlace = 1, .mbaff = -1}},
    {{.name = "fields", .interlace = 2, .field_coding = 1}},
    {{.name = "pcm_trial_switched_on", .anchor = 3}, true},
};

INSTANTIATE_TEST_SUITE_P(Streams, Level0Trials, ::testing::ValuesIn(kTrialCases),
                         [](const ::testing::TestParamInfo<TrialCase>& i) {
                           return std::string(i.param.c.name);
                         });

// A flat still picture costs the 16x8 and the 8x16 search the same: the
// earlier, 16x8, is kept.
TEST(Level0Trials, EqualCostsKeepTheEarlierTrial) {
  Source src;
  for (int i = 0; i < 3; ++i) src.frames.emplace_back(size_t(64 * 64 * 3 / 2), uint8_t(120));
  LevelCase c{.anchor = 1, .refs = 1, .frames = 3};
  avce_preset preset;
  const avce_encoder_param p = avce_test::level_param(c, &src, &preset);
  Hooks hooks;
  run = Tally{};
  run.ties = true;
  const avce_test::LevelStream s = avce_test::level_encode(p, &src, 1);
  ASSERT_TRUE(s.ok) << s.result;
  EXPECT_EQ(0, run.failures);
  EXPECT_EQ(run.inter_mbs, run.ties_seen);
  EXPECT_GT(run.ties_seen, 0);
}

// Without the picture-level search's results (its memory could not be
// had) the searched trials are left out: P_Skip, direct and intra remain.
TEST(Level0Trials, WithoutSearchResultsOnlyUnsearchedTrialsRun) {
  Source src = avce_test::moving_source(7, 64, 64, 1);
  LevelCase c{.interlace = 1, .mbaff = -1};
  avce_preset preset;
  const avce_encoder_param p = avce_test::level_param(c, &src, &preset);
  Hooks hooks;
  avce_stages.presearch = [](avce_picture_encoder* pe) {
    me_presearch_picture(pe);
    // As when the result arrays could not be had: lists, no results.
    for (avce_ref_lists* l : {&pe->frame_lists, &pe->field_lists[0], &pe->field_lists[1]})
      std::memset(l->presearch, 0, sizeof(l->presearch));
  };
  run = Tally{};
  const avce_test::LevelStream s = avce_test::level_encode(p, &src, 1);
  ASSERT_TRUE(s.ok) << s.result;
  EXPECT_EQ(0, run.failures);
  EXPECT_GT(run.inter_mbs, 0);
  EXPECT_EQ(0, run.searched);
}

// Noise at QP 0 makes macroblocks larger than 128 + RawMbBits bits; the
// decision never takes I_PCM, so the write takes each back and sends it
// again as I_PCM at once, and no written macroblock stays over the limit.
TEST(Level0Noise, OversizedMacroblocksGoOutAsPcm) {
  for (int cabac : {0, 1}) {
    SCOPED_TRACE(cabac);
    Source src = avce_test::moving_source(4, 48, 48, 1);
    LevelCase c{.cabac = cabac, .t8x8 = 2, .bit_rate = 50000000};
    avce_preset preset;
    avce_encoder_param p = avce_test::level_param(c, &src, &preset);
    p.input_picture = avce_test::noise_frames;
    Hooks hooks;
    run = Tally{};
    avce_stages.rc_mb_qp = avce_test::qp0_stage;
    avce_test::RollbackWatch watch;
    const avce_test::LevelStream s = avce_test::level_encode(p, &src, 1);
    ASSERT_TRUE(s.ok) << s.result;
    EXPECT_EQ(0, run.failures);
    EXPECT_EQ(0, run.pcm_trials);  // the decision never tried I_PCM
    EXPECT_TRUE(watch.all_mended());
    EXPECT_GT(watch.tally.over, 0);
  }
}

// The same bytes for repeated runs and for 1, 2 and 4 workers.
TEST(Level0Determinism, SameBytesForAnyWorkers) {
  const LevelCase cases[] = {
      {.name = "cabac_b", .cabac = 1, .t8x8 = 2, .frames = 10},
      {.name = "mbaff", .interlace = 1, .mbaff = -1, .frames = 6},
  };
  for (const LevelCase& c : cases) {
    SCOPED_TRACE(c.name);
    Source src = avce_test::moving_source(c.frames, 64, 64, 1);
    avce_preset preset;
    const avce_encoder_param p = avce_test::level_param(c, &src, &preset);
    const avce_test::LevelStream first = avce_test::level_encode(p, &src, 1);
    ASSERT_TRUE(first.ok) << first.result;
    EXPECT_EQ(first.bytes, avce_test::level_encode(p, &src, 1).bytes);
    for (int workers : {2, 4}) {
      SCOPED_TRACE(workers);
      EXPECT_EQ(first.bytes, avce_test::level_encode(p, &src, workers).bytes);
    }
  }
}

}  // namespace
