#include "picture/nal_unit.h"

#include <cstring>

uint8_t* nal_escape_payload(uint8_t* dst, const uint8_t* payload, int32_t size) {
  int32_t zeros = 0;
  for (int32_t i = 0; i < size; ++i) {
    if (zeros == 0 && payload[i] != 0) {
      // Bytes up to the next zero need no escaping: copy them as one run.
      const void* z = std::memchr(payload + i, 0, size_t(size - i));
      const int32_t run = z ? int32_t(static_cast<const uint8_t*>(z) - (payload + i)) : size - i;
      std::memcpy(dst, payload + i, size_t(run));
      dst += run;
      i += run;
      if (i == size) break;
    }
    uint8_t b = payload[i];
    if (zeros == 2 && b <= 3) {
      *dst++ = 3;
      zeros = 0;
    }
    *dst++ = b;
    zeros = b == 0 ? zeros + 1 : 0;
  }
  // A decoder drops zero bytes at the end of a unit as stuffing before the
  // next start code; a final 03 keeps a payload that ends in zeros whole.
  if (zeros) *dst++ = 3;
  return dst;
}

uint8_t* nal_write_unit(uint8_t* dst, const uint8_t* payload, int32_t size, int32_t start_code_len,
                        int32_t nal_unit_type, int32_t nal_ref_idc) {
  if (start_code_len == 4) *dst++ = 0;
  *dst++ = 0;
  *dst++ = 0;
  *dst++ = 1;
  *dst++ = uint8_t(nal_ref_idc * 32 + nal_unit_type);
  return nal_escape_payload(dst, payload, size);
}
