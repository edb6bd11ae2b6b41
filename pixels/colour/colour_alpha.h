#pragma once
// Alpha between one byte (0 transparent, 255 opaque) and the YUYVA plane
// word (0 transparent, 4096 opaque, anything above read as opaque).
#include <cstdint>

namespace colour {

// An unsigned 16-bit multiply-high of A x 32 by 32897: 0, 128, 255 give 0, 2056, 4096.
constexpr uint16_t alphaToPlane(uint8_t a) {
  return static_cast<uint16_t>((uint32_t{a} * 32 * 32897) >> 16);
}

// (a x 4080) >> 16 saturated: 2056 gives 127, 4096 and above 255.
constexpr uint8_t planeToAlpha(uint16_t a) {
  const uint32_t v = (uint32_t{a} * 4080) >> 16;
  return static_cast<uint8_t>(v > 255 ? 255 : v);
}

}  // namespace colour
