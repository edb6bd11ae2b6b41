// Luma fetches. A quarter-sample value is the rounding mean of the two
// nearest half-sample positions of H.264's luma interpolation, which the
// phase planes hold, so the fetch reads one or two planes.
#include "motion/mc_fetch.h"

#include <algorithm>
#include <cstddef>

#include "input/picture.h"
#include "motion/subpel_sources.h"
#include "picture/ref_store.h"
#include "support/avce_routines.h"

avce_mc_luma mc_luma_of_store(const avce_ref_picture* r) {
  return {{{r->planes[0], r->half[0], r->half[1], r->half[2]}, r->strides[0]}, r->width, r->height};
}

avce_mc_luma mc_luma_of_source(const avce_plane_set* s) {
  // The source's phase planes share the padded plane's form.
  return {{{s->padded, s->half_h, s->half_v, s->half_c}, s->padded_pitch}, s->width, s->height};
}

namespace {

// A block read straight from the planes: a copy at half-sample phases,
// else the average of the two sources of the phase.
template <int N>
void fetch_direct(uint8_t* dst, const avce_mc_luma& p, int32_t x, int32_t y) {
  const avce_mc_kernels& k = avce_rt().mc;
  const uint8_t *a, *b;
  avce_subpel::quarter_sources(&p.sp, x, y, &a, &b);
  if (!((x | y) & 1)) {
    (N == 4 ? k.copy_4x4 : N == 8 ? k.copy_8x8 : k.copy_16x16)(dst, a, p.sp.stride);
    return;
  }
  (N == 4 ? k.avg2_4x4 : N == 8 ? k.avg2_8x8 : k.avg2_16x16)(dst, a, p.sp.stride, b, p.sp.stride);
}

}  // namespace

void mc_fetch_4x4(uint8_t* dst, const avce_mc_luma& p, int32_t x, int32_t y) {
  // Past these bounds every sample the block reads repeats the edge, and
  // within them it reads at most 6 samples outside the picture.
  x = std::clamp(x, -20, 4 * p.width + 4);
  y = std::clamp(y, -20, 4 * p.height + 4);
  fetch_direct<4>(dst, p, x, y);
}

void mc_fetch_8x4(uint8_t* dst, const avce_mc_luma& p, int32_t x, int32_t y) {
  mc_fetch_4x4(dst, p, x, y);
  mc_fetch_4x4(dst + 4, p, x + 16, y);
}

void mc_fetch_4x8(uint8_t* dst, const avce_mc_luma& p, int32_t x, int32_t y) {
  mc_fetch_4x4(dst, p, x, y);
  mc_fetch_4x4(dst + 64, p, x, y + 16);
}

void mc_fetch_8x8(uint8_t* dst, const avce_mc_luma& p, int32_t x, int32_t y) {
  if (x >= -32 && x <= 4 * p.width && y >= -32 && y <= 4 * p.height) {
    fetch_direct<8>(dst, p, x, y);
    return;
  }
  mc_fetch_4x4(dst, p, x, y);
  mc_fetch_4x4(dst + 4, p, x + 16, y);
  mc_fetch_4x4(dst + 64, p, x, y + 16);
  mc_fetch_4x4(dst + 68, p, x + 16, y + 16);
}

void mc_fetch_16x8(uint8_t* dst, const avce_mc_luma& p, int32_t x, int32_t y) {
  mc_fetch_8x8(dst, p, x, y);
  mc_fetch_8x8(dst + 8, p, x + 32, y);
}

void mc_fetch_8x16(uint8_t* dst, const avce_mc_luma& p, int32_t x, int32_t y) {
  mc_fetch_8x8(dst, p, x, y);
  mc_fetch_8x8(dst + 128, p, x, y + 32);
}

void mc_fetch_16x16(uint8_t* dst, const avce_mc_luma& p, int32_t x, int32_t y) {
  if (x >= -32 && x <= 4 * p.width - 32 && y >= -32 && y <= 4 * p.height - 32) {
    fetch_direct<16>(dst, p, x, y);
    return;
  }
  mc_fetch_8x8(dst, p, x, y);
  mc_fetch_8x8(dst + 8, p, x + 32, y);
  mc_fetch_8x8(dst + 128, p, x, y + 32);
  mc_fetch_8x8(dst + 136, p, x + 32, y + 32);
}

#define AVCE_FETCH_PAIR(shape)                                                                \
  void mc_fetch_luma_##shape(uint8_t* dst, const avce_ref_picture* r, int32_t x, int32_t y) { \
    mc_fetch_##shape(dst, mc_luma_of_store(r), x, y);                                         \
  }                                                                                           \
  void mc_fetch_source_##shape(uint8_t* dst, const avce_plane_set* s, int32_t x, int32_t y) { \
    mc_fetch_##shape(dst, mc_luma_of_source(s), x, y);                                        \
  }
AVCE_FETCH_PAIR(4x4)
AVCE_FETCH_PAIR(8x4)
AVCE_FETCH_PAIR(4x8)
AVCE_FETCH_PAIR(8x8)
AVCE_FETCH_PAIR(16x8)
AVCE_FETCH_PAIR(8x16)
AVCE_FETCH_PAIR(16x16)
#undef AVCE_FETCH_PAIR
