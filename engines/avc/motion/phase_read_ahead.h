#pragma once
// Second-level cache requests for the part of a reference that a run of
// macroblocks reads a little later: the rows around a macroblock on the
// four phase planes (a luma and its three half-sample planes, all at the
// luma's pitch), asked for in four parts so that four macroblocks side by
// side ask for each line once and their requests come spread.
#include <cstddef>
#include <cstdint>

#include "motion/match_kernels.h"
#include "plat/prefetch.h"

namespace avce_read_ahead {

// The planes as distances from the first, so a row costs one step (as
// integers: the lines asked for may lie past a plane's end, which a
// request never reads).
struct phase_lines {
  uintptr_t luma;
  uintptr_t d1, d2, d3;
  ptrdiff_t stride;
};

inline phase_lines phase_lines_of(const avce_subpel_planes& p) {
  const uintptr_t p0 = reinterpret_cast<uintptr_t>(p.plane[0]);
  return {p0, reinterpret_cast<uintptr_t>(p.plane[1]) - p0,
          reinterpret_cast<uintptr_t>(p.plane[2]) - p0,
          reinterpret_cast<uintptr_t>(p.plane[3]) - p0, p.stride};
}

// One part (0..3) of the rows y - 4 .. y + 20 of the four planes at column
// x: every fourth row from the part's, 7 rows for part 0 and 6 for the
// others. Asked for the second-level cache (prefetcht1): four planes over
// 25 rows brought into the first level push out lines before the
// macroblocks that read them come.
inline void request_part(const phase_lines& p, int32_t x, int32_t y, int32_t part) {
  const ptrdiff_t at = ptrdiff_t(y - 4 + part) * p.stride + x;
  uintptr_t q = p.luma + uintptr_t(at);
  const uintptr_t step = uintptr_t(4 * p.stride);
  const int32_t rows = part ? 6 : 7;
#pragma GCC unroll 7
  for (int32_t j = 0; j < 7; ++j, q += step) {
    if (j == rows) break;
    plat::prefetch_l2(reinterpret_cast<const void*>(q));
    plat::prefetch_l2(reinterpret_cast<const void*>(q + p.d1));
    plat::prefetch_l2(reinterpret_cast<const void*>(q + p.d2));
    plat::prefetch_l2(reinterpret_cast<const void*>(q + p.d3));
  }
}

// One part (0..3) of the rows -1 .. 18 around two blocks a and b of a
// pair of phase planes (stride apart): every fourth row from the part's.
inline void request_pair(const uint8_t* a, const uint8_t* b, ptrdiff_t stride, int32_t part) {
  const ptrdiff_t step = 4 * stride;
  ptrdiff_t at = (part - 1) * stride;
#pragma GCC unroll 5
  for (int32_t j = 0; j < 5; ++j, at += step) {
    plat::prefetch_l2(a + at);
    plat::prefetch_l2(b + at);
  }
}

// One part (0..3) of the 16 rows from y of one plane at column x: every
// fourth row from the part's.
inline void request_rows(const uint8_t* plane, ptrdiff_t stride, int32_t x, int32_t y,
                         int32_t part) {
  uintptr_t q = reinterpret_cast<uintptr_t>(plane) + uintptr_t(ptrdiff_t(y + part) * stride + x);
  const uintptr_t step = uintptr_t(4 * stride);
  for (int32_t j = 0; j < 4; ++j, q += step) plat::prefetch_l2(reinterpret_cast<const void*>(q));
}

}  // namespace avce_read_ahead
