// The decoder's fixed-point 8x8 inverse DCT. Intermediates wrap as 32-bit
// unsigned values so that extreme (invalid) blocks stay defined; valid
// blocks never come near the wrap.
#include <cstdint>
#include <cstring>

#include "mpeg4/v4d_routines.h"

namespace {

inline int32_t wrap(uint32_t v) { return static_cast<int32_t>(v); }
inline uint32_t u(int32_t v) { return static_cast<uint32_t>(v); }
inline int32_t mul(int32_t a, int32_t b) { return wrap(u(a) * u(b)); }
inline int32_t add(int32_t a, int32_t b) { return wrap(u(a) + u(b)); }
inline int32_t sub(int32_t a, int32_t b) { return wrap(u(a) - u(b)); }
// The two products by 11585 are formed in 64 bits.
inline int32_t rot(int32_t v) { return static_cast<int32_t>((int64_t(v) * 11585) >> 14); }

void stage(const int32_t z[8], int32_t y[8], bool first) {
  int32_t e0 = add(z[0], z[4]), e1 = sub(z[0], z[4]);
  if (first) {
    e0 = mul(e0, 16384);
    e1 = mul(e1, 16384);
  }
  int32_t m = mul(add(z[2], z[6]), 8867);
  int32_t e2 = add(m, mul(12540, z[2]));
  int32_t e3 = sub(m, mul(30274, z[6]));
  int32_t r = mul(add(z[1], z[7]), 4520);
  int32_t g = add(r, mul(18205, z[1]));
  int32_t h = sub(r, mul(27246, z[7]));
  int32_t t = sub(mul(19266, z[5]), mul(12873, z[3]));
  int32_t uu = add(mul(12873, z[5]), mul(19265, z[3]));
  int32_t o0 = add(g, uu), o3 = add(h, t);
  int32_t o1 = rot(add(sub(h, t), sub(g, uu)));
  int32_t o2 = rot(sub(sub(g, uu), sub(h, t)));
  int32_t a = add(e0, e2), b = add(e1, e3), c = sub(e1, e3), d = sub(e0, e2);
  y[0] = add(a, o0);
  y[7] = sub(a, o0);
  y[1] = add(b, o1);
  y[6] = sub(b, o1);
  y[2] = add(c, o2);
  y[5] = sub(c, o2);
  y[3] = add(d, o3);
  y[4] = sub(d, o3);
}

}  // namespace

void v4d_idct_dc(int16_t* block, int16_t dc) {
  // Every stage passes the DC's product on alone: 16 * 16384 * dc, wrapped
  // as the full transform wraps it, then the final rounding.
  const int16_t v = static_cast<int16_t>(add(mul(dc, 16 * 16384), 1 << 20) >> 21);
  const uint64_t four = uint64_t(uint16_t(v)) * 0x0001000100010001u;
  for (int i = 0; i < 64; i += 4) std::memcpy(block + i, &four, sizeof four);
}

void v4d_idct(int16_t* block) {
  int32_t tmp[64];
  for (int v = 0; v < 8; ++v) {
    int32_t z[8];
    for (int k = 0; k < 8; ++k) z[k] = mul(16, block[v * 8 + k]);
    stage(z, &tmp[v * 8], true);
  }
  for (int x = 0; x < 8; ++x) {
    int32_t z[8], y[8];
    for (int k = 0; k < 8; ++k) {
      int32_t w = tmp[k * 8 + x];
      z[k] = (k == 0 || k == 4) ? w : (add(w, 8192) >> 14);
    }
    stage(z, y, false);
    for (int k = 0; k < 8; ++k) block[k * 8 + x] = static_cast<int16_t>(add(y[k], 1 << 20) >> 21);
  }
}
