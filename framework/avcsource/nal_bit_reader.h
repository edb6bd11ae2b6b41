#pragma once
// Most-significant-bit-first reader over a NAL payload whose
// emulation-prevention bytes are already removed. Beyond the end of the
// payload it delivers zero bits and sets its exhausted flag once such a bit
// is consumed, so that a parameter set cut short is seen as incomplete.
#include <cstdint>

struct NalBitReader {
  uint32_t exhausted;
  const uint8_t* cursor;  // next byte to load
  const uint8_t* end;
  uint32_t bytesLeft;
  uint32_t window;  // the next unread bit is bit 31
  int32_t bits;     // valid bits in the window
  int32_t padBits;  // of those, the zero bits loaded from beyond the end (the lowest)
};

void NalBitInit(NalBitReader* reader, const uint8_t* start, uint32_t length);
// The next n bits (0..24) without consuming them.
uint32_t NalBitPeek(NalBitReader* reader, int n);
// Drops n bits (0..24) after a peek of at least n.
void NalBitSkip(NalBitReader* reader, int n);
// The next n bits (0..32).
uint32_t NalReadBits(NalBitReader* reader, int n);
// Exp-Golomb ue(v) and se(v). A code longer than 32 bits is malformed: it
// sets the exhausted flag and reads as 0.
uint32_t NalReadUe(NalBitReader* reader);
int32_t NalReadSe(NalBitReader* reader);
