#include "picture/nal_unit.h"

uint8_t* nal_escape_payload(uint8_t* dst, const uint8_t* payload, int32_t size) {
  int32_t zeros = 0;
  for (int32_t i = 0; i < size; ++i) {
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
