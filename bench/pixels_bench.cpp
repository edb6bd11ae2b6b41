// Chroma and matrix converters on 1920x1080 pictures, per routine-table
// member (plain and SSE2) and through the exported routines.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "chroma_kernels.h"
#include "chromaconv.h"
#include "matrix_kernels.h"
#include "matrixconv.h"

namespace {

// Times repacking between planar 4:2:0 and packed 4:2:2, and a matrix change on packed lines. The
// member cases build a table for the level given as their benchmark argument and loop over lines
// themselves, while the export cases make one call a picture. All of them share one writable set
// of buffers, so a case may read what an earlier one wrote; the sizes stay fixed.
constexpr int kW = 1920, kH = 1080;

// Reseeds on each call, so buffers of equal size, such as cb and cr, start out identical.
std::vector<uint8_t> noise(size_t n) {
  std::vector<uint8_t> v(n);
  std::mt19937 rng(1);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

struct Frames {
  std::vector<uint8_t> y = noise(size_t(kW) * kH), cb = noise(size_t(kW) * kH / 4),
                       cr = noise(size_t(kW) * kH / 4), packed = noise(size_t(kW) * kH * 2);
};
// Built on first use. The cases fetch it ahead of their timed loops, so filling the buffers is not
// measured.
Frames& frames() {
  static Frames f;
  return f;
}

chroma::ChromaTable chromaAt(plat::CpuLevel level) {
  chroma::ChromaTable t;
  chroma::chromaInit(level, &t);
  return t;
}
mtx::MatrixTable matrixAt(plat::CpuLevel level) {
  mtx::MatrixTable t;
  mtx::matrixInit(level, &t);
  return t;
}

// Counts one item a frame and the packed picture's 1920 * 1080 * 2 = 4147200 bytes; the planar
// side is left out.
void frameStats(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * int64_t(kW) * kH * 2);
}

// 4:2:0 -> YUYV, progressive pairing, line by line through one member.
void BM_p420toYuyv(benchmark::State& state) {
  const auto t = chromaAt(static_cast<plat::CpuLevel>(state.range(0)));
  Frames& f = frames();
  for (auto _ : state) {
    for (int n = 0; n < kH; ++n)
      t.interleave8(&f.packed[size_t(n) * kW * 2], &f.y[size_t(n) * kW],
                    &f.cb[size_t(n / 2) * kW / 2], &f.cr[size_t(n / 2) * kW / 2], kW / 8);
    benchmark::ClobberMemory();
  }
  frameStats(state);
}

void BM_YuyvTo420(benchmark::State& state) {
  const auto t = chromaAt(static_cast<plat::CpuLevel>(state.range(0)));
  Frames& f = frames();
  for (auto _ : state) {
    // Each step consumes two packed lines and yields two luma lines and one line of each chroma
    // plane, so kH must be even.
    for (int k = 0; k < kH / 2; ++k)
      t.split2(&f.y[size_t(2 * k) * kW], &f.y[size_t(2 * k + 1) * kW], &f.cb[size_t(k) * kW / 2],
               &f.cr[size_t(k) * kW / 2], &f.packed[size_t(2 * k) * kW * 2],
               &f.packed[size_t(2 * k + 1) * kW * 2], kW / 8);
    benchmark::ClobberMemory();
  }
  frameStats(state);
}

void BM_Matrix601to709(benchmark::State& state) {
  const auto t = matrixAt(static_cast<plat::CpuLevel>(state.range(0)));
  Frames& f = frames();
  // A separate output keeps the source unchanged, so every iteration converts the same bytes.
  std::vector<uint8_t> out(f.packed.size());
  for (auto _ : state) {
    for (int n = 0; n < kH; ++n)
      t.line[mtx::kYuyv6x7](&f.packed[size_t(n) * kW * 2], &out[size_t(n) * kW * 2], kW / 2);
    benchmark::ClobberMemory();
  }
  frameStats(state);
}

// The exported routines, with the members picked at load.
void BM_export_convert_p420to422(benchmark::State& state) {
  Frames& f = frames();
  for (auto _ : state) {
    convert_p420to422(f.packed.data(), kW * 2, f.y.data(), f.cb.data(), f.cr.data(), kW, kH, kW,
                      kW / 2);
    benchmark::ClobberMemory();
  }
  frameStats(state);
}
void BM_export_convert_p422to420(benchmark::State& state) {
  Frames& f = frames();
  for (auto _ : state) {
    convert_p422to420(f.y.data(), kW, f.cb.data(), f.cr.data(), kW / 2, f.packed.data(), kW * 2, kW,
                      kH);
    benchmark::ClobberMemory();
  }
  frameStats(state);
}
void BM_export_opYUYV_YUYV_6x7(benchmark::State& state) {
  Frames& f = frames();
  std::vector<uint8_t> out(f.packed.size());
  for (auto _ : state) {
    opYUYV_YUYV_6x7(f.packed.data(), out.data(), kW, kH, 0, 0);
    benchmark::ClobberMemory();
  }
  frameStats(state);
}

// Adds one run per usable level; the number arrives in the case as state.range(0). Cases
// registered without it must not read that argument.
void levels(benchmark::internal::Benchmark* b) {
  b->ArgName("level");
  b->Arg(int(plat::CpuLevel::Plain));
  if (plat::detectedCpuLevel() >= plat::CpuLevel::SSE2) b->Arg(int(plat::CpuLevel::SSE2));
}

BENCHMARK(BM_p420toYuyv)->Apply(levels)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YuyvTo420)->Apply(levels)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Matrix601to709)->Apply(levels)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_export_convert_p420to422)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_export_convert_p422to420)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_export_opYUYV_YUYV_6x7)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
