// Luma fetches. A quarter-sample value is the rounding mean of the two
// nearest half-sample positions of H.264's luma interpolation, which the
// phase planes hold, so the fetch reads one or two planes.
#include "motion/mc_fetch.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "input/picture.h"
#include "motion/mc_table.h"
#include "motion/phase_read_ahead.h"
#include "motion/subpel_sources.h"
#include "plat/prefetch.h"
#include "picture/ref_store.h"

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
inline void fetch_direct(uint8_t* dst, const avce_mc_luma& p, int32_t x, int32_t y,
                         avce_mc_copy_fn copy, avce_mc_avg2_fn avg2) {
  const uint8_t *a, *b;
  avce_subpel::quarter_sources(&p.sp, x, y, &a, &b);
  if (!((x | y) & 1)) {
    copy(dst, a, p.sp.stride);
    return;
  }
  avg2(dst, a, p.sp.stride, b, p.sp.stride);
}

// Past these bounds every sample a 4x4 block reads repeats the edge, and
// within them it reads at most 6 samples outside the picture.
inline int32_t clamp_x4(const avce_mc_luma& p, int32_t x) {
  return std::clamp(x, -20, 4 * p.width + 4);
}
inline int32_t clamp_y4(const avce_mc_luma& p, int32_t y) {
  return std::clamp(y, -20, 4 * p.height + 4);
}

inline bool direct_8x8(const avce_mc_luma& p, int32_t x, int32_t y) {
  return mc_direct_block(p, 8, x, y);
}

}  // namespace

void mc_fetch_4x4(uint8_t* dst, const avce_mc_luma& p, int32_t x, int32_t y) {
  const avce_mc_kernels& k = mc_kernels();
  fetch_direct(dst, p, clamp_x4(p, x), clamp_y4(p, y), k.copy_4x4, k.avg2_4x4);
}

// The two-block shapes read as one where neither half is moved to the
// border, which is where their halves would read the same samples.
void mc_fetch_8x4(uint8_t* dst, const avce_mc_luma& p, int32_t x, int32_t y) {
  if (x == clamp_x4(p, x) && x + 16 == clamp_x4(p, x + 16) && y == clamp_y4(p, y)) {
    const avce_mc_kernels& k = mc_kernels();
    fetch_direct(dst, p, x, y, k.copy_8x4, k.avg2_8x4);
    return;
  }
  mc_fetch_4x4(dst, p, x, y);
  mc_fetch_4x4(dst + 4, p, x + 16, y);
}

void mc_fetch_4x8(uint8_t* dst, const avce_mc_luma& p, int32_t x, int32_t y) {
  if (x == clamp_x4(p, x) && y == clamp_y4(p, y) && y + 16 == clamp_y4(p, y + 16)) {
    const avce_mc_kernels& k = mc_kernels();
    fetch_direct(dst, p, x, y, k.copy_4x8, k.avg2_4x8);
    return;
  }
  mc_fetch_4x4(dst, p, x, y);
  mc_fetch_4x4(dst + 64, p, x, y + 16);
}

void mc_fetch_8x8(uint8_t* dst, const avce_mc_luma& p, int32_t x, int32_t y) {
  if (direct_8x8(p, x, y)) {
    const avce_mc_kernels& k = mc_kernels();
    fetch_direct(dst, p, x, y, k.copy_8x8, k.avg2_8x8);
    return;
  }
  mc_fetch_4x4(dst, p, x, y);
  mc_fetch_4x4(dst + 4, p, x + 16, y);
  mc_fetch_4x4(dst + 64, p, x, y + 16);
  mc_fetch_4x4(dst + 68, p, x + 16, y + 16);
}

void mc_fetch_16x8(uint8_t* dst, const avce_mc_luma& p, int32_t x, int32_t y) {
  if (direct_8x8(p, x, y) && direct_8x8(p, x + 32, y)) {
    const avce_mc_kernels& k = mc_kernels();
    fetch_direct(dst, p, x, y, k.copy_16x8, k.avg2_16x8);
    return;
  }
  mc_fetch_8x8(dst, p, x, y);
  mc_fetch_8x8(dst + 8, p, x + 32, y);
}

