#pragma once
// The queue of access units between the transport-stream reader and the
// sequential decoder: whole AvcEsBuffer pointers, two seconds of pictures,
// with a ring of per-picture repeat counts. Once audio runs, a reserve keeps
// the reader from running far ahead of the audio: at most (fps + 2) / 4 - 1
// pictures wait then.
#include <cstdint>
#include <vector>

#include "avcsource/avc_es_buffer.h"
#include "common/byte_queue.h"

struct AccessUnitQueue {
  ByteQueue* units = nullptr;
  uint32_t fps = 0;
  uint32_t reserveBytes = 0;  // held back once the first audio stamp is known
  std::vector<uint8_t> repeats;
  uint32_t repeatWrite = 0;
};
extern AccessUnitQueue gAccessUnits;

// fps = the frame rate rounded to a whole number (at least 1). The queue
// becomes the sequential decoder's input. 1 or -2.
int32_t CreateAccessUnitQueue(uint32_t rateNum, uint32_t rateDen);
// Releases every unit still queued.
void FreeAccessUnitQueue();
// The free bytes a put needs right now: one pointer, plus the reserve once
// the first audio stamp is known.
uint32_t AccessUnitRoomNeeded();
// Queues a unit (ownership passes), waiting in steps for room; a wait that
// the job's stop (or the collection's stop) ends releases the unit. 1.
int32_t QueueAccessUnit(AvcEsBuffer* unit);
