#pragma once
// Cuts the source's audio stream into whole frames (MPEG audio, AC-3, AAC
// in ADTS) or passes LPCM on as it comes, and feeds the audio queue from
// the job's first audio time stamp on.
#include <cstdint>

#include "common/es_unit.h"

enum AudioFrameKind : int32_t {
  kAudioKindUnknown = 0,
  kAudioKindMpeg = 1,
  kAudioKindAc3 = 2,
  kAudioKindAdts = 3,
  kAudioKindLpcm = 4,
  kAudioKindNone = 9,
};

constexpr uint32_t kAudioQueueBytes = 192800;
// How far the frame scans look for a first header before they give the
// stream up as carrying no usable audio.
constexpr uint32_t kAudioSearchLimit = 1u << 20;

// Frame lengths by header; 0 for a header that is not valid.
uint32_t MpegAudioFrameLength(const uint8_t* h);
uint32_t Ac3FrameLength(const uint8_t* h);
uint32_t AdtsFrameLength(const uint8_t* h);
bool MpegAudioHeadersAgree(const uint8_t* a, const uint8_t* b);
bool Ac3HeadersAgree(const uint8_t* a, const uint8_t* b);
bool AdtsHeadersAgree(const uint8_t* a, const uint8_t* b);

int32_t CreateAudioEsQueues();
void FreeAudioEsQueues();

// Each takes the bytes [firstOffset, endOffset) just appended to the audio
// buffer; (0, 0) flushes at the end of input. 1 or a result code.
int32_t ScanAudioFrames(uint32_t firstOffset, uint32_t endOffset);
int32_t ScanMpegAudioFrames(uint32_t firstOffset, uint32_t endOffset);
int32_t ScanAc3Frames(uint32_t firstOffset, uint32_t endOffset);
int32_t ScanAdtsFrames(uint32_t firstOffset, uint32_t endOffset);
int32_t ScanLpcmFrames(uint32_t firstOffset, uint32_t endOffset);

// Takes one audio PES packet: records the first audio stamp and queues the
// payload. The unit stays with the caller. 1 or a result code.
int32_t HandleAudioPes(EsUnit* unit, bool last);

// True once a frame scan gave the stream up (no header within the limit).
bool AudioScanGaveUp();
