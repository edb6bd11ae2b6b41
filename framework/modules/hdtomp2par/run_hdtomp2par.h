#pragma once
// The main routine of the H.264-to-MPEG-2 module: the framework's job with
// the H.264 source's report, start and stop in its stages.
#include <cstdint>

#include "job/entry_args.h"

// The job's result: 1 (also for a probe-only call), or its first negative
// code.
int32_t RunHdToMp2Par(const Mp2EntryArgs& args);

// The view mode option bits 7 and 8 ask of a source with two views: 1 the
// base view, 2 the dependent view, 3 both (neither or both bits).
int32_t ViewModeOfOptionWord(int32_t optionWord);

// The MP4/MOV reader's parse state is released after every full call.
void FreeMp4ReaderState();
