// Rate control plus writing of one raw data block, per frame, on synthetic
// analysed blocks (random spectra with a falling level towards high bands,
// masking thresholds 0 to 60 dB below each band's energy, one block in
// eight with short windows).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "encoder/tests/synthetic_block.h"

namespace {

constexpr int32_t kBlocks = 32;

std::vector<std::unique_ptr<AacEncBlock>> makeBlocks(const AacEncCore& core) {
  std::mt19937 rng(12345);
  std::vector<std::unique_ptr<AacEncBlock>> blocks;
  for (int32_t i = 0; i < kBlocks; ++i) {
    BlockShape shape;
    shape.sequence = i % 8 == 7 ? kEightShort : kOnlyLong;
    shape.maxLevel = 4.0;
    shape.zeroBands = 0.05;
    shape.uncodedBands = 0.0;
    shape.tnsShare = 0.25;
    auto b = std::make_unique<AacEncBlock>();
    makeRandomBlock(rng, core, shape, b.get());
    // High bands quieter, as in music.
    for (int32_t ch = 0; ch < core.channels; ++ch) {
      AacEncChannelBlock& c = b->channels[ch];
      const int32_t length = c.windowSequence == kEightShort ? 128 : 1024;
      for (int32_t k = 0; k < 1024; ++k)
        c.spectrum[k] *= 1.0f / (1.0f + (k % length) * 64.0f / length);
    }
    blocks.push_back(std::move(b));
  }
  return blocks;
}

void encodeFrames(benchmark::State& state) {
  const int32_t code = static_cast<int32_t>(state.range(0));
  const int64_t rate = state.range(1) * 1000;
  const bool constant = state.range(2) != 0;
  TestEncoder enc(code, 3);
  enc.setRate(rate, 6144 * enc.core.channels, 6144 * enc.core.channels, 0);
  if (constant) {
    // The smallest reservoir the set-up accepts, 8 bits (the average frame
    // is not a whole number of bytes at these rates, except 384 kb/s):
    // every frame is the average rounded up or down, so rate control has to
    // search.
    enc.core.reservoirSize = 8;
    enc.core.reservoirFill = 0;
  }
  const auto blocks = makeBlocks(enc.core);
  std::vector<uint8_t> out(6144 * enc.core.channels / 8 + 64);
  int64_t frames = 0, evaluations = 0, bytes = 0;
  for (auto _ : state) {
    enc.core.decideUser = blocks[frames % kBlocks].get();
    const int32_t size = aac_enc_rate_control(&enc.core);
    const AacEncResult* r = result_buffer_holding(&enc.core, enc.core.nmrIndex);
    const aac_error_code rc = aac_run_entry([&] {
      write_raw_data_block(&enc.core, r, size, out.data(), static_cast<int32_t>(out.size()),
                           nullptr);
    });
    if (rc) {
      state.SkipWithError("write failed");
      break;
    }
    aac_enc_rate_feedback(&enc.core, size);
    evaluations += enc.core.evaluations;
    bytes += size;
    ++frames;
  }
  state.counters["evals_per_frame"] = static_cast<double>(evaluations) / frames;
  state.counters["kbps"] = static_cast<double>(bytes) * 8 / frames * 48000 / 1024 / 1000;
}

BENCHMARK(encodeFrames)
    ->ArgNames({"code", "kbps", "cbr"})
    ->ArgsProduct({{2}, {64, 128, 256}, {0, 1}})
    ->ArgsProduct({{6}, {128, 256, 384}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
