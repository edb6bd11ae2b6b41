#pragma once
// The motion classes of the deinterlacer's plain loops and of the picture
// edges the kernels leave over: both must classify alike, so the steps,
// hints and the rule live here once.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace deinterlace {

inline constexpr int32_t kLumaStep = 20;
inline constexpr int32_t kChromaStep = 10;
inline constexpr int32_t kLumaHint = 11;
inline constexpr int32_t kChromaHint = 5;
inline constexpr int32_t kMovingCount = 8;

inline int32_t Diff(uint8_t a, uint8_t b) { return std::abs(int32_t(a) - int32_t(b)); }

// 2 when counted reaches moving, else 1 when a difference reaches its hint,
// else 0.
inline uint8_t ClassOf(int32_t counted, int32_t maxLuma, int32_t maxChroma, int32_t moving) {
  if (counted >= moving) return 2;
  return (maxLuma >= kLumaHint || maxChroma >= kChromaHint) ? 1 : 0;
}

// The class of one block of width samples over lines lines of YUYV
// pictures a and b (at the block's first sample, of pitch pitch).
inline uint8_t BlockClass(const uint8_t* a, const uint8_t* b, uint32_t pitch, int32_t lines,
                          int32_t width) {
  int32_t counted = 0, maxLuma = 0, maxChroma = 0;
  for (int32_t y = 0; y < lines; ++y) {
    const uint8_t* la = a + size_t(y) * pitch;
    const uint8_t* lb = b + size_t(y) * pitch;
    for (int32_t x = 0; x < width; ++x) {
      const int32_t dl = Diff(la[2 * x], lb[2 * x]);
      const int32_t dc = Diff(la[2 * x + 1], lb[2 * x + 1]);
      counted += (dl >= kLumaStep) + (dc >= kChromaStep);
      maxLuma = std::max(maxLuma, dl);
      maxChroma = std::max(maxChroma, dc);
    }
  }
  return ClassOf(counted, maxLuma, maxChroma, kMovingCount);
}

}  // namespace deinterlace
