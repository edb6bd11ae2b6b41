// The layer II encoder against twolame with psychoacoustic model 2 at the
// same rate: time per 10 s of 48 kHz stereo, and the SNR of each decoded by
// our decoder (counter snr_db).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "audio/mad.h"
#include "audio/mae.h"

namespace {

// Feeds one fixed stereo signal to two encoders and scores what they produce. encode_ours works in
// memory, with the encoder fetching input through pull, while the twolame case hands files to a
// child process. Both cases end in snr_db, which decodes the last stream and compares it with
// signal(). The input position and the decoded samples sit in globals, so these helpers must not
// run on two threads at once.
constexpr int kRate = 48000;
constexpr int kSeconds = 10;

const std::vector<int16_t>& signal() {
  static std::vector<int16_t> pcm = [] {
    std::vector<int16_t> v;
    std::mt19937 rng(1);
    std::normal_distribution<double> noise(0, 0.1);
    double lp[4] = {0, 0, 0, 0}, phase = 0;
    for (int i = 0; i < kRate * kSeconds; ++i) {
      // Each of the four smoothing stages takes the value the stage before it has just produced,
      // so the noise loses more of its high frequencies at every step.
      lp[0] += 0.3 * (noise(rng) - lp[0]);
      for (int k = 1; k < 4; ++k) lp[k] += 0.3 * (lp[k - 1] - lp[k]);
      // The phase is summed step by step because the frequency moves, from 100 Hz towards 6100 Hz;
      // halfway, at i = 240000, it is 3100 Hz.
      phase += 2 * M_PI * (100 + 6000.0 * i / (kRate * kSeconds)) / kRate;
      v.push_back(static_cast<int16_t>(std::lrint((0.3 * std::sin(phase) + 2 * lp[3]) * 32767)));
      v.push_back(static_cast<int16_t>(
          std::lrint((0.3 * std::sin(2 * M_PI * 440.0 * i / kRate) + lp[3]) * 32767)));
    }
    return v;
  }();
  return pcm;
}

// Counts stereo pairs, hence the doubling in pull. With 1152 pairs a frame, the 480000 pairs make
// 416 full pulls, one of 768, then 0.
size_t g_pos;
int32_t pull(mae_instance* e, int16_t* buf) {
  const std::vector<int16_t>& s = signal();
  size_t n = std::min<size_t>(e->samples_per_frame, s.size() / 2 - g_pos);
  std::copy(s.begin() + g_pos * 2, s.begin() + (g_pos + n) * 2, buf);
  g_pos += n;
  return static_cast<int32_t>(n);
}

std::vector<uint8_t> encode_ours(int kbps) {
  mae_params p{};
  p.layer = 2;
  p.sample_rate = kRate;
  p.bit_rate = kbps * 1000;
  p.mode = 0;
  p.pcm_source = pull;
  // Without this rewind, a second iteration would find the input used up.
  g_pos = 0;
  std::vector<uint8_t> out;
  mae_instance* e = mae_initialize(&p);
  for (;;) {
    mae_encode(e);
    if (e->head.flags & mae_done) break;
    out.insert(out.end(), e->head.data, e->head.data + e->head.length);
  }
  mae_deinitialize(e);
  return out;
}

std::vector<int16_t> g_decoded;
double snr_db(const std::vector<uint8_t>& mp2) {
  g_decoded.clear();
  mad_params p{};
  p.pcm_out = [](mad_instance* m, int16_t* pcm) {
    // Channels arrive as separate blocks 2048 values apart and are interleaved here to match
    // signal().
    for (uint32_t i = 0; i < m->pcm_samples; ++i)
      for (int c = 0; c < 2; ++c) g_decoded.push_back(pcm[c * 2048 + i]);
  };
  mad_instance* m = mad_initialize(&p);
  m->head.data = mp2.data();
  m->head.length = static_cast<int32_t>(mp2.size());
  mad_decode(m);
  mad_deinitialize(m);
  const std::vector<int16_t>& ref = signal();
  // Doubled for interleaving: skipping 962 values keeps left against left.
  const size_t delay = 481 * 2;  // analysis plus synthesis filterbank
  double sig = 0, err = 0;
  for (size_t i = 0; i + delay < g_decoded.size() && i < ref.size(); ++i) {
    const double d = g_decoded[i + delay] - ref[i];
    sig += static_cast<double>(ref[i]) * ref[i];
    err += d * d;
  }
  return 10 * std::log10(sig / err);
}

std::string folder() {
  const char* t = std::getenv("TMPDIR");
  return std::string(t ? t : "/tmp");
}

void BM_MaeLayer2(benchmark::State& state) {
  const int kbps = static_cast<int>(state.range(0));
  std::vector<uint8_t> out;
  for (auto _ : state) out = encode_ours(kbps);
  state.counters["snr_db"] = snr_db(out);
  // Seconds of audio per elapsed second: 20 iterations in 4 s give 50.
  state.counters["x_realtime"] = benchmark::Counter(
      kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_TwolameP2(benchmark::State& state) {
  const int kbps = static_cast<int>(state.range(0));
  const std::string raw = folder() + "/bench_mpeg_audio.raw",
                    mp2 = folder() + "/bench_mpeg_audio_twolame.mp2";
  {
    // The inner scope closes the file, flushing it before twolame reads it.
    std::ofstream f(raw, std::ios::binary);
    f.write(reinterpret_cast<const char*>(signal().data()),
            static_cast<std::streamsize>(signal().size() * 2));
  }
  const std::string cmd = "twolame --quiet -r -s 48000 -N 2 -m s -P 2 -b " + std::to_string(kbps) +
                          " '" + raw + "' '" + mp2 + "' >/dev/null 2>&1";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("twolame failed");
      return;
    }
  std::ifstream f(mp2, std::ios::binary);
  std::vector<uint8_t> out((std::istreambuf_iterator<char>(f)), {});
  state.counters["snr_db"] = snr_db(out);
  state.counters["x_realtime"] = benchmark::Counter(
      kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_MaeLayer2)->Arg(192)->Arg(384)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TwolameP2)->Arg(192)->Arg(384)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
