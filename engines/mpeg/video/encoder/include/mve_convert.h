#pragma once
// Encoder input conversion: packed 4:2:2 (YUY2) into the planes of a
// picture slot at the coded size and chroma format, copied or scaled.
#include <cstdint>

#include "mve_instance.h"
#include "plat/cpu.h"

#define MVE_EXPORT extern "C" __attribute__((visibility("default")))

// Mode word: bits 0-5 added to chroma_format to pick the routine group
// (1: 4:2:0, 2: 4:2:2); bits 8-15 chroma sampling (0 averaged, 1 one line).
enum : uint32_t {
  mve_cv_progressive = 0x40,
  mve_cv_whole_frame = 0x80,
  mve_cv_point_chroma = 0x100,
};

// Converts one w x h YUY2 picture (rows `pitch` bytes apart) into `planes`.
// Sizes it cannot convert are refused and nothing is written.
MVE_EXPORT void mve_convert(mve_instance* inst, mve_planes* planes, uint32_t mode,
                            const uint8_t* source, int32_t pitch, int32_t w, int32_t h,
                            uint32_t unused);

using mve_cv_fn = void (*)(uint32_t mode, uint8_t* y, int luma_stride, uint8_t* cb, uint8_t* cr,
                           int chroma_stride, int W, int H, const uint8_t* src, int pitch, int w,
                           int h);
struct mve_cv_routines {
  mve_cv_fn cv_420_average;  // same size, 4:2:0, chroma averaged from two lines
  mve_cv_fn cv_420_point;    // same size, 4:2:0, chroma from one line
  mve_cv_fn cv_420_scaled;
  mve_cv_fn cv_422;
  mve_cv_fn cv_422_point;
  mve_cv_fn cv_422_scaled;
};
void mve_select_convert_routines(plat::CpuLevel level, mve_cv_routines* t);
