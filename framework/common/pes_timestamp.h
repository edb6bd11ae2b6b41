#pragma once
#include <cstdint>

// Writes a 33-bit time stamp into the five bytes of a PES PTS or DTS field.
// The high nibble of byte 0 (the field's prefix) is kept; the marker bits
// are set.
void WritePesTimestamp(uint8_t* bytes, int64_t value);
