#pragma once
// Streams made by ffmpeg for the video tests, and ffmpeg's own decode of
// them as the reference.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace video_test {

// An MPEG-2 stream of a moving test pattern: size "WxH", frames, extra
// ffmpeg arguments, container by extension (m2v, ts, mpg).
std::filesystem::path MakeMpeg2(const std::string& name, const std::string& size, int frames,
                                const std::string& extra);
// ffmpeg's decode of the first video stream as yuv420p frames.
std::vector<std::vector<uint8_t>> ReferenceFrames(const std::filesystem::path& path, int width,
                                                  int height);
double Psnr(const uint8_t* a, const uint8_t* b, size_t n);

}  // namespace video_test
