#pragma once
// A bit-serial reference of the CRC over an element list: the protected
// bits of each listed element, fed one at a time (first 192 bits of an SCE,
// LFE or CCE, of each channel stream of a CPE 192 and 128, all of a DSE or
// PCE, nothing of a FIL; bits past the element's end read as zeros).
#include <cstdint>
#include <vector>

#include "aac/aaccodec.h"

namespace crc_reference {

// Bit-serial reference: the listed bits of data, each fed alone.
struct BitCrc {
  uint32_t crc;
  void bit(int b) {
    const uint32_t top = (crc >> 15) & 1;
    crc = (crc << 1) & 0xFFFF;
    if (top ^ uint32_t(b)) crc ^= 0x8005;
  }
  void range(const std::vector<uint8_t>& d, int64_t from, int64_t limit, int64_t length) {
    for (int64_t k = 0; k < length; ++k) {
      const int64_t pos = from + k;
      bit(pos < limit ? (d[pos / 8] >> (7 - pos % 8)) & 1 : 0);
    }
  }
};

// An element list: (id, position[, second]) groups, closed by END.
struct List {
  AacElementList l{};
  int words = 0;
  void add(int32_t id, int32_t pos) {
    l.words[words++] = id;
    l.words[words++] = pos;
  }
  void cpe(int32_t pos, int32_t second) {
    add(1, pos);
    l.words[words++] = second;
  }
};

inline uint32_t reference(uint32_t crc, const List& list, const std::vector<uint8_t>& d) {
  BitCrc c{crc};
  for (int i = 0;;) {
    const int32_t id = list.l.words[i], pos = list.l.words[i + 1];
    if (id == 7) break;
    const int size = id == 1 ? 3 : 2;
    const int32_t end = list.l.words[i + size + 1];
    if (id == 0 || id == 2 || id == 3) c.range(d, pos + 3, end, 192);
    if (id == 1) {
      c.range(d, pos + 3, end, 192);
      c.range(d, list.l.words[i + 2], end, 128);
    }
    if (id == 4 || id == 5) c.range(d, pos + 3, end, end - pos - 3);
    i += size;
  }
  return c.crc;
}

}  // namespace crc_reference
