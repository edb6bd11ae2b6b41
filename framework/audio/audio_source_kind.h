#pragma once
// Which decoder a job's audio needs, known after the probe run.
#include <atomic>
#include <cstdint>

enum AudioSourceKindValue : int32_t {
  kAudioSourceNone = 0,
  kAudioSourceMpeg = 1,
  kAudioSourceAc3 = 2,
  kAudioSourceAac = 3,
  kAudioSourceLpcm = 4,
};

extern std::atomic<int32_t> gAudioSourceKind;
// The kind whose decoder the job's source installed for this run, whichever
// reader feeds it; kAudioSourceNone when no decoded PCM comes. The encode
// side takes its PCM queues only from an installed decoder.
extern std::atomic<int32_t> gInstalledAudioDecoder;

// By the audio stream's type byte (3 and 4 MPEG audio, 0x0F AAC, 0x80
// LPCM, 0x81 AC-3); 0 for any other.
int32_t AudioSourceKindOf(uint32_t streamType);
