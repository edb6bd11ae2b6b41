#pragma once
// Sources drawn by ffmpeg from a lavfi graph, cached under the test media
// folder.
#include <filesystem>
#include <string>
#include <vector>

#include "hdtk_test/media.h"
#include "picture_fixture.h"

namespace avce_picture_test {

// The raw pixel format of a chroma format (0 monochrome, 1 4:2:0, 2 4:2:2).
inline const char* pix_fmt(int chroma) {
  return chroma == 0 ? "gray" : chroma == 2 ? "yuv422p" : "yuv420p";
}

// `frames` pictures of the graph at width x height in the chroma format,
// cached as `file`.
inline Source lavfi_source(const std::string& file, const std::string& lavfi, int frames,
                           int32_t width = 64, int32_t height = 64, int chroma = 1) {
  Source s;
  s.width = width;
  s.height = height;
  std::filesystem::path f =
      hdtk_test::ffmpegMedia(file, "-f lavfi -i " + lavfi + " -frames:v " + std::to_string(frames) +
                                       " -pix_fmt " + pix_fmt(chroma) + " -f rawvideo");
  std::vector<uint8_t> bytes = hdtk_test::readFile(f);
  const size_t luma = size_t(width * height);
  const size_t n = chroma == 0 ? luma : chroma == 2 ? 2 * luma : luma * 3 / 2;
  for (size_t off = 0; off + n <= bytes.size(); off += n)
    s.frames.emplace_back(bytes.begin() + long(off), bytes.begin() + long(off + n));
  return s;
}

}  // namespace avce_picture_test
