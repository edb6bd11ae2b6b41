/*
 * Moves bits through a 32-bit window that is filled from the top: a peek loads whole bytes until
 * enough bits are valid, and a skip shifts the used ones out. The writer bypasses the window and
 * sets bits in the caller's bytes through a moving mask.
 */
#include "probecommon/bit_reader.h"

void BitReaderInit(BitReader* reader, const uint8_t* bytes, uint32_t length) {
  reader->exhausted = 0;
  // One record serves reading and writing; only the writer stores through it.
  reader->cursor = const_cast<uint8_t*>(bytes);
  reader->end = bytes + length;
  reader->bytes_left = length;
  reader->window = 0;
  reader->bits = 0;
  reader->write_mask = 0x80;
}

uint32_t BitReaderPeek(BitReader* reader, int n) {
  if (n <= 0) return 0;
  if (n > 24) n = 24;  // wider reads are outside the contract
  while (reader->bits < n) {
    if (reader->bytes_left > 0) {
      // bits is at most 23 here because n is capped at 24, so the shift stays positive and the new
      // byte fits below the valid bits.
      reader->window |= static_cast<uint32_t>(*reader->cursor) << (24 - reader->bits);
      ++reader->cursor;
      --reader->bytes_left;
    } else {
      reader->exhausted = 1;
    }
    // Also counted past the end, where the window's zeros stand in for data; otherwise the loop
    // would not finish.
    reader->bits += 8;
  }
  return reader->window >> (32 - n);
}

void BitReaderSkip(BitReader* reader, int n) {
  if (n <= 0) return;
  reader->window = n >= 32 ? 0 : reader->window << n;
  reader->bits -= n;
}

uint32_t BitReaderGet(BitReader* reader, int n) {
  if (n <= 0 || reader->exhausted) return 0;
  if (n > 24) n = 24;
  const uint32_t value = BitReaderPeek(reader, n);
  BitReaderSkip(reader, n);
  return value;
}

void BitWriterPut(BitReader* writer, uint32_t value, int n) {
  for (int i = n - 1; i >= 0; --i) {
    // Clears each byte on entering it, since the mask only ever sets bits.
    if ((writer->bits & 7) == 0) *writer->cursor = 0;
    ++writer->bits;
    if (i < 32 && ((value >> i) & 1)) *writer->cursor |= writer->write_mask;
    writer->write_mask >>= 1;
    if (writer->write_mask == 0) {
      writer->write_mask = 0x80;
      ++writer->cursor;
    }
  }
}
