#pragma once
// The audio of a transport-stream H.264 source, read on a second file
// handle into the demultiplexed-audio queue that the audio decoders take.
#include <cstdint>

#include "avcsource/avc_es_buffer.h"

constexpr uint32_t kAudioQueueBytes = 192800;

int32_t AllocAudioByteQueue();
void FreeAudioByteQueue();

// Opens the second handle at the start position and starts the thread.
// 1, or the failure (the audio reader then counts as ended).
int32_t StartAudioPidReader();

// Parses one completed audio PES and queues its payload. 1 or -8.
int32_t HandleAudioPesAvc(AvcEsBuffer* buffer, bool last);
// 1 more, 0 at the end, or an error.
int32_t ReadAudioPidPacket();
void AudioPidReaderThread();
