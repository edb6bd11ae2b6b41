#pragma once
// Warping from sprite trajectories: global motion compensation of S-VOPs.
#include <cstdint>

#include "mpeg4/v4d_motion.h"

// Derives the warp of the picture's trajectory (its decoded points, the
// VOP size and the VOL's accuracy) into st->warp.
void v4d_warp_setup(v4d_state* st, const v4c_picture* pic);
// The luminance vector of a global-motion macroblock: the mean displacement
// of its samples in vector units, limited to the forward f_code range.
v4d_mv v4d_gmc_vector(const v4d_state* st, const v4c_picture* pic, int mb);
// The warped prediction of one macroblock (16x16 luminance, 8x8 chroma).
void v4d_gmc_macroblock(const v4d_state* st, v4c_picture* pic, int mb, const v4c_picture* ref);
