#pragma once
// A motion vector with the match error it was found with.

namespace mve {

struct Vector {
  int x = 0, y = 0;  // half samples, relative to the block
  int sad = 0;
};

// Likely vectors between one picture and the one before it: the smallest
// and largest component, half samples.
struct Range {
  int lo_x = 0, hi_x = 0, lo_y = 0, hi_y = 0;
};

}  // namespace mve
