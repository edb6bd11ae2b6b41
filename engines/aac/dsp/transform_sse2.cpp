// The SSE2 members of the transform table: the same stages as the plain
// members on two complex values per register, the first three stages of
// the FFT together in registers and the others two per pass through memory.
#include <emmintrin.h>

#include <cstring>

#include "dsp/kernels.h"
#include "dsp/transform_split.h"
#include "dsp/transform_tables.h"

namespace {

// b times a twiddle: wr holds the real parts twice, wi the imaginary parts
// signed for the product with the swapped (im, re) pairs.
inline __m128 cmul(__m128 b, __m128 wr, __m128 wi) {
  const __m128 swapped = _mm_shuffle_ps(b, b, _MM_SHUFFLE(2, 3, 0, 1));
  return _mm_add_ps(_mm_mul_ps(b, wr), _mm_mul_ps(swapped, wi));
}

template <bool Inverse>
float* fft(float* x, int32_t n) {
  const AacFftTable& t = aacFftTable(n);
  // The bit-reversed order is read from a copy by the first pass, which
  // does spans 1, 2 and 4 on eight complex values in registers: the second
  // span's odd twiddle is -i (forward) or +i (inverse), a swap and a sign.
  alignas(16) float in[2 * 1024];
  std::memcpy(in, x, sizeof(float) * 2 * n);
  const __m128 quarter =
      Inverse ? _mm_set_ps(0.0f, -0.0f, 0.0f, 0.0f) : _mm_set_ps(-0.0f, 0.0f, 0.0f, 0.0f);
  auto pairAt = [&](int32_t i, int32_t k) {
    const __m128 lo =
        _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(in + 2 * t.bitrev[i]));
    return _mm_loadh_pi(lo, reinterpret_cast<const __m64*>(in + 2 * t.bitrev[k]));
  };
  const __m128 conj = Inverse ? _mm_set1_ps(-0.0f) : _mm_setzero_ps();
  // The SSE2 twiddles of span s start at float 4 (s - 4).
  auto twiddles = [&](int32_t s, int32_t j, __m128* wr, __m128* wi) {
    const float* tw = t.twiddleSse + 4 * (s - 4) + 4 * j;
    *wr = _mm_load_ps(tw);
    *wi = _mm_xor_ps(_mm_load_ps(tw + 4), conj);
  };
  auto radix4 = [&](int32_t i, __m128* out0, __m128* out1) {
    const __m128 a = pairAt(i, i + 2);      // x0 x2
    const __m128 b = pairAt(i + 1, i + 3);  // x1 x3
    const __m128 s = _mm_add_ps(a, b);      // y0 y2
    const __m128 d = _mm_sub_ps(a, b);      // y1 y3
    const __m128 lo = _mm_movelh_ps(s, d);  // y0 y1
    __m128 hi = _mm_movehl_ps(d, s);        // y2 y3
    hi = _mm_xor_ps(_mm_shuffle_ps(hi, hi, _MM_SHUFFLE(2, 3, 1, 0)), quarter);
    *out0 = _mm_add_ps(lo, hi);
    *out1 = _mm_sub_ps(lo, hi);
  };
  // Span 4 joins two such groups of four in registers too.
  __m128 w0r, w0i, w2r, w2i;
  twiddles(4, 0, &w0r, &w0i);
  twiddles(4, 2, &w2r, &w2i);
  for (int32_t i = 0; i < n; i += 8) {
    float* p = x + 2 * i;
    __m128 v0, v1, v2, v3;
    radix4(i, &v0, &v1);
    radix4(i + 4, &v2, &v3);
    const __m128 t2 = cmul(v2, w0r, w0i), t3 = cmul(v3, w2r, w2i);
    _mm_store_ps(p, _mm_add_ps(v0, t2));
    _mm_store_ps(p + 4, _mm_add_ps(v1, t3));
    _mm_store_ps(p + 8, _mm_sub_ps(v0, t2));
    _mm_store_ps(p + 12, _mm_sub_ps(v1, t3));
  }
  int32_t s = 8;
  // Two spans per pass through memory: s on (0,1) and (2,3), then 2s on
  // (0,2) and (1,3) of the four quarters of each group of 4s values; the
  // same operations as two separate passes.
  for (; 4 * s <= n; s *= 4) {
    for (int32_t g = 0; g < n; g += 4 * s) {
      float* p0 = x + 2 * g;
      float* p1 = p0 + 2 * s;
      float* p2 = p1 + 2 * s;
      float* p3 = p2 + 2 * s;
      for (int32_t j = 0; j < s; j += 2) {
        __m128 wr, wi, vr, vi, ur, ui;
        twiddles(s, j, &wr, &wi);
        twiddles(2 * s, j, &vr, &vi);
        twiddles(2 * s, j + s, &ur, &ui);
        const __m128 a0 = _mm_load_ps(p0 + 2 * j), a2 = _mm_load_ps(p2 + 2 * j);
        const __m128 t1 = cmul(_mm_load_ps(p1 + 2 * j), wr, wi);
        const __m128 t3 = cmul(_mm_load_ps(p3 + 2 * j), wr, wi);
        const __m128 b0 = _mm_add_ps(a0, t1), b1 = _mm_sub_ps(a0, t1);
        const __m128 u2 = cmul(_mm_add_ps(a2, t3), vr, vi);
        const __m128 u3 = cmul(_mm_sub_ps(a2, t3), ur, ui);
        _mm_store_ps(p0 + 2 * j, _mm_add_ps(b0, u2));
        _mm_store_ps(p2 + 2 * j, _mm_sub_ps(b0, u2));
        _mm_store_ps(p1 + 2 * j, _mm_add_ps(b1, u3));
        _mm_store_ps(p3 + 2 * j, _mm_sub_ps(b1, u3));
      }
    }
  }
  for (; s < n; s *= 2) {
    for (int32_t g = 0; g < n; g += 2 * s) {
      float* a = x + 2 * g;
      float* b = a + 2 * s;
      for (int32_t j = 0; j < s; j += 2) {
        __m128 wr, wi;
        twiddles(s, j, &wr, &wi);
        const __m128 va = _mm_load_ps(a + 2 * j);
        const __m128 tb = cmul(_mm_load_ps(b + 2 * j), wr, wi);
        _mm_store_ps(a + 2 * j, _mm_add_ps(va, tb));
        _mm_store_ps(b + 2 * j, _mm_sub_ps(va, tb));
      }
    }
  }
  return x;
}

