#pragma once
// What ffprobe and ffmpeg read from a conversion's output: the video
// stream's view and the pictures' PSNR against the source.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace hd_test {

struct VideoView {
  std::string codec, fieldOrder;
  int width = 0, height = 0;
  int64_t frames = 0;
};

VideoView ProbeVideo(const std::filesystem::path& path);

// Per-picture PSNR (luma and chroma together) of ffmpeg's decode of out
// against its decode of src, paired by picture number whatever the two
// files' time bases.
std::vector<double> PicturePsnr(const std::filesystem::path& out, const std::filesystem::path& src);

}  // namespace hd_test
