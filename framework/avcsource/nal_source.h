#pragma once
// The NAL units of a queue of access units, one at a time.
#include <cstdint>

#include "avcsource/avc_es_buffer.h"
#include "avcsource/nal_bit_reader.h"
#include "common/byte_queue.h"
#include "video/sequential_decoder.h"

struct NalSource {
  NalBitReader reader{};  // position, end and bytes left in the held unit
  AvcEsBuffer* unit = nullptr;
  ByteQueue* queue = nullptr;  // 8-byte AvcEsBuffer pointers
  bool exhausted = false;
  // With camera metadata, each fetched unit's stamp goes here.
  PictureStampTable* stamps = nullptr;
};

// The size of the next NAL unit with *nal at its header byte, fetching
// units from the queue as the held one is used up; 0 at the end (the
// input or the video reading over with the queue empty, or the job
// stopping).
uint32_t NextNalUnit(NalSource* source, const uint8_t** nal);
// Releases the held unit.
void ReleaseNalSource(NalSource* source);
