// aaccodec's transform, vector and PCM kernels: the plain member beside the
// SSE2 member of each slot, and dct4_1024 / fft512_forward beside
// libavutil's av_tx (a 2048-sample MDCT and a 512-point FFT).
#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/tx.h>
}

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dsp/kernels.h"
#include "dsp/window_tables.h"
#include "pcm/pcm_routines.h"

namespace {

// The kernel tables of one CPU level, held by value so that plain and SSE2 members can be timed in
// one process without touching the module's global tables.
struct Tables {
  aac_transform_kernels t;
  aac_vector_kernels v;
  aac_pcm_routines p;
};

Tables at(plat::CpuLevel level) {
  Tables x;
  aacTransformInit(level, &x.t);
  aacVectorInit(level, &x.v);
  aacPcmInit(level, &x.p);
  return x;
}

// Random input in [-1, 1) from a fixed seed, the same in each process. Each array is 32,768 bytes,
// a multiple of 16, so all four start on the 16-byte boundary that aligned SSE2 loads need.
struct alignas(16) Data {
  float a[8192], b[8192], c[8192], d[8192];
  Data() {
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> u(-1, 1);
    for (int i = 0; i < 8192; ++i) {
      a[i] = u(rng);
      b[i] = u(rng);
      c[i] = u(rng);
      d[i] = u(rng);
    }
  }
};

// Built on the first call and then shared by all the benchmarks here, so what a kernel writes into
// it stays for the ones that run later.
Data& data() {
  static Data d;
  return d;
}

const plat::CpuLevel kLevels[] = {plat::CpuLevel::Plain, plat::CpuLevel::SSE2};

// A transform is named by a pointer to its table member rather than by a function, so one entry
// serves the table of either level.
struct TransformSlot {
  const char* name;
  aac_transform_fn aac_transform_kernels::*fn;
  int floats;
};

// The last number is the floats copied in per call: a complex FFT has two per point (fft512 takes
// 1024), the real FFTs and DCTs one.
const TransformSlot kTransforms[] = {
    {"fft64_forward", &aac_transform_kernels::fft64_forward, 128},
    {"fft128_forward", &aac_transform_kernels::fft128_forward, 256},
    {"fft512_forward", &aac_transform_kernels::fft512_forward, 1024},
    {"fft512_inverse", &aac_transform_kernels::fft512_inverse, 1024},
    {"fft1024_forward", &aac_transform_kernels::fft1024_forward, 2048},
    {"real_fft256_forward", &aac_transform_kernels::real_fft256_forward, 256},
    {"real_fft2048_forward", &aac_transform_kernels::real_fft2048_forward, 2048},
    {"dct4_128", &aac_transform_kernels::dct4_128, 128},
    {"dct4_1024", &aac_transform_kernels::dct4_1024, 1024},
};

void transform(benchmark::State& state, plat::CpuLevel level, TransformSlot slot) {
  const Tables x = at(level);
  // Must hold the largest entry of kTransforms, 2048 floats; a longer transform than 4096 floats
  // needs a larger buffer.
  alignas(16) static float buf[4096];
  const size_t bytes = size_t(slot.floats) * sizeof(float);
  for (auto _ : state) {
    // A fresh input each time (the copy is part of the figure): the
    // transforms are unscaled and would overflow when repeated.
    std::memcpy(buf, data().a, bytes);
    (x.t.*slot.fn)(buf);
    benchmark::DoNotOptimize(buf);
  }
}

// The length n only places the second pointer into b: 512 floats on for the long window, 64 for
// the short.
void window(benchmark::State& state, plat::CpuLevel level, bool isLong) {
  const Tables x = at(level);
  const int n = isLong ? 1024 : 128;
  Data& d = data();
  const aac_window_fn fn = isLong ? x.v.window_pair_long : x.v.window_pair_short;
  for (auto _ : state) {
    fn(d.a, d.a + 2048, d.b, d.b + n / 2, d.c, d.d);
    benchmark::DoNotOptimize(d.a);
  }
}

// Times one vector kernel chosen by number. The case numbers are the indices of vnames in
// kRegistered, so 2 is vec_quantise; a new case needs its name at the same place there.
void vectors(benchmark::State& state, plat::CpuLevel level, int which) {
  const Tables x = at(level);
  Data& d = data();
  alignas(16) static int32_t q[1024];
  float out, out2;
  for (auto _ : state) {
    switch (which) {
      case 0:
        x.v.vec_ms_to_lr(d.a, d.b, 1024);
        break;
      case 1:
        x.v.vec_pow_three_quarters(&out, d.c, d.b, 1024);
        break;
      case 2:
        x.v.vec_quantise(q, d.b, 7.0f, 1024);
        break;
      case 3:
        x.v.vec_energy(&out, d.b, 1024);
        break;
      case 4:
        x.v.vec_ms_energy_products(&out, &out2, d.b, d.c, 1024);
        break;
      case 5:
        x.v.iir_forward(d.c, d.d, 1024, 12);
        break;
    }
    benchmark::DoNotOptimize(d.a);
    benchmark::DoNotOptimize(q);
  }
}

// As vectors, with the case numbers following pnames. The raw buffer is shared by the cases and
// starts as zeros.
void pcm(benchmark::State& state, plat::CpuLevel level, int which) {
  const Tables x = at(level);
  Data& d = data();
  alignas(16) static int16_t raw16[2048];
  for (auto _ : state) {
    switch (which) {
      case 0:
        x.p.pair_to_raw[0](d.a, raw16, 0, 1024);
        break;
      case 1:
        x.p.pair_from_raw[0](d.c, raw16, 0, 1024);
        break;
      case 2:
        x.p.downmix_to_raw[0](d.a, raw16, 0, 1024);
        break;
      case 3:
        x.p.fade_out[1](d.c);
        break;
    }
    benchmark::DoNotOptimize(raw16);
    benchmark::DoNotOptimize(d.c);
  }
}

// libavutil's transforms of the same sizes: an MDCT of 2048 samples (the
// butterflies' fold and dct4_1024 together do this work) and a 512-point
// complex FFT.
void avTx(benchmark::State& state, bool mdct) {
  AVTXContext* ctx = nullptr;
  av_tx_fn fn = nullptr;
  const float scale = 1.0f;
  // libavutil counts an MDCT by its coefficients, so 1024 stands for 2048 input samples, and an
  // FFT by complex points, so 512 stands for 1024 floats.
  const int len = mdct ? 1024 : 512;
  if (av_tx_init(&ctx, &fn, mdct ? AV_TX_FLOAT_MDCT : AV_TX_FLOAT_FFT, 0, len, &scale, 0) < 0) {
    state.SkipWithError("av_tx_init failed");
    return;
  }
  // av_malloc gives the alignment libavutil's SIMD code expects of its buffers; they must go back
  // through av_free.
  float* in = static_cast<float*>(av_malloc(4096 * sizeof(float)));
  float* out = static_cast<float*>(av_malloc(4096 * sizeof(float)));
  std::memcpy(in, data().a, 4096 * sizeof(float));
  for (auto _ : state) {
    // The same input copy as the kernels' figures carry.
    std::memcpy(in, data().a, (mdct ? 2048 : 1024) * sizeof(float));
    // The stride is in bytes: one float between MDCT coefficients, one complex pair for the FFT.
    fn(ctx, out, in, mdct ? sizeof(float) : 2 * sizeof(float));
    benchmark::DoNotOptimize(out);
  }
  av_free(in);
  av_free(out);
  av_tx_uninit(&ctx);
}

const char* levelName(plat::CpuLevel l) { return plat::cpuLevelName(l); }

// The initialiser runs before main, so the benchmarks are registered by the time BENCHMARK_MAIN
// looks for them. Nothing reads the value itself.
[[maybe_unused]] const bool kRegistered = [] {
  for (plat::CpuLevel level : kLevels) {
    // Kernels above the processor's own level could stop on an illegal instruction, so they are
    // not registered. The test relies on the levels being ordered from low to high.
    if (level > plat::detectedCpuLevel()) continue;
    const std::string ln = levelName(level);
    for (const TransformSlot& s : kTransforms)
      benchmark::RegisterBenchmark((std::string(s.name) + "/" + ln).c_str(), transform, level, s);
    benchmark::RegisterBenchmark(("window_pair_long/" + ln).c_str(), window, level, true);
    benchmark::RegisterBenchmark(("window_pair_short/" + ln).c_str(), window, level, false);
    // In the order of the cases in vectors; the loop count below must match the list.
    const char* vnames[] = {"vec_ms_to_lr", "vec_pow_three_quarters", "vec_quantise",
                            "vec_energy",   "vec_ms_energy_products", "iir_forward_12"};
    for (int i = 0; i < 6; ++i)
      benchmark::RegisterBenchmark((std::string(vnames[i]) + "/" + ln).c_str(), vectors, level, i);
    const char* pnames[] = {"pcm_pair_to_s16", "pcm_pair_from_s16", "pcm_downmix_to_s16",
                            "pcm_fade_out_2"};
    for (int i = 0; i < 4; ++i)
      benchmark::RegisterBenchmark((std::string(pnames[i]) + "/" + ln).c_str(), pcm, level, i);
  }
  // Registered once, outside the level loop, because avTx takes no level from here.
  benchmark::RegisterBenchmark("av_tx_mdct_1024", avTx, true);
  benchmark::RegisterBenchmark("av_tx_fft_512", avTx, false);
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
