// Block kernels, distortion selectors and intra builders of the H.264
// encoder on random macroblock buffers: each routine-table member at the
// plain and the SSE2 level.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "decision/intra_chroma.h"
#include "kernels/dist_select.h"
#include "motion/intra_pred.h"
#include "picture/picture_encoder.h"
#include "residual/intra16x16.h"
#include "support/avce_routines.h"

namespace {

// The fixed seed gives the same samples in every run, so timings can be compared. Aligned 16-byte
// SSE2 loads and stores need the alignment given to the block buffers.
struct Buffers {
  alignas(16) uint8_t a[256];
  alignas(16) uint8_t b[256];
  alignas(16) uint8_t out[9 * 128];
  alignas(16) int16_t resid[256];
  alignas(16) int32_t coef[64];
  uint8_t edge[32];
  Buffers() {
    std::mt19937 rng(3);
    for (auto& v : a) v = uint8_t(rng());
    for (auto& v : b) v = uint8_t(rng());
    // rng() % 511 is 0..510, so the values span -255..255, the range of a difference of two 8-bit
    // samples.
    for (auto& v : resid) v = int16_t(int(rng() % 511) - 255);
    for (auto& v : edge) v = uint8_t(rng());
  }
};

// One set of buffers serves the benchmarks in turn, so what a kernel writes stays there for those
// that run later.
Buffers& buf() {
  static Buffers b;
  return b;
}

// The argument is a level from 0 to 2, despite its name, and is not checked. Level 2 is the lower
// of AVX2 and what the process reports: where that is SSE2, it measures the same routines as level
// 1. The tables are filled once, on the first call.
const avce_routines& table(int sse2) {
  static const auto levels = [] {
    std::array<avce_routines, 3> t;
    avce_select_routines(plat::CpuLevel::Plain, &t[0]);
    avce_select_routines(plat::CpuLevel::SSE2, &t[1]);
    avce_select_routines(std::min(plat::CpuLevel::AVX2, plat::cpuLevel()), &t[2]);
    return t;
  }();
  return levels[sse2];
}

template <avce_measure_blk_fn avce_block_kernels::*F>
void Measure(benchmark::State& st) {
  // The kernel pointer is fetched before the loop, so an iteration is one indirect call and no
  // table lookup.
  const avce_measure_blk_fn f = table(int(st.range(0))).block.*F;
  Buffers& b = buf();
  for (auto _ : st) benchmark::DoNotOptimize(f(b.a, b.b));
}

// The same member on blocks spread over 64 MiB and visited in a scattered
// order, so nearly every call loads its samples from memory rather than
// from the caches.
template <avce_measure_blk_fn avce_block_kernels::*F>
void MeasureUncached(benchmark::State& st) {
  const avce_measure_blk_fn f = table(int(st.range(0))).block.*F;
  // 2^18 blocks of 256 bytes make the 64 MiB. The store is a static of the template, so each
  // kernel measured this way has its own, filled before its first timed loop. The 64 spare bytes
  // leave room to move the start up to the alignment.
  constexpr uint32_t kBlocks = 1u << 18;
  static std::vector<uint8_t> store = [] {
    std::vector<uint8_t> v(size_t(kBlocks) * 256 + 64);
    std::mt19937 rng(5);
    for (auto& x : v) x = uint8_t(rng());
    return v;
  }();
  // 64-byte aligned, as the engine's work blocks are.
  uint8_t* const pool = store.data() + (-reinterpret_cast<uintptr_t>(store.data()) & 63);
  uint32_t i = 0;
  for (auto _ : st) {
    // From 0 the walk goes to 2531, then 158546. An odd increment and a multiplier one above a
    // multiple of 4 make it visit all 2^18 blocks before it repeats. The 32-bit overflow does no
    // harm, since the mask keeps only the low bits.
    i = (i * 4101u + 2531u) & (kBlocks - 1);  // a full-period walk over the blocks
    const uint8_t* a = pool + size_t(i) * 256;
    // The second block lies half the pool away, so the two are never the same: with i = 2531 it is
    // block 133603.
    const uint8_t* b = pool + size_t((i + kBlocks / 2) & (kBlocks - 1)) * 256;
    benchmark::DoNotOptimize(f(a, b));
  }
}

// The Hadamard sums of a 16x16 block as the distortion selector takes them:
// SATD4 or the 8x8 transform over its four 8x8 blocks.
template <avce_measure_blk_fn avce_block_kernels::*F>
void Satd16x16(benchmark::State& st) {
  const avce_measure_blk_fn f = table(int(st.range(0))).block.*F;
  Buffers& b = buf();
  for (auto _ : st) {
    int32_t s = 0;
    // The offsets of the four 8x8 blocks in rows of 16 samples: 128 is eight rows down and 136 the
    // block to its right. One iteration is thus four kernel calls.
    for (int o : {0, 8, 128, 136}) s += f(b.a + o, b.b + o);
    benchmark::DoNotOptimize(s);
  }
}

template <avce_copy_blk_fn avce_block_kernels::*F>
void Copy(benchmark::State& st) {
  const avce_copy_blk_fn f = table(int(st.range(0))).block.*F;
  Buffers& b = buf();
  for (auto _ : st) {
    f(b.out, b.a);
    // The output is only written to memory; the clobber makes the compiler treat it as read, so
    // the stores cannot be dropped.
    benchmark::ClobberMemory();
  }
}

template <avce_diff_blk_fn avce_block_kernels::*F>
void Diff(benchmark::State& st) {
  const avce_diff_blk_fn f = table(int(st.range(0))).block.*F;
  Buffers& b = buf();
  for (auto _ : st) {
    f(b.resid, b.a, b.b);
    benchmark::ClobberMemory();
  }
}

void Hadamard4x4(benchmark::State& st) {
  const avce_block_kernels& k = table(int(st.range(0))).block;
  Buffers& b = buf();
  for (auto _ : st) {
    // Transform and sum are timed together; the sum reads the coefficients, which keeps the
    // transform's result in use.
    k.hadamard_4x4(b.coef, b.resid);
    benchmark::DoNotOptimize(k.sum_abs_4x4(b.coef));
  }
}

void Intra4x4Builder(benchmark::State& st) {
  const avce_intra_kernels& k = table(int(st.range(0))).intra;
  Buffers& b = buf();
  for (auto _ : st) {
    k.pred4x4_dir(b.out, b.edge);
    benchmark::ClobberMemory();
  }
}

void Intra8x8Builder(benchmark::State& st) {
  const avce_intra_kernels& k = table(int(st.range(0))).intra;
  Buffers& b = buf();
  for (auto _ : st) {
    // The filtered edge is put in b.a, which serves as scratch here, and the builder then reads
    // it, so the filter has to come first. The time covers both.
    k.filter8x8(b.a, b.edge);
    k.pred8x8_dir(b.out, b.a);
    benchmark::ClobberMemory();
  }
}

void PlaneFill16(benchmark::State& st) {
  const avce_intra_kernels& k = table(int(st.range(0))).intra;
  Buffers& b = buf();
  for (auto _ : st) {
    k.plane16(b.out, 2000, 13, -9);
    benchmark::ClobberMemory();
  }
}

void PlaneFill8(benchmark::State& st) {
  const avce_intra_kernels& k = table(int(st.range(0))).intra;
  Buffers& b = buf();
  for (auto _ : st) {
    k.plane8(b.out, 2000, 13, -9);
    benchmark::ClobberMemory();
  }
}

void Vertical16(benchmark::State& st) {
  const avce_intra_kernels& k = table(int(st.range(0))).intra;
  Buffers& b = buf();
  for (auto _ : st) benchmark::DoNotOptimize(k.vertical16(b.out, b.edge));
}

// The whole-macroblock intra operations at the process's level, with every
// neighbour present.
struct Mb {
  // The picture encoder is built by hand instead of by avce_init_picture_encoder, so whatever the
  // intra operations read from it has to be set in this constructor or by the benchmark.
  std::unique_ptr<avce_picture_encoder> pe{new avce_picture_encoder()};
  // Each plane is three macroblocks wide and high for luma, with the current one in the middle, so
  // that the samples around it lie inside the array.
  uint8_t pic[3][48 * 48];
  Mb() {
    std::mt19937 rng(9);
    for (auto& p : pic)
      for (auto& v : p) v = uint8_t(rng());
    pe->luma_mid = pe->chroma_mid = 128;
    pe->chroma_format_idc = 1;
    pe->mb_width_c = pe->mb_height_c = 8;
    const uint8_t avail[8] = {0x1F, 0x1F, 0x1F, 0x1F, 0x3F, 0x1F, 0x1F, 0x1F};
    std::memcpy(pe->mb.intra_avail, avail, 8);
    // The current macroblock starts at row 16, column 16, which is offset 16 * 48 + 16 = 784 in
    // each plane.
    for (int p = 0; p < 3; ++p)
      pe->rec_at_mb.p[p] = pic[p] + 16 * 48 + 16, pe->rec_at_mb.stride[p] = 48;
    // Source and reconstruction are the same samples, so costs are measured against the random
    // block that lies between the neighbours.
    pe->src_at_mb = pe->rec_at_mb;
    // Taken from the process's routine table, so these benchmarks take no level argument.
    pe->kernels.chroma_mode_cost = avce_rt().block.satd_blk_8x8;
  }
};

void Intra4x4All(benchmark::State& st) {
  Mb m;
  uint8_t allowed[9];
  for (auto _ : st)
    benchmark::DoNotOptimize(
        intra_pred_4x4_all(m.pe.get(), buf().out, allowed, m.pe->rec_at_mb.p[0], 48, 2, 1));
}

void Intra8x8All(benchmark::State& st) {
  Mb m;
  uint8_t allowed[9];
  for (auto _ : st)
    benchmark::DoNotOptimize(
        intra_pred_8x8_all(m.pe.get(), buf().out, allowed, m.pe->rec_at_mb.p[0], 48, 2, 0));
}

void Intra16x16All(benchmark::State& st) {
  Mb m;
  uint8_t flags[4];
  for (auto _ : st) {
    intra16x16_predict_all(m.pe.get(), flags, m.pe->rec_at_mb.p[0], 48);
    benchmark::ClobberMemory();
  }
}

void Intra16x16ChooseTransformCost(benchmark::State& st) {
  Mb m;
  // Set before the loop because the Mb constructor leaves this field alone; the benchmark's result
  // belongs to this value only.
  m.pe->intra_effort[2] = 0x42;
  for (auto _ : st) benchmark::DoNotOptimize(intra16x16_choose(m.pe.get()));
}

void IntraChromaAll(benchmark::State& st) {
  Mb m;
  uint8_t table4[4];
  for (auto _ : st) {
    intra_pred_chroma_all(m.pe.get(), table4, &m.pe->rec_at_mb);
    benchmark::ClobberMemory();
  }
}

// Only the distortion kind varies here; the level is not an argument, so results for different
// kinds compare within one process.
void Dist16x16(benchmark::State& st) {
  Buffers& b = buf();
  const int kind = int(st.range(0));
  for (auto _ : st) benchmark::DoNotOptimize(dist_blk_16x16(b.a, b.b, kind));
}

}  // namespace

