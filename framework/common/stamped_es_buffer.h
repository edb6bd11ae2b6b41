#pragma once
// An elementary stream collected from PES payloads, with a cyclic table of
// the time stamps of the packets it came from, from which the reader cuts
// units (one PES packet each) for the decoders.
#include <cstdint>

#include "common/es_unit.h"

struct SegmentedFile;

struct StampEntry {
  int64_t pts = -1;
  int64_t dts = -1;
  int32_t offset = kEmpty;  // first byte in data that the stamps belong to
  static constexpr int32_t kEmpty = INT32_MIN;
};

struct StampedEsBuffer {
  uint8_t* data = nullptr;
  uint32_t capacity = 0;
  uint32_t highWater = 0;  // 3/4 of capacity
  uint32_t used = 0;
  uint32_t unitStart = 0;  // where the unit being cut starts
  uint32_t unitEnd = 0;    // where it ends, or how far the scan has come
  uint8_t scanState = 0;
  StampEntry* stamps = nullptr;
  uint32_t stampCount = 0;  // 2 for video, 16 for audio
  uint32_t writeIndex = 0;
  uint32_t readIndex = 0;
};

constexpr uint32_t kStampedAppendStep = 131072;

// 1, or -2 with *buffer null.
int32_t CreateStampedEsBuffer(StampedEsBuffer** buffer, uint32_t stampCount);
// Accepts a null handle; clears it.
void FreeStampedEsBuffer(StampedEsBuffer** buffer);

// Appends n bytes from source, or read from input when source is null (-7
// when the input holds fewer). Stamps other than both -1 take the next
// table entry with the old used count as their offset. firstOffset and
// endOffset (either may be null) get the range appended.
int32_t AppendStampedEsBuffer(SegmentedFile* input, StampedEsBuffer* buffer, uint32_t n,
                              const void* source, int64_t pts, int64_t dts, uint32_t* firstOffset,
                              uint32_t* endOffset);

// Removes [from, to), moving the rest down and correcting the unit range and
// the stamp offsets. Returns the count removed.
uint32_t DropStampedEsBufferFront(StampedEsBuffer* buffer, uint32_t from, uint32_t to);

// Turns [0, unitEnd) into one PES packet in unit (stream 0xE0 for video,
// 0xC0 for audio) with the stamps that belong to it, and removes those bytes.
// When *offsetA is below *offsetB both move down with the bytes. 1 or -2.
int32_t BuildEsUnitPes(StampedEsBuffer* buffer, EsUnit* unit, uint32_t* offsetA, uint32_t* offsetB,
                       bool video);
