// The arithmetic coder per bin: context-coded bins whose outcomes follow
// their contexts' probabilities (as real residual data mostly does) and
// equiprobable bypass bins. Then the residual writers over the blocks of a
// 1080i picture (8160 macroblocks of 4:2:0, 24 blocks each) with
// run-level lists drawn at mid-range QP densities, in time per picture.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "cabac/cabac.h"
#include "cabac/cabac_contexts.h"
#include "cabac/cabac_elements.h"

namespace {

constexpr int32_t kBins = 1 << 20;

struct decision_bin {
  uint8_t slot;
  uint8_t bin;
};

// Bins drawn from each context's current probability, as a decoder would
// see them, so the states wander as in real coding.
std::vector<decision_bin> decision_stream() {
  std::mt19937 rng(3);
  std::vector<uint8_t> ctx(64);
  for (auto& s : ctx) s = uint8_t(rng() % 126);
  std::vector<decision_bin> out(kBins);
  for (auto& d : out) {
    d.slot = uint8_t(rng() % 64);
    const int p = ctx[d.slot] >> 1, mps = ctx[d.slot] & 1;
    const double p_lps = 0.5 * std::pow(0.9492, p);
    d.bin = uint8_t(std::uniform_real_distribution<double>(0, 1)(rng) < p_lps ? 1 - mps : mps);
    ctx[d.slot] =
        uint8_t(d.bin == mps ? std::min(p + 1, 62) * 2 + mps : std::max(p - 2, 0) * 2 + mps);
  }
  return out;
}

void decision(benchmark::State& state) {
  const std::vector<decision_bin> bins = decision_stream();
  std::vector<uint8_t> buf(kBins / 2);
  uint8_t ctx[64];
  for (auto _ : state) {
    for (int i = 0; i < 64; i++) ctx[i] = uint8_t(i % 63 * 2);
    avce_cabac c{};
    cabac_attach(&c, buf.data(), int32_t(buf.size()));
    cabac_init_engine(&c);
    // As the element writers code: on the interval held in registers.
    avce_cabac_run r = cabac_run_begin(&c);
    for (const decision_bin& d : bins) cabac_encode_decision(&r, d.bin, &ctx[d.slot]);
    cabac_run_end(&c, r);
    cabac_encode_terminate(&c, 1);
    cabac_flush(&c);
    benchmark::DoNotOptimize(c.bw.byte_pos);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kBins);
}
BENCHMARK(decision)->Unit(benchmark::kMillisecond);

void bypass(benchmark::State& state) {
  std::mt19937 rng(4);
  std::vector<uint8_t> bins(kBins);
  for (auto& b : bins) b = uint8_t(rng() & 1);
  std::vector<uint8_t> buf(kBins / 4);
  for (auto _ : state) {
    avce_cabac c{};
    cabac_attach(&c, buf.data(), int32_t(buf.size()));
    cabac_init_engine(&c);
    avce_cabac_run r = cabac_run_begin(&c);
    for (uint8_t b : bins) cabac_encode_bypass(&r, b);
    cabac_run_end(&c, r);
    cabac_encode_terminate(&c, 1);
    cabac_flush(&c);
    benchmark::DoNotOptimize(c.bw.byte_pos);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kBins);
}
BENCHMARK(bypass)->Unit(benchmark::kMillisecond);

struct block {
  uint8_t cat;
  uint8_t count;
  uint32_t entries[16];
};

// Mostly sparse blocks, as at QP 22..34: a third empty, the rest with a
// few small levels near the start of the scan.
std::vector<block> picture_blocks(int32_t qp) {
  std::mt19937 rng{uint32_t(qp)};
  const int32_t mbs = 120 * 68;
  std::vector<block> out;
  out.reserve(size_t(mbs) * 25);
  const double keep = std::pow(0.89, qp - 22);  // fewer levels at higher QP
  for (int32_t m = 0; m < mbs; m++) {
    for (int32_t b = 0; b < 25; b++) {
      block k{};
      k.cat = uint8_t(b < 16 ? 2 : b < 24 ? 4 : 3);
      const int32_t positions = k.cat == 2 ? 16 : k.cat == 4 ? 15 : 4;
      uint32_t zeros = 0;
      for (int32_t p = 0; p < positions; p++) {
        const double prob = keep * 0.7 * std::exp(-0.25 * p);
        if (std::uniform_real_distribution<double>(0, 1)(rng) >= prob) {
          zeros++;
          continue;
        }
        uint32_t mag = 1;
        while (rng() % 4 == 0) mag++;
        k.entries[k.count++] = mag | ((rng() & 1) << 16) | (zeros << 24);
        zeros = 0;
      }
      out.push_back(k);
    }
  }
  return out;
}

void residual_picture(benchmark::State& state) {
  const std::vector<block> blocks = picture_blocks(int32_t(state.range(0)));
  std::vector<uint8_t> buf(8 << 20);
  std::vector<uint8_t> ctx(avce_cabac_slots);
  uint8_t dc_inc[16];
  int32_t dc_last;
  cabac_chroma_dc_table(1, dc_inc, &dc_last);
  int64_t bytes = 0;
  for (auto _ : state) {
    cabac_init_context_states(ctx.data(), 0, 0, int32_t(state.range(0)));
    avce_cabac c{};
    cabac_attach(&c, buf.data(), int32_t(buf.size()));
    cabac_init_engine(&c);
    int32_t n = 0;
    for (const block& k : blocks)
      cabac_write_residual(&c, ctx.data(), k.cat, 0, k.entries, k.count, n++ & 3, dc_inc, dc_last);
    cabac_encode_terminate(&c, 1);
    cabac_flush(&c);
    bytes = c.bw.byte_pos;
  }
  state.counters["KB"] = double(bytes) / 1024;
}
BENCHMARK(residual_picture)->Arg(22)->Arg(28)->Arg(34)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
