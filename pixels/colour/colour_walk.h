#pragma once
// The rejection rules and the row walk that every colour routine shares.
#include <cstddef>
#include <cstdint>

#include "op_types.h"

namespace colour {

// Whether a side of the routine is 4:2:2 (YUYV or YUYVA), whose rows hold
// whole pixel pairs only; otherwise both sides are 4:4:4 or RGB.
enum class Sides { Has422, All444 };

constexpr bool rejected(Sides sides, uint32_t width, uint32_t height) {
  if (height == 0) return true;
  if (sides == Sides::Has422) return width < 2 || (width & 1) != 0;
  return width == 0;
}

// One plane's cursor. The advance is the row's bytes plus the skip, in
// pointer width: the skip is sign-extended and the row size taken in 64
// bits, so a bottom-up walk (negative skip) steps back by exactly its pitch
// instead of wrapping 32 bits forwards.
template <typename T>
struct Plane {
  T* p;
  ptrdiff_t advance;
};

template <typename T>
Plane<T> plane(T* p, uint32_t width, uint32_t bytesPerPixel, int32_t skip) {
  return {p, static_cast<ptrdiff_t>(uint64_t{width} * bytesPerPixel) + ptrdiff_t{skip}};
}

// Checks the call, then hands every row's pointers to row(), first row at
// the given pointers. No pointer is moved past the last row.
template <typename Row, typename... T>
opResult walkRows(Sides sides, uint32_t width, uint32_t height, Row&& row, Plane<T>... planes) {
  if (rejected(sides, width, height)) return -1;
  for (uint32_t r = 0;;) {
    row(planes.p...);
    if (++r == height) break;
    ((planes.p += planes.advance), ...);
  }
  return 0;
}

}  // namespace colour
