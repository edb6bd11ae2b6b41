#pragma once
// Area-weighted plane resampler (box filter in 1/4096 units of a
// destination sample) with exact shortcuts for 2:1, 3:2, 2:3 and line
// doubling or halving. Steps address one component inside packed lines.
#include <cstdint>

void mpv_resample_plane(uint8_t* dst, int dst_pitch, int dst_width, int dst_height, int dst_step,
                        const uint8_t* src, int src_pitch, int src_width, int src_height,
                        int src_step);
