// Weighted sample prediction through the processor level's members.
#include "motion/weighted_pred.h"

#include "motion/mc_table.h"

// A sample of 100 with w 40, rnd 16, log_wd 5 and o 3 becomes (4016 >> 5) + 3 = 128 before the
// clip.
void wp_apply_uni(uint8_t* dst, int32_t width, int32_t height, const uint8_t* src, int32_t w,
                  int32_t rnd, int32_t log_wd, int32_t o, int32_t max) {
  mc_kernels().wp_uni(dst, width, height, src, w, rnd, log_wd, o, max);
}

// Samples 100 and 103, both weights 32, rnd 32, shift 6 and o 0 give 6528 >> 6 = 102.
void wp_apply_bi(uint8_t* dst, int32_t width, int32_t height, const uint8_t* src0, int32_t w0,
                 const uint8_t* src1, int32_t w1, int32_t rnd, int32_t shift, int32_t o,
                 int32_t max) {
  mc_kernels().wp_bi(dst, width, height, src0, w0, src1, w1, rnd, shift, o, max);
}
