#pragma once
// The camcorder words of a source's first group of pictures, read by the
// stream report for the encode side of the job.
#include <cstdint>

struct SourceCameraWords {
  // -1 where the source carries no such value.
  int32_t timeCode = -1;
  int32_t userWord = -1;
  int32_t date = -1;
  int32_t time = -1;
};
extern SourceCameraWords gSourceCameraWords;
