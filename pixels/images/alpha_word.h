#pragma once
// The 16-bit alpha words of YUYVA pictures (0 transparent, 4096 opaque)
// against alpha bytes.
#include <algorithm>
#include <cstdint>

namespace img {

// Words from 4096 up are opaque: 4112 * 255 / 4096 would be 256, which
// does not fit a byte and would turn an opaque pixel transparent.
inline uint8_t alphaByte(uint16_t word) {
  return uint8_t(std::min<uint32_t>(uint32_t(word) * 255 / 4096, 255));
}

inline uint16_t alphaWord(uint8_t a) { return uint16_t(uint32_t(a) * 4096 / 255); }

}  // namespace img
