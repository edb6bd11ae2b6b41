// The SSE2 members of the transform table: the same stages as the plain
// members on two complex values per register, the first two stages of the
// FFT together in registers.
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

void bitReverse(float* x, const AacFftTable& t) {
  for (int32_t p = 0; p < t.swaps; ++p) {
    float* a = x + 2 * t.swap[2 * p];
    float* b = x + 2 * t.swap[2 * p + 1];
    uint64_t va, vb;
    std::memcpy(&va, a, 8);
    std::memcpy(&vb, b, 8);
    std::memcpy(a, &vb, 8);
    std::memcpy(b, &va, 8);
  }
}

template <bool Inverse>
float* fft(float* x, int32_t n) {
  const AacFftTable& t = aacFftTable(n);
  bitReverse(x, t);
  // Spans 1 and 2 on four complex values: the second span's odd twiddle is
  // -i (forward) or +i (inverse), a swap and a sign.
  const __m128 quarter =
      Inverse ? _mm_set_ps(0.0f, -0.0f, 0.0f, 0.0f) : _mm_set_ps(-0.0f, 0.0f, 0.0f, 0.0f);
  for (int32_t i = 0; i < n; i += 4) {
    float* p = x + 2 * i;
    const __m128 v0 = _mm_load_ps(p), v1 = _mm_load_ps(p + 4);
    const __m128 a = _mm_movelh_ps(v0, v1);  // x0 x2
    const __m128 b = _mm_movehl_ps(v1, v0);  // x1 x3
    const __m128 s = _mm_add_ps(a, b);       // y0 y2
    const __m128 d = _mm_sub_ps(a, b);       // y1 y3
    const __m128 lo = _mm_movelh_ps(s, d);   // y0 y1
    __m128 hi = _mm_movehl_ps(d, s);         // y2 y3
    hi = _mm_xor_ps(_mm_shuffle_ps(hi, hi, _MM_SHUFFLE(2, 3, 1, 0)), quarter);
    _mm_store_ps(p, _mm_add_ps(lo, hi));
    _mm_store_ps(p + 4, _mm_sub_ps(lo, hi));
  }
  const __m128 conj = Inverse ? _mm_set1_ps(-0.0f) : _mm_setzero_ps();
  const float* tw = t.twiddleSse;
  for (int32_t s = 4; s < n; s *= 2) {
    for (int32_t g = 0; g < n; g += 2 * s) {
      float* a = x + 2 * g;
      float* b = a + 2 * s;
      for (int32_t j = 0; j < s; j += 2) {
        const __m128 wr = _mm_load_ps(tw + 4 * j);
        const __m128 wi = _mm_xor_ps(_mm_load_ps(tw + 4 * j + 4), conj);
        const __m128 va = _mm_load_ps(a + 2 * j);
        const __m128 tb = cmul(_mm_load_ps(b + 2 * j), wr, wi);
        _mm_store_ps(a + 2 * j, _mm_add_ps(va, tb));
        _mm_store_ps(b + 2 * j, _mm_sub_ps(va, tb));
      }
    }
    tw += 4 * s;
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
