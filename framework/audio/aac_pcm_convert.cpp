/*
 * Turns planar float samples into interleaved PCM, with each output channel drawn from the plane
 * its order entry names. The integer widths go through AacSampleToInt for scaling and clamping,
 * while 32-bit output copies the float's bytes.
 */
#include "audio/aac_pcm_convert.h"

#include <cmath>
#include <cstring>

#include "aac/aaccodec.h"

int32_t AacSampleToInt(float sample, int32_t bits) {
  const double scale = bits == 24 ? 8388608.0 : 32768.0;
  // Held to the range before the conversion: an out-of-range or infinite
  // value has no integer of its own.
  if (std::isnan(sample)) return 0;
  const double v = double(sample) * scale;
  // At 16 bits, 1.0 scales to 32768 and is held to 32767, while -1.0 gives exactly -32768.
  if (v >= scale - 1) return static_cast<int32_t>(scale - 1);
  if (v <= -scale) return static_cast<int32_t>(-scale);
  return static_cast<int32_t>(v);
}

void AacInterleavePlanes(const float* planes, const int32_t* order, int32_t channels, int32_t bits,
                         int32_t frames, uint8_t* out) {
  for (int32_t i = 0; i < frames; ++i) {
    for (int32_t c = 0; c < channels; ++c) {
      // Planes lie a full AAC_FRAME_SAMPLES apart even when frames is smaller.
      const float s = planes[size_t(order[c]) * AAC_FRAME_SAMPLES + size_t(i)];
      if (bits == 32) {
        memcpy(out, &s, 4);
        out += 4;
      } else if (bits == 24) {
        const int32_t v = AacSampleToInt(s, 24);
        out[0] = uint8_t(v);
        out[1] = uint8_t(v >> 8);
        out[2] = uint8_t(v >> 16);
        out += 3;
      } else {
        const auto v = static_cast<int16_t>(AacSampleToInt(s, 16));
        memcpy(out, &v, 2);
        out += 2;
      }
    }
  }
}
