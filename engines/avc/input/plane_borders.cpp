// Field splitting and edge extension of planes.
#include <cstring>

#include "input/planes.h"

// Splits interleaved rows into two field planes and repeats a picture's edge samples over its
// margins, in memory the caller owns. Even source rows go to the top plane, odd ones to the
// bottom. Both border routines widen the rows sideways first and then copy whole widened rows up
// and down, which also fills the corners. They differ in origin: avce_fill_borders takes the
// frame's first sample, margins included, while avce_pad_plane takes the picture's own first
// sample.
void avce_split_fields(const uint8_t* src, int32_t src_pitch, uint8_t* dst_top,
                       int32_t dst_top_pitch, uint8_t* dst_bottom, int32_t dst_bottom_pitch,
                       int32_t bytes, int32_t field_rows) {
  for (int32_t r = 0; r < field_rows; ++r) {
    std::memcpy(dst_top + r * dst_top_pitch, src + 2 * r * src_pitch, size_t(bytes));
    std::memcpy(dst_bottom + r * dst_bottom_pitch, src + (2 * r + 1) * src_pitch, size_t(bytes));
  }
}

void avce_fill_borders(int32_t left, uint8_t* plane, int32_t pitch, int32_t width, int32_t right,
                       int32_t top, int32_t height, int32_t bottom) {
  if (width <= 0 || height <= 0) return;
  const int32_t full = left + width + right;
  if (left > 0 || right > 0)
    for (int32_t y = top; y < top + height; ++y) {
      uint8_t* row = plane + y * pitch;
      if (left > 0) std::memset(row, row[left], size_t(left));
      if (right > 0) std::memset(row + left + width, row[left + width - 1], size_t(right));
    }
  // Whole rows of the frame, never beyond it: the pitch may run on into the
  // next row's border.
  for (int32_t y = 0; y < top; ++y)
    std::memcpy(plane + y * pitch, plane + top * pitch, size_t(full));
  for (int32_t y = top + height; y < top + height + bottom; ++y)
    std::memcpy(plane + y * pitch, plane + (top + height - 1) * pitch, size_t(full));
}

void avce_pad_plane(uint8_t* plane, int32_t pitch, int32_t width, int32_t height, int32_t pad) {
  if (pad <= 0 || width <= 0 || height <= 0) return;
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = plane + y * pitch;
    std::memset(row - pad, row[0], size_t(pad));
    std::memset(row + width, row[width - 1], size_t(pad));
  }
  // A widened row: with width 8 and pad 16 that is 40 bytes, starting 16 before the picture's
  // first sample.
  const size_t bytes = size_t(width + 2 * pad);
  for (int32_t k = 1; k <= pad; ++k) {
    std::memcpy(plane - k * pitch - pad, plane - pad, bytes);
    std::memcpy(plane + (height - 1 + k) * pitch - pad, plane + (height - 1) * pitch - pad, bytes);
  }
}
