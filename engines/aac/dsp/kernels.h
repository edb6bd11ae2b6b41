#pragma once
// The transform and vector kernels that the decoder and the encoder share,
// behind two routine tables. Every buffer starts on a 16-byte boundary. The
// SSE2 members work on groups of four floats (vec_sum_log on sixteen) with a
// scalar tail, so they touch exactly the elements they are given; only
// spread_masking adds whole groups of four, over rows padded for it.
// Kernels keep no state.
#include <cstdint>

#include "plat/cpu.h"

// In place; returns the buffer. Complex arrays are interleaved (re, im).
// Nothing is scaled: an inverse after a forward transform gives N times the
// input.
using aac_transform_fn = float* (*)(float* buffer);

struct aac_transform_kernels {
  aac_transform_fn fft64_forward, fft64_inverse;
  aac_transform_fn fft128_forward, fft128_inverse;
  aac_transform_fn fft512_forward, fft512_inverse;
  aac_transform_fn fft1024_forward, fft1024_inverse;
  // Packed half spectrum: element 0 holds (X[0], X[N/2]); element k holds
  // X[k]; element N/4 holds the conjugate of X[N/4].
  aac_transform_fn real_fft256_forward, real_fft256_inverse;
  aac_transform_fn real_fft2048_forward, real_fft2048_inverse;
  // Y[k] = sum of y[n] cos(pi/M (n + 1/2)(k + 1/2)).
  aac_transform_fn dct4_128, dct4_1024;
};

// One row of the spreading of masking energy: bands lo..hi-1 receive
// weights[j] * e[i]; weights is indexed by band, and for the SSE2 member lo
// is a multiple of 4 and weights holds zeros from hi to the next multiple.
struct AacSpreadRow {
  int32_t lo, hi;
  const float* weights;
};

// The window butterflies: x, y the two halves (n/2 each) of a frame of n
// samples, z and w windows of 2n floats.
using aac_window_fn = void (*)(float* o1, float* o2, const float* x, const float* y, const float* z,
                               const float* w);

struct aac_vector_kernels {
  void (*vec_zero)(float* dst, int32_t n);
  void (*vec_copy)(float* dst, const float* src, int32_t n);
  void (*vec_scale)(float* dst, const float* src, float g, int32_t n);
  void (*vec_scale_reversed)(float* dst, const float* src, float g, int32_t n);
  void (*vec_add)(float* dst, const float* a, const float* b, int32_t n);
  void (*vec_ms_energy_products)(float* out_ms, float* out_lr, const float* l, const float* r,
                                 int32_t n);
  void (*vec_lr_to_ms)(float* a, float* b, int32_t n);
  void (*vec_ms_to_lr)(float* a, float* b, int32_t n);
  aac_window_fn window_pair_long, window_first_long, window_second_long;
  aac_window_fn window_pair_short, window_first_short, window_second_short;
  void (*vec_square)(float* dst, const float* src, int32_t n);
  void (*vec_sum_log)(float* out, const float* src, float floor, int32_t n);
  void (*band_sums)(float* dst, const float* src, const int32_t* ends, int32_t bands);
  void (*band_energies)(float* dst, const float* src, const int32_t* ends, int32_t bands);
  void (*spread_masking)(float* dst, const float* e, const AacSpreadRow* rows, int32_t bands,
                         float ratio);
  void (*vec_reciprocal)(float* dst, const float* src, int32_t n);
  void (*vec_clamp_between)(float* dst, const float* a, const float* b, int32_t n, float fa,
                            float fb);
  void (*vec_pow_three_quarters)(float* out_max, float* dst, const float* src, int32_t n);
  void (*vec_quantise)(int32_t* dst, const float* src, float g, int32_t n);
  void (*vec_quant_error)(float* out, const float* ref, const float* src, float g, int32_t n);
  void (*vec_energy)(float* out, const float* src, int32_t n);
  void (*vec_normalise_local)(float* dst, const float* src, const float* e, const float* w,
                              int32_t n, int32_t half, float floor);
  void (*autocorrelation)(double* out, const float* x, int32_t n, int32_t order);
  void (*fir_forward)(float* x, const float* c, int32_t n, int32_t order);
  void (*fir_backward)(float* x, const float* c, int32_t n, int32_t order);
  void (*iir_forward)(float* x, const float* c, int32_t n, int32_t order);
  void (*iir_backward)(float* x, const float* c, int32_t n, int32_t order);
};

constexpr int kAacTransformKernels = 14;
constexpr int kAacVectorKernels = 31;
static_assert(sizeof(aac_transform_kernels) == kAacTransformKernels * sizeof(void*));
static_assert(sizeof(aac_vector_kernels) == kAacVectorKernels * sizeof(void*));

void aacTransformInitPlain(aac_transform_kernels* table);
void aacTransformInitSse2(aac_transform_kernels* table);
void aacTransformInit(plat::CpuLevel level, aac_transform_kernels* table);

void aacVectorInitPlain(aac_vector_kernels* table);
void aacVectorInitSse2(aac_vector_kernels* table);
void aacVectorInit(plat::CpuLevel level, aac_vector_kernels* table);

// The tables in force: the plain members until the library's start-up
// installs the members of the processor's level.
extern aac_transform_kernels aac_transforms;
extern aac_vector_kernels aac_vectors;
