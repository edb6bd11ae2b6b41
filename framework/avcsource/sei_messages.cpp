#include "avcsource/sei_messages.h"

namespace {

// payloadType and payloadSize: a run of 0xFF bytes plus a final byte.
bool ReadSeiNumber(const uint8_t* p, size_t n, size_t* at, uint32_t* value) {
  uint32_t v = 0;
  while (*at < n && p[*at] == 0xFF) {
    v += 255;
    ++*at;
    if (v > (1u << 24)) return false;  // no payload is this large
  }
  if (*at >= n) return false;
  v += p[(*at)++];
  *value = v;
  return true;
}

}  // namespace

void WalkSeiMessages(const uint8_t* rbsp, size_t length,
                     const std::function<bool(uint32_t, const uint8_t*, size_t)>& visit) {
  size_t at = 0;
  while (length - at > 2) {
    uint32_t type = 0, size = 0;
    if (!ReadSeiNumber(rbsp, length, &at, &type)) return;
    if (!ReadSeiNumber(rbsp, length, &at, &size)) return;
    if (size > length - at) return;
    if (!visit(type, rbsp + at, size)) return;
    at += size;
  }
}
