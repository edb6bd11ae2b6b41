// The exact inverse DCT: 16-bit fixed point with wrap-around, the same
// arithmetic the vector members do lane by lane, so every member gives the
// same samples.
#include "video/common/pixel.h"

namespace {

inline int16_t w16(int v) { return static_cast<int16_t>(v); }
// Keeps the high half of a 16 by 16 bit product, so k acts as k / 65536. With the doubling in dbl,
// 23170 scales by about 0.7071: 16384 becomes 5792 and then 11584.
inline int16_t hi(int16_t a, int k) { return w16((a * k) >> 16); }
inline int16_t shl(int16_t a, int n) { return w16(static_cast<uint16_t>(a) << n); }
inline int16_t add(int16_t a, int16_t b) { return w16(a + b); }
inline int16_t sub(int16_t a, int16_t b) { return w16(a - b); }
inline int16_t dbl(int16_t a) { return w16(a * 2); }

// One 8-point inverse transform: inputs are scaled up by s bits and r is added to the x[0] term,
// from where it reaches all outputs. The order of shifts, products and doublings decides which low
// bits are lost, so an algebraically equal rewrite can change samples.
void step(const int16_t x[8], int16_t y[8], int s, int16_t r) {
  int16_t a = hi(shl(add(x[1], x[7]), s), 18081);
  int16_t a1 = add(dbl(hi(shl(x[1], s + 1), 18205)), a);
  int16_t a7 = sub(a, dbl(hi(shl(x[7], s + 1), 27246)));
  int16_t t = dbl(hi(shl(sub(x[5], x[3]), s), 25746));
  int16_t b3 = add(dbl(hi(shl(x[3], s + 1), 32138)), t);
  int16_t b5 = add(hi(shl(x[5], s), 25571), t);
  int16_t c1 = sub(a1, b3), c3 = add(a1, b3), c7 = sub(a7, b5), c5 = add(a7, b5);
  int16_t e = dbl(hi(shl(add(x[6], x[2]), s), 17734));
  int16_t e2 = add(hi(shl(x[2], s + 1), 25080), e);
  int16_t e6 = sub(e, dbl(hi(shl(x[6], s + 1), 30274)));
  int16_t f1 = dbl(hi(sub(c1, c7), 23170));
  int16_t f7 = dbl(hi(add(c1, c7), 23170));
  int16_t g0 = sub(add(shl(x[0], s), r), shl(x[4], s));
  int16_t g4 = add(add(shl(x[0], s), r), shl(x[4], s));
  int16_t h0 = sub(g0, e6), h6 = add(g0, e6), h4 = sub(g4, e2), h2 = add(g4, e2);
  // Outputs k and 7 - k are the sum and difference of the same even and odd parts.
  y[0] = add(h2, c3);
  y[1] = add(h6, f7);
  y[2] = add(h0, f1);
  y[3] = add(h4, c5);
  y[4] = sub(h4, c5);
  y[5] = sub(h0, f1);
  y[6] = sub(h6, f7);
  y[7] = sub(h2, c3);
}

}  // namespace

void mpv_idct_c(int16_t* block) {
  // block[u * 8 + v]: horizontal frequency u, vertical frequency v.
  int16_t mid[8][8];  // mid[x][v]
  for (int v = 0; v < 8; ++v) {
    int16_t in[8], out[8];
    for (int u = 0; u < 8; ++u) in[u] = block[u * 8 + v];
    step(in, out, 3, 0);
    for (int x = 0; x < 8; ++x) mid[x][v] = out[x];
  }
  for (int x = 0; x < 8; ++x) {
    int16_t out[8];
    step(mid[x], out, 0, 32);
    // The 32 added in this pass rounds the shift by 6. A lone block[0] of 8 becomes 64 after the
    // first pass, then 96 >> 6 = 1 everywhere.
    for (int y = 0; y < 8; ++y) block[y * 8 + x] = static_cast<int16_t>(out[y] >> 6);
  }
}
