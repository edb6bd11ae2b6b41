/*
 * Breaks one transport packet down in steps: the packet header gives the PID and the payload's
 * bounds, and the payload is then read as a PES header, a program association section or a program
 * map section. The functions keep no state between calls. Packet and map views point into the
 * caller's buffer and so live only as long as it does; StoreDescriptors is the way to keep
 * descriptor bytes longer.
 */
#include "reader/ts_packet.h"

#include <algorithm>
#include <cstring>

bool ParseTsPacket(const uint8_t* p, TsPacketView* v) {
  if (p[0] != 0x47) return false;
  v->pid = ((p[1] & 0x1F) << 8) | p[2];
  v->unitStart = (p[1] & 0x40) != 0;
  v->adaptation = nullptr;
  v->adaptationLength = 0;
  if (p[3] & 0x20) {
    uint32_t afl = p[4];
    if (afl > 0) {
      v->adaptation = p + 5;
      // 183 is what a 188-byte packet has left behind the 4-byte header and the length byte.
      v->adaptationLength = std::min<uint32_t>(afl, 183);
    }
    if (afl >= 183) {
      v->payload = p + 188;
      v->payloadLength = 0;
    } else {
      // A field length of 7 puts the payload at byte 12 and leaves 183 - 7 = 176 bytes.
      v->payload = p + 5 + afl;
      v->payloadLength = 183 - afl;
    }
  } else {
    v->payload = p + 4;
    v->payloadLength = 184;
  }
  return true;
}

int32_t PesHeaderLength(const uint8_t* b, uint32_t length) {
  if (length < 7) return -1;
  if ((b[6] & 0xC0) == 0x80) {
    if (length < 9) return -1;
    uint32_t n = 9 + b[8];
    return n <= length ? static_cast<int32_t>(n) : -1;
  }
  // The MPEG-1 form has no length field, so its parts are walked: 0xFF stuffing, an optional
  // two-byte buffer field, then the stamps.
  uint32_t i = 6;
  while (i < length && b[i] == 0xFF) ++i;
  if (i >= length) return -1;
  if ((b[i] & 0xC0) == 0x40) {
    i += 2;
    if (i >= length) return -1;
  }
  uint32_t nibble = b[i] >> 4;
  // PTS with DTS takes 10 bytes, PTS alone 5, and a header without stamps one byte. With no
  // stuffing and 0x21 at byte 6 the header is 6 + 5 = 11 bytes.
  uint32_t n = i + (nibble == 0x3 ? 10 : nibble == 0x2 ? 5 : 1);
  return n <= length ? static_cast<int32_t>(n) : -1;
}

uint32_t ParsePat(const uint8_t* b, uint32_t length, PatEntry* entries, uint32_t maxEntries,
                  uint32_t* total) {
  *total = 0;
  if (length < 9) return 0;
  uint32_t sectionLength = ((b[2] & 0x0F) << 8) | b[3];
  // The section length also counts 5 fixed bytes and the 4-byte CRC, so a length of 13 means one
  // entry.
  uint32_t claimed = sectionLength >= 9 ? (sectionLength - 9) / 4 : 0;
  uint32_t fit = (length - 9) / 4;
  uint32_t count = std::min(claimed, fit);
  uint32_t stored = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = b + 9 + 4 * i;
    if (stored < maxEntries) {
      entries[stored].programNumber = (e[0] << 8) | e[1];
      entries[stored].pid = ((e[2] & 0x1F) << 8) | e[3];
      ++stored;
    }
  }
  *total = count;
  return stored;
}

bool ParsePmt(const uint8_t* b, uint32_t length, PmtView* v) {
  v->entryCount = 0;
  v->cut = false;
  if (length < 13) return false;
  uint32_t sectionLength = ((b[2] & 0x0F) << 8) | b[3];
  v->pcrPid = ((b[9] & 0x1F) << 8) | b[10];
  uint32_t programInfoLength = ((b[11] & 0x0F) << 8) | b[12];
  uint32_t loopStart = 13 + programInfoLength;
  // Signed, so that a section too short for its fixed part gives a negative length instead of
  // wrapping. A length of 23 without program info leaves 10 bytes, two bare entries.
  int64_t loopLength = int64_t(sectionLength) - 13 - programInfoLength;
  if (loopLength <= 0) return true;
  uint64_t loopEnd = loopStart + uint64_t(loopLength);
  if (loopEnd > length) {
    v->cut = true;
    loopEnd = length;
  }
  uint64_t at = loopStart;
  while (at + 4 < loopEnd && v->entryCount < sizeof v->entries / sizeof v->entries[0]) {
    const uint8_t* e = b + at;
    PmtEntry& entry = v->entries[v->entryCount++];
    entry.streamType = e[0];
    entry.pid = ((e[1] & 0x1F) << 8) | e[2];
    uint32_t infoLength = ((e[3] & 0x0F) << 8) | e[4];
    entry.descriptors = e + 5;
    uint64_t available = loopEnd - (at + 5);
    if (infoLength > available) v->cut = true;
    entry.descriptorLength = static_cast<uint32_t>(std::min<uint64_t>(infoLength, available));
    // Steps by the claimed length, so an entry that runs past the end also ends the loop.
    at += 5 + uint64_t(infoLength);
  }
  return true;
}

void StoreDescriptors(uint8_t* store, uint32_t storeSize, const uint8_t* bytes, uint32_t length) {
  // storeSize must be 1 to 256: one byte goes to the length, which has to fit into 8 bits.
  uint32_t n = std::min(length, storeSize - 1);
  store[0] = static_cast<uint8_t>(n);
  if (n > 0) memcpy(store + 1, bytes, n);
}

bool IsHdmvStereoLpcm(const PmtEntry& e) {
  const uint8_t* d = e.descriptors;
  if (e.descriptorLength <= 9 || d[0] != 5 || d[1] != 8) return false;
  if (memcmp(d + 2, "HDMV", 4) != 0 && memcmp(d + 2, "HDPR", 4) != 0) return false;
  return d[7] == 0x80 && d[8] == 0x31 && (d[9] & 0xC0) == 0x40;
}
