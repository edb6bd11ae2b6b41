#pragma once
// The f_codes of vectors and the per-picture analysis measures.
#include <cstdint>

#include "mve_motion_types.h"
#include "mve_search.h"
#include "mve_state.h"

namespace mve {

// Largest f_code needed for a component range.
int f_code_for(int lo, int hi);

}  // namespace mve
