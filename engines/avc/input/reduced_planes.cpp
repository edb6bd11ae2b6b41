// 2x2 box means and the removal of the local mean for the reduced planes.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "input/planes.h"
#include "support/avce_routines.h"

void avce_box_means(uint8_t* dst, int32_t dst_pitch, const uint8_t* src, int32_t src_pitch,
                    int32_t width, int32_t height) {
  const avce_reduce_kernels& k = avce_rt().reduce;
  // Whole multiples of 8: the forms' borders leave room for the rest.
  const int32_t n = (width + 7) & ~7;
  for (int32_t y = 0; y < height; ++y)
    k.box(dst + y * dst_pitch, src + 2 * y * src_pitch, src_pitch, n);
}

// Window sums run as 16-bit rows: each row's sums over its clipped 16-wide
// windows, then a running sum of 16 of those rows. Inside 8 samples from
// every edge the window is whole and the mean is the sum / 256; the border
// strips divide by the count of the clipped window.
void avce_remove_local_mean(uint8_t* dst, int32_t dst_pitch, const uint8_t* src, int32_t src_pitch,
                            int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return;
  const avce_reduce_kernels& k = avce_rt().reduce;
  const size_t w = size_t(width);
  // Ring of 32 window rows (at most 17 in use) and the running sums.
  std::vector<uint16_t> ring(32 * w), acc(w, 0), zero(w, 0);
  auto window_row = [&](int32_t y) {
    uint16_t* out = ring.data() + size_t(y & 31) * w;
    const uint8_t* row = src + y * src_pitch;
    const int32_t inner_end = std::max(8, width - 7);  // windows fully inside: [8, width - 8]
    // The clipped windows at either end as running sums from that end:
    // row[0 .. x + 7] on the left, row[x - 8 .. width - 1] on the right.
    uint32_t s = 0;
    for (int32_t i = 0; i < std::min(width, 7); ++i) s += row[i];
    for (int32_t x = 0; x < std::min(width, 8); ++x) {
      if (x + 7 < width) s += row[x + 7];
      out[x] = uint16_t(s);
    }
    if (width - 7 > 8) k.window(out + 8, row + 8, width - 15);
    s = 0;
    for (int32_t i = std::max(0, width - 9); i < width; ++i) s += row[i];
    for (int32_t x = width - 1; x >= inner_end; --x) {
      out[x] = uint16_t(s);
      if (x >= 9) s += row[x - 9];
    }
  };
  auto row_of = [&](int32_t y) { return ring.data() + size_t(y & 31) * w; };
  // Rows 0 .. 7 complete the first window.
  for (int32_t y = 0; y < std::min(height, 8); ++y) {
    window_row(y);
    k.running(acc.data(), row_of(y), zero.data(), width);
  }
  for (int32_t y = 0; y < height; ++y) {
    if (y + 7 < height) {
      if (y + 7 >= 8) window_row(y + 7);
      if (y + 7 >= 8) k.running(acc.data(), row_of(y + 7), zero.data(), width);
    }
    // acc now holds rows max(0, y - 8) .. min(height - 1, y + 7).
    const uint8_t* s = src + y * src_pitch;
    uint8_t* d = dst + y * dst_pitch;
    const int32_t rows = std::min(height - 1, y + 7) - std::max(0, y - 8) + 1;
    auto edge = [&](int32_t x) {
      const int32_t cols = std::min(width - 1, x + 7) - std::max(0, x - 8) + 1;
      const int32_t v = s[x] - int32_t(acc[size_t(x)]) / (rows * cols) + 128;
      d[x] = uint8_t(std::clamp(v, 0, 255));
    };
    if (rows == 16 && width >= 17) {
      for (int32_t x = 0; x < 8; ++x) edge(x);
      k.demean(d + 8, s + 8, acc.data() + 8, width - 16);
      for (int32_t x = width - 8; x < width; ++x) edge(x);
    } else {
      for (int32_t x = 0; x < width; ++x) edge(x);
    }
    // Leave row y - 8 for the next output row.
    if (y - 8 >= 0) k.running(acc.data(), zero.data(), row_of(y - 8), width);
  }
}
