// Forward 8x8 DCT in 16-bit fixed point (three-multiplication rotations).
// The result is scaled by 16 and stored transposed: entry 8*h + v holds
// horizontal frequency h, vertical frequency v. The quantiser tables and
// scans are built for that layout. Every step wraps modulo 2^16, so the
// vector member gives the same bits as this one.
#include "fdct_constants.h"
#include "mve_members.h"

namespace {

using namespace mve_fdct_k;

inline int16_t w(int v) { return static_cast<int16_t>(v); }
inline int16_t mulhi(int16_t x, int16_t c) { return w((int32_t(x) * int32_t(c)) >> 16); }
inline int16_t shl(int16_t x, int n) { return w(int(x) * (1 << n)); }

}  // namespace

int16_t* mve_fdct_c(int16_t* block) {
  int16_t tmp[64];  // pass 1 result, tmp[8*k + x] = vertical frequency k of column x
  for (int x = 0; x < 8; ++x) {
    int16_t r[8];
    for (int i = 0; i < 8; ++i) r[i] = block[8 * i + x];
    int16_t d0 = w(r[0] - r[7]), d1 = w(r[1] - r[6]), d2 = w(r[2] - r[5]), d3 = w(r[3] - r[4]);
    int16_t s0 = w(r[0] + r[7]), s1 = w(r[1] + r[6]), s2 = w(r[2] + r[5]), s3 = w(r[3] + r[4]);
    int16_t a = w(s0 + s3), b = w(s1 + s2), c = w(s0 - s3), d = w(s1 - s2);
    int16_t y[8];
    y[0] = shl(w(a + b), 3);
    y[4] = shl(w(a - b), 3);
    int16_t m = mulhi(shl(w(c + d), 4), K2);
    y[2] = w(mulhi(shl(c, 4), K7) + m);
    y[6] = w(m - mulhi(shl(d, 5), K6));
    int16_t p = mulhi(shl(w(d3 + d0), 4), K3);
    int16_t t0 = w(mulhi(shl(d0, 6), K5) + p);
    int16_t t3 = w(p - mulhi(shl(d3, 6), K4));
    int16_t q = mulhi(shl(w(d2 - d1), 5), K1);
    int16_t t1 = w(mulhi(shl(d1, 6), K8) + q);
    int16_t t2 = w(mulhi(shl(d2, 4), K9) + q);
    int16_t u0 = w(w(t0 - t1) >> 1), u3 = w(w(t3 - t2) >> 1);
    y[1] = w(t1 + u0);
    y[7] = w(t2 + u3);
    y[3] = w(2 * mulhi(w(u0 + u3), K10));
    y[5] = w(2 * mulhi(w(u0 - u3), K10));
    for (int k = 0; k < 8; ++k) tmp[8 * k + x] = y[k];
  }
  for (int v = 0; v < 8; ++v) {
    const int16_t* z = tmp + 8 * v;
    int16_t d0 = w(z[0] - z[7]), d1 = w(z[1] - z[6]), d2 = w(z[2] - z[5]), d3 = w(z[3] - z[4]);
    int16_t s0 = w(w(z[0] + z[7]) >> 1), s1 = w(w(z[1] + z[6]) >> 1);
    int16_t s2 = w(w(z[2] + z[5]) >> 1), s3 = w(w(z[3] + z[4]) >> 1);
    int16_t c = w(s0 - s3), d = w(s1 - s2);
    int16_t a = w(w(s0 + s3) >> 1), b = w(w(s1 + s2) >> 1);
    int16_t o[8];
    o[0] = w(a + b);
    o[4] = w(a - b);
    int16_t ch = w(c >> 1), dh = w(d >> 1);
    int16_t m = w(2 * mulhi(w(dh + ch), K2));
    o[2] = w(mulhi(shl(ch, 1), K7) + m);
    o[6] = w(m - 2 * mulhi(shl(dh, 1), K6));
    int16_t e0 = w(d0 >> 1), e3 = w(d3 >> 1);
    int16_t p = w(mulhi(w(e3 + e0), K3) >> 1);
    int16_t t0 = w(mulhi(shl(e0, 1), K5) + p);
    int16_t t3 = w(p - mulhi(shl(e3, 1), K4));
    int16_t e1 = w(d1 >> 1), e2 = w(d2 >> 1);
    int16_t q = mulhi(w(e2 - e1), K1);
    int16_t t1 = w(mulhi(shl(e1, 1), K8) + q);
    int16_t t2 = w((mulhi(e2, K9) >> 1) + q);
    int16_t u0 = w(t0 - t1), u3 = w(t3 - t2);
    o[1] = w(t0 + t1);
    o[7] = w(t3 + t2);
    o[3] = shl(mulhi(w((u0 >> 1) + (u3 >> 1)), K10), 2);
    o[5] = shl(mulhi(w((u0 >> 1) - (u3 >> 1)), K10), 2);
    for (int h = 0; h < 8; ++h) block[8 * h + v] = o[h];
  }
  return block;
}
