/*
 * Both functions pass straight through to the shared stream-unit makers.
 */
#include "avcsource/avc_es_buffer.h"

int32_t CreateAvcEsBuffer(AvcEsBuffer** buffer) { return CreateEmptyEsUnit(buffer); }

int32_t CloneAvcEsBuffer(AvcEsBuffer** buffer, const AvcEsBuffer* model) {
  return CreateEsUnit(buffer, model);
}
