#pragma once
// Spectral reconstruction tools of the decoder, and the small quantisation
// and TNS routines the encoder shares.
#include <cstdint>

// 2^(x/4): the table for -300 <= x <= 300, computed outside it.
float aac_power_quarter(int32_t x);

// dst[i] = sign(q) |q|^(4/3) for count values (rounded up to a multiple of
// 4); src and dst may be the same memory.
void dequantise_magnitudes(int32_t count, const int32_t* src, float* dst);

// The step-up recursion: k[1..order] to the all-pole coefficients
// out[0..order] (out[0] = 1); returns 1 / prod(1 - k^2).
float tns_reflection_to_direct(float* out, const float* k, int32_t order);

// Encoder side: out[0] = 1, out[i+1] the reflection coefficient of
// indices[i] at `bits` bits of resolution.
void tns_dequantise_reflection(float* out, const int32_t* indices, int32_t order, int32_t bits);
// k[1..order] to indices; *orderOut is one past the last non-zero index;
// *fits is 1 when every index fits the compressed width.
void tns_quantise_reflection(int32_t bits, const float* k, int32_t* indices, int32_t* orderOut,
                             int32_t* fits, int32_t order);
// Reflection coefficients out[1..order] (out[0] = 1) of n source values
// after local normalisation; returns the prediction gain.
float tns_levinson(float* out, int32_t n, int32_t order, const float* source, float* energies,
                   float floor);
void tns_average_coefficients(const float* a, float* out, const float* b, int32_t count);
float tns_band_sums(int32_t count, float* sums, const float* source, const int32_t* ends);
void tns_scaled_band_minima(int32_t count, float* out, const float* values, const int32_t* endsA,
                            const int32_t* endsB);
void vec_scale_plain(float* dst, int32_t n, float g, const float* src);

// The smoothing rows of tns_levinson, by half-width 4, 8, 12 and 16
// (2 h + 1 taps each).
const float* tns_weight_row(int32_t halfWidth);
