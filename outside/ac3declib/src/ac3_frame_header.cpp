/*
 * Parses the leading fields of an AC-3 frame and derives from them the frame length, rates and
 * channel count that the stream decoder cuts and mixes by. The fields are read through a
 * forward-only bit cursor, so the order of the reads is the layout of the header. The result is
 * built in a local and copied out only on success, leaving the caller's record untouched on a
 * refusal. The mix level functions turn the two mix codes into linear gains.
 */
#include "ac3_frame_header.h"

#include <cstring>

namespace ac3dec {

namespace {

const int32_t kRates[3] = {48000, 44100, 32000};
const int32_t kBitRates[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                               192, 224, 256, 320, 384, 448, 512, 576, 640};

class Bits {
 public:
  Bits(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  // Most significant bit first; bits past the end read as 0 instead of touching memory there.
  uint32_t read(int count) {
    uint32_t v = 0;
    for (int i = 0; i < count; ++i, ++at_) {
      const size_t byte = at_ / 8;
      const uint32_t bit = byte < n_ ? (p_[byte] >> (7 - at_ % 8)) & 1u : 0u;
      v = (v << 1) | bit;
    }
    return v;
  }

 private:
  const uint8_t* p_;
  size_t n_;
  size_t at_ = 0;
};

}  // namespace

bool ReadAc3FrameHeader(const uint8_t* p, size_t n, Ac3StreamInfo* info) {
  if (n < kHeaderBytes || p[0] != 0x0B || p[1] != 0x77) return false;
  Bits b(p, n);
  b.read(32);  // sync word, crc1
  Ac3StreamInfo h;
  memset(&h, 0, sizeof h);
  h.sampleRateCode = static_cast<int32_t>(b.read(2));
  const int32_t sizeCode = static_cast<int32_t>(b.read(6));
  h.bitstreamId = static_cast<int32_t>(b.read(5));
  // Also guards the tables: rate code 3 would run past kRates, and size code 37 halves to 18, the
  // last entry of kBitRates.
  if (h.sampleRateCode == 3 || sizeCode >= 38 || h.bitstreamId > 8) return false;
  h.serviceType = static_cast<int32_t>(b.read(3));
  h.codingMode = static_cast<int32_t>(b.read(3));
  h.centerMixCode = -1;
  h.surroundMixCode = -1;
  // The mix fields exist only in some modes. Reading one too many or too few would shift the LFE
  // flag and the dialogue level after them.
  if ((h.codingMode & 1) != 0 && h.codingMode != kAc3Mode1_0) {
    h.centerMixCode = static_cast<int32_t>(b.read(2));
  }
  if ((h.codingMode & 4) != 0) h.surroundMixCode = static_cast<int32_t>(b.read(2));
  if (h.codingMode == kAc3Mode2_0) h.surroundEncoded = static_cast<int32_t>(b.read(2));
  h.lfe = static_cast<int32_t>(b.read(1));
  h.dialogueNormal = static_cast<int32_t>(b.read(5));
  h.bitRateCode = sizeCode >> 1;
  h.sampleRate = kRates[h.sampleRateCode];
  h.bitRate = kBitRates[h.bitRateCode];
  // 16-bit words per frame: 1536 samples at the bit rate; at 44.1 kHz the
  // odd size codes carry one word more.
  int32_t words = h.bitRate * 96000 / h.sampleRate;
  // 192 kbit/s at 44.1 kHz gives 417 words after truncation, 418 with an odd code, so 834 or 836
  // bytes; at 48 kHz it is 384 words, 768 bytes.
  if (h.sampleRateCode == 1) words += sizeCode & 1;
  h.frameBytes = 2 * words;
  static const int32_t kChannels[8] = {2, 1, 2, 3, 3, 4, 4, 5};
  h.channels = kChannels[h.codingMode] + h.lfe;
  *info = h;
  return true;
}

double CenterMixLevel(int32_t code) {
  static const double kLevels[4] = {0.7071067811865476, 0.5946035575013605, 0.5,
                                    0.5946035575013605};
  return code >= 0 && code <= 3 ? kLevels[code] : kLevels[0];
}

// Code 2 drops the surrounds altogether; code 3 takes the middle level.
double SurroundMixLevel(int32_t code) {
  static const double kLevels[4] = {0.7071067811865476, 0.5, 0.0, 0.5};
  return code >= 0 && code <= 3 ? kLevels[code] : kLevels[0];
}

}  // namespace ac3dec
