#pragma once
// Removing a black or white matte from 8-bit RGB with alpha: the stored
// colour was composited with the pixel's own alpha over black (C = T A / 255)
// or over white, and is scaled back by 255 / A.
#include <cstdint>

namespace colour {

// Which matte a source carries. Black is code 0 and white code 255 for
// every coefficient set, the studio-level ones included.
enum class Matte { None, Black, White };
constexpr int kMattes = 3;

// 255 / A in 8.8 fixed point, rounded to nearest (no quotient lies halfway).
// Alpha 0 takes the factor of 255, so a transparent pixel keeps its colour.
constexpr uint16_t unmatFactor(uint8_t a) {
  const uint32_t d = a == 0 ? 255 : a;
  return static_cast<uint16_t>((2 * 65280 + d) / (2 * d));
}

// One channel over black scaled by factor f, saturated: a colour above what
// its alpha allows gives 255.
constexpr uint8_t unmatBlack(uint8_t c, uint16_t f) {
  const uint32_t v = (uint32_t{c} * f + 128) >> 8;
  return static_cast<uint8_t>(v > 255 ? 255 : v);
}

// Over white: the distance from white is scaled, then turned back.
constexpr uint8_t unmatWhite(uint8_t c, uint16_t f) {
  return static_cast<uint8_t>(255 - unmatBlack(static_cast<uint8_t>(255 - c), f));
}

}  // namespace colour
