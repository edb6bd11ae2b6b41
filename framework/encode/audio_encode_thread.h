#pragma once
// The thread of an audio encoder of the multiplexer's input, started and
// stopped the same way by every encoder: the encoder is done when its
// thread ends, and the resampler feeding it (if any) is stopped behind it.
#include <memory>

#include "plat/thread.h"

// Starts body on thread; 1, or -internal with the encoder marked done.
int32_t StartAudioEncodeThread(std::unique_ptr<plat::Thread>& thread, void (*body)());
// Waits for the encoder to be done, joins its thread and stops the
// resampler that fed it.
void StopAudioEncodeThread(std::unique_ptr<plat::Thread>& thread);
