/*
 * Recognises the packet size by five evenly spaced sync bytes, trying plain 188-byte packets
 * before prefixed 192-byte ones.
 */
#include "reader/ts_packet_size.h"

uint32_t TsPacketSizeOf(const uint8_t* head, uint32_t length) {
  if (length < kTsPacketSizeProbeBytes) return 0;
  auto syncAt = [&](uint32_t first, uint32_t step) {
    for (uint32_t i = 0; i < 5; ++i) {
      if (head[first + i * step] != 0x47) return false;
    }
    return true;
  };
  if (syncAt(0, 188)) return 188;
  if (syncAt(4, 192)) return 192;
  return 0;
}
