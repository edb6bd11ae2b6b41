#pragma once
// Area-weighted (box filter) scaling of one 8-bit plane, or of one
// component inside packed lines (step 2 or 4), in 12-bit fixed point with
// exact shortcuts for 2:1, 3:2, 2:3 and line doubling or halving.
#include <cstdint>

void mpv_resample_plane(uint8_t* dst, int dst_pitch, int dst_width, int dst_height, int dst_step,
                        const uint8_t* src, int src_pitch, int src_width, int src_height,
                        int src_step);
