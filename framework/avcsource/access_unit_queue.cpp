/*
 * Queues pointers to access units for the sequential decoder and owns each unit from the put until
 * it is taken. CreateAccessUnitQueue sizes the queue from the frame rate and publishes it as
 * gAvcUnitQueue. QueueAccessUnit then blocks until AccessUnitRoomNeeded says there is enough room,
 * or releases the unit when the job or the reader is told to stop.
 */
#include "avcsource/access_unit_queue.h"

#include <new>

#include "avcsource/avc_source_state.h"
#include "avcsource/avc_source_words.h"
#include "common/job_words.h"
#include "probecommon/job_error.h"
#include "reader/reader_state.h"

AccessUnitQueue gAccessUnits;

int32_t CreateAccessUnitQueue(uint32_t num, uint32_t den) {
  FreeAccessUnitQueue();
  AccessUnitQueue& q = gAccessUnits;
  if (den == 0) den = 1;
  // Adding half the divisor rounds to nearest: 30000/1001 gives 30500 / 1001 = 30.
  uint32_t fps = uint32_t((uint64_t(num) + den / 2) / den);
  if (fps == 0) fps = 1;
  q.fps = fps;
  const uint32_t pictures = 2 * fps;
  // At 30 fps, 60 pictures fit and 8 - 1 = 7 may wait, so the reserve is 53 pointers.
  uint32_t waiting = (fps + 2) / 4;
  waiting = waiting > 1 ? waiting - 1 : 1;
  q.reserveBytes = (pictures - waiting) * kPointerBytes;
  try {
    q.repeats.assign(4 * fps, 1);
  } catch (const std::bad_alloc&) {
    return SetErrorNoMemory();
  }
  q.repeatWrite = 0;
  if (CreateByteQueue(&q.units, pictures * kPointerBytes) != 1) return GetJobResult();
  gAvcUnitQueue = q.units;
  return 1;
}

void FreeAccessUnitQueue() {
  AccessUnitQueue& q = gAccessUnits;
  gAvcUnitQueue = nullptr;
  if (q.units != nullptr) {
    // The queue knows only bytes, so the units behind the pointers are released before it is
    // destroyed.
    while (q.units->stored.load() >= kPointerBytes) {
      AvcEsBuffer* unit = nullptr;
      if (ByteQueueGet(q.units, &unit, kPointerBytes) != 1) break;
      ReleaseEsUnit(unit);
    }
    DestroyByteQueue(&q.units);
  }
  q.repeats.clear();
  q.repeatWrite = 0;
}

uint32_t AccessUnitRoomNeeded() {
  const AccessUnitQueue& q = gAccessUnits;
  const bool audioRuns = gReader.firstAudioStamp.load() != kUnknownStamp;
  return kPointerBytes + (audioRuns ? q.reserveBytes : 0);
}

int32_t QueueAccessUnit(AvcEsBuffer* unit) {
  AccessUnitQueue& q = gAccessUnits;
  if (q.units == nullptr) {
    ReleaseEsUnit(unit);
    return 1;
  }
  if (!q.repeats.empty()) {
    q.repeats[q.repeatWrite] = 1;
    q.repeatWrite = (q.repeatWrite + 1) % uint32_t(q.repeats.size());
  }
  // The need is worked out again on each pass, because the first audio stamp can arrive during the
  // wait and raise it.
  while (q.units->free.load() < AccessUnitRoomNeeded()) {
    if (!JobKeepsRunning() || gReaderStopRequest.load() != 0) {
      ReleaseEsUnit(unit);
      return 1;
    }
    if (gReader.avStartOffset.load() == kUnknownStamp) UpdateAvStartOffset();
    q.units->spaceEvent.wait(gAvcTiming.queueStepMs);
  }
  if (ByteQueuePut(q.units, &unit, kPointerBytes) != 1) {
    ReleaseEsUnit(unit);
    return 1;
  }
  gAvcSource.pictureCount += 1;
  return 1;
}
