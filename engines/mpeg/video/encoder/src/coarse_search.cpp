// Block search on decimated pictures, plain members (every level gives the
// same positions).
#include "coarse_search.h"

#include <cstdlib>

#include "mve_members.h"

namespace {

// Supplies the block sums for the plain coarse searches and leaves the walk over positions to
// mve_coarse::search and search_cost. The table slots are mostly instantiations of one template,
// given a block size and then a horizontal and vertical step.
template <int W, int H>
int sad(const uint8_t* a, const uint8_t* b, int pitch) {
  int s = 0;
  // Both pictures share one pitch. The sum is at most 64 * 255 = 16320 for 8x8.
  for (int r = 0; r < H; ++r)
    for (int i = 0; i < W; ++i) s += std::abs(a[r * pitch + i] - b[r * pitch + i]);
  return s;
}

template <int W, int H, int SX, int SY>
uint64_t search(const uint8_t* ref, const uint8_t* cur, int x0, int y0, int x1, int y1, int pitch) {
  return mve_coarse::search<SX, SY>(ref, cur, x0, y0, x1, y1, pitch, sad<W, H>);
}

uint64_t search_8x8_3x3(const uint8_t* ref, const uint8_t* cur, int x0, int y0, int, int,
                        int pitch) {
  // The caller's end bounds are ignored and exist only to fit the slot's signature: x0 = 5
  // searches with bounds 5 and 7.
  return search<8, 8, 1, 1>(ref, cur, x0, y0, x0 + 2, y0 + 2, pitch);
}

int search_4x2_cost(const uint8_t* ref, const uint8_t* cur, int x0, int y0, int x1, int y1, int px,
                    int py, int pitch, int32_t out[2]) {
  return mve_coarse::search_cost(ref, cur, x0, y0, x1, y1, px, py, pitch, out, sad<4, 2>);
}

}  // namespace

void mve_select_coarse_search_c(mve_routines* t) {
  t->search_8x8 = search<8, 8, 1, 1>;
  t->search_8x8_step2 = search<8, 8, 2, 2>;
  t->search_8x8_3x3 = search_8x8_3x3;
  t->search_8x4 = search<8, 4, 1, 1>;
  t->search_4x4 = search<4, 4, 1, 1>;
  t->search_4x4_step2 = search<4, 4, 2, 2>;
  t->search_4x4_step4 = search<4, 4, 4, 4>;
  t->search_4x2 = search<4, 2, 1, 1>;
  t->search_4x2_step2x1 = search<4, 2, 2, 1>;
  t->search_4x2_step4x2 = search<4, 2, 4, 2>;
  t->search_4x2_cost = search_4x2_cost;
}
