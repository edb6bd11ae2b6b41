#include "probecommon/bit_reader.h"

uint32_t MpaCrc16(const uint8_t* bytes, int32_t bitCount) {
  if (bitCount <= 0 || bitCount > 0x7FFFFFF8) return 0xFFFF;
  uint32_t crc = 0xFFFF;
  int32_t left = bitCount;
  for (; left > 0; ++bytes) {
    const int32_t k = left < 8 ? left : 8;
    // Bits of a final partial byte below the count are not covered.
    const uint32_t mask = (0xFF00u >> k) & 0xFF;
    crc ^= static_cast<uint32_t>(*bytes & mask) << 8;
    for (int32_t j = 0; j < k; ++j) {
      crc = (crc & 0x8000) ? ((crc << 1) ^ 0x8005) : (crc << 1);
    }
    left -= k;
  }
  return crc & 0xFFFF;
}
