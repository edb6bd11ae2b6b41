#pragma once
// A motion vector with the match error it was found with.

namespace mve {

struct Vector {
  int x = 0, y = 0;  // half samples, relative to the block
  int sad = 0;
};

}  // namespace mve
