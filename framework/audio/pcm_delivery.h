#pragma once
// What every audio decoder thread does with its PCM: waits until the audio
// start is known relative to the video start, then pads with silence or
// drops decoded frames so that both start together, and puts each block
// into the PCM queue (left and right apart for a split stereo pair).
#include <cstdint>

struct PcmDelivery {
  int32_t frameBytes = 4;  // bytes of one delivered sample frame
  int64_t framesToDrop = 0;
};

// Frames of audio that lie between the audio start and the video start:
// negative when the audio starts later. Truncated toward zero.
int32_t AudioStartFrames(int64_t offset90k, int32_t sampleRate);

// Waits for the start offset, then delivers the leading silence or sets the
// frames to drop. false when the thread is to end (the main reader ended
// without an offset, the job is over, or memory short: -2 recorded). The
// audio reader's end alone does not end the wait. heldBackFrames: frames
// from the first stamp on that the decoder never delivers (its first sample
// delivered plays that much after the first stamp).
bool AlignAudioStart(PcmDelivery& delivery, int32_t sampleRate, int32_t heldBackFrames = 0);

// Delivers interleaved frames after the ones still to drop. false when the
// job stopped while waiting for room.
bool DeliverPcm(PcmDelivery& delivery, const uint8_t* frames, uint32_t count);
// Planar 16-bit form: one plane per channel (at most two).
bool DeliverPcmPlanar(PcmDelivery& delivery, const int16_t* const* planes, int32_t channels,
                      uint32_t count);
