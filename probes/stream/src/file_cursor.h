// In-place access to the probe's file buffer: the scanners look at the bytes
// at base + consumed and advance past them without copying.
#pragma once

#include <cstdint>

#include "probecommon/segmented_file.h"

namespace sp {

// Bytes now in the buffer behind the read position, refilling when empty.
inline uint32_t Buffered(SegmentedFile* f) {
  if (f->available == 0) FillFileBuffer(f);
  return f->available;
}
inline const uint8_t* BufferedBytes(const SegmentedFile* f) { return f->buffer + f->consumed; }
inline void Consume(SegmentedFile* f, uint32_t n) {
  f->consumed += n;
  f->available -= n;
}

}  // namespace sp
