#pragma once
// Motion search of one 16x16 block against one reference plane, and the
// per-picture analysis measures.
#include <cstdint>

#include "mve_motion_types.h"
#include "mve_state.h"

namespace mve {

struct SearchPlane {
  const uint8_t* ref;  // reference luma origin
  const uint8_t* cur;  // current luma origin
  int pitch;
  int width, height;     // plane size in samples (whole macroblocks)
  int range_x, range_y;  // largest full-sample displacement allowed
  int rows = 16;         // block height: 16, or 8 for a field of a macroblock
};

// Best vector of the 16x16 block at (bx, by): starts from the zero vector
// and the given candidates (half samples, relative), walks a small pattern
// at full samples inside the window, then refines to half samples.
Vector search_block(const SearchPlane& sp, int bx, int by, const Vector* cand, int ncand,
                    int window, int stop, bool halfpel);

// Largest f_code needed for a component range.
int f_code_for(int lo, int hi);

}  // namespace mve
