/*
 * Gives the audio tests their signals, their encoder and decoder runs and their measures of
 * likeness. A test typically makes PCM, encodes it, decodes the bytes and compares the result with
 * a reference. The codec callbacks receive no context of the test's own, so encode() and decode()
 * each publish their local state through a thread-local pointer while they run. Files made by
 * outside tools go through a cache.
 */
#include "audio_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

#include "audio/mad.h"
#include "audio/mae.h"
#include "hdtk_test/media.h"

namespace mpa_test {

namespace {
// Points at a local of encode() and is valid just while that call runs; pull() must not be called
// outside it.
thread_local Source* g_source;
}  // namespace

// Hands over at most one frame of PCM and returns the sample frames per channel, 0 at the end.
// With 2000 left and 1152 per frame, the calls return 1152, 848 and 0.
int32_t pull(mae_instance* e, int16_t* buf) {
  Source& s = *g_source;
  const size_t total = s.pcm->size() / s.channels;
  size_t n = std::min<size_t>(e->samples_per_frame, total - s.pos);
  if (n == 0) return 0;
  // pos counts sample frames, so it is scaled by the channel count to index the interleaved
  // vector.
  std::memcpy(buf, s.pcm->data() + s.pos * s.channels, n * s.channels * sizeof(int16_t));
  s.pos += n;
  return static_cast<int32_t>(n);
}

mae_params params(int layer, int rate, int kbps, int mode, bool crc) {
  mae_params p{};
  p.layer = static_cast<uint32_t>(layer);
  p.sample_rate = rate;
  p.bit_rate = kbps * 1000;
  p.mode = static_cast<uint32_t>(mode);
  p.error_protection = crc;
  p.pcm_source = pull;
  return p;
}

// Runs the encoder until it reports mae_done, collecting size, time and bytes of each output. The
// result is empty with done false if the encoder cannot be created.
Encoded encode(const mae_params& p, const std::vector<int16_t>& pcm) {
  Source s;
  s.pcm = &pcm;
  s.channels = p.mode == 3 ? 1 : 2;
  g_source = &s;
  Encoded out;
  mae_instance* e = mae_initialize(&p);
  EXPECT_NE(e, nullptr);
  if (!e) return out;
  // The cap keeps an encoder that never finishes from hanging the test; done then stays false.
  for (int guard = 0; guard < 100000; ++guard) {
    mae_encode(e);
    // Tested before anything is stored, so the finishing call adds no entry to sizes or times.
    if (e->head.flags & mae_done) {
      EXPECT_EQ(e->head.length, 0);
      out.done = true;
      break;
    }
    out.sizes.push_back(e->head.length);
    out.times.push_back(e->frame_time);
    out.bytes.insert(out.bytes.end(), e->head.data, e->head.data + e->head.length);
  }
  mae_deinitialize(e);
  g_source = nullptr;
  return out;
}

// The generator has a fixed seed, so the same arguments give the same signal on each run. A second
// channel is the first at 0.8 of its level.
std::vector<int16_t> make_signal(Signal sig, int rate, int channels, double seconds) {
  std::vector<int16_t> pcm;
  std::mt19937 rng(3);
  std::normal_distribution<double> noise(0, 0.15);
  const int n = static_cast<int>(rate * seconds);
  double phase = 0, lp[4] = {0, 0, 0, 0};
  for (int i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    double v;
    switch (sig) {
      case kSine:
        v = 0.5 * std::sin(2 * M_PI * 1000 * t);
        break;
      case kSweep:
        // Adding up the phase keeps the sine continuous while its frequency climbs from 50 Hz
        // towards 8050 Hz.
        phase += 2 * M_PI * (50 + 8000 * t / seconds) / rate;
        v = 0.4 * std::sin(phase);
        break;
      default:
        // Noise below about 3 kHz: content that the model leaves audible
        // (white noise would lose its top subbands to the threshold in quiet).
        lp[0] += 0.3 * (noise(rng) - lp[0]);
        // Four smoothing stages in a row steepen the cut. They also weaken the signal, hence the
        // gain of 4 and the clamp, which keeps samples inside 16 bits.
        for (int k = 1; k < 4; ++k) lp[k] += 0.3 * (lp[k - 1] - lp[k]);
        v = std::max(-0.9, std::min(0.9, 4 * lp[3]));
    }
    for (int c = 0; c < channels; ++c)
      pcm.push_back(static_cast<int16_t>(std::lrint(v * (c ? 0.8 : 1.0) * 32767)));
  }
  return pcm;
}

std::string cached(const std::string& name, const std::string& command) {
  return hdtk_test::cachedFile(hdtk_test::mediaDir() / "audio" / name,
                               [&](const std::filesystem::path& tmp) {
                                 std::string cmd = command;
                                 for (size_t p; (p = cmd.find("{out}")) != std::string::npos;)
                                   cmd.replace(p, 5, "'" + tmp.string() + "'");
                                 // Only exit status 0 counts as success; the tool's own messages
                                 // are discarded.
                                 return hdtk_test::runCommand(cmd + " >/dev/null 2>&1") == 0;
                               })
      .string();
}

std::vector<uint8_t> read_bytes(const std::string& path) { return hdtk_test::readFile(path); }

void write_bytes(const std::string& path, const std::vector<uint8_t>& data) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  hdtk_test::writeFileAtomic(path, data);
}

