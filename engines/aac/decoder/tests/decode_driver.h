#pragma once
// Test helpers: ADTS frames of an ffmpeg-made stream, and a driver that
// runs our decoder over them and collects the planes.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "aac/aaccodec.h"

struct AdtsFrame {
  int32_t profile;  // 1 = low complexity
  int32_t samplingIndex;
  int32_t channelConfig;
  int32_t protectionAbsent;
  std::vector<uint8_t> header;   // 7 or 9 bytes
  std::vector<uint8_t> payload;  // the raw data block
};

std::vector<AdtsFrame> splitAdts(const std::vector<uint8_t>& bytes);

struct DecodeRun {
  aac_error_code createCode = 0;
  aac_error_code firstFailure = 0;  // first non-zero decode result
  int32_t channels = 0;
  int32_t code = 0;
  int32_t frames = 0;
  std::vector<int32_t> statuses;           // per output call
  std::vector<std::vector<float>> planes;  // per plane, concatenated frames
};

// Decodes every block then ends the stream; gains 1.0 unless given.
DecodeRun decodeBlocks(const aac_dec_config& config,
                       const std::vector<std::vector<uint8_t>>& blocks,
                       const float* gains = nullptr, int32_t concealment = 0,
                       std::vector<AacElementList>* lists = nullptr);

// ffmpeg's float decode of a file: interleaved samples and channel count.
std::vector<float> ffmpegDecodeFloat(const std::filesystem::path& file, int32_t* channels);
