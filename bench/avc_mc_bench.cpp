// Inter prediction of a whole 1920x1088 frame, macroblock by macroblock:
// 16x16 list-0, 16x16 bi-predicted and 8x8 blocks with four vectors each,
// luma and 4:2:0 chroma, from two references at quarter-sample vectors.
// HDTK_CPU_LEVEL=plain gives the plain kernels' time.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "avc_reference_frame.h"
#include "motion/mc_predict.h"
#include "picture/picture_encoder.h"

namespace {

using avce_bench::kH;
using avce_bench::kW;
using avce_bench::Reference;

void Predict(benchmark::State& state, int kind) {
  // Built on the first call and then shared by all three benchmarks and their repeated runs, so
  // the plane set-up is paid once and stays outside the timed loop. The seeds differ so that
  // bi-prediction combines two distinct pictures.
  static Reference r0(1), r1(2);
  auto pe = std::make_unique<avce_picture_encoder>();
  pe->chroma_format_idc = 1;
  pe->chroma_mv_shift_x = pe->chroma_mv_shift_y = 3;
  pe->mb_width_c = pe->mb_height_c = 8;
  pe->max_sample = 255;
  // The encoder record keeps only a pointer to this local, which therefore has to live until the
  // timed loop ends.
  avce_ref_lists lists{};
  lists.ref_count[0] = lists.ref_count[1] = 1;
  lists.ref_list[0][0] = &r0.store, lists.ref_list[1][0] = &r1.store;
  pe->ref_lists = &lists;
  avce_macroblock& mb = pe->mb;
  mb.mb_shape = kind == 2 ? avce_shape_8x8 : avce_shape_16x16;
  for (int b = 0; b < 4; ++b)
    mb.sub_mb_code[b] = kind == 2 ? 0x00 : 0x54, mb.pred_dir[b] = kind == 1 ? 2 : 0;
  std::mt19937 rng(5);
  for (int d = 0; d < 2; ++d)
    for (int e = 0; e < avce_grid_entries; ++e) {
      mb.ref_idx_cache[d][e] = 0;
      // Each component falls in -64..64 quarter samples, up to 16 luma samples either way. The
      // fixed seed gives every run the same vectors, and all macroblocks reuse this one set.
      mb.mv_cache[d][e][0] = int16_t(int(rng() % 129) - 64);
      mb.mv_cache[d][e][1] = int16_t(int(rng() % 129) - 64);
    }
  for (auto _ : state) {
    // One iteration covers 120 x 68 = 8160 macroblocks.
    for (int y = 0; y < kH / 16; ++y)
      for (int x = 0; x < kW / 16; ++x) {
        // Chroma positions are half the luma ones in 4:2:0: column 119 gives 1904 and 952.
        pe->mb_px = 16 * x, pe->mb_py = 16 * y, pe->mb_cx = 8 * x, pe->mb_cy = 8 * y;
        mc_predict_luma(pe.get());
        mc_predict_chroma(pe.get());
        benchmark::DoNotOptimize(pe->pred_y[0]);
      }
  }
  state.SetLabel("per 1080 frame");
}

void BM_Predict16x16(benchmark::State& s) { Predict(s, 0); }
void BM_Predict16x16Bi(benchmark::State& s) { Predict(s, 1); }
void BM_Predict4x4(benchmark::State& s) { Predict(s, 2); }

}  // namespace

BENCHMARK(BM_Predict16x16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Predict16x16Bi)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Predict4x4)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
