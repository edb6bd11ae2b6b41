#pragma once
// A 64x64 4:2:0 source drawn by ffmpeg from a lavfi graph, cached under
// the test media folder as `file`.
#include <filesystem>
#include <string>
#include <vector>

#include "hdtk_test/media.h"
#include "picture_fixture.h"

namespace avce_picture_test {

inline Source lavfi_source(const std::string& file, const std::string& lavfi, int frames) {
  Source s;
  std::filesystem::path f =
      hdtk_test::ffmpegMedia(file, "-f lavfi -i " + lavfi + " -frames:v " + std::to_string(frames) +
                                       " -pix_fmt yuv420p -f rawvideo");
  std::vector<uint8_t> bytes = hdtk_test::readFile(f);
  const size_t n = size_t(s.width * s.height * 3 / 2);
  for (size_t off = 0; off + n <= bytes.size(); off += n)
    s.frames.emplace_back(bytes.begin() + long(off), bytes.begin() + long(off + n));
  return s;
}

}  // namespace avce_picture_test
