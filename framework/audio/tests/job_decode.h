#pragma once
// A source's audio decoded the way a job does it: the probe run, then a
// sequential conversion run whose video units are thrown away and whose
// PCM is collected from the PcmQueue.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "audio/decoded_audio_format.h"

namespace audio_test {

struct Decoded {
  int32_t probeResult = 0;
  int32_t startResult = 0;
  int32_t result = 0;
  int64_t avStartOffset = 0;
  std::vector<uint8_t> pcm;
  WaveFormatExtensible wave{};
  DecodedAudioFormat format;
};

using DecoderStart = int32_t (*)();
using DecoderStop = void (*)();

Decoded DecodeLikeAJob(const std::filesystem::path& path, int32_t audioMode, DecoderStart start,
                       DecoderStop stop, int32_t bits = 16);

}  // namespace audio_test
