/*
 * Turns the first descriptor of a length-prefixed store into rate, scan and aspect, plus the
 * recording fields of an "AVC1" block. Values are gathered in a local and copied out at the end,
 * so a rejected block leaves the caller the defaults.
 */
#include "avcsource/avc_video_descriptor.h"

#include <cstring>

#include "probe/stream_format.h"

namespace {

constexpr uint8_t kRegistrationTag = 5;
// Identifier (4), stuffing byte, stream type, format and rate, aspect.
constexpr uint32_t kFormatBytes = 8;
// Then display height (2), multi-slice mark, divided byte, previous file (2).
constexpr uint32_t kTailBytes = 14;

}  // namespace

bool ReadAvcVideoDescriptor(const uint8_t* store, bool interlaced, AvcVideoDescriptor* out) {
  *out = AvcVideoDescriptor{};
  if (store == nullptr) return false;
  const uint32_t stored = store[0];
  const uint8_t* d = store + 1;
  if (stored < 2 || d[0] != kRegistrationTag) return false;
  const uint32_t length = d[1];
  // The tag and length bytes count in stored but not in length: a body of 8 needs 10 stored bytes.
  if (length < kFormatBytes || 2 + length > stored) return false;
  const uint8_t* body = d + 2;
  const bool hdmv = memcmp(body, "HDMV", 4) == 0 || memcmp(body, "HDPR", 4) == 0;
  const bool mp4 = memcmp(body, "AVC1", 4) == 0;
  if (!hdmv && !mp4) return false;

  // The high half is the format, the low half the rate code: 0x67 on an interlaced stream gives
  // format 6 and code 7, which then becomes 4.
  const uint32_t format = body[6] >> 4;
  uint32_t code = body[6] & 0x0F;
  if (interlaced && code == 6) code = 3;
  if (interlaced && code == 7) code = 4;
  if (code < 1 || code > 8) return false;

  AvcVideoDescriptor v;
  v.hdmv = hdmv;
  v.mp4 = mp4;
  FrameRateOfCode(code, &v.rateNum, &v.rateDen);
  v.progressive = format == 3 || format == 5 || format == 6 ? 1 : 0;
  if ((body[7] >> 4) == 2) {
    v.aspectX = 4;
    v.aspectY = 3;
  }
  if (mp4 && length >= kTailBytes) {
    v.displayHeight = body[8] << 8 | body[9];
    v.multiSlice = body[10];
    v.dividedRegion = body[11];
    v.previousFile = body[12] << 8 | body[13];
  }
  *out = v;
  return true;
}
