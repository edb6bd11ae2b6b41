#pragma once
// Helpers of the audio tests: test media made by ffmpeg and twolame into the
// build folder (cached), our decoder run over a byte stream, and the
// comparison of two PCM signals.
#include <cstdint>
#include <string>
#include <vector>

#include "audio/mae.h"

namespace mpa_test {

// Runs `command` with {out} replaced by the cached file's path when that file
// does not exist yet; returns the path ("" when the command failed).
std::string cached(const std::string& name, const std::string& command);

std::vector<uint8_t> read_bytes(const std::string& path);
void write_bytes(const std::string& path, const std::vector<uint8_t>& data);

struct Decoded {
  std::vector<int16_t> pcm;  // interleaved by channel
  int channels = 0;
  int rate = 0;
  int frames = 0;  // PCM callbacks
  uint32_t crc_errors = 0;
  std::vector<int64_t> frame_times;
};

// Decodes the stream with mad_decode in chunks of chunk bytes.
Decoded decode(const std::vector<uint8_t>& stream, size_t chunk = 4096);

// ffmpeg's float decoding of a file, rounded to 16 bits, interleaved.
std::vector<int16_t> ffmpeg_decode(const std::string& path, const std::string& decoder,
                                   int channels);

struct Diff {
  double rms = 0;
  int max_abs = 0;
  size_t compared = 0;
};
// Compares a (shifted by offset sample frames) with b over their overlap,
// leaving out b's first skip_b sample frames.
Diff compare(const std::vector<int16_t>& a, const std::vector<int16_t>& b, int channels,
             int offset = 0, int skip_b = 0);

// Signal-to-noise ratio in dB of `coded` against `ref`, after finding the
// delay (0..max_delay sample frames) that matches them best.
double snr_db(const std::vector<int16_t>& ref, const std::vector<int16_t>& coded, int channels,
              int max_delay, int* delay_out = nullptr);

// Our encoder over a PCM vector (interleaved; one channel for mode 3).
struct Source {
  const std::vector<int16_t>* pcm = nullptr;
  int channels = 2;
  size_t pos = 0;
};
int32_t pull(mae_instance* e, int16_t* buf);

struct Encoded {
  std::vector<uint8_t> bytes;
  std::vector<int> sizes;
  std::vector<int64_t> times;
  bool done = false;
};
mae_params params(int layer, int rate, int kbps, int mode, bool crc);
Encoded encode(const mae_params& p, const std::vector<int16_t>& pcm);

enum Signal { kSine, kSweep, kNoise };
std::vector<int16_t> make_signal(Signal sig, int rate, int channels, double seconds);

}  // namespace mpa_test
