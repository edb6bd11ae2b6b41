#pragma once
// The GOP reader of an H.264 source: cuts the video units into frame slots
// that decode on their own, each slot ending with the reference-only I
// picture and the B pictures an open GOP needs from the next group.
#include <cstdint>

#include "avcsource/avc_es_buffer.h"

struct AvcGopReaderState {
  // The pipeline: the leaving unit U, the next unit N (types -1 when empty).
  AvcEsBuffer* leaving = nullptr;
  AvcEsBuffer* next = nullptr;
  int32_t leavingType = -1;
  int32_t nextType = -1;
  AvcEsBuffer* heldField = nullptr;  // a first field waiting for its second
  int32_t heldType = -1;
  int32_t state = 0;         // 0, 9, 1, 2, 3; -1 the probe run after its first group
  void* previous = nullptr;  // the slot P that still takes its last units
  bool gopBytesMeasured = false;
  bool ended = false;  // the pipeline has been emptied
};
extern AvcGopReaderState gAvcGop;

// The look-ahead mode the job driver sets: 1 (23, 15 or 0 units by
// physical memory) or 2 (45, 22 or 4); 0 keeps every slot to one GOP.
extern int32_t gAvcGopLookAheadMode;

// The slot ring in this module's form: the framework's ring with the
// look-ahead and reserves sized from the injectable machine. 1 or the code.
int32_t CreateAvcFrameSlots();
// Releases the pipeline's units and the ring.
void FreeAvcGopReader();
// The GOP reader's handler of a completed video unit; ownership passes.
// 1; -8 malformed; -7 the stream ends before its first GOP is whole (the
// probe run: 1, its decoder tells what it found); -29
// a second field not later than its first; -32 a slot overflows.
int32_t HandleVideoPesAvcGop(AvcEsBuffer* unit, bool last);
