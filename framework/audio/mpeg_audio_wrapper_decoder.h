#pragma once
// Layer III sources, and Layer II sources with a second stereo programme
// delivered as four channels, decoded through mpadecwrap on a thread that
// hands the wrapper buffers of the stream.
#include <cstdint>

// The wrapper as loaded: 1, or -15 with the library freed again.
int32_t LoadMpegAudioDecoderWrapper();
void UnloadMpegAudioDecoderWrapper();

// Library, queues and thread. 1 or the job's stored result.
int32_t StartMpegAudioWrapperDecoder();
// Waits for the thread, destroys the queues and unloads the wrapper.
void StopMpegAudioWrapperDecoder();

// The file name the wrapper is loaded by ("mpadecwrap.dll"); tests rename it.
extern const char* gMpegAudioDecoderWrapperName;

// The input buffer of the thread for a source bit rate (bit/s): a quarter of
// a second of the stream, never below twice the longest frame.
uint32_t WrapperInputBufferBytes(int32_t sourceBitRate);