// Feeds the stream piece by piece and gathers what the PCM callback delivers. The callback
// captures nothing and reaches the result through current.
Decoded decode(const std::vector<uint8_t>& stream, size_t chunk) {
  static thread_local Decoded* current = nullptr;
  Decoded out;
  current = &out;
  mad_params p{};
  p.pcm_out = [](mad_instance* m, int16_t* pcm) {
    Decoded& d = *current;
    d.channels = static_cast<int>(m->channels);
    d.rate = m->sampling_rate;
    ++d.frames;
    d.crc_errors = m->crc_errors;
    d.frame_times.push_back(m->frame_time);
    // The decoder's buffer is planar, with channel c starting at c * 2048; this loop interleaves
    // it.
    for (uint32_t i = 0; i < m->pcm_samples; ++i)
      for (uint32_t c = 0; c < m->channels; ++c) d.pcm.push_back(pcm[c * 2048 + i]);
  };
  mad_instance* m = mad_initialize(&p);
  size_t pos = 0;
  while (pos < stream.size()) {
    size_t n = std::min(chunk, stream.size() - pos);
    m->head.data = stream.data() + pos;
    m->head.length = static_cast<int32_t>(n);
    int32_t taken = mad_decode(m);
    // Advances by what was taken, not by what was offered, so leftover bytes are offered again.
    // Taking nothing ends the loop, which could otherwise spin forever.
    pos += static_cast<size_t>(taken);
    if (taken == 0) break;
  }
  m->head.data = nullptr;
  m->head.length = 0;
  mad_decode(m);
  // Read again after the last call, since the callback's copy misses errors counted after the
  // final PCM output.
  out.crc_errors = m->crc_errors;
  mad_deinitialize(m);
  current = nullptr;
  return out;
}

std::vector<int16_t> ffmpeg_decode(const std::string& path, const std::string& decoder,
                                   int channels) {
  const std::filesystem::path raw =
      hdtk_test::cachedFile(path + "." + decoder + ".f32", [&](const std::filesystem::path& tmp) {
        return hdtk_test::runCommand("ffmpeg -v error -y -c:a " + decoder + " -i '" + path +
                                     "' -ac " + std::to_string(channels) + " -f f32le '" +
                                     tmp.string() + "' >/dev/null 2>&1") == 0;
      });
  if (raw.empty()) return {};
  std::vector<uint8_t> b = read_bytes(raw);
  std::vector<int16_t> out(b.size() / 4);
  for (size_t i = 0; i < out.size(); ++i) {
    float f;
    std::memcpy(&f, &b[i * 4], 4);
    double x = f * 32768.0;
    // Rounds to nearest, halves away from zero, then clamps: a float of 1.0 becomes 32768 and is
    // stored as 32767.
    long v = x > 0 ? static_cast<long>(x + 0.5) : static_cast<long>(x - 0.5);
    out[i] = static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
  }
  return out;
}

Diff compare(const std::vector<int16_t>& a, const std::vector<int16_t>& b, int channels, int offset,
             int skip_b) {
  Diff d;
  double sum = 0;
  const long na = static_cast<long>(a.size() / channels),
             nb = static_cast<long>(b.size() / channels);
  for (long i = skip_b; i < nb; ++i) {
    // Sample frame i of b is matched with i + offset of a, so a positive offset skips the start of
    // a.
    long j = i + offset;
    if (j < 0 || j >= na) continue;
    for (int c = 0; c < channels; ++c) {
      int e = a[j * channels + c] - b[i * channels + c];
      sum += static_cast<double>(e) * e;
      d.max_abs = std::max(d.max_abs, std::abs(e));
      ++d.compared;
    }
  }
  // With no overlap the rms is huge, so an upper bound on it fails instead of passing on nothing.
  d.rms = d.compared ? std::sqrt(sum / d.compared) : 1e9;
  return d;
}

// Tries every delay and keeps the best ratio; on a tie the smaller delay stays. If no delay could
// be judged, the result is -1e9.
double snr_db(const std::vector<int16_t>& ref, const std::vector<int16_t>& coded, int channels,
              int max_delay, int* delay_out) {
  double best = -1e9;
  int best_delay = 0;
  const long n = static_cast<long>(ref.size() / channels);
  for (int delay = 0; delay <= max_delay; ++delay) {
    double sig = 0, noise = 0;
    long compared = 0;
    for (long i = 0; i < n; ++i) {
      long j = i + delay;
      if (static_cast<size_t>(j * channels) >= coded.size()) break;
      ++compared;
      for (int c = 0; c < channels; ++c) {
        double s = ref[i * channels + c], e = coded[j * channels + c] - s;
        sig += s * s;
        noise += e * e;
      }
    }
    // Nothing compared, or nothing to compare against, proves nothing.
    if (compared == 0 || sig == 0) continue;
    // Identical signals have no noise to divide by and count as 200 dB.
    double snr = noise > 0 ? 10 * std::log10(sig / noise) : 200.0;
    if (snr > best) {
      best = snr;
      best_delay = delay;
    }
  }
  if (delay_out) *delay_out = best_delay;
  return best;
}

}  // namespace mpa_test
