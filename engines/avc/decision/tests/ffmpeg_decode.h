#pragma once
// ffmpeg's decoding of a test stream: the raw planes of every frame in
// display order, or empty with ffmpeg's complaint in `log`.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace avce_test {

std::vector<uint8_t> ffmpeg_decode(const std::filesystem::path& file, int chroma_format,
                                   std::string* log);

}  // namespace avce_test
