#pragma once

#include <cstdint>

// Reads fields of up to 24 bits, most significant bit first, from a byte
// range in memory. Initialised the same way, the record also writes bits
// (BitWriterPut) into a caller's buffer, e.g. to re-assemble what a CRC covers.
struct BitReader {
  uint32_t exhausted;   // 1 once a read needed bits beyond the range
  uint8_t* cursor;      // next byte to load (reader) or the byte being written
  const uint8_t* end;   // first byte behind the range
  uint32_t bytes_left;  // bytes not yet loaded
  uint32_t window;      // the next unread bit is bit 31
  int32_t bits;         // reader: valid bits in window; writer: bits written
  uint8_t write_mask;   // writer: the bit the next written bit sets
};

// A writer must be initialised over writable bytes.
void BitReaderInit(BitReader* reader, const uint8_t* bytes, uint32_t length);
// The next n bits (1..24) without consuming them; zeros past the range.
uint32_t BitReaderPeek(BitReader* reader, int n);
// Drops n bits that a peek has loaded.
void BitReaderSkip(BitReader* reader, int n);
// The next n bits; 0 when n is 0 or the reader was already exhausted.
uint32_t BitReaderGet(BitReader* reader, int n);
// Writes the low n bits of value, most significant first. No range check:
// the caller provides room.
void BitWriterPut(BitReader* writer, uint32_t value, int n);

// The MPEG audio error-check CRC-16 (generator 0x8005, start 0xFFFF) over the
// first bitCount bits of bytes; the CRC is in the low 16 bits.
uint32_t MpaCrc16(const uint8_t* bytes, int32_t bitCount);
