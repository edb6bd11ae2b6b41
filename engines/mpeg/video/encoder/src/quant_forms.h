#pragma once
// The per-coefficient quantiser forms, as magnitudes (the caller puts the
// sign back). R is the reciprocal-table entry, a the reciprocal scale.
#include <algorithm>
#include <cstdint>

namespace mve_qf {

inline uint32_t mag(int16_t c) { return c < 0 ? uint32_t(-int32_t(c)) : uint32_t(c); }

inline int16_t with_sign(int level, int16_t c) { return int16_t(c < 0 ? -level : level); }

// Form B: two unsigned 16-bit high products of doubled operands (both
// doublings wrap at 16 bits), then a rounding offset of 5/16.
inline int intra_b(uint16_t r, int16_t c, int a) {
  uint32_t t = (uint32_t(uint16_t(2 * r)) * uint16_t(2 * (a & 0x7FFF))) >> 16;
  uint32_t v = (uint32_t(uint16_t(2 * mag(c))) * uint16_t(2 * t)) >> 16;
  return int((v + 5) >> 4);
}

// Form A: 32-bit products, offset 20480/65536 (entry 0 is not quantised).
inline int intra_a(uint16_t r, int16_t c, int a) {
  uint32_t t = (uint32_t(a) * r) >> 16;
  return int((uint64_t(mag(c)) * t + 20480) >> 16);
}

// Form C: signed 16-bit high product, half the coefficient, offset
// 10240/32768, saturated to 16 bits.
inline int intra_c(uint16_t r, int16_t c, int a) {
  int32_t t = (int32_t(int16_t(r)) * int32_t(int16_t(a))) >> 16;
  int32_t h = c >> 1;
  int64_t level = (int64_t(h < 0 ? -h : h) * t + 10240) >> 15;
  return int(std::clamp<int64_t>(level, -32768, 32767));
}

// Non-intra: pure truncation, the usual dead zone.
inline int inter(uint16_t r, int16_t c, int a) {
  uint32_t t = (uint32_t(r) * uint32_t(a)) >> 16;
  return int((mag(c) * t) >> 16);
}

}  // namespace mve_qf
