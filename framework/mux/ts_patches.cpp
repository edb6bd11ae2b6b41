/*
 * Edits 188-byte transport packets in place, picking them by PID and changing neither their number
 * nor their size. PatchTransportBlock sends a block through four passes, which share ForPackets
 * for the selection and take their PIDs from gTsPatchWords. gPcrContinuityCounter carries the last
 * payload counter from one block to the next, so blocks have to come in stream order, with
 * ResetTsPatches before a new stream.
 */
#include "mux/ts_patches.h"

#include <cstring>

namespace {

constexpr uint8_t kPcrContinuityStart = 15;
constexpr uint32_t kPacket = 188;

uint16_t PidOf(const uint8_t* p) { return uint16_t(((p[1] & 0x1F) << 8) | p[2]); }
bool UnitStart(const uint8_t* p) { return (p[1] & 0x40) != 0; }
uint8_t Control(const uint8_t* p) { return uint8_t((p[3] >> 4) & 3); }

// First payload byte, or kPacket when the packet has none.
uint32_t PayloadStart(const uint8_t* p) {
  const uint8_t afc = Control(p);
  if ((afc & 1) == 0) return kPacket;
  if (afc == 3) {
    // Four header bytes and the length byte come before the field's contents. A length of 183
    // gives 188, no payload; a larger one is cut to the same answer.
    const uint32_t at = 5u + p[4];
    return at <= kPacket ? at : kPacket;
  }
  return 4;
}

template <typename F>
void ForPackets(uint8_t* block, uint32_t length, uint16_t pid, F f) {
  if (pid == 0) return;
  for (uint32_t at = 0; at + kPacket <= length; at += kPacket) {
    uint8_t* p = block + at;
    if (p[0] == 0x47 && PidOf(p) == pid) f(p);
  }
}

}  // namespace

TsPatchWords gTsPatchWords;
uint8_t gPcrContinuityCounter = kPcrContinuityStart;

void ResetTsPatches() {
  gTsPatchWords = TsPatchWords{};
  gPcrContinuityCounter = kPcrContinuityStart;
}

void FixAdaptationOnlyContinuity(uint8_t* block, uint32_t length) {
  ForPackets(block, length, gTsPatchWords.pcrContinuityPid, [](uint8_t* p) {
    const uint8_t afc = Control(p);
    if (afc & 1) {
      // Transport counters advance with payload packets alone, so a packet without payload repeats
      // the last value. The write below keeps the upper four bits, which hold the scrambling and
      // adaptation control.
      gPcrContinuityCounter = p[3] & 15;
    } else if (afc == 2) {
      p[3] = uint8_t((p[3] & 0xF0) | gPcrContinuityCounter);
    }
  });
}

void RewriteAudioStreamId(uint8_t* block, uint32_t length) {
  ForPackets(block, length, gTsPatchWords.audioStreamIdPid, [](uint8_t* p) {
    if (!UnitStart(p)) return;
    const uint32_t at = PayloadStart(p);
    // The PES header up to its data length byte.
    if (at + 9 > kPacket) return;
    uint8_t* pes = p + at;
    if (pes[0] != 0 || pes[1] != 0 || pes[2] != 1 || pes[3] != 0xC0) return;
    if ((pes[6] & 0xC0) != 0x80 || (pes[7] & 0x01) != 0) return;
    // The extension needs 3 bytes: the extension flags, the field length
    // and the stream_id_extension. They come out of the adaptation field's
    // stuffing, which the header bytes then move into.
    if (Control(p) != 3) return;
    const uint32_t afLength = p[4];
    if (afLength < 1) return;
    const uint8_t afFlags = p[5];
    // Counts the field's bytes in use from p[5] on: the PCR and the OPCR take 6 each, the splice
    // countdown 1, private data its length byte plus that length. With a PCR alone used is 7, so
    // the field must be at least 10 long.
    uint32_t used = 1;  // the flags byte
    if (afFlags & 0x10) used += 6;
    if (afFlags & 0x08) used += 6;
    if (afFlags & 0x04) used += 1;
    if (afFlags & 0x02) {
      if (1 + used > afLength) return;
      used += 1 + p[5 + used];
    }
    if (afFlags & 0x01) return;  // an adaptation extension: leave the packet
    if (used + kAudioIdExtensionBytes > afLength) return;
    for (uint32_t i = used; i < afLength; ++i)
      if (p[5 + i] != 0xFF) return;
    // With afLength 10 and 5 optional bytes, the header moves from 15 to 12, p[4] becomes 7 and
    // the extension fills 26 to 28. The audio data still begins at 29, so nothing behind the
    // header shifts.
    const uint32_t headerData = pes[8];
    const uint32_t headerEnd = at + 9 + headerData;
    if (headerEnd > kPacket) return;
    // Move the PES header 3 bytes forward and insert the extension behind
    // its optional fields.
    std::memmove(p + at - 3, p + at, 9 + headerData);
    p[4] = uint8_t(afLength - 3);
    pes = p + at - 3;
    uint8_t* ext = p + headerEnd - 3;
    ext[0] = 0x0F;  // PES_extension_flag_2, reserved bits set
    ext[1] = 0x81;  // marker, PES_extension_field_length 1
    ext[2] = 0x71;  // stream_id_extension_flag 0, the extension of Dolby audio
    pes[3] = 0xFD;
    pes[7] |= 0x01;
    pes[8] = uint8_t(headerData + 3);
    const uint32_t pesLength = (uint32_t(pes[4]) << 8) | pes[5];
    // Zero means an unspecified length and has to stay zero. Otherwise the three new bytes count:
    // 0x00FE becomes 0x0101, with the carry in pes[4].
    if (pesLength != 0) {
      pes[4] = uint8_t((pesLength + 3) >> 8);
      pes[5] = uint8_t(pesLength + 3);
    }
  });
}

