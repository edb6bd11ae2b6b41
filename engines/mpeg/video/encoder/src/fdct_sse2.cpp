// Forward DCT, all eight columns per register: the same steps as the plain
// member, lane for lane, with a register transpose between the passes.
#include "fdct_constants.h"
#include "mve_members.h"
#include "sse2_util.h"

namespace {

using namespace mve_fdct_k;
using namespace mve_sse2;

inline __m128i k(int16_t c) { return _mm_set1_epi16(c); }
inline __m128i add(__m128i a, __m128i b) { return _mm_add_epi16(a, b); }
inline __m128i sub(__m128i a, __m128i b) { return _mm_sub_epi16(a, b); }
// Floors the signed product over 65536, so a constant scaled by 2^15 acts at half its value and
// needs an extra doubling; -1 times a positive constant gives -1, not 0.
inline __m128i mulhi(__m128i a, int16_t c) { return _mm_mulhi_epi16(a, k(c)); }
template <int N>
inline __m128i shl(__m128i a) {
  return _mm_slli_epi16(a, N);
}
template <int N>
inline __m128i sar(__m128i a) {
  return _mm_srai_epi16(a, N);
}

}  // namespace

int16_t* mve_fdct_sse2(int16_t* block) {
  __m128i r[8];
  for (int i = 0; i < 8; ++i) r[i] = load(block + 8 * i);
  __m128i y[8];
  {
    __m128i d0 = sub(r[0], r[7]), d1 = sub(r[1], r[6]), d2 = sub(r[2], r[5]), d3 = sub(r[3], r[4]);
    __m128i s0 = add(r[0], r[7]), s1 = add(r[1], r[6]), s2 = add(r[2], r[5]), s3 = add(r[3], r[4]);
    __m128i a = add(s0, s3), b = add(s1, s2), c = sub(s0, s3), d = sub(s1, s2);
    y[0] = shl<3>(add(a, b));
    y[4] = shl<3>(sub(a, b));
    // With samples within +-255, c + d reaches 2040 and 2040 * 16 = 32640 just fits a lane; larger
    // input could wrap. Sharing m lets the rotation take three multiplications instead of four.
    __m128i m = mulhi(shl<4>(add(c, d)), K2);
    y[2] = add(mulhi(shl<4>(c), K7), m);
    y[6] = sub(m, mulhi(shl<5>(d), K6));
    __m128i p = mulhi(shl<4>(add(d3, d0)), K3);
    __m128i t0 = add(mulhi(shl<6>(d0), K5), p);
    __m128i t3 = sub(p, mulhi(shl<6>(d3), K4));
    __m128i q = mulhi(shl<5>(sub(d2, d1)), K1);
    __m128i t1 = add(mulhi(shl<6>(d1), K8), q);
    __m128i t2 = add(mulhi(shl<4>(d2), K9), q);
    // Halving the difference makes y[1] the mean of t0 and t1: 100 and 60 give u0 = 20 and y[1] =
    // 80.
    __m128i u0 = sar<1>(sub(t0, t1)), u3 = sar<1>(sub(t3, t2));
    y[1] = add(t1, u0);
    y[7] = add(t2, u3);
    __m128i e = mulhi(add(u0, u3), K10), f = mulhi(sub(u0, u3), K10);
    y[3] = add(e, e);
    y[5] = add(f, f);
  }
  transpose8x16(y);  // y[x] now holds column x, lane v = vertical frequency
  const __m128i* z = y;
  __m128i d0 = sub(z[0], z[7]), d1 = sub(z[1], z[6]), d2 = sub(z[2], z[5]), d3 = sub(z[3], z[4]);
  // Values arrive scaled by 8, so sums are halved at each stage to stay within 16 bits: a flat
  // block of 1s gives lane 0 of s0 = 64, a = 64 and o[0] = 128.
  __m128i s0 = sar<1>(add(z[0], z[7])), s1 = sar<1>(add(z[1], z[6]));
  __m128i s2 = sar<1>(add(z[2], z[5])), s3 = sar<1>(add(z[3], z[4]));
  __m128i c = sub(s0, s3), d = sub(s1, s2);
  __m128i a = sar<1>(add(s0, s3)), b = sar<1>(add(s1, s2));
  __m128i o[8];
  o[0] = add(a, b);
  o[4] = sub(a, b);
  __m128i ch = sar<1>(c), dh = sar<1>(d);
  __m128i m = mulhi(add(dh, ch), K2);
  m = add(m, m);
  o[2] = add(mulhi(shl<1>(ch), K7), m);
  __m128i g = mulhi(shl<1>(dh), K6);
  o[6] = sub(m, add(g, g));
  __m128i e0 = sar<1>(d0), e3 = sar<1>(d3);
  __m128i p = sar<1>(mulhi(add(e3, e0), K3));
  __m128i t0 = add(mulhi(shl<1>(e0), K5), p);
  __m128i t3 = sub(p, mulhi(shl<1>(e3), K4));
  __m128i e1 = sar<1>(d1), e2 = sar<1>(d2);
  __m128i q = mulhi(sub(e2, e1), K1);
  __m128i t1 = add(mulhi(shl<1>(e1), K8), q);
  __m128i t2 = add(sar<1>(mulhi(e2, K9)), q);
  __m128i u0 = sub(t0, t1), u3 = sub(t3, t2);
  o[1] = add(t0, t1);
  o[7] = add(t3, t2);
  // The shift by 2 makes up for the halved operands and for K10 acting at half value.
  o[3] = shl<2>(mulhi(add(sar<1>(u0), sar<1>(u3)), K10));
  o[5] = shl<2>(mulhi(sub(sar<1>(u0), sar<1>(u3)), K10));
  // There is no transpose back: row h holds horizontal frequency h, so vertical frequency v lands
  // at block[8 * h + v].
  for (int h = 0; h < 8; ++h) store(block + 8 * h, o[h]);
  return block;
}
