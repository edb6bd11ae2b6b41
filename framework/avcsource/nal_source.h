#pragma once
// The NAL units of a queue of access units, one at a time.
#include <cstdint>

#include "avcsource/avc_es_buffer.h"
#include "avcsource/nal_bit_reader.h"
#include "common/byte_queue.h"
#include "reader/frame_slots.h"
#include "video/sequential_decoder.h"

struct NalSource {
  NalBitReader reader{};  // position, end and bytes left in the held unit
  AvcEsBuffer* unit = nullptr;
  ByteQueue* queue = nullptr;  // 8-byte AvcEsBuffer pointers
  bool exhausted = false;
  // With camera metadata, each fetched unit's stamp goes here.
  PictureStampTable* stamps = nullptr;
  // A GOP decode reads one frame slot: every unit is in it already, the
  // slot is freed as its last unit is taken, and with camera metadata each
  // unit's stamp goes to the GOP job's table.
  FrameSlot* slot = nullptr;
  struct AvcGopJob* job = nullptr;
  bool slotFreed = false;
};

// Frees a frame slot whose units a GOP decode has taken (or dropped).
void FreeAvcFrameSlot(FrameSlot* slot);

// The size of the next NAL unit with *nal at its header byte, fetching
// units from the queue as the held one is used up; 0 at the end (the
// input or the video reading over with the queue empty, or the job
// stopping).
uint32_t NextNalUnit(NalSource* source, const uint8_t** nal);
// Releases the held unit.
void ReleaseNalSource(NalSource* source);