void BlankEmptyCameraPacks(uint8_t* block, uint32_t length) {
  ForPackets(block, length, gTsPatchWords.cameraPackVideoPid, [](uint8_t* p) {
    if ((Control(p) & 2) == 0 || p[4] == 0) return;
    const uint32_t afEnd = 5u + p[4];
    if (afEnd > kPacket) return;
    const uint8_t flags = p[5];
    if ((flags & 0x02) == 0) return;
    uint32_t at = 6;
    if (flags & 0x10) at += 6;
    if (flags & 0x08) at += 6;
    if (flags & 0x04) at += 1;
    if (at >= afEnd) return;
    const uint32_t privateLength = p[at];
    const uint32_t data = at + 1;
    if (privateLength < 4 || data + privateLength > afEnd) return;
    if (std::memcmp(p + data, "DVPK", 4) != 0) return;
    // An id sets its flag whether its pack is empty or not, and the walk stops once both have been
    // met. A privateLength of 15 gives packs at data + 5 and data + 10.
    bool seen13 = false, seen14 = false;
    // Five-byte packs from the sixth byte after the length byte.
    for (uint32_t pack = data + 5; pack + 5 <= data + privateLength; pack += 5) {
      uint8_t& id = p[pack];
      if (id == 0x13 || id == 0x14) {
        if (id == 0x13) seen13 = true;
        if (id == 0x14) seen14 = true;
        if (p[pack + 1] == 0xFF && p[pack + 2] == 0xFF && p[pack + 3] == 0xFF &&
            p[pack + 4] == 0xFF)
          id = 0xFF;
      }
      if (seen13 && seen14) break;
    }
  });
}

void ClearEmptyAuxDataFlag(uint8_t* block, uint32_t length) {
  ForPackets(block, length, gTsPatchWords.auxDataPid, [](uint8_t* p) {
    if (!UnitStart(p)) return;
    const uint32_t at = PayloadStart(p);
    if (at >= kPacket) return;
    const uint32_t payload = kPacket - at;
    if (payload < 6) return;
    uint8_t* pes = p + at;
    if (pes[0] != 0 || pes[1] != 0 || pes[2] != 1) return;
    uint32_t pesLength = (uint32_t(pes[4]) << 8) | pes[5];
    if (pesLength == 0) pesLength = payload - 6;
    // A PES that does not end exactly with this packet is left alone, so the walk below needs no
    // following packet.
    if (pesLength + 6 != payload) return;
    uint32_t i = 6;
    while (i < payload) {
      const uint8_t id = pes[i] & 0x7F;
      if (id == 'D') {
        if (i + 35 > payload) return;
        uint8_t* item = pes + i;
        if ((item[30] & 1) && item[31] == 0xFF && item[32] == 0xFF && item[33] == 0xFF &&
            item[34] == 0xFF)
          item[30] &= 0xFE;
        return;
      }
      // Ids below 64 take 5 bytes, the others an id, a length byte and that many more: a length of
      // 8 moves i by 10. The walk ends at the first 'D' item, changed or not.
      if (id < 64) {
        i += 5;
      } else {
        if (i + 1 >= payload) return;
        i += 2 + pes[i + 1];
      }
    }
  });
}

void PatchTransportBlock(uint8_t* block, uint32_t length) {
  FixAdaptationOnlyContinuity(block, length);
  RewriteAudioStreamId(block, length);
  BlankEmptyCameraPacks(block, length);
  ClearEmptyAuxDataFlag(block, length);
}
