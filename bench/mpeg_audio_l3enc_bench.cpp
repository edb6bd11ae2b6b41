// The layer III encoder against `lame -m s --lowpass -1` at the same bit
// rate: time per 10 s of 44.1 kHz stereo (lame's includes starting the
// program), and the SNR of each after ffmpeg's decoding, aligned for delay
// (counter snr_db).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "audio/mae.h"

namespace {

// Encodes one synthetic stereo signal with two encoders and scores both through the same external
// decoder. The encoder under test pulls samples from memory, and its last stream is written to a
// file after the timed loop; lame reads and writes files inside its loop. Each resulting file then
// goes through decode_with_ffmpeg and aligned_snr, which finds the delay before measuring. pull
// advances a global position that encode_ours resets, so only one encode may run at a time.
constexpr int kRate = 44100;
constexpr int kSeconds = 10;

// A sweep and band-limited noise on the left, a tone with bursts on the
// right.
const std::vector<int16_t>& signal() {
  static std::vector<int16_t> pcm = [] {
    std::vector<int16_t> v;
    std::mt19937 rng(1);
    std::normal_distribution<double> noise(0, 0.1);
    double lp[4] = {0, 0, 0, 0}, phase = 0;
    for (int i = 0; i < kRate * kSeconds; ++i) {
      const double t = static_cast<double>(i) / kRate;
      lp[0] += 0.3 * (noise(rng) - lp[0]);
      for (int k = 1; k < 4; ++k) lp[k] += 0.3 * (lp[k - 1] - lp[k]);
      phase += 2 * M_PI * (100 + 6000.0 * t / kSeconds) / kRate;
      // The burst fills the first 50 ms of every half second. At 1500 Hz that is 75 whole cycles,
      // so it starts and stops near a zero crossing, and with the tone the peak stays within 0.8
      // of full scale.
      const double burst = std::fmod(t, 0.5) < 0.05 ? 0.5 * std::sin(2 * M_PI * 1500 * t) : 0.0;
      v.push_back(static_cast<int16_t>(std::lrint((0.3 * std::sin(phase) + 2 * lp[3]) * 32767)));
      v.push_back(
          static_cast<int16_t>(std::lrint((0.3 * std::sin(2 * M_PI * 440 * t) + burst) * 32767)));
    }
    return v;
  }();
  return pcm;
}

size_t g_pos;
int32_t pull(mae_instance* e, int16_t* buf) {
  const std::vector<int16_t>& s = signal();
  // The last pull is short and later ones return 0: at 1152 pairs a frame, 441000 pairs make 382
  // full pulls and one of 936.
  const size_t n = std::min<size_t>(e->samples_per_frame, s.size() / 2 - g_pos);
  std::copy(s.begin() + g_pos * 2, s.begin() + (g_pos + n) * 2, buf);
  g_pos += n;
  return static_cast<int32_t>(n);
}

std::vector<uint8_t> encode_ours(int kbps) {
  mae_params p{};
  p.layer = 3;
  p.sample_rate = kRate;
  p.bit_rate = kbps * 1000;
  p.mode = 0;
  p.pcm_source = pull;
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

std::string work(const std::string& name) {
  // The process id keeps two runs in the same build folder from overwriting each other's files.
  return std::string(HDTK_BINARY_DIR) + "/bench_l3enc_" + std::to_string(getpid()) + "_" + name;
}

void write_file(const std::string& path, const void* data, size_t n) {
  std::ofstream f(path, std::ios::binary);
  f.write(static_cast<const char*>(data), static_cast<std::streamsize>(n));
}

std::vector<int16_t> decode_with_ffmpeg(const std::string& mp3) {
  const std::string raw = mp3 + ".s16";
  const std::string cmd =
      "ffmpeg -nostdin -v error -y -i '" + mp3 + "' -f s16le -ac 2 '" + raw + "'";
  std::vector<int16_t> pcm;
  if (std::system(cmd.c_str()) != 0) return pcm;
  std::ifstream f(raw, std::ios::binary);
  std::vector<char> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // Halving drops an odd last byte: 7 bytes give 3 samples, and 6 bytes are copied. The bytes go
  // in unswapped, so the host must be little-endian like s16le.
  pcm.resize(b.size() / 2);
  std::copy(b.begin(), b.begin() + static_cast<long>(pcm.size() * 2),
            reinterpret_cast<char*>(pcm.data()));
  std::remove(raw.c_str());
  return pcm;
}

double aligned_snr(const std::vector<int16_t>& coded) {
  const std::vector<int16_t>& ref = signal();
  const long n = static_cast<long>(ref.size() / 2), m = static_cast<long>(coded.size() / 2);
  // Compares pair i of the source with pair i + d of the decoded audio, over both channels,
  // stopping where the decoded audio ends.
  auto snr = [&](int d, long from, long to) {
    double s = 0, e = 0;
    for (long i = from; i < to && i + d < m; ++i)
      for (int c = 0; c < 2; ++c) {
        const double r = ref[i * 2 + c], x = coded[(i + d) * 2 + c] - r;
        s += r * r;
        e += x * x;
      }
    return e > 0 ? 10 * std::log10(s / e) : 200.0;
  };
  int best = 0;
  double best_snr = -1e9;
  // Tries every delay from 0 to 3000 pairs on 4096 pairs from the middle, which keeps the search
  // cheap. That window starts at 5.0 s, on the onset of a burst, and the sweep and noise also help
  // to single out one delay; a steady 440 Hz tone alone would nearly match again every 100 pairs.
  // On a tie the smaller delay stays.
  for (int d = 0; d <= 3000; ++d) {
    const double v = snr(d, n / 2, n / 2 + 4096);
    if (v > best_snr) best_snr = v, best = d;
  }
  // The final figure leaves out 4608 pairs, four frames of 1152, at each end, so start-up and
  // padding effects there don't count.
  return snr(best, 4608, n - 4608);
}

void BM_OursLayer3(benchmark::State& state) {
  const int kbps = static_cast<int>(state.range(0));
  std::vector<uint8_t> out;
  for (auto _ : state) {
    out = encode_ours(kbps);
    benchmark::DoNotOptimize(out.data());
  }
  const std::string mp3 = work("ours.mp3");
  write_file(mp3, out.data(), out.size());
  state.counters["snr_db"] = aligned_snr(decode_with_ffmpeg(mp3));
  std::remove(mp3.c_str());
}

void BM_Lame(benchmark::State& state) {
  const int kbps = static_cast<int>(state.range(0));
  const std::string raw = work("in.s16"), mp3 = work("lame.mp3");
  write_file(raw, signal().data(), signal().size() * 2);
  const std::string cmd =
      "lame --silent -r -s 44.1 --bitwidth 16 --signed --little-endian -m s --lowpass -1 -b " +
      std::to_string(kbps) + " '" + raw + "' '" + mp3 + "' 2>/dev/null";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("lame failed");
      // Leaving the loop rather than the function lets the temporary files still be removed below.
      break;
    }
  }
  state.counters["snr_db"] = aligned_snr(decode_with_ffmpeg(mp3));
  std::remove(raw.c_str());
  std::remove(mp3.c_str());
}

BENCHMARK(BM_OursLayer3)
    ->Arg(128)
    ->Arg(192)
    ->Arg(320)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// Wall time is needed here because lame runs in a child process, whose CPU time is not charged to
// the benchmark thread.
BENCHMARK(BM_Lame)->Arg(128)->Arg(192)->Arg(320)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
