#pragma once
// ffmpeg's decode of a stream as raw 4:2:0 frames, and the comparison of
// decoded pictures with them.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "decode_harness.h"

std::vector<uint8_t> FfmpegRaw(const std::filesystem::path& stream);
// Compares each picture's visible rows with ffmpeg's frames.
void ExpectEqualToFfmpeg(const Decoded& d, const std::vector<uint8_t>& raw,
                         const std::string& what);
