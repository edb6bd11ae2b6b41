/*
 * Converts whole pictures between the two matrices: each entry point names a slot of the matrix
 * table, and run() checks the size, fetches that line routine once and applies it line by line.
 */
#include "matrixconv.h"

#include <cstddef>

#include "matrix_kernels.h"

namespace {

opResult run(mtx::MatrixSlot slot, const uint8_t* src, uint8_t* dst, uint32_t width,
             uint32_t height, int32_t srcSkip, int32_t dstSkip) {
  // Both sides are 4:2:2: whole pixel pairs only.
  if (height == 0 || width < 2 || (width & 1) != 0) return -1;
  const mtx::MatrixLine line = mtx::matrixTable().line[slot];
  const uint32_t pairs = width / 2;
  // Widened to a signed type before the skip is added, so a negative skip can walk a picture
  // upwards: width 720 with skip -2880 gives 1440 - 2880 = -1440. For in-place use both skips must
  // be equal, so that each line lands on itself.
  const ptrdiff_t srcStep = static_cast<ptrdiff_t>(width) * 2 + srcSkip;
  const ptrdiff_t dstStep = static_cast<ptrdiff_t>(width) * 2 + dstSkip;
  for (uint32_t y = 0; y < height; ++y, src += srcStep, dst += dstStep) line(src, dst, pairs);
  return 0;
}

}  // namespace

opResult opYUYV_YUYV_6x7(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height,
                         int32_t srcSkip, int32_t dstSkip) {
  return run(mtx::kYuyv6x7, src, dst, width, height, srcSkip, dstSkip);
}
opResult opUYVY_YUYV_6x7(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height,
                         int32_t srcSkip, int32_t dstSkip) {
  return run(mtx::kUyvy6x7, src, dst, width, height, srcSkip, dstSkip);
}
opResult opYUYV_YUYV_7x6(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height,
                         int32_t srcSkip, int32_t dstSkip) {
  return run(mtx::kYuyv7x6, src, dst, width, height, srcSkip, dstSkip);
}
opResult opUYVY_YUYV_7x6(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height,
                         int32_t srcSkip, int32_t dstSkip) {
  return run(mtx::kUyvy7x6, src, dst, width, height, srcSkip, dstSkip);
}
