#pragma once
// A job's AAC path over a raw ADTS stream put whole into the audio queue:
// the probe, then the decoder thread and its delivery (no start offset),
// with aaccodec loaded from the program's folder as the module loads it.
#include <cstdint>
#include <vector>

#include "audio/decoded_audio_format.h"

namespace audio_test {

struct QueueRun {
  int32_t probeResult = 0;
  int32_t startResult = 0;
  int32_t result = 0;
  std::vector<uint8_t> pcm;
  DecodedAudioFormat format;
};

// The job's audio queue holding exactly these bytes.
void QueueStream(const std::vector<uint8_t>& s);

QueueRun RunQueue(const std::vector<uint8_t>& s, int32_t audioMode, int32_t bits = 16);

}  // namespace audio_test
