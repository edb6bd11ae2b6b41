// The AAC encoder beside ffmpeg's `aac` encoder on the same raw source, one
// thread each. ffmpeg is timed as a whole process (its start included, a
// few milliseconds); ours from float planes in memory to raw data blocks.
// Quality is measured on ffmpeg's decode of each stream: the SNR below the
// cutoff, and a noise-to-mask ratio from a plain Bark-band masking model
// (fixed spreading and offset), independent of either encoder's model.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "dsp/kernels.h"
#include "encoder/tests/encode_driver.h"
#include "plat/cpu.h"

namespace {

constexpr int32_t kRate = 48000;
constexpr int32_t kSeconds = 30;
constexpr float kCutoff = 16000.0f;

struct Config {
  const char* name;
  int32_t code;  // 2 stereo, 6 5.1
  int64_t bitRate;
};
const Config kConfigs[] = {{"stereo_64k", 2, 64000},
                           {"stereo_128k", 2, 128000},
                           {"stereo_192k", 2, 192000},
                           {"5.1_384k", 6, 384000}};

std::string dataDir() {
  const std::string dir = std::string(HDTK_BINARY_DIR) + "/bench-data";
  std::filesystem::create_directories(dir);
  return dir;
}

// Tones, pink-ish noise and clicks, a little different per channel.
std::vector<std::vector<float>> makeMix(int32_t channels) {
  const size_t n = static_cast<size_t>(kRate) * kSeconds / 1024 * 1024;
  std::vector<std::vector<float>> p(channels, std::vector<float>(n));
  std::mt19937 rng(11);
  std::normal_distribution<float> g(0.0f, 1.0f);
  for (int32_t c = 0; c < channels; ++c) {
    float lp = 0.0f;
    for (size_t i = 0; i < n; ++i) {
      const double t = static_cast<double>(i) / kRate;
      lp = 0.97f * lp + 0.03f * g(rng);
      double v =
          0.2 * std::sin(2 * M_PI * (220 + 55 * c) * t) +
          0.08 * std::sin(2 * M_PI * 1760 * t + c) * (0.5 + 0.5 * std::sin(2 * M_PI * 0.5 * t)) +
          0.3 * lp + 0.01 * g(rng);
      if (i % 12000 < 3) v += 0.5;
      p[c][i] = static_cast<float>(v);
    }
  }
  return p;
}

std::string sourceFile(int32_t channels, const std::vector<std::vector<float>>& p) {
  const std::string path = dataDir() + "/aac_enc_mix_" + std::to_string(channels) + ".f32";
  if (!std::filesystem::exists(path)) {
    std::vector<float> inter(p[0].size() * channels);
    for (size_t i = 0; i < p[0].size(); ++i)
      for (int32_t c = 0; c < channels; ++c) inter[i * channels + c] = p[c][i];
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(inter.data()),
               static_cast<std::streamsize>(inter.size() * 4));
  }
  return path;
}

std::vector<float> ffmpegDecode(const std::string& aac, int32_t channels) {
  const std::string out = aac + ".f32";
  const std::string cmd = "ffmpeg -y -nostdin -loglevel error -i " + aac + " -f f32le -ac " +
                          std::to_string(channels) + " " + out;
  if (std::system(cmd.c_str()) != 0) return {};
  std::ifstream in(out, std::ios::binary);
  const std::vector<char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> f(b.size() / 4);
  std::memcpy(f.data(), b.data(), f.size() * 4);
  return f;
}

// Block spectra (sine window, DCT-IV of 1024 lines) of one channel.
void blockSpectrum(float* out, const float* x) {
  alignas(16) float buf[1024];
  for (int32_t i = 0; i < 1024; ++i)
    buf[i] = x[i] * static_cast<float>(std::sin(M_PI * (i + 0.5) / 1024));
  std::memcpy(out, buf, sizeof buf);
  aac_transforms.dct4_1024(out);
}

double barkOf(double f) {
  return 13.0 * std::atan(0.00076 * f) + 3.5 * std::atan((f / 7500.0) * (f / 7500.0));
}

struct Quality {
  double snr = 0, nmr = 0;
};

