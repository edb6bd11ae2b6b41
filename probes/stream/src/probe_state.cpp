/*
 * Holds the one global probe state, resets it for a new probe and frees its buffers and file.
 */
#include "probe_state.h"

namespace sp {

ProbeState g;

void ResetProbeState() {
  g = ProbeState{};
  g.rec = &g.work;
}

void FreeProbeResources() {
  FreeByteBuffer(&g.vbuf);
  FreeByteBuffer(&g.abuf);
  FreeByteBuffer(&g.ts.video_pes);
  FreeByteBuffer(&g.ts.audio_pes);
  FreeByteBuffer(&g.ts.record_pes);
  SetJobInputFile(nullptr);
  CloseSegmentedFile(&g.file);
}

}  // namespace sp