template <int32_t N>
float* fftForward(float* x) {
  return fft<false>(x, N);
}
template <int32_t N>
float* fftInverse(float* x) {
  return fft<true>(x, N);
}

template <int32_t N>
float* realForward(float* x) {
  fft<false>(x, N / 2);
  aacRealSplitForward(x, N / 2);
  return x;
}

template <int32_t N>
float* realInverse(float* x) {
  aacRealSplitInverse(x, N / 2);
  return fft<true>(x, N / 2);
}

// DCT-IV through the complex FFT of M/2 points. Each step twiddles the
// complex values k, k+1 (the four floats at 2k) and P-2-k, P-1-k (the four
// floats at M-4-2k) together, in place.
template <int32_t M>
float* dct4(float* y) {
  constexpr int32_t P = M / 2;
  const float* w = aacDct4TwiddleSse(M);
  for (int32_t k = 0; k < P / 2; k += 2) {
    float* f = y + 2 * k;
    float* b = y + M - 4 - 2 * k;
    const __m128 vf = _mm_load_ps(f), vb = _mm_load_ps(b);
    const __m128 xr = _mm_shuffle_ps(vf, vb, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 xi = _mm_shuffle_ps(vb, vf, _MM_SHUFFLE(1, 3, 1, 3));
    const __m128 wc = _mm_load_ps(w + 4 * k), ws = _mm_load_ps(w + 4 * k + 4);
    const __m128 re = _mm_add_ps(_mm_mul_ps(xr, wc), _mm_mul_ps(xi, ws));
    const __m128 im = _mm_sub_ps(_mm_mul_ps(xi, wc), _mm_mul_ps(xr, ws));
    _mm_store_ps(f, _mm_unpacklo_ps(re, im));
    _mm_store_ps(b, _mm_unpackhi_ps(re, im));
  }
  fft<false>(y, P);
  const __m128 negate = _mm_set1_ps(-0.0f);
  for (int32_t k = 0; k < P / 2; k += 2) {
    float* f = y + 2 * k;
    float* b = y + M - 4 - 2 * k;
    const __m128 vf = _mm_load_ps(f), vb = _mm_load_ps(b);
    const __m128 zr = _mm_shuffle_ps(vf, vb, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 zi = _mm_shuffle_ps(vf, vb, _MM_SHUFFLE(3, 1, 3, 1));
    const __m128 wc = _mm_load_ps(w + 4 * k), ws = _mm_load_ps(w + 4 * k + 4);
    const __m128 vr = _mm_add_ps(_mm_mul_ps(zr, wc), _mm_mul_ps(zi, ws));
    const __m128 vi = _mm_xor_ps(_mm_sub_ps(_mm_mul_ps(zi, wc), _mm_mul_ps(zr, ws)), negate);
    const __m128 rev = _mm_shuffle_ps(vi, vi, _MM_SHUFFLE(0, 1, 2, 3));
    _mm_store_ps(f, _mm_unpacklo_ps(vr, rev));
    _mm_store_ps(b, _mm_unpackhi_ps(vr, rev));
  }
  return y;
}

}  // namespace

void aacTransformInitSse2(aac_transform_kernels* t) {
  *t = aac_transform_kernels{
      fftForward<64>,    fftInverse<64>,    fftForward<128>,  fftInverse<128>,  fftForward<512>,
      fftInverse<512>,   fftForward<1024>,  fftInverse<1024>, realForward<256>, realInverse<256>,
      realForward<2048>, realInverse<2048>, dct4<128>,        dct4<1024>};
}
