/*
 * Sorts a stream type into a source kind by its low byte alone, so 0x181 counts as 0x81; unlisted
 * values give kAudioSourceNone.
 */
#include "audio/audio_source_kind.h"

std::atomic<int32_t> gAudioSourceKind{0};
std::atomic<int32_t> gInstalledAudioDecoder{0};

int32_t AudioSourceKindOf(uint32_t streamType) {
  switch (streamType & 0xFF) {
    case 0x03:
    case 0x04:
      return kAudioSourceMpeg;
    case 0x0F:
      return kAudioSourceAac;
    case 0x80:
      return kAudioSourceLpcm;
    case 0x81:
      return kAudioSourceAc3;
    default:
      return kAudioSourceNone;
  }
}
