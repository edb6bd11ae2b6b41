/*
 * Computes the CRC-16 one bit at a time, keeping the remainder within 16 bits between calls.
 */
#include "audio/mpa_common.h"

MPA_EXPORT uint32_t mad_crc_update(uint32_t crc, uint32_t value, int n) {
  for (int i = n - 1; i >= 0; --i) {
    uint32_t bit = (value >> i) & 1u;
    if (bit != ((crc >> 15) & 1u))
      crc = ((crc << 1) ^ 0x8005u) & 0xFFFFu;
    else
      crc = (crc << 1) & 0xFFFFu;
  }
  return crc;
}
