#pragma once
// AC-3 output: the decoded PCM (through the 48 kHz resampler when it has
// another rate) is coded by ac3enclib on a thread of its own, and the coded
// frames go to the EncodedAudioQueue that the multiplexer's AC-3 source
// reads until AudioEncoderDone is set.
#include <atomic>
#include <cstdint>

#include "ac3enclib/ac3enc_records.h"
#include "common/byte_queue.h"

extern Ac3EncodeConfig gAc3EncodeConfig;
extern const char* gAc3EncoderLibraryName;  // "ac3enclib.dll"; tests rename it
extern ByteQueue* gEncodedAudioQueue;
extern std::atomic<int32_t> gAudioEncoderDone;
// Bytes of one sample frame of the encoder's (or resampler's) input.
extern int32_t gPcmFrameBytes;

// 1, or -15 with the library unloaded again.
int32_t LoadAc3EncoderLibrary();
// Library, buffers, queues, the resampler when the PCM is not at 48 kHz,
// and the encoder thread, from the decoded audio's wave description and
// the AC-3 rate index. 1, or the recorded failure (-2, -10, -15).
int32_t StartAc3Encoder();
// Waits for the encoder and the resampler, then frees what the start made.
void StopAc3Encoder();
