/*
 * Splits the value into 3, 15 and 15 bits, each group followed by a marker bit; bits above 33 are
 * dropped.
 */
#include "common/pes_timestamp.h"

void WritePesTimestamp(uint8_t* bytes, int64_t value) {
  uint64_t v = static_cast<uint64_t>(value);
  bytes[0] = static_cast<uint8_t>((bytes[0] & 0xF0) | ((v >> 29) & 0x0E) | 1);
  bytes[1] = static_cast<uint8_t>(v >> 22);
  bytes[2] = static_cast<uint8_t>(((v >> 14) & 0xFE) | 1);
  bytes[3] = static_cast<uint8_t>(v >> 7);
  bytes[4] = static_cast<uint8_t>(((v << 1) & 0xFE) | 1);
}
