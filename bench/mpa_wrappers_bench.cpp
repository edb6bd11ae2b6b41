// 10 s of four-channel 48 kHz audio coded at 384 kbit/s by the encoder
// wrapper (two pairs at 192 kbit/s, merged), against twolame -P 2 coding the
// same two pairs at 192 kbit/s each. Counter snr_db: the mean over the four
// channels, each decoded by the decoder wrapper.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "mpadeclib/mpadeclib.h"
#include "mpaenclib/mpaenclib.h"
#include "plat/module.h"

namespace {

// Signal's length and Decode's buffer size both follow from these two constants. The twolame
// command line spells out 48000 itself, so a new rate has to be changed there too.
constexpr int kRate = 48000;
constexpr int kSeconds = 10;

// A sweep, a tone and filtered noise, different in every channel.
const std::vector<int16_t>& Signal() {
  // Built once from a fixed seed, so both benches code the same 480000 frames of four interleaved
  // samples, and Snr can compare against them afterwards.
  static std::vector<int16_t> pcm = [] {
    std::vector<int16_t> v;
    std::mt19937 rng(1);
    std::normal_distribution<double> noise(0, 0.1);
    double lp[4][2] = {}, phase = 0;
    for (int i = 0; i < kRate * kSeconds; ++i) {
      // The sweep rises from 100 Hz to about 6100 Hz over the signal. The phase is summed and
      // never wrapped, because channel 2 multiplies it by 1.5 and a wrap would make its sine jump.
      phase += 2 * M_PI * (100 + 6000.0 * i / (kRate * kSeconds)) / kRate;
      for (int c = 0; c < 4; ++c) {
        // Two one-pole low passes in series, with separate state for each channel.
        lp[c][0] += 0.3 * (noise(rng) - lp[c][0]);
        lp[c][1] += 0.3 * (lp[c][0] - lp[c][1]);
        // Even channels carry the sweep, odd ones a steady tone: 550 Hz for channel 1, 770 Hz for
        // channel 3.
        const double tone = c % 2 ? std::sin(2 * M_PI * (440.0 + 110 * c) * i / kRate)
                                  : std::sin(phase * (1 + 0.25 * c));
        // Nothing clamps here: the 0.3 amplitude leaves the headroom that the noise needs.
        v.push_back(static_cast<int16_t>(std::lrint((0.3 * tone + lp[c][1]) * 32767)));
      }
    }
    return v;
  }();
  return pcm;
}

template <typename Fn>
Fn Entry(plat::Module& m, const char* name) {
  return m.entry<Fn>(name);
}

// Codes the whole signal in one encode call and returns the stream, or an empty vector if the
// module does not load. The module is static, so later iterations reuse it.
std::vector<uint8_t> EncodeOurs() {
  static plat::Module m;
  if (!m.loaded() && !m.load("mpaencwrap.dll")) return {};
  auto init = Entry<MpegAudioEncodeInitFn>(m, "MpegAudioEncodeInit");
  auto term = Entry<MpegAudioEncodeTermFn>(m, "MpegAudioEncodeTerm");
  auto setInfo = Entry<MpegAudioEncodeSetInfoFn>(m, "MpegAudioEncodeSetInfo");
  auto reset = Entry<MpegAudioEncodeResetFn>(m, "MpegAudioEncodeReset");
  auto encode = Entry<MpegAudioEncodeFn>(m, "MpegAudioEncode");
  void* h = init();
  MpegAudioEncodeConfig config{};
  setInfo(&config, 2, kRate, 384);
  // Set after setInfo has worked on the config and before reset hands it to the encoder.
  config.form = 2;
  config.noCrc = 1;
  reset(h, &config);
  const std::vector<int16_t>& s = Signal();
  std::vector<uint8_t> out(s.size() / 8 + 4096);
  const auto* in = reinterpret_cast<const uint8_t*>(s.data());
  uint8_t* o = out.data();
  int32_t made = 0, used = 0;
  encode(h, &o, out.data() + out.size(), &made, &in, in + s.size() * 2, &used);
  out.resize(static_cast<size_t>(made));
  term(h);
  return out;
}

// PCM of a stream through the decoder wrapper, and its channel count.
std::vector<int16_t> Decode(const std::vector<uint8_t>& stream, int* channels) {
  // If this load fails, the channel count is left untouched, so callers set it to 0 first.
  static plat::Module m;
  if (!m.loaded() && !m.load("mpadecwrap.dll")) return {};
  auto init = Entry<MpegAudioDecodeInitFn>(m, "MpegAudio_DecodeInit");
  auto term = Entry<MpegAudioDecodeTermFn>(m, "MpegAudio_DecodeTerm");
  auto info = Entry<MpegAudioDecodeInfoFn>(m, "MpegAudio_DecodeInfo");
  auto decode = Entry<MpegAudioDecodeFn>(m, "MpegAudio_Decode");
  void* h = init();
  MpegAudioDecodeInfo i{};
  int32_t mode = 0;
  const uint8_t* p = stream.data();
  info(h, &p, stream.data() + stream.size(), &i, &mode);
  *channels = i.channels;
  // One second more than the source at four channels, 2112000 samples in all.
  std::vector<int16_t> pcm(size_t(kRate) * (kSeconds + 1) * 4);
  auto* o = reinterpret_cast<uint8_t*>(pcm.data());
  int32_t used = 0, made = 0;
  decode(h, &p, stream.data() + stream.size(), &used, &o,
         reinterpret_cast<uint8_t*>(pcm.data() + pcm.size()), &made);
  // The count made is in bytes, two to a sample.
  pcm.resize(static_cast<size_t>(made) / 2);
  term(h);
  return pcm;
}

// SNR of decoded channels (of `channels`) against source channels from
// `first`, over the filterbank delay.
double Snr(const std::vector<int16_t>& got, int channels, int first, int count) {
  // Source frame t is compared with decoded frame t + 481. For the second pair (channels 2, first
  // 2), t = 0 and c = 1 set ref[3] against got[963]. Energies are summed over all compared
  // channels before the one ratio is taken. Decoded data must hold whole frames, as the bound
  // checks only a frame's first sample.
  const std::vector<int16_t>& ref = Signal();
  const size_t delay = 481;
  double sig = 0, err = 0;
  for (size_t t = 0; (t + delay) * channels < got.size() && t * 4 < ref.size(); ++t)
    for (int c = 0; c < count; ++c) {
      const double r = ref[t * 4 + first + c], d = got[(t + delay) * channels + c] - r;
      sig += r * r, err += d * d;
    }
  return 10 * std::log10(sig / err);
}

std::string Folder() {
  const char* t = std::getenv("TMPDIR");
  return std::string(t ? t : "/tmp");
}

void BM_WrapperFourChannels384(benchmark::State& state) {
  std::vector<uint8_t> out;
  for (auto _ : state) out = EncodeOurs();
  int channels = 0;
  std::vector<int16_t> pcm = Decode(out, &channels);
  // Snr strides through the samples four at a time, so another channel count must not reach it.
  if (channels != 4) {
    state.SkipWithError("no four-channel stream");
    return;
  }
  state.counters["snr_db"] = Snr(pcm, 4, 0, 4);
}

void BM_TwolameTwoPairs192(benchmark::State& state) {
  const std::vector<int16_t>& s = Signal();
  std::string raw[2], mp2[2], cmd;
  for (int pair = 0; pair < 2; ++pair) {
    raw[pair] = Folder() + "/bench_mpa_pair" + std::to_string(pair) + ".raw";
    mp2[pair] = Folder() + "/bench_mpa_pair" + std::to_string(pair) + ".mp2";
    std::vector<int16_t> half;
    // Pair 0 takes channels 0 and 1, pair 1 channels 2 and 3.
    for (size_t i = 0; i < s.size(); i += 4) {
      half.push_back(s[i + 2 * pair]);
      half.push_back(s[i + 2 * pair + 1]);
    }
    std::ofstream f(raw[pair], std::ios::binary);
    f.write(reinterpret_cast<const char*>(half.data()),
            static_cast<std::streamsize>(half.size() * 2));
    // The two runs are chained, so one iteration times both pairs in turn, including process start
    // and file access.
    cmd += (pair ? " && " : "") +
           std::string("twolame --quiet -r -s 48000 -N 2 -m s -P 2 -b 192 '") + raw[pair] + "' '" +
           mp2[pair] + "' >/dev/null 2>&1";
  }
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("twolame failed");
      return;
    }
  double snr = 0;
  for (int pair = 0; pair < 2; ++pair) {
    std::ifstream f(mp2[pair], std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), {});
    int channels = 0;
    // Each pair's figure in decibels counts for half.
    snr += Snr(Decode(bytes, &channels), 2, 2 * pair, 2) / 2;
  }
  state.counters["snr_db"] = snr;
}

BENCHMARK(BM_WrapperFourChannels384)->Unit(benchmark::kMillisecond)->UseRealTime();
// Wall time is needed because twolame works in child processes, whose processor time is not this
// process's own.
BENCHMARK(BM_TwolameTwoPairs192)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
