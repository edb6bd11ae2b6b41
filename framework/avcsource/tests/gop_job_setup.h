#pragma once
// The state a GOP-parallel job starts from, for tests that hand the group
// decoders slots of their own: a small machine, one worker, two decode
// slots, three frame slots, the job running and its input still open.
#include "avcsource/avc_gop_reader.h"
#include "avcsource/avc_source_state.h"
#include "avcsource/avc_source_words.h"
#include "common/job_words.h"
#include "probecommon/job_error.h"
#include "reader/reader_state.h"

inline MachineInfo SmallGopMachine() { return MachineInfo{512ull << 20, 4}; }

inline void StartOneWorkerGopJob() {
  ResetJobWords();
  ResetReaderForJob();
  ResetAvcSourceWords();
  ClearSequenceInfo();
  ClearJobError();
  gAvcTiming = AvcSourceTiming{5, 5, 5};
  AvcSourceState& s = gAvcSource;
  s.probeRun = 0;
  s.gopMode = 1;
  s.workers = 1;
  s.decodeSlots = 2;
  s.frameSlots = 3;
  s.machine = SmallGopMachine;
  gJobState = kJobRunning;
  gCancelFlag = 0;
  gInputEnded = 0;
  gReaderEnded = 0;
}
