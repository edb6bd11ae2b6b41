#pragma once
// Kernels of the pre-analysis's shared fetches: a 16x16 prediction measured
// against the source macroblock by 8x8 quadrant, so that every inter shape
// of the macroblock sums its SAD from the quadrants it covers. Both blocks
// have rows 16 bytes apart; quadrants in raster order.
#include <cstdint>

// sad[q] = SAD of quadrant q of src against pred.
typedef void (*avce_quad_sad_fn)(const uint8_t* src, const uint8_t* pred, int32_t sad[4]);
// dst = the rounding mean of a and b (rows sa and sb apart), then its
// quadrants' SADs against src as above. a == b gives a copy.
typedef void (*avce_avg2_quad_sad_fn)(uint8_t* dst, const uint8_t* a, int32_t sa, const uint8_t* b,
                                      int32_t sb, const uint8_t* src, int32_t sad[4]);

// The quadrants' SADs of the rounding mean of a and b (rows of 16, the
// unweighted bi-prediction) against src; the mean is not kept.
typedef void (*avce_avg_quad_sad_fn)(const uint8_t* a, const uint8_t* b, const uint8_t* src,
                                     int32_t sad[4]);

struct avce_pa_kernels {
  avce_quad_sad_fn quad_sad_16x16;
  avce_avg2_quad_sad_fn avg2_quad_sad_16x16;
  avce_avg_quad_sad_fn avg_quad_sad_16x16;
};

void avce_pa_kernels_plain(avce_pa_kernels* k);
void avce_pa_kernels_sse2(avce_pa_kernels* k);
void avce_pa_kernels_avx2(avce_pa_kernels* k);
