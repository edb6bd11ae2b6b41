// The intra 4x4 trial of the level-2 decision: each block's mode drawn.
#include <climits>

#include "decision/intra4x4_trial.h"
#include "decision/level2.h"
#include "support/random.h"

namespace {

// The available mode with the least draw; every available mode draws, the
// lower mode keeps a tie.
int32_t choose_by_draw(avce_picture_encoder* pe, void*, int32_t, const intra_block_edge&,
                       const uint8_t allowed[9], int32_t) {
  int32_t best = INT_MAX, mode = 2;
  for (int32_t m = 0; m < 9; ++m) {
    if (!allowed[m]) continue;
    const int32_t c = avce_random(pe, 4, 0, 20000);
    if (c < best) best = c, mode = m;
  }
  return mode;
}

}  // namespace

void md_random_intra4x4(avce_picture_encoder* pe) { md_intra4x4_by(pe, choose_by_draw, nullptr); }
