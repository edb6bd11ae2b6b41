// Ten seconds of 44.1 kHz stereo 16-bit to 48 kHz: our linear resampler
// beside libswresample with a linear filter and with its default filter.
// Each reports the THD+N of a 1 kHz sine (dB, lower is better) as a counter.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "encode/resample_48k.h"

namespace {

constexpr int kRate = 44100;
constexpr int kSeconds = 10;

const std::vector<int16_t>& Input() {
  static const std::vector<int16_t> in = [] {
    std::vector<int16_t> v(size_t(kRate) * kSeconds * 2);
    for (size_t i = 0; i < v.size() / 2; ++i) {
      const int16_t s = int16_t(lrint(16000 * std::sin(2 * M_PI * 1000 * double(i) / kRate)));
      v[2 * i] = v[2 * i + 1] = s;
    }
    return v;
  }();
  return in;
}

// THD+N: what is left after the best-fitting 1 kHz sine (any amplitude and
// phase, so a filter's delay does not count), over whole periods from
// 0.1 s in.
double ThdN(const std::vector<int16_t>& out, size_t frames) {
  const size_t from = 4800, n = (frames - 2 * from) / 48 * 48;
  double ss = 0, sc = 0, total = 0;
  for (size_t k = 0; k < n; ++k) {
    const double w = 2 * M_PI * 1000 * double(k) / 48000;
    const double x = out[2 * (from + k)];
    ss += x * std::sin(w);
    sc += x * std::cos(w);
    total += x * x;
  }
  const double a = 2 * ss / double(n), b = 2 * sc / double(n);
  const double signal = (a * a + b * b) / 2 * double(n);
  return 10 * std::log10((total - signal) / signal);
}

void BM_Ours(benchmark::State& state) {
  const auto& in = Input();
  const ResampleBlocks b = ResampleBlocksOf(kRate);
  const size_t blocks = (in.size() / 2 - 1) / size_t(b.input);
  std::vector<int16_t> out(blocks * size_t(b.output) * 2);
  for (auto _ : state) {
    for (size_t j = 0; j < blocks; ++j) {
      ResampleBlock(reinterpret_cast<const uint8_t*>(&in[j * size_t(b.input) * 2]), b.input, b, 16,
                    2, reinterpret_cast<uint8_t*>(&out[j * size_t(b.output) * 2]));
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["thdn_db"] = ThdN(out, out.size() / 2);
}

void Swr(benchmark::State& state, bool linear) {
  const auto& in = Input();
  AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  const int inFrames = int(in.size() / 2);
  std::vector<int16_t> out(size_t(inFrames) * 48000 / kRate * 2 + 8192);
  int made = 0;
  for (auto _ : state) {
    SwrContext* s = nullptr;
    swr_alloc_set_opts2(&s, &stereo, AV_SAMPLE_FMT_S16, 48000, &stereo, AV_SAMPLE_FMT_S16, kRate, 0,
                        nullptr);
    if (linear) {
      // Its shortest filter, interpolating between the filter phases.
      av_opt_set_int(s, "filter_size", 1, 0);
      av_opt_set_int(s, "linear_interp", 1, 0);
    }
    swr_init(s);
    const uint8_t* src[1] = {reinterpret_cast<const uint8_t*>(in.data())};
    uint8_t* dst[1] = {reinterpret_cast<uint8_t*>(out.data())};
    made = swr_convert(s, dst, int(out.size() / 2), src, inFrames);
    swr_free(&s);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["thdn_db"] = ThdN(out, size_t(made));
}

void BM_SwrLinear(benchmark::State& state) { Swr(state, true); }
void BM_SwrDefault(benchmark::State& state) { Swr(state, false); }

BENCHMARK(BM_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SwrLinear)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SwrDefault)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
