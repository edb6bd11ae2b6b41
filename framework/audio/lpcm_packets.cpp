/*
 * Parses LPCM packet headers and walks a stream of packets, turning each payload into whole frames
 * without padding. Input and output are callbacks and no state is kept between calls. The codes of
 * each header must match the reference, while its payload size may vary.
 */
#include "audio/lpcm_packets.h"

#include <cstring>
#include <new>
#include <vector>

// Bytes 03 C0 31 60 give 960 payload bytes, channel code 3, rate code 1, size code 1, the start
// flag set and big-endian samples.
LpcmHeader ReadLpcmHeader(const uint8_t b[4]) {
  LpcmHeader h;
  h.payloadBytes = (uint32_t(b[0]) << 8) | b[1];
  h.channelCode = b[2] >> 4;
  h.rateCode = b[2] & 0x0F;
  h.sizeCode = b[3] >> 6;
  h.start = (b[3] & 0x20) != 0;
  h.bigEndian = (b[3] & 0x1F) == 0;
  return h;
}

int32_t LpcmPayloadFrameBytes(int32_t channelCode, int32_t frameBytes) {
  return channelCode == 1 ? 2 * frameBytes : frameBytes;
}

void SwapLpcmSamples(uint8_t* bytes, uint32_t n) {
  for (uint32_t i = 0; i + 1 < n; i += 2) {
    const uint8_t t = bytes[i];
    bytes[i] = bytes[i + 1];
    bytes[i + 1] = t;
  }
}

int32_t WalkLpcmPackets(const LpcmReference& ref, int32_t frameBytes, const LpcmRead& read,
                        const LpcmDeliver& deliver) {
  if (frameBytes <= 0) return -33;
  std::vector<uint8_t> payload;
  for (;;) {
    uint8_t bytes[4];
    if (!read(bytes, 4)) return 1;
    const LpcmHeader h = ReadLpcmHeader(bytes);
    if (h.sizeCode != ref.sizeCode || h.rateCode != ref.rateCode ||
        h.channelCode != ref.channelCode) {
      return -33;
    }
    try {
      payload.resize(h.payloadBytes);
    } catch (const std::bad_alloc&) {
      return -2;
    }
    if (h.payloadBytes > 0 && !read(payload.data(), h.payloadBytes)) return 1;
    const uint32_t carried =
        static_cast<uint32_t>(LpcmPayloadFrameBytes(h.channelCode, frameBytes));
    // A rest shorter than a frame is dropped: 10 bytes at 4 per frame give 2 frames.
    const uint32_t frames = h.payloadBytes / carried;
    if (h.bigEndian) SwapLpcmSamples(payload.data(), frames * carried);
    // With 2-byte frames carried in 4, frame 1 moves from offset 4 to 2. Going upwards, no frame
    // is overwritten before it has moved.
    if (carried != static_cast<uint32_t>(frameBytes)) {
      // Each frame's first channel moves down over the padding before it.
      for (uint32_t i = 1; i < frames; ++i)
        memmove(payload.data() + i * uint32_t(frameBytes), payload.data() + i * carried,
                uint32_t(frameBytes));
    }
    if (frames > 0 && !deliver(payload.data(), frames)) return 0;
  }
}
