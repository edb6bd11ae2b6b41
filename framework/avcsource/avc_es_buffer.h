#pragma once
// The buffer of one PES payload or access unit of an H.264 source: the
// framework's stream unit, which carries every field the H.264 side needs.
#include <cstdint>

#include "common/es_unit.h"

using AvcEsBuffer = EsUnit;

// A zeroed buffer with one reference and absent camera words. 1, or -2.
int32_t CreateAvcEsBuffer(AvcEsBuffer** buffer);
// A buffer with the model's description but no data, one reference, not
// shared, camera words absent. 1, or -2.
int32_t CloneAvcEsBuffer(AvcEsBuffer** buffer, const AvcEsBuffer* model);

// The payload of a buffer (behind its PES header) and its length.
inline const uint8_t* AvcPayload(const AvcEsBuffer* b) { return b->data + b->headerLength; }
// Never more than the bytes the buffer holds behind its header.
inline uint32_t AvcPayloadLength(const AvcEsBuffer* b) {
  if (b->data == nullptr || b->headerLength > b->used) return 0;
  const uint32_t held = b->used - b->headerLength;
  return b->payloadLength < held ? b->payloadLength : held;
}
