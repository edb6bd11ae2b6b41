// The CRC of AAC frames: polynomial 0x8005, most significant bit first, over
// whole bytes or over the protected bits of a raw data block's elements.
#include <cstdint>

#include "aac/aaccodec.h"

namespace {

struct CrcTable {
  uint16_t v[256];
  constexpr CrcTable() : v() {
    for (uint32_t b = 0; b < 256; ++b) {
      uint32_t r = b << 8;
      for (int k = 0; k < 8; ++k) r = (r & 0x8000) ? (r << 1) ^ 0x8005 : r << 1;
      v[b] = static_cast<uint16_t>(r);
    }
  }
};

constexpr CrcTable kCrc;

uint32_t crcByte(uint32_t crc, uint32_t byte) {
  return ((crc << 8) ^ kCrc.v[((crc >> 8) ^ byte) & 0xFF]) & 0xFFFF;
}

// The leading `bits` (1 to 7) bits of `byte`.
uint32_t crcBits(uint32_t crc, uint32_t byte, int bits) {
  for (int k = 0; k < bits; ++k) {
    const uint32_t in = (byte >> (7 - k)) & 1;
    const uint32_t top = (crc >> 15) & 1;
    crc = (crc << 1) & 0xFFFF;
    if (top ^ in) crc ^= 0x8005;
  }
  return crc;
}

// Bits [from, from + count) of data, as if fed one at a time.
uint32_t crcBitRange(uint32_t crc, const uint8_t* data, int64_t from, int64_t count) {
  if (count <= 0) return crc;
  const int lead = static_cast<int>(from & 7);
  const uint8_t* p = data + (from >> 3);
  if (lead) {
    const int take = static_cast<int>(count < 8 - lead ? count : 8 - lead);
    crc = crcBits(crc, static_cast<uint32_t>(*p++ << lead) & 0xFF, take);
    count -= take;
  }
  for (; count >= 8; count -= 8) crc = crcByte(crc, *p++);
  if (count) crc = crcBits(crc, *p, static_cast<int>(count));
  return crc;
}

uint32_t crcZeros(uint32_t crc, int64_t count) {
  for (; count >= 8; count -= 8) crc = crcByte(crc, 0);
  return count > 0 ? crcBits(crc, 0, static_cast<int>(count)) : crc;
}

// `length` bits from `from`, limited by `limit` (the end of the element),
// zero-filled to `length`.
uint32_t crcProtected(uint32_t crc, const uint8_t* data, int64_t from, int64_t limit,
                      int64_t length) {
  int64_t have = limit - from;
  if (have < 0 || from < 0) have = 0;
  if (have > length) have = length;
  crc = crcBitRange(crc, data, from, have);
  return crcZeros(crc, length - have);
}

enum : int32_t { kSce, kCpe, kCce, kLfe, kDse, kPce, kFil, kEnd };

}  // namespace

extern "C" {

AAC_API uint32_t aac_calc_crc_bytes(uint32_t crc, int32_t length, const uint8_t* data) {
  crc &= 0xFFFF;
  if (length <= 0 || !data) return crc;
  for (int32_t i = 0; i < length; ++i) crc = crcByte(crc, data[i]);
  return crc;
}

AAC_API uint32_t aac_calc_crc_syn_elems(uint32_t crc, const AacElementList* list,
                                        const uint8_t* data) {
  crc &= 0xFFFF;
  if (!list || !data) return crc;
  const int32_t* w = list->words;
  // The walk stops at END, or where the list's words run out.
  for (int32_t i = 0; i + 1 < AAC_ELEMENT_LIST_WORDS;) {
    const int32_t id = w[i];
    if (id == kEnd || id < 0 || id > kEnd) break;
    const int32_t size = id == kCpe ? 3 : 2;
    if (i + size + 1 >= AAC_ELEMENT_LIST_WORDS) break;  // no group after it
    const int64_t start = static_cast<int64_t>(w[i + 1]) + 3;
    const int64_t end = w[i + size + 1];  // the position of the next group
    switch (id) {
      case kSce:
      case kLfe:
      case kCce:
        crc = crcProtected(crc, data, start, end, 192);
        break;
      case kCpe:
        crc = crcProtected(crc, data, start, end, 192);
        crc = crcProtected(crc, data, w[i + 2], end, 128);
        break;
      case kDse:
      case kPce:
        crc = crcProtected(crc, data, start, end, end - start > 0 ? end - start : 0);
        break;
      default:  // FIL: nothing is protected
        break;
    }
    i += size;
  }
  return crc;
}

}  // extern "C"
