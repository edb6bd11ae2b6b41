#pragma once
// NAL units of the byte stream: start code, header byte and the payload with
// emulation prevention.
#include <cstdint>

// Copies `size` payload bytes to `dst`, inserting 03 after two zero bytes
// before a byte of 0..3, and 03 after a final zero byte; returns the new
// end of `dst`.
uint8_t* nal_escape_payload(uint8_t* dst, const uint8_t* payload, int32_t size);
// Bytes one escaped NAL unit can take at most.
inline int64_t nal_unit_bound(int64_t payload_size) {
  return 5 + payload_size + payload_size / 2 + 1;
}
// start_code_len 3 or 4; returns the new end of `dst`.
uint8_t* nal_write_unit(uint8_t* dst, const uint8_t* payload, int32_t size, int32_t start_code_len,
                        int32_t nal_unit_type, int32_t nal_ref_idc);
