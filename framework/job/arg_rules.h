#pragma once
// What the job does with its argument words before and right after the
// source is probed.
#include <functional>

#include "job/entry_args.h"
#include "job/job_settings.h"

// ResizeMode word -> the filter index 0 to 7 (10 and up: minus 10).
int32_t ResizeModeIndex(int32_t word);

// Presets 3 to 8 clear the caller's words, AudioMode is settled. Sets
// *pcmSplit for AudioMode 5. requestDecodeFormat (may be empty) is told the
// AudioMode whose decode format the audio side must produce.
void ApplyPreProbeRules(Mp2EntryArgs& args, int32_t* pcmSplit,
                        const std::function<void(int32_t audioMode)>& requestDecodeFormat);

struct DecodedChannels {
  std::function<int32_t()> count;  // channels of the decoded format
  std::function<void()> clear;     // no audio in the output
};

// AudioMode after the decoded format is known, the PIDs, the encoder words
// and the container of OutputPreset 0.
void ApplyPostProbeRules(Mp2EntryArgs& args, Mp2JobSettings& settings,
                         const DecodedChannels& channels);
