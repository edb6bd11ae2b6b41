#pragma once
#include "job/entry_args.h"
#include "job/job_stages.h"

// Runs one conversion (or, with a null output path, one probe) from the
// calling thread through the given stages and returns its ResultCode.
// One job runs at a time in a module: callers go through CallMp2Ext,
// which holds the module's job lock.
int32_t RunMp2Job(const Mp2EntryArgs& args, const Mp2JobStages& stages);

// The framework's rerun rule: a "GOP is too long" of a run with decode
// workers runs once more decoding sequentially.
bool RerunDecodingSequentially(int32_t result, WorkerPlan& plan);

// Seconds of a source of this many frames at an MPEG-2 frame_rate_code;
// 0 for an unknown code.
uint32_t DurationSeconds(uint32_t frames, int32_t frameRateCode);