void mc_fetch_8x16(uint8_t* dst, const avce_mc_luma& p, int32_t x, int32_t y) {
  if (direct_8x8(p, x, y) && direct_8x8(p, x, y + 32)) {
    const avce_mc_kernels& k = mc_kernels();
    fetch_direct(dst, p, x, y, k.copy_8x16, k.avg2_8x16);
    return;
  }
  mc_fetch_8x8(dst, p, x, y);
  mc_fetch_8x8(dst + 128, p, x, y + 32);
}

namespace {

// The same two planes for the blocks that follow along the row: a
// prediction reads samples far apart, one cache line per row and plane.
inline void request_along_row(const uint8_t* a, const uint8_t* b, int32_t stride) {
  const uintptr_t d = reinterpret_cast<uintptr_t>(b) - reinterpret_cast<uintptr_t>(a);
  uintptr_t q = reinterpret_cast<uintptr_t>(a) + 64;
#pragma GCC unroll 17
  for (int32_t r = 0; r < 17; ++r, q += uintptr_t(stride)) {
    __builtin_prefetch(reinterpret_cast<const void*>(q));
    __builtin_prefetch(reinterpret_cast<const void*>(q + d));
  }
}

inline int32_t sad_16x16(const uint8_t* src, const uint8_t* pred) {
  static const avce_block_kernels& k = avce_rt().block;
  return k.sad_blk_16x16(src, pred);
}

}  // namespace

void mc_fetch_16x16(uint8_t* dst, const avce_mc_luma& p, int32_t x, int32_t y) {
  if (mc_direct_block(p, 16, x, y)) {
    const avce_mc_kernels& k = mc_kernels();
    const uint8_t *a, *b;
    avce_subpel::quarter_sources(&p.sp, x, y, &a, &b);
    if ((x | y) & 1)
      k.avg2_16x16(dst, a, p.sp.stride, b, p.sp.stride);
    else
      k.copy_16x16(dst, a, p.sp.stride);
    request_along_row(a, b, p.sp.stride);
    return;
  }
  mc_fetch_8x8(dst, p, x, y);
  mc_fetch_8x8(dst + 8, p, x + 32, y);
  mc_fetch_8x8(dst + 128, p, x, y + 32);
  mc_fetch_8x8(dst + 136, p, x + 32, y + 32);
}

int32_t mc_fetch_sad_16x16(uint8_t* dst, const avce_ref_picture* r, int32_t x, int32_t y,
                           const uint8_t* src, bool asked) {
  const avce_mc_luma p = mc_luma_of_store(r);
  if (mc_direct_block(p, 16, x, y)) {
    const uint8_t *a, *b;
    avce_subpel::quarter_sources(&p.sp, x, y, &a, &b);
    int32_t d;
    if ((x | y) & 1) {
      d = mc_kernels().avg2_sad_16x16(dst, a, p.sp.stride, b, p.sp.stride, src);
    } else {
      mc_kernels().copy_16x16(dst, a, p.sp.stride);
      d = sad_16x16(src, dst);
    }
    if (!asked) request_along_row(a, b, p.sp.stride);
    return d;
  }
  mc_fetch_16x16(dst, p, x, y);
  return sad_16x16(src, dst);
}

bool mc_direct_sources(const avce_mc_luma& p, int32_t n, int32_t x, int32_t y, const uint8_t** a,
                       const uint8_t** b) {
  if (!mc_direct_block(p, n, x, y)) return false;
  avce_subpel::quarter_sources(&p.sp, x, y, a, b);
  return true;
}

