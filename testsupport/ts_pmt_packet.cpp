/*
 * Builds a one-packet PMT from a fixed head and a given stream loop, and copies it over a stream's
 * PMT packets.
 */
#include "hdtk_test/ts_pmt_packet.h"

#include <cstring>

namespace hdtk_test {

std::vector<uint8_t> pmtPacket(const std::vector<uint8_t>& loop, uint32_t sectionLength) {
  std::vector<uint8_t> p(188, 0xFF);
  const uint8_t head[] = {0x47, 0x50, 0x00, 0x10, 0x00, 0x02, 0,    0,   0x00,
                          0x01, 0xC1, 0x00, 0x00, 0xE1, 0x00, 0xF0, 0x00};
  std::memcpy(p.data(), head, sizeof head);
  // 9 head bytes behind the length field plus 4 for the CRC: a 5-byte loop gives 18.
  if (sectionLength == 0) sectionLength = 13 + uint32_t(loop.size());
  p[6] = uint8_t(0xB0 | (sectionLength >> 8));
  p[7] = uint8_t(sectionLength);
  // Only 171 loop bytes fit; the rest is cut off, though the length still counts it.
  for (size_t i = 0; i < loop.size() && 17 + i < 188; ++i) p[17 + i] = loop[i];
  return p;
}

void replacePmt(std::vector<uint8_t>& ts, const std::vector<uint8_t>& pmt) {
  for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
    // Copies the header too, so pmt must hold at least 188 bytes.
    if (packetPid(&ts[at]) == 0x1000) std::memcpy(&ts[at], pmt.data(), 188);
  }
}

}  // namespace hdtk_test
