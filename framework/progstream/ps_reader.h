#pragma once
// Reading of program streams and bare video elementary streams: the main
// reader's step (video, and audio until the audio reader runs) and the
// audio reader over a second handle of the source, so that audio and video
// may lie far apart in the file.
#include <cstdint>

constexpr uint32_t kNoStreamId = 0xFFFF;

struct ProgramStreamState {
  uint32_t videoStreamId = kNoStreamId;
  uint32_t audioStreamId = kNoStreamId;
  uint32_t privateSubstreamId = kNoStreamId;
  int32_t elementaryVideo = 0;
  // The format check and the elementary-stream test are due at the next
  // step. Set again at the probe run of every job, so that a source never
  // inherits what an earlier job found.
  int32_t psFirstStep = 1;
};

extern ProgramStreamState gProgramStream;

// The reader's step for sources that are not transport streams: 1 more, 0
// end of input, or a result code.
int32_t ReadProgramStreamPacket();

// The probe run's fresh start: stream ids unknown, format check due.
void ForgetProgramStreamIds();

// Opens the audio reader at a byte position and waits until it knows the
// audio stream or has ended. 1 or a result code.
int32_t OpenPsAudioReader(int64_t position);
void PsAudioReaderThread();

// Takes one LPCM header (three bytes behind the first-access-unit
// pointer): only 16-bit, 48 kHz, two-channel LPCM is taken. Returns 1.
int32_t CheckLpcmHeader(const uint8_t* header);

// Points the stream reader at these functions.
void InstallProgramStreamReader();
