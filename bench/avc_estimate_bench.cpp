// est_macroblock per macroblock, CAVLC and CABAC. A 320x192 moving texture
// is coded with the tests' decision stage (intra 16x16, P_Skip and 16x16
// inter macroblocks with residuals at QP 22..30); just before each
// macroblock is written, the count runs kRepeats times on the live coder
// state, the coder state (CABAC coder record and 479 contexts, the bit
// writers, the skip run) restored after each run as the mode decision
// restores it. Only those runs are timed; restore_only times the restores
// alone.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

#include "avce_api.h"
#include "estimate/cost_writers.h"
#include "picture/mb_walk.h"
#include "picture/picture_encoder.h"
#include "picture/stages.h"
#include "picture_fixture.h"
#include "support/decision_stage.h"

namespace {

using namespace avce_picture_test;
using Clock = std::chrono::steady_clock;

// Each probe makes 32 runs between one pair of clock reads, so the cost of reading the clock is
// spread over them.
constexpr int kRepeats = 32;
constexpr int kFrames = 6;

// The probe is a plain function pointer without a context argument, so its switch and its totals
// live in this one global, which run() resets before each measurement.
struct Timing {
  bool count = true;
  double seconds = 0;
  int64_t runs = 0;
} timing;

struct Saved {
  avce_cabac coder;
  uint8_t ctx[479];
  avce_bit_writer writers[3];
  int32_t skip_run;
};

void save(const avce_picture_encoder* pe, Saved* s) {
  s->coder = pe->slice_writer;
  std::memcpy(s->ctx, pe->cabac_ctx, sizeof(s->ctx));
  s->writers[0] = *pe->slice.slice_writer;
  s->writers[1] = *pe->slice.writer_b;
  s->writers[2] = *pe->slice.writer_c;
  s->skip_run = pe->slice.skip_run;
}

// Puts back all that save() took. The macroblock record pe->mb is not part of it: probe() copies
// that once, outside the timed loop.
void restore(avce_picture_encoder* pe, const Saved* s) {
  pe->slice_writer = s->coder;
  std::memcpy(pe->cabac_ctx, s->ctx, sizeof(s->ctx));
  *pe->slice.writer_c = s->writers[2];
  *pe->slice.writer_b = s->writers[1];
  *pe->slice.slice_writer = s->writers[0];
  pe->slice.skip_run = s->skip_run;
}

void probe(avce_picture_encoder* pe, int32_t after) {
  if (after) return;
  Saved s;
  save(pe, &s);
  // The runs share pe->mb without a reset between them. The copy goes back after the last run, so
  // the real write that follows sees the record as the decision left it.
  auto* mb = new avce_macroblock(pe->mb);
  const auto t0 = Clock::now();
  for (int i = 0; i < kRepeats; ++i) {
    // The restore is timed in both modes, so the restore_only figure can be subtracted from the
    // est_macroblock one to leave the estimate alone.
    if (timing.count) est_macroblock(pe);
    restore(pe, &s);
  }
  timing.seconds += std::chrono::duration<double>(Clock::now() - t0).count();
  timing.runs += kRepeats;
  pe->mb = *mb;
  delete mb;
}

// Checks of 12x10 samples move 2 left and 1 up per picture, while the fine pattern stays in place,
// so a motion-compensated block still leaves a residual. At index 0, x = 12, y = 0 gives 128 + 50
// + (84 & 15) = 182; the highest luma is 193, so nothing wraps. Returning 0 from picture 6 on ends
// the input.
int32_t texture(avce_encoder* e, uint8_t* planes[3], int32_t index) {
  if (index >= kFrames) return 0;
  for (int32_t y = 0; y < e->height; ++y)
    for (int32_t x = 0; x < e->width; ++x)
      planes[0][y * e->luma_pitch + x] = uint8_t(
          128 + 50 * (((x + 2 * index) / 12 + (y + index) / 10) % 2) + ((x * 7 + y * 3) & 15));
  for (int c = 1; c < 3; ++c)
    for (int32_t y = 0; y < e->chroma_height; ++y)
      for (int32_t x = 0; x < e->chroma_width; ++x)
        planes[c][y * e->chroma_pitch + x] = uint8_t(100 + c * 30 + ((x + y + index) & 15));
  return 1;
}

void run(benchmark::State& state, int cabac, bool count) {
  Source src;
  src.width = 320;
  src.height = 192;
  avce_encoder_param p = source_record(src);
  p.input_picture = texture;
  p.max_num_ref_frames = 2;
  p.anchor_distance = 3;
  p.gop_length = 12;
  p.cabac = cabac;
  avce_test::decision_mix = avce_test::DecisionMix{};
  avce_test::decision_mix.pcm = false;
  avce_test::decision_mix.qp_low = 22;
  avce_test::decision_mix.qp_high = 30;
  avce_stages.decide_mb = avce_test::decision_stage;
  avce_stages.rc_mb_qp = avce_test::decision_qp;
  avce_stages.code_slice = slice_encode;
  mb_write_probe = probe;
  timing = Timing{};
  timing.count = count;
  for (auto _ : state) {
    const double before = timing.seconds;
    Encoder enc(p, &src);
    if (!enc.e) {
      state.SkipWithError("encoder");
      break;
    }
    benchmark::DoNotOptimize(code_single(enc.e).size());
    // The iteration's time is only what the probes added during this encode; making the encoder
    // and coding the pictures stay out of it.
    state.SetIterationTime(timing.seconds - before);
  }
  // The probe and the stages are globals of the process, so they are put back on this path too
  // when the encoder could not be made.
  mb_write_probe = [](avce_picture_encoder*, int32_t) {};
  avce_stages = avce_default_stages();
  // Seconds per run in nanoseconds: 0.0032 s over 3200 runs gives 1000. The test avoids dividing
  // by zero when no probe ran.
  state.counters["ns_per_macroblock"] =
      benchmark::Counter(timing.runs ? 1e9 * timing.seconds / double(timing.runs) : 0);
  state.SetItemsProcessed(timing.runs);
}

void est_macroblock_cavlc(benchmark::State& state) { run(state, 0, true); }
void est_macroblock_cabac(benchmark::State& state) { run(state, 1, true); }
void restore_only_cavlc(benchmark::State& state) { run(state, 0, false); }
void restore_only_cabac(benchmark::State& state) { run(state, 1, false); }
BENCHMARK(est_macroblock_cavlc)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(est_macroblock_cabac)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(restore_only_cavlc)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(restore_only_cabac)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
