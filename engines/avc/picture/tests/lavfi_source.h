#pragma once
// Sources drawn by ffmpeg from a lavfi graph, cached under the test media
// folder.
#include <cstring>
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

// Frames of any chroma format: the luma, then the chroma planes at the
// encoder's chroma size.
inline int32_t planar_input(avce_encoder* e, uint8_t* planes[3], int32_t index) {
  auto* s = static_cast<Source*>(e->user);
  if (index >= int32_t(s->frames.size())) return 0;
  const uint8_t* f = s->frames[size_t(index)].data();
  for (int32_t y = 0; y < s->height; ++y)
    std::memcpy(planes[0] + y * e->luma_pitch, f + y * s->width, size_t(s->width));
  if (!e->chroma_format_idc) return 1;
  const int32_t cw = e->chroma_width, ch = e->chroma_height;
  const uint8_t* c = f + s->width * s->height;
  for (int p = 1; p < 3; ++p, c += cw * ch)
    for (int32_t y = 0; y < ch; ++y)
      std::memcpy(planes[p] + y * e->chroma_pitch, c + y * cw, size_t(cw));
  return 1;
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
