#pragma once
// The encoder's reconstructed pictures as it shows them: `collect` goes in
// a preset's recon_picture and appends each picture's planes, cropped to
// the coded size, to `shown` (cleared by the test before it encodes);
// `collect_coded` appends the whole coded pictures instead, the samples
// beyond the cropping window too, which later pictures predict from.
#include <cstdint>
#include <utility>
#include <vector>

#include "avce_api.h"

namespace avce_test {

inline std::vector<std::vector<uint8_t>> shown;

inline void collect(avce_encoder* e, uint8_t* planes[3]) {
  std::vector<uint8_t> f;
  for (int32_t y = 0; y < e->height; ++y)
    f.insert(f.end(), planes[0] + y * e->luma_pitch, planes[0] + y * e->luma_pitch + e->width);
  for (int c = 1; c < 3 && planes[c] && e->chroma_format_idc; ++c)
    for (int32_t y = 0; y < e->chroma_height; ++y)
      f.insert(f.end(), planes[c] + y * e->chroma_pitch,
               planes[c] + y * e->chroma_pitch + e->chroma_width);
  shown.push_back(std::move(f));
}

// Planes start at the cropping window's origin; the tests that use this
// crop nothing on the left or at the top.
inline void collect_coded(avce_encoder* e, uint8_t* planes[3]) {
  std::vector<uint8_t> f;
  for (int32_t y = 0; y < e->coded_height; ++y)
    f.insert(f.end(), planes[0] + y * e->luma_pitch,
             planes[0] + y * e->luma_pitch + e->coded_width);
  for (int c = 1; c < 3 && planes[c] && e->chroma_format_idc; ++c)
    for (int32_t y = 0; y < e->coded_chroma_height; ++y)
      f.insert(f.end(), planes[c] + y * e->chroma_pitch,
               planes[c] + y * e->chroma_pitch + e->coded_chroma_width);
  shown.push_back(std::move(f));
}

}  // namespace avce_test
