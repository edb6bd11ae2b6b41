// The layer's stream words and its decode loop over any bytes, fed in piece
// sizes and output forms taken from the input itself.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ac3declib/ac3dec_records.h"

extern "C" int32_t xGetStreamInfo(const uint8_t* data, int32_t count, Ac3StreamInfo* info);
extern "C" int32_t xDecode(Ac3DecodeConfig* c);
extern "C" int32_t xUpdateDecoder(Ac3DecodeConfig* c);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Ac3StreamInfo info;
  // Runs before the size check, so inputs of 0 and 1 bytes reach it too; its result is ignored
  // because a refusal is a normal outcome here.
  xGetStreamInfo(data, static_cast<int32_t>(size), &info);
  if (size < 2) return 0;
  const int32_t layout = data[0] & 7;
  const bool lfe = (data[0] & 8) != 0;
  // For a first byte of 0xBD the layout is 5, the LFE is on and 11 % 3 = 2 gives 4 bytes, so the
  // run is in float form. Layout 5 has four slots, five with the LFE.
  const int32_t bytes = 2 + (data[0] >> 4) % 3;  // 2, 3 or 4
  static const uint8_t kSlots[8] = {0b00101, 0b00010, 0b00101, 0b00111,
                                    0b01101, 0b01111, 0b11101, 0b11111};
  const uint32_t slots = kSlots[layout] | (lfe ? 0b100000u : 0u);
  int32_t channels = 0;
  for (int i = 0; i < 6; ++i) channels += (slots >> i) & 1;
  std::vector<uint8_t> out(size_t(1536) * channels * bytes);
  Ac3DecodeConfig c;
  c.bytesPerSample = bytes;
  c.floatOutput = bytes == 4;
  c.outputLayout = layout;
  c.lfeOutput = lfe;
  int32_t at = 0;
  for (int i = 0; i < 6; ++i) {
    c.stride[i] = uint16_t(channels);
    c.channel[i] = (slots >> i) & 1 ? out.data() + (at++) * bytes : nullptr;
  }
  // 1 to 1,786 bytes, never 0, because an empty piece is what tells the decoder that the input has
  // ended.
  const size_t piece = 1 + data[1] * 7;
  for (size_t pos = 2;;) {
    const size_t n = pos >= size ? 0 : (size - pos < piece ? size - pos : piece);
    c.input = n > 0 ? data + pos : nullptr;
    c.inputBytes = static_cast<int32_t>(n);
    pos += n;
    if (xDecode(&c) != 0) break;
    while (c.outputFrames > 0) {
      if (xUpdateDecoder(&c) != 0) break;
    }
    // Leaves after the first empty piece, which bounds the loop, or as soon as the decoder reports
    // the end.
    if (n == 0 || c.outputFrames < 0) break;
  }
  return 0;
}
