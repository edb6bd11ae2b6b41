#pragma once
// Finding NAL units by their start codes in an Annex B byte range.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "avcsource/avc_es_buffer.h"

// The offset within the payload of the NAL header byte behind the next
// start code at or after offset, or -1.
int32_t FindNextNalUnit(const AvcEsBuffer* buffer, int32_t offset);
// 1 when the payload holds an SPS (7) and, later, a PPS (8); else 0.
int32_t HasSpsThenPps(const AvcEsBuffer* buffer);
// Where a NAL unit whose bytes begin at from stops: at the first 00 00 01
// or 00 00 00 01 that begins at or after from, or at end when none does.
const uint8_t* NalUnitStop(const uint8_t* from, const uint8_t* end);

// Walks the NAL units of a byte range: each unit starts at its header byte
// and ends where the next start code begins (its leading zero included) or
// at the end of the range.
class NalWalker {
 public:
  NalWalker(const uint8_t* data, size_t length) : data_(data), length_(length) {}
  // False when no further unit exists.
  bool next(const uint8_t** nal, size_t* size);

 private:
  const uint8_t* data_;
  size_t length_;
  size_t pos_ = 0;
};

inline int NalType(const uint8_t* nal) { return nal[0] & 0x1F; }

// The NAL payload behind its header byte with every emulation-prevention
// byte (the 03 of 00 00 03) removed. False when memory fails.
bool UnescapeNalPayload(const uint8_t* nal, size_t size, std::vector<uint8_t>* out);
