#pragma once
// Reading the demultiplexed audio queue from a decoder: waits for a number of
// bytes while more can still come, then takes or copies them.
#include <cstdint>

#include "common/byte_queue.h"

// Waits in 250 ms steps until n bytes are queued. false when they cannot
// come any more: the readers have ended short of n, or the job stopped.
bool WaitForAudioBytes(ByteQueue* queue, uint32_t n);

// n once the bytes are taken from the job's audio queue (a null destination
// drops them), 0 when they cannot come or the job has stopped.
uint32_t TakeAudioBytes(void* destination, uint32_t n);
// The same, copying the bytes and leaving them queued.
uint32_t PeekAudioBytes(void* destination, uint32_t n);
