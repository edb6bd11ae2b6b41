#pragma once
// Decoder output conversion: a decoded planar picture (4:2:0 or 4:2:2)
// into packed YUY2 or 24-bit BGR, whole or one field, at the same size,
// twice as wide, or resampled.
#include <cstdint>

#include "plat/cpu.h"
#include "video/decoder/mvd.h"

enum : uint32_t {
  mvd_cv_yuy2 = 0,
  mvd_cv_bgr = 1,
  mvd_cv_progressive = 0x40,
  mvd_cv_top_field = 0x10000,
  mvd_cv_bottom_field = 0x20000,
};

struct mvd_convert_rect {
  int32_t x, y, width, height;
};

// Writes nothing for combinations it has no routine for, and for windows
// that reach outside the decoded picture.
MVD_EXPORT void mvd_convert(mvd_instance* inst, mvd_picture* picture, uint32_t mode, uint8_t* dst,
                            int32_t dst_pitch, int32_t dst_width, int32_t dst_height,
                            const mvd_convert_rect* window);

using mvd_cv_fn = void (*)(uint32_t mode, uint8_t* dst, int dst_pitch, int dst_width,
                           int dst_height, const uint8_t* y, int luma_pitch, const uint8_t* cb,
                           const uint8_t* cr, int chroma_pitch, int src_width, int src_height);
// Four groups (layout + 2 x chroma_format - 2) of three: same size, double
// width, resampled.
struct mvd_cv_routines {
  mvd_cv_fn slot[4][3];
};
void mvd_select_convert_routines(plat::CpuLevel level, mvd_cv_routines* t);