namespace {

// One part (0..3) of the rows py - 4 .. py + 20 of the reference's four
// phase planes at luma column x. The fetches ask the first level for their
// own two planes.
inline void request_part(const avce_ref_picture* r, int32_t x, int32_t py, int32_t part) {
  avce_read_ahead::request_part(avce_read_ahead::phase_lines_of(mc_luma_of_store(r).sp), x, py,
                                part);
}

// The window 128 samples to the right of the macroblock's group of four
// (px rounded down to 64), a cache line a row and plane, asked for in four
// parts: the macroblock takes the rows of its place in the group. A run of
// positions 64 apart meets every line of a row once, so four macroblocks
// ask for each line of the window once instead of four times, and their
// requests come spread rather than at once.
inline void request_window(const avce_ref_picture* r, int32_t px, int32_t py) {
  request_part(r, (px & ~63) + 128, py, (px >> 4) & 3);
}

// The row's last 8 macroblocks also ask for the first 128 columns of the
// next macroblock row, which no window reaches: the line of column 0 or 64
// by the macroblock's place k (0..7), a part by pairs, so the next row does
// not start on lines not yet asked for. Out of line, so the common path
// keeps its registers.
[[gnu::noinline]] void request_window_and_next_row(const avce_ref_picture* r, int32_t px,
                                                   int32_t py, int32_t k) {
  request_window(r, px, py);
  request_part(r, 64 * (k & 1), py + 16, (k >> 1) & 3);
}

}  // namespace

void mc_prefetch_ahead(const avce_ref_picture* r, int32_t px, int32_t py) {
  const int32_t k = (px - (r->width - 128)) >> 4;
  if (__builtin_expect(k >= 0, 0) && py + 16 < r->height) {
    request_window_and_next_row(r, px, py, k);
    return;
  }
  request_window(r, px, py);
}

namespace {

// The lines of 16 rows of 16 samples from a and, with `two`, from b (the
// same place in another plane): each row's first and last sample, which lie
// in the one or two lines that hold it (a pitch need not keep a row's place
// in its line from row to row, so no test picks them). The row's step is
// taken inside the requests, so the compiler keeps one base register
// rather than every row's address: three instructions a row and plane.
#if defined(__x86_64__) || defined(__i386__)
#define AVCE_REQUEST_ROW(op) #op " (%0)\n\t" #op " 15(%0)\n\t"
#define AVCE_REQUEST_ROW2(op) #op " (%0,%2)\n\t" #op " 15(%0,%2)\n\t"
template <bool Soon>
inline void request_block_rows(const uint8_t* a, const uint8_t* b, ptrdiff_t stride) {
  const ptrdiff_t d = b - a;
  if (d) {
#pragma GCC unroll 16
    for (int32_t j = 0; j < 16; ++j) {
      if constexpr (Soon)
        asm volatile(AVCE_REQUEST_ROW(prefetcht0) AVCE_REQUEST_ROW2(prefetcht0) "add %1, %0"
                     : "+r"(a)
                     : "r"(stride), "r"(d));
      else
        asm volatile(AVCE_REQUEST_ROW(prefetcht1) AVCE_REQUEST_ROW2(prefetcht1) "add %1, %0"
                     : "+r"(a)
                     : "r"(stride), "r"(d));
    }
    return;
  }
#pragma GCC unroll 16
  for (int32_t j = 0; j < 16; ++j) {
    if constexpr (Soon)
      asm volatile(AVCE_REQUEST_ROW(prefetcht0) "add %1, %0" : "+r"(a) : "r"(stride));
    else
      asm volatile(AVCE_REQUEST_ROW(prefetcht1) "add %1, %0" : "+r"(a) : "r"(stride));
  }
}
#undef AVCE_REQUEST_ROW
#undef AVCE_REQUEST_ROW2
#else
template <bool Soon>
inline void request_block_rows(const uint8_t* a, const uint8_t* b, ptrdiff_t stride) {
  for (int32_t j = 0; j < 16; ++j, a += stride, b += stride) {
    __builtin_prefetch(a, 0, Soon ? 3 : 2);
    __builtin_prefetch(a + 15, 0, Soon ? 3 : 2);
    __builtin_prefetch(b, 0, Soon ? 3 : 2);
    __builtin_prefetch(b + 15, 0, Soon ? 3 : 2);
  }
}
#endif

}  // namespace

void mc_prefetch_block_16x16(const avce_ref_picture* r, int32_t x, int32_t y, bool soon) {
  const avce_mc_luma p = mc_luma_of_store(r);
  const uint8_t *a, *b;
  if (!mc_direct_sources(p, 16, x, y, &a, &b)) return;
  if (soon)
    request_block_rows<true>(a, b, p.sp.stride);
  else
    request_block_rows<false>(a, b, p.sp.stride);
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
