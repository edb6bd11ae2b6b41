#pragma once
// Source tiles stacked top to bottom, all read with tile 0's pitch: the
// lookup of a line of the joined picture.
#include <cstddef>
#include <cstdint>

#include "map_image.h"

namespace warp {

constexpr int32_t kTileStackMax = 4;

struct tile_stack {
  const uint8_t* pixels[kTileStackMax];
  int64_t end[kTileStackMax];  // S(i) + height(i)
  int64_t start[kTileStackMax];
  int32_t count;
  int64_t pitch;
  int64_t total;  // T
};

// False when a tile has no pixels, no lines, or is narrower than min_width.
inline bool tile_stack_build(const map_image* const* tiles, int32_t count, int32_t min_width,
                             tile_stack* out) {
  if (count < 1 || count > kTileStackMax) return false;
  int64_t s = 0;
  for (int32_t i = 0; i < count; ++i) {
    const map_image& t = *tiles[i];
    if (!t.pixels || t.height < 1 || t.width < min_width) return false;
    out->pixels[i] = t.pixels;
    out->start[i] = s;
    s += t.height;
    out->end[i] = s;
  }
  out->count = count;
  out->pitch = tiles[0]->pitch;
  out->total = s;
  return true;
}

// Line r of the joined picture; lines above it are line 0, lines below the
// last line.
inline const uint8_t* tile_stack_row(const tile_stack& t, int64_t r) {
  if (r < 0) return t.pixels[0];
  if (r >= t.total) r = t.total - 1;
  int32_t i = 0;
  while (i < t.count - 1 && t.end[i] <= r) ++i;
  return t.pixels[i] + static_cast<ptrdiff_t>((r - t.start[i]) * t.pitch);
}

}  // namespace warp
