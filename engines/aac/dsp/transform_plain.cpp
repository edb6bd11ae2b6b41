// The plain members of the transform table: the reference definitions.
// Built without contraction of multiplies and adds so that they stay it.
#include <utility>

#include "dsp/kernels.h"
#include "dsp/transform_split.h"
#include "dsp/transform_tables.h"

namespace {

// Computes the complex FFTs, the real FFTs and the DCT-IV in scalar code, in place, and fills the
// kernel table with them. Everything rests on fft(), which reorders its input and then runs
// radix-2 passes; the real transforms add a split step after or before an FFT of half the size,
// and the DCT-IV twiddles on both sides of one. The two split functions have external linkage
// because the SSE2 kernels call them too. No transform divides by its length.
void bitReverse(float* x, const AacFftTable& t) {
  for (int32_t p = 0; p < t.swaps; ++p) {
    float* a = x + 2 * t.swap[2 * p];
    float* b = x + 2 * t.swap[2 * p + 1];
    std::swap(a[0], b[0]);
    std::swap(a[1], b[1]);
  }
}

// Radix-2 decimation in time over bit-reversed input, natural-order output.
template <bool Inverse>
float* fft(float* x, int32_t n) {
  const AacFftTable& t = aacFftTable(n);
  bitReverse(x, t);
  // s is half the size of the groups being joined and doubles up to n/2, so n must be a power of
  // two.
  for (int32_t s = 1; s < n; s *= 2) {
    // The spans before s used 1 + 2 + ... + s/2 = s - 1 twiddles: span 4 starts at pair 3, float
    // 6.
    const float* tw = t.twiddle + 2 * (s - 1);
    for (int32_t g = 0; g < n; g += 2 * s) {
      for (int32_t j = 0; j < s; ++j) {
        float* a = x + 2 * (g + j);
        float* b = a + 2 * s;
        const float wr = tw[2 * j];
        // The table holds the forward twiddles; conjugating them is all that sets the inverse
        // apart.
        const float wi = Inverse ? -tw[2 * j + 1] : tw[2 * j + 1];
        const float tr = b[0] * wr - b[1] * wi;
        const float ti = b[0] * wi + b[1] * wr;
        const float ar = a[0], ai = a[1];
        a[0] = ar + tr;
        a[1] = ai + ti;
        b[0] = ar - tr;
        b[1] = ai - ti;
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
  // The N reals are taken as N/2 complex values, even samples as real parts and odd ones as
  // imaginary parts.
  fft<false>(x, N / 2);
  aacRealSplitForward(x, N / 2);
  return x;
}

template <int32_t N>
float* realInverse(float* x) {
  // The split has to be undone first, since the FFT expects the plain half-size spectrum.
  aacRealSplitInverse(x, N / 2);
  return fft<true>(x, N / 2);
}

// DCT-IV of M points through the complex FFT of M/2 points.
template <int32_t M>
float* dct4(float* y) {
  constexpr int32_t P = M / 2;
  const float* w = aacDct4Twiddle(M);
  // z[k] = conj(w[k]) (y[2k] + i y[M-1-2k]); k and P-1-k together so that
  // every input is read before its place is written.
  for (int32_t k = 0; k < P / 2; ++k) {
    const int32_t q = P - 1 - k;
    // The four inputs are the four places written below: for M = 128 and k = 0, q is 63 and both
    // sets are y[0], y[1], y[126] and y[127].
    const float ar = y[2 * k], ai = y[M - 1 - 2 * k];
    const float br = y[2 * q], bi = y[M - 1 - 2 * q];
    const float ac = w[2 * k], as = w[2 * k + 1];
    const float bc = w[2 * q], bs = w[2 * q + 1];
    y[2 * k] = ar * ac + ai * as;
    y[2 * k + 1] = ai * ac - ar * as;
    y[2 * q] = br * bc + bi * bs;
    y[2 * q + 1] = bi * bc - br * bs;
  }
  fft<false>(y, P);
  // v[k] = conj(w[k]) Z[k]; y[2k] = Re v, y[M-1-2k] = -Im v.
  for (int32_t k = 0; k < P / 2; ++k) {
    const int32_t q = P - 1 - k;
    const float ar = y[2 * k], ai = y[2 * k + 1];
    const float br = y[2 * q], bi = y[2 * q + 1];
    const float ac = w[2 * k], as = w[2 * k + 1];
    const float bc = w[2 * q], bs = w[2 * q + 1];
    const float vr = ar * ac + ai * as, vi = ai * ac - ar * as;
    const float ur = br * bc + bi * bs, ui = bi * bc - br * bs;
    y[2 * k] = vr;
    y[M - 1 - 2 * k] = -vi;
    y[2 * q] = ur;
    y[M - 1 - 2 * q] = -ui;
  }
  return y;
}

}  // namespace

void aacRealSplitForward(float* x, int32_t m) {
  const float* t = aacRealFftSplit(m);
  const float re = x[0], im = x[1];
  // X[0] and X[m] are both real and share the first slot.
  x[0] = re + im;
  x[1] = re - im;
  // Each step turns values k and m-k into each other's results, so both are read before either is
  // written. The middle value, k = m/2, needs no change.
  for (int32_t k = 1; k < m / 2; ++k) {
    float* zk = x + 2 * k;
    float* zm = x + 2 * (m - k);
    const float h = zk[0], l = zk[1], mm = zm[0], o = zm[1];
    const float t0 = t[2 * k], t1 = t[2 * k + 1];
    const float r = t0 * (h - mm) - t1 * (o + l);
    const float s = t0 * (o + l) + t1 * (h - mm);
    zk[0] = h - r;
    zk[1] = l - s;
    zm[0] = r + mm;
    zm[1] = o - s;
  }
}

void aacRealSplitInverse(float* x, int32_t m) {
  const float* t = aacRealFftSplit(m);
  const float a = x[0], b = x[1];
  // Sum and difference give back twice the original: 3 and 1 went forward to 4 and 2, and return
  // as 6 and 2.
  x[0] = a + b;
  x[1] = a - b;
  // The middle value has no partner but must carry the same factor 2 as the others.
  x[m] *= 2.0f;
  x[m + 1] *= 2.0f;
  for (int32_t k = 1; k < m / 2; ++k) {
    float* zk = x + 2 * k;
    float* zm = x + 2 * (m - k);
    const float g = zk[0], h = zk[1], l = zm[0], mm = zm[1];
    const float t0 = t[2 * k], t1 = t[2 * k + 1];
    const float o = t1 * (mm + h) + t0 * (g - l);
    const float e = t0 * (mm + h) - t1 * (g - l);
    zk[0] = 2.0f * (g - o);
    zk[1] = 2.0f * (h - e);
    zm[0] = 2.0f * (o + l);
    zm[1] = 2.0f * (mm - e);
  }
}

namespace {

// The entries are positional, so their order must follow the members of the struct.
constexpr aac_transform_kernels kPlain = {
    fftForward<64>,    fftInverse<64>,    fftForward<128>,  fftInverse<128>,  fftForward<512>,
    fftInverse<512>,   fftForward<1024>,  fftInverse<1024>, realForward<256>, realInverse<256>,
    realForward<2048>, realInverse<2048>, dct4<128>,        dct4<1024>};

}  // namespace

// Constant-initialised: the library's start-up may run before any dynamic
// initialiser of this file.
constinit aac_transform_kernels aac_transforms = kPlain;

void aacTransformInitPlain(aac_transform_kernels* t) { *t = kPlain; }

void aacTransformInit(plat::CpuLevel level, aac_transform_kernels* t) {
  // Filling in the plain members first leaves a complete table at levels below SSE2.
  aacTransformInitPlain(t);
  if (level >= plat::CpuLevel::SSE2) aacTransformInitSse2(t);
}
