#pragma once
// Opening, starting and stopping a job's H.264 source: the reader, the
// sequential decoder and the audio decoder in their order, and the tail
// scan that ends the probe run.
#include <cstdint>

#include "probecommon/segmented_file.h"

// All four stamps of the source (last video, first video, first audio,
// audio start offset) unknown; no input, no audio queue.
void ResetAvcTimeStamps();

// workers: 0 sequential decoding, n > 0 GOP-parallel, -1 the probe run,
// whose reader hands its first group of pictures to probeDecode (on the
// reader's thread) and then only follows the stamps. 1 or the code; the
// probe run without probeDecode records -10.
struct FrameSlot;
using AvcProbeDecode = void (*)(FrameSlot* slot);
int32_t OpenAvcSource(const SourceFileGroup* source, int32_t startLow, int32_t startHigh,
                      int32_t workers, AvcProbeDecode probeDecode);
// workers below 0: sequential decoding with 2 x |workers| slice threads.
int32_t StartAvcSource(const SourceFileGroup* source, int32_t startLow, int32_t startHigh,
                       int32_t workers);
void StopAvcSource();
void CloseAvcSource();
// The end of the probe run: finds the last video stamp (a scan of the last
// part of the file when the probe read little of it), closes the source and
// returns the job's result.
int32_t ProbeAvcTail();

// KB read and total KB (an MP4/MOV clip: current and total sample).
void AvcSourceProgress(int64_t* value, int64_t* total);