// Source planes against a decoded interleaved stream, at the best lag of
// whole frames, over the lines below the cutoff.
// Channels are in ffmpeg's order (5.1: FL FR FC LFE BL BR); the LFE, which
// both encoders cut to its low lines, is left out.
Quality measure(const std::vector<std::vector<float>>& src, const std::vector<float>& dec) {
  const int32_t channels = static_cast<int32_t>(src.size());
  const size_t n = std::min(src[0].size(), dec.size() / channels);
  const double lineHz = kRate * 0.5 / 1024;
  const int32_t top = static_cast<int32_t>(kCutoff / lineHz);
  int32_t bandOf[1024];
  for (int32_t k = 0; k < 1024; ++k) bandOf[k] = static_cast<int32_t>(barkOf((k + 0.5) * lineHz));
  const int32_t bands = bandOf[top - 1] + 1;
  Quality best{-1e9, 0};
  for (int64_t lag = -2048; lag <= 2048; lag += 1024) {
    double sig = 0, err = 0, nmrSum = 0;
    int64_t nmrCount = 0;
    for (int32_t c = 0; c < channels; ++c) {
      if (channels == 6 && c == 3) continue;
      for (size_t at = 4096; at + 1024 + 4096 < n; at += 1024) {
        alignas(16) float a[1024], b[1024], x[1024], y[1024];
        for (int32_t i = 0; i < 1024; ++i) {
          a[i] = src[c][at + i];
          b[i] = dec[(at + lag + i) * channels + c];
        }
        blockSpectrum(x, a);
        blockSpectrum(y, b);
        double e[32] = {}, noise[32] = {};
        for (int32_t k = 0; k < top; ++k) {
          const double d = x[k] - y[k];
          sig += x[k] * static_cast<double>(x[k]);
          err += d * d;
          e[bandOf[k]] += x[k] * static_cast<double>(x[k]);
          noise[bandOf[k]] += d * d;
        }
        // Spreading of 25 dB a Bark downwards and 10 upwards, 18 dB offset,
        // and a floor for silent bands.
        for (int32_t j = 0; j < bands; ++j) {
          double mask = 0;
          for (int32_t i = 0; i < bands; ++i) {
            const double dz = j - i;
            mask += e[i] * std::pow(10.0, (dz < 0 ? 25.0 * dz : -10.0 * dz) / 10.0);
          }
          mask = mask * std::pow(10.0, -1.8) + 1e-9;
          nmrSum += 10 * std::log10((noise[j] + 1e-12) / mask);
          ++nmrCount;
        }
      }
    }
    const double snr = 10 * std::log10(sig / std::max(err, 1e-30));
    if (snr > best.snr) best = {snr, nmrSum / std::max<int64_t>(nmrCount, 1)};
  }
  return best;
}

void writeAdts(const std::string& path, const Config& cfg, const EncodeRun& run) {
  std::ofstream out(path, std::ios::binary);
  for (const auto& b : run.blocks) {
    const auto f = adtsWrap(3, cfg.code, b, nullptr);
    out.write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
  }
}

void BM_aac_enc(benchmark::State& state) {
  const Config& cfg = kConfigs[state.range(0)];
  aacTransformInit(plat::cpuLevel(), &aac_transforms);
  aacVectorInit(plat::cpuLevel(), &aac_vectors);
  const int32_t channels = channelsOfCode(cfg.code);
  const auto mix = makeMix(channels);
  EncodeSettings s;
  s.code = cfg.code;
  s.bitRate = cfg.bitRate;
  s.bandwidth = kCutoff;
  // Our planes in element order (5.1: C L R Ls Rs LFE) from ffmpeg's.
  std::vector<std::vector<float>> planes = mix;
  if (cfg.code == 6) {
    const int32_t fromFfmpeg[6] = {2, 0, 1, 4, 5, 3};
    for (int32_t c = 0; c < 6; ++c) planes[c] = mix[fromFfmpeg[c]];
  }
  EncodeRun run;
  for (auto _ : state) {
    run = encodePlanes(s, planes);
    benchmark::DoNotOptimize(run.blocks.data());
  }
  const std::string path = dataDir() + "/aac_enc_ours_" + cfg.name + ".aac";
  writeAdts(path, cfg, run);
  const Quality q = measure(mix, ffmpegDecode(path, channels));
  int64_t bytes = 0;
  for (const auto& b : run.blocks) bytes += static_cast<int64_t>(b.size());
  state.counters["snr_dB"] = q.snr;
  state.counters["nmr_dB"] = q.nmr;
  state.counters["kbps"] = bytes * 8.0 / kSeconds / 1000;
  state.counters["x_realtime"] =
      benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ffmpeg_aac(benchmark::State& state) {
  const Config& cfg = kConfigs[state.range(0)];
  const int32_t channels = channelsOfCode(cfg.code);
  const auto mix = makeMix(channels);
  const std::string src = sourceFile(channels, mix);
  const std::string path = dataDir() + "/aac_enc_ffmpeg_" + cfg.name + ".aac";
  const std::string cmd = "ffmpeg -nostdin -loglevel error -threads 1 -f f32le -ar 48000 -ac " +
                          std::to_string(channels) + " -i " + src + " -c:a aac -b:a " +
                          std::to_string(cfg.bitRate / 1000) + "k -cutoff 16000 -f adts -y " + path;
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
  }
  const Quality q = measure(mix, ffmpegDecode(path, channels));
  state.counters["snr_dB"] = q.snr;
  state.counters["nmr_dB"] = q.nmr;
  state.counters["kbps"] =
      static_cast<double>(std::filesystem::file_size(path)) * 8.0 / kSeconds / 1000;
  state.counters["x_realtime"] =
      benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(BM_aac_enc)
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();
BENCHMARK(BM_ffmpeg_aac)
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();
BENCHMARK_MAIN();
