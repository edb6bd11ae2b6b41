#pragma once
// The main routine of the H.264-to-MPEG-2 module: the framework's job with
// the H.264 source's report, start and stop in its stages.
#include <cstdint>

#include "job/entry_args.h"

// The job's result: 1 (also for a probe-only call), or its first negative
// code.
int32_t RunHdToMp2Par(const Mp2EntryArgs& args);

// The MP4/MOV reader's parse state is released after every full call.
void FreeMp4ReaderState();
