// The plain full-sample block-matching kernels.
#include "motion/match_kernels.h"

#include <cstdlib>

#include "motion/sad_block.h"

namespace {

using avce_plain::sad_block;

int32_t sad_8x8(const uint8_t* a, int32_t a_stride, const uint8_t* b, int32_t b_stride) {
  return sad_block<8>(a, a_stride, b, b_stride);
}
int32_t sad_16x16(const uint8_t* cur, int32_t cur_stride, const uint8_t* ref, int32_t ref_stride) {
  return sad_block<16>(cur, cur_stride, ref, ref_stride);
}

template <int N>
int32_t sad_at(const uint8_t* ref, int32_t ref_stride, int32_t x, int32_t y, const uint8_t* cur,
               int32_t cur_stride) {
  return sad_block<N>(ref + ptrdiff_t(y) * ref_stride + x, ref_stride, cur, cur_stride);
}

template <int N>
avce_match search(const uint8_t* ref, int32_t ref_stride, int32_t x0, int32_t y0, int32_t x1,
                  int32_t y1, const uint8_t* cur, int32_t cur_stride) {
  avce_match best{int16_t(x0), int16_t(y0), avce_no_match};
  for (int32_t y = y0; y <= y1; ++y)
    for (int32_t x = x0; x <= x1; ++x) {
      const int32_t s = sad_at<N>(ref, ref_stride, x, y, cur, cur_stride);
      if (s < best.cost) best = {int16_t(x), int16_t(y), s};
    }
  return best;
}

// Nine running sums over one pass of the block's rows.
template <int N>
avce_match search9(const uint8_t* ref, int32_t ref_stride, int32_t x, int32_t y, const uint8_t* cur,
                   int32_t cur_stride) {
  int32_t sums[9] = {};
  const uint8_t* base = ref + ptrdiff_t(y) * ref_stride + x;
  for (int r = 0; r < N; ++r) {
    const uint8_t* c = cur + ptrdiff_t(r) * cur_stride;
    for (int dy = 0; dy < 3; ++dy) {
      const uint8_t* row = base + ptrdiff_t(r + dy) * ref_stride;
      for (int dx = 0; dx < 3; ++dx) {
        int32_t s = 0;
        for (int i = 0; i < N; ++i) s += std::abs(int32_t(row[dx + i]) - int32_t(c[i]));
        sums[3 * dy + dx] += s;
      }
    }
  }
  avce_match best{int16_t(x), int16_t(y), sums[0]};
  for (int k = 1; k < 9; ++k)
    if (sums[k] < best.cost) best = {int16_t(x + k % 3), int16_t(y + k / 3), sums[k]};
  return best;
}

}  // namespace

void avce_match_full_plain(avce_match_kernels* k) {
  k->sad_8x8 = sad_8x8;
  k->sad_16x16 = sad_16x16;
  k->sad_8x8_at = sad_at<8>;
  k->sad_16x16_at = sad_at<16>;
  k->sad_search_2x2 = search<2>;
  k->sad_search_4x4 = search<4>;
  k->sad_search_8x8 = search<8>;
  k->sad_search_16x16 = search<16>;
  k->sad_search9_8x8 = search9<8>;
  k->sad_search9_16x16 = search9<16>;
}
