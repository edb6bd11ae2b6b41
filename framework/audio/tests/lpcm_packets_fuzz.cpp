// The header form's packet walk over any bytes, with the first header as
// the reference as the probe takes it.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "audio/lpcm_packets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const LpcmHeader h = ReadLpcmHeader(data);
  const LpcmReference ref{h.channelCode, h.rateCode, h.sizeCode, h.payloadBytes};
  // One delivered channel under both mono codes (code 1 beside padding).
  const int32_t frameBytes = h.channelCode == 1 || h.channelCode == 2 ? 2 : 4;
  size_t at = 0;
  uint64_t delivered = 0;
  WalkLpcmPackets(
      ref, frameBytes,
      [&](uint8_t* d, uint32_t n) {
        if (size - at < n) return false;
        memcpy(d, data + at, n);
        at += n;
        return true;
      },
      [&](const uint8_t* f, uint32_t count) {
        delivered += f[size_t(count) * frameBytes - 1];
        return true;
      });
  return delivered == 0xFFFFFFFFFFFFull ? 1 : 0;
}
