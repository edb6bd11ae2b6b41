/*
 * Scans for a plausible header, computes its frame length, and looks for a matching header at
 * least that far on. A mismatch there moves the search one byte past the candidate and starts
 * again. If no later header turns up, a candidate followed by nearly a whole frame is still
 * accepted.
 */
#include "first_confirmed_frame.h"

#include "mpa_header_tables.h"

namespace {

bool Header(const uint8_t* p) {
  return p[0] == 0xFF && (p[1] & 0xF0) == 0xF0 && ((p[1] >> 1) & 3) != 0 && (p[2] >> 4) != 15 &&
         ((p[2] >> 2) & 3) != 3;
}

int32_t FrameLength(const uint8_t* p) {
  const int layer = 4 - ((p[1] >> 1) & 3);
  const int rate = mpa_sampling_rate(1, (p[2] >> 2) & 3);
  const long br = mpa_bitrate_kbps(1, layer, p[2] >> 4) * 1000L;
  if (rate == 0) return 0;
  if (layer == 1) return static_cast<int32_t>(br * 384 / 8 / rate) & ~3;
  return static_cast<int32_t>(br * 1152 / 8 / rate);
}

// Equal but for the protection and padding bits.
bool SameHeader(const uint8_t* a, const uint8_t* b) {
  return a[0] == b[0] && (a[1] & 0xFE) == (b[1] & 0xFE) && (a[2] & 0xFD) == (b[2] & 0xFD);
}

}  // namespace

bool FindFirstConfirmedFrame(const uint8_t* p, const uint8_t* end, const uint8_t** frame,
                             uint32_t* length) {
  if (p == nullptr || end == nullptr || end - p < 4) return false;
  const uint8_t* start = p;
  while (end - start >= 4) {
    const uint8_t* first = nullptr;
    for (; end - start >= 4; ++start)
      if (Header(start)) {
        first = start;
        break;
      }
    if (first == nullptr) return false;
    const int32_t len = FrameLength(first);
    if (len <= 0) {
      start = first + 1;
      continue;
    }
    const uint8_t* q = first + 1;
    bool restart = false;
    for (; end - q >= 4; ++q) {
      // Header patterns nearer than the computed length are passed over as chance matches inside
      // the frame's data.
      if (!Header(q) || q - first < len) continue;
      if (!SameHeader(first, q)) {
        restart = true;
        break;
      }
      *frame = first;
      *length = static_cast<uint32_t>(q - first);
      return true;
    }
    if (!restart) {
      // The length is then all that remains, which may exceed the computed one. For a computed
      // 576, 572 bytes are enough.
      if (end - first >= len - 4) {
        *frame = first;
        *length = static_cast<uint32_t>(end - first);
        return true;
      }
      return false;
    }
    start = first + 1;
  }
  return false;
}
