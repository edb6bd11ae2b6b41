#pragma once
// Helpers of the layer III tests: our encoder over a PCM vector (safe to run
// on several threads at once), a reader of our frames' headers and side
// information, and ffmpeg's decoding with a delay-aligned SNR.
#include <cstdint>
#include <string>
#include <vector>

#include "audio/mae.h"

namespace l3_test {

struct Stream {
  std::vector<uint8_t> bytes;
  std::vector<int> step_lengths;  // bytes handed over by each step
  bool done = false;
};

mae_params params(int rate, int kbps, int mode, bool crc = false);
Stream encode(const mae_params& p, const std::vector<int16_t>& pcm);

struct GranuleSide {
  int part2_3_length, big_values, global_gain, scalefac_compress;
  int window_switching_flag, block_type;
};
struct Frame {
  size_t offset = 0;
  int size = 0;
  int padding = 0;
  int bitrate_index = 0;
  int rate = 0;
  int mode = 0;
  int protection = 0;
  int main_data_begin = 0;
  int side_bytes = 0;  // header, CRC and side information
  int granules = 0, channels = 0;
  int scfsi[2] = {};  // the four scfsi bits of each channel (MPEG-1)
  GranuleSide gr[2][2] = {};
};
// Reads consecutive frames from the start; stops at the first byte that is
// not a layer III header (ok is false unless that is the end).
std::vector<Frame> parse(const std::vector<uint8_t>& bytes, bool* ok);

// 16-bit PCM of a signal made by ffmpeg (cached in the build folder).
std::vector<int16_t> ffmpeg_pcm(const std::string& name, const std::string& source, int rate,
                                int channels);

// Writes the stream, decodes it with ffmpeg; *errors receives what ffmpeg
// printed at -v error.
std::vector<int16_t> ffmpeg_decode(const std::vector<uint8_t>& stream, const std::string& name,
                                   int channels, std::string* errors);

// SNR in dB of coded against ref after the delay (0..max_delay sample
// frames) that matches them best; the first and last `margin` frames of ref
// are left out.
double aligned_snr(const std::vector<int16_t>& ref, const std::vector<int16_t>& coded, int channels,
                   int max_delay, int margin, int* delay_out = nullptr);

}  // namespace l3_test