// Expands to calls chained onto the registration, so each line using it gives one run per listed
// level.
#define LEVELS ->ArgName("sse2")->Arg(0)->Arg(1)
// 0 plain, 1 SSE2, 2 AVX2 (where the processor has it)
#define LEVELS3 ->ArgName("level")->Arg(0)->Arg(1)->Arg(2)
BENCHMARK(Copy<&avce_block_kernels::copy_blk_4x4>) LEVELS;
BENCHMARK(Copy<&avce_block_kernels::copy_blk_8x8>) LEVELS;
BENCHMARK(Copy<&avce_block_kernels::copy_blk_16x16>) LEVELS;
BENCHMARK(Measure<&avce_block_kernels::sad_blk_4x4>) LEVELS;
BENCHMARK(Measure<&avce_block_kernels::sad_blk_8x8>) LEVELS;
BENCHMARK(Measure<&avce_block_kernels::sad_blk_16x8>) LEVELS3;
BENCHMARK(Measure<&avce_block_kernels::sad_blk_16x16>) LEVELS3;
BENCHMARK(MeasureUncached<&avce_block_kernels::sad_blk_16x16>) LEVELS3;
BENCHMARK(Measure<&avce_block_kernels::ssd_blk_4x4>) LEVELS;
BENCHMARK(Measure<&avce_block_kernels::ssd_blk_8x8>) LEVELS;
BENCHMARK(Measure<&avce_block_kernels::ssd_blk_16x16>) LEVELS3;
BENCHMARK(MeasureUncached<&avce_block_kernels::ssd_blk_16x16>) LEVELS3;
BENCHMARK(Measure<&avce_block_kernels::satd_blk_4x4>) LEVELS;
BENCHMARK(Measure<&avce_block_kernels::satd_blk_8x8>) LEVELS;
BENCHMARK(Measure<&avce_block_kernels::satd_blk_8x16>) LEVELS;
BENCHMARK(Measure<&avce_block_kernels::satd8_blk_8x8>) LEVELS;
BENCHMARK(Satd16x16<&avce_block_kernels::satd_blk_8x8>) LEVELS;
BENCHMARK(Satd16x16<&avce_block_kernels::satd8_blk_8x8>) LEVELS;
BENCHMARK(Diff<&avce_block_kernels::diff_blk_4x4>) LEVELS;
BENCHMARK(Diff<&avce_block_kernels::diff_blk_8x8>) LEVELS;
BENCHMARK(Diff<&avce_block_kernels::diff_blk_16x16>) LEVELS;
BENCHMARK(Hadamard4x4) LEVELS;
BENCHMARK(Intra4x4Builder) LEVELS;
BENCHMARK(Intra8x8Builder) LEVELS;
BENCHMARK(PlaneFill16) LEVELS;
BENCHMARK(PlaneFill8) LEVELS;
BENCHMARK(Vertical16) LEVELS;
BENCHMARK(Intra4x4All);
BENCHMARK(Intra8x8All);
BENCHMARK(Intra16x16All);
BENCHMARK(Intra16x16ChooseTransformCost);
BENCHMARK(IntraChromaAll);
// DenseRange includes both ends, so kinds 0, 1, 2 and 3 are each run.
BENCHMARK(Dist16x16)->ArgName("kind")->DenseRange(0, 3);

BENCHMARK_MAIN();
