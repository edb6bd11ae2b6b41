#pragma once
// One PES packet of compressed video or audio on its way from the reader to
// the decoders, passed by pointer through ByteQueues. Whoever takes the
// pointer owns one reference.
#include <cstdint>

#include "plat/lock.h"

// Time stamp and camera metadata that travel with a picture; -1 absent.
struct PictureInfo {
  int64_t timestamp = -1;  // 90 kHz, a copy of the PTS
  int64_t timeCode = -1;
  int64_t userWord = -1;
  int64_t date = -1;
  int64_t time = -1;
};

struct EsUnit {
  uint8_t* data = nullptr;  // the PES packet: header, then payload (owned)
  uint32_t capacity = 0;
  uint32_t used = 0;
  // Packet starts seen while filled from transport packets; 0 collects
  // nothing yet, and a count that wraps to 0 is set to 1.
  uint32_t packetCount = 0;
  uint32_t headerLength = 0;  // 9 + PES_header_data_length
  uint32_t payloadLength = 0;
  uint32_t streamType = 0;   // low byte: transport stream_type or its equivalent
  uint32_t ptsDtsFlags = 0;  // PES header byte 7 & 0xC0
  int64_t pts = -1;
  int64_t dts = -1;
  uint32_t refCount = 1;
  uint32_t shared = 0;  // queued with refCount above 1
  PictureInfo info;
  uint32_t pictureFlags = 0;  // bit 0 sequence header, 7 GOP header, 6 closed, 5 broken link
  uint32_t pictureType = 0;   // 1 I, 2 P, 3 B
  uint32_t temporalRef = 0;
};

constexpr uint32_t kEsUnitGrowStep = 65536;

// 1, or -2 with *unit null.
int32_t CreateEmptyEsUnit(EsUnit** unit);
// A new unit with the template's fields (its stream type among them) but no
// data, one reference and no metadata. 1 or -2.
int32_t CreateEsUnit(EsUnit** unit, const EsUnit* templateUnit);
// Drops one reference; the last one frees the unit. Shared units count
// under the unit lock. A null unit is accepted.
void ReleaseEsUnit(EsUnit* unit);
// Makes room for n more bytes behind used, growing in steps. 1 or -2.
int32_t GrowEsUnit(EsUnit* unit, uint32_t n, uint32_t step = kEsUnitGrowStep);

// The job-wide lock that guards the counts of shared units.
plat::CriticalSection& EsUnitLock();
