#pragma once
// The line of roll and crawl: 4096 entries of four signed 16-bit samples,
// V U Y A. Colour is premultiplied and 32 times the 8-bit scale (black Y
// 512, neutral chroma 4096); alpha is in Q14 (16383 for 255). Source pixel
// x of the fetched span lies at entry x + pad_left.
#include <cstdint>

#include "line_pipeline.h"

namespace warp {

constexpr int kQuadEntries = 4096;
struct alignas(16) quad_line {
  int16_t q[kQuadEntries][4];
};
static_assert(sizeof(quad_line) == 32768);

enum : int { kQuadV = 0, kQuadU = 1, kQuadY = 2, kQuadA = 3 };

inline int16_t* quad_entry(const map_line_context* c, int32_t i) { return c->colour_line + 4 * i; }

// 8-bit alpha to the line's Q14.
constexpr int32_t quad_alpha(int32_t a8) { return (257 * a8) >> 2; }

}  // namespace warp
