#pragma once
// The job's background picture: loaded once before the plan when the
// caller gave a still and the aspect classes of source and target leave a
// border, read by the mapping while the picture stage runs, freed after
// the job.
#include <cstdint>

#include "settings/picture_format.h"

struct BackgroundRequest {
  const char* stillPath = nullptr;
  int32_t stillFlags = 0;  // bit 0 full-range RGB, bit 1 keep the still's aspect
  int32_t sourceFormat = 0;
  int32_t targetFormat = 0;
  const mp2::PictureFormatTable* formats = nullptr;
};

// 1 (also when no border needs a still), -3 when the path cannot be
// resolved or opened, -12 when the image services do not start, -13 when
// the still cannot be loaded. Frees a picture left from an earlier job
// first.
int32_t LoadJobBackground(const BackgroundRequest& request);
void FreeJobBackground();
// YUYV of the target size, or null for a black border.
const uint8_t* JobBackground();
