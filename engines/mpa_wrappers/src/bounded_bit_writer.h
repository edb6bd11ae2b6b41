#pragma once
// Writes bits most significant first into a fixed buffer; bits beyond it are
// counted but not stored, so that a caller learns how long a frame would be.
#include <cstdint>

struct BoundedBitWriter {
  uint8_t* bytes;
  uint32_t room;  // bytes
  uint32_t bits;  // bits written so far, stored or not
};

inline void BitWriterPutBounded(BoundedBitWriter* w, uint32_t value, int n) {
  for (int i = n - 1; i >= 0; --i, ++w->bits) {
    const uint32_t byte = w->bits >> 3;
    if (byte >= w->room) continue;
    const uint8_t mask = static_cast<uint8_t>(0x80u >> (w->bits & 7));
    if ((w->bits & 7) == 0) w->bytes[byte] = 0;  // zeroed when first touched
    if ((value >> i) & 1) w->bytes[byte] |= mask;
  }
}
