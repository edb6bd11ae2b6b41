#pragma once
// Runs the sequential decode thread over access units given as bytes and
// collects every picture it hands on.
#include <vector>

#include "avcsource/avc_es_buffer.h"
#include "video/video_picture.h"

struct Decoded {
  std::vector<VideoPicture*> pictures;
  SequenceInfo geometry{};
  int32_t result = 1;
  ~Decoded();
};

// Each unit with its stamp and camera words (infos may be shorter).
void DecodeUnits(const std::vector<std::vector<uint8_t>>& units,
                 const std::vector<PictureInfo>& infos, int32_t sliceThreads, bool camera,
                 Decoded* out);
