#include "probecommon/es_buffer.h"

namespace {

// Where the stamps of a PES header lie. Reading stops at limit, so the same
// walk serves trusted and outside bytes.
struct StampPlace {
  bool complete;   // false: the header ran past limit
  int32_t pts_at;  // -1 when absent
  int32_t dts_at;  // -1 when absent
};

StampPlace locateStamps(const uint8_t* pes, uint64_t limit) {
  StampPlace place{false, -1, -1};
  if (limit < 7) return place;
  if ((pes[6] & 0xC0) == 0x80) {
    // MPEG-2 form: PTS_DTS_flags in byte 7, the fields from byte 9.
    if (limit < 8) return place;
    const uint8_t flags = pes[7];
    if (flags & 0x80) {
      if (limit < 14) return place;
      place.pts_at = 9;
      if (flags & 0x40) {
        if (limit < 19) return place;
        place.dts_at = 14;
      }
    }
    place.complete = true;
    return place;
  }
  // MPEG-1 form: stuffing, an optional STD buffer field, then the stamps.
  uint64_t i = 6;
  while (i < limit && pes[i] == 0xFF) ++i;
  if (i >= limit) return place;
  if ((pes[i] & 0xC0) == 0x40) {
    i += 2;
    if (i >= limit) return place;
  }
  const uint8_t nibble = pes[i] >> 4;
  if (nibble == 0x3) {
    if (i + 10 > limit) return place;
    place.pts_at = static_cast<int32_t>(i);
    place.dts_at = static_cast<int32_t>(i + 5);
  } else if (nibble == 0x2) {
    if (i + 5 > limit) return place;
    place.pts_at = static_cast<int32_t>(i);
  }
  place.complete = true;
  return place;
}

void fill(const uint8_t* pes, const StampPlace& place, int64_t* pts, int64_t* dts) {
  if (place.pts_at >= 0) *pts = static_cast<int64_t>(ReadPesTimestamp(pes + place.pts_at));
  if (place.dts_at >= 0) *dts = static_cast<int64_t>(ReadPesTimestamp(pes + place.dts_at));
}

}  // namespace

uint64_t ReadPesTimestamp(const uint8_t* b) {
  return (static_cast<uint64_t>((b[0] >> 1) & 0x07) << 30) | (static_cast<uint64_t>(b[1]) << 22) |
         (static_cast<uint64_t>(b[2] >> 1) << 15) | (static_cast<uint64_t>(b[3]) << 7) |
         static_cast<uint64_t>(b[4] >> 1);
}

void WritePesTimestamp(uint8_t* bytes, int64_t value) {
  uint64_t v = static_cast<uint64_t>(value);
  bytes[0] = static_cast<uint8_t>((bytes[0] & 0xF0) | ((v >> 29) & 0x0E) | 1);
  bytes[1] = static_cast<uint8_t>(v >> 22);
  bytes[2] = static_cast<uint8_t>(((v >> 14) & 0xFE) | 1);
  bytes[3] = static_cast<uint8_t>(v >> 7);
  bytes[4] = static_cast<uint8_t>(((v << 1) & 0xFE) | 1);
}

void ReadPesPtsDts(const uint8_t* pes, int64_t* pts, int64_t* dts) {
  *pts = -1;
  *dts = -1;
  fill(pes, locateStamps(pes, UINT64_MAX), pts, dts);
}

bool ReadPesPtsDts(const uint8_t* pes, uint32_t length, int64_t* pts, int64_t* dts) {
  *pts = -1;
  *dts = -1;
  const StampPlace place = locateStamps(pes, length);
  if (!place.complete) return false;
  fill(pes, place, pts, dts);
  return true;
}
