// Macroblock motion estimation over a whole 1920x1088 frame, macroblock by
// macroblock, from search results of quarter-sample positions near each
// block: every shape a mode decision may ask for (16x16, both 16x8 and
// 8x16 partitions, the four 8x8 block decisions over all sub-shapes), and
// the light path of one 16x16 search with the macroblock's prediction as
// the decisions load it (the search's luma block, chroma predicted); P
// pictures with two references, B with two and one, with and without
// weighted prediction. A 1080i field is half these figures.
// HDTK_CPU_LEVEL=plain gives the plain kernels' time.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "avc_reference_frame.h"
#include "hdtk_test/byte_digest.h"
#include "decision/inter_trials.h"
#include "motion/mc_predict.h"
#include "motion/me_search.h"
#include "motion/motion_search.h"
#include "picture/picture_encoder.h"

namespace {

using avce_bench::kH;
using avce_bench::kW;
using avce_bench::Reference;

constexpr int kCols = kW / 16, kRows = kH / 16;

std::vector<mb_motion_cell> results(uint32_t seed) {
  std::mt19937 rng(seed);
  auto off = [&] { return int32_t(rng() % 41) - 20; };
  std::vector<mb_motion_cell> cells(size_t(kCols) * kRows);
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kCols; ++c) {
      mb_motion_cell& m = cells[size_t(r) * kCols + c];
      m.pos = {int16_t(64 * c + off()), int16_t(64 * r + off())};
      m.cost = int32_t(rng() % 3000);
      for (int b = 0; b < 4; ++b)
        m.sub[b] = {
            {int16_t(64 * c + 32 * (b & 1) + off()), int16_t(64 * r + 32 * (b >> 1) + off())},
            int32_t(rng() % 800)};
    }
  return cells;
}

enum Path { kAllShapes, kLight };

void Estimate(benchmark::State& state, int slice_type, Path path, bool weighted) {
  static Reference r0(1), r1(2), r2(3);
  static std::vector<mb_motion_cell> c0 = results(1), c1 = results(2), c2 = results(3);
  auto pe = std::make_unique<avce_picture_encoder>();
  pe->chroma_format_idc = 1;
  pe->chroma_mv_shift_x = pe->chroma_mv_shift_y = 3;
  pe->mb_width_c = pe->mb_height_c = 8;
  pe->max_sample = 255;
  pe->width_mbs = kCols, pe->frame_height_mbs = kRows, pe->mb_count = kCols * kRows;
  pe->slice_type = slice_type;
  pe->try_sub8x8 = 1;
  pe->rc.lambda_motion = 4.0;
  pe->wp_active = weighted;
  pe->pps.weighted_bipred_idc = weighted ? 1 : 0;
  avce_wp_params& wp = pe->wp;
  wp.luma_log2_weight_denom = wp.chroma_log2_weight_denom = 5;
  wp.luma_round = wp.chroma_round = 16;
  for (auto& l : wp.weight)
    for (auto& r : l)
      for (auto& w : r) w = 36;
  for (auto& a : wp.pair)
    for (auto& b : a)
      for (auto& c : b) c[0] = c[1] = 36;
  avce_ref_lists lists{};
  lists.ref_count[0] = 2;
  lists.ref_list[0][0] = &r0.store, lists.ref_list[0][1] = &r1.store;
  lists.presearch[0][0] = c0.data(), lists.presearch[0][1] = c1.data();
  if (slice_type == 1) {
    lists.ref_count[1] = 1;
    lists.ref_list[1][0] = &r2.store;
    lists.presearch[1][0] = c2.data();
  }
  pe->ref_lists = &lists;
  // The source: the first reference moved by a quarter-sample vector.
  const avce_ref_picture& s = r0.store;
  avce_picture_encoder* const e = pe.get();
  auto macroblock = [&](int x, int y) {
    e->mb_px = 16 * x, e->mb_py = 16 * y, e->mb_cx = 8 * x, e->mb_cy = 8 * y;
    for (int j = 0; j < 16; ++j)
      std::memcpy(e->src_y + 16 * j, s.planes[0] + (16 * y + j + 1) * s.strides[0] + 16 * x + 2,
                  16);
    int32_t cost = me_search_16x16(e);
    if (path == kAllShapes) {
      for (int p = 0; p < 2; ++p) cost += me_search_16x8(e, p) + me_search_8x16(e, p);
      for (int b = 0; b < 4; ++b) cost += me_decide_8x8(e, b);
    } else {
      // As the decisions take a 16x16 result: its search's luma
      // prediction is the macroblock's, and only chroma is predicted.
      md_load_16x16(e, e->me16_dir);
      mc_predict_chroma(e);
    }
    return cost;
  };
  for (auto _ : state) {
    for (int y = 0; y < kRows; ++y)
      for (int x = 0; x < kCols; ++x) benchmark::DoNotOptimize(macroblock(x, y));
  }
  // One more frame outside the timing: a digest of every macroblock's
  // costs, choices, vectors and predictions, equal across builds and CPU
  // levels where the estimation is unchanged.
  uint64_t h = kFnv1aBasis;
  auto add = [&h](const auto& v) { h = Fnv1a(&v, sizeof v, h); };
  for (int y = 0; y < kRows; ++y)
    for (int x = 0; x < kCols; ++x) {
      add(macroblock(x, y));
      add(e->me16_dir), add(e->me16_ref), add(e->me16_mv);
      if (path == kAllShapes) {
        add(e->me16x8_dir), add(e->me16x8_ref), add(e->me16x8_mv);
        add(e->me8x16_dir), add(e->me8x16_ref), add(e->me8x16_mv);
        add(e->mb.sub_mb_code), add(e->mb.pred_dir), add(e->mb.ref_idx_cache);
        add(e->mb.mv_cache), add(e->me8x8_best);
      } else {
        add(e->pred_y), add(e->pred_cb), add(e->pred_cr);
      }
    }
  state.SetLabel("per 1080 frame, results " + DigestHex(h));
}

void BM_AllShapesP(benchmark::State& s) { Estimate(s, 0, kAllShapes, false); }
void BM_AllShapesB(benchmark::State& s) { Estimate(s, 1, kAllShapes, false); }
void BM_AllShapesBWeighted(benchmark::State& s) { Estimate(s, 1, kAllShapes, true); }
void BM_16x16AndPredictionP(benchmark::State& s) { Estimate(s, 0, kLight, false); }
void BM_16x16AndPredictionB(benchmark::State& s) { Estimate(s, 1, kLight, false); }

}  // namespace

BENCHMARK(BM_AllShapesP)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AllShapesB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AllShapesBWeighted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_16x16AndPredictionP)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_16x16AndPredictionB)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
