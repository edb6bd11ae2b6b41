/*
 * Keeps unread bits left-aligned in a 32-bit window: NalBitPeek loads whole bytes below them,
 * NalBitSkip shifts them out, and the other readers are built on that pair.
 */
#include "avcsource/nal_bit_reader.h"

void NalBitInit(NalBitReader* r, const uint8_t* start, uint32_t length) {
  r->exhausted = 0;
  r->cursor = start;
  r->end = start + length;
  r->bytesLeft = length;
  r->window = 0;
  r->bits = 0;
  r->padBits = 0;
}

uint32_t NalBitPeek(NalBitReader* r, int n) {
  while (r->bits < n) {
    uint32_t byte = 0;
    if (r->bytesLeft > 0) {
      byte = *r->cursor++;
      --r->bytesLeft;
    } else {
      r->padBits += 8;
    }
    r->window |= byte << (24 - r->bits);
    r->bits += 8;
  }
  return n == 0 ? 0 : r->window >> (32 - n);
}

void NalBitSkip(NalBitReader* r, int n) {
  if (n <= 0) return;
  r->window = n >= 32 ? 0 : r->window << n;
  r->bits -= n;
  // Padding lies lowest, so fewer bits left than padBits means some padding was consumed.
  if (r->bits < r->padBits) {
    r->exhausted = 1;
    r->padBits = r->bits < 0 ? 0 : r->bits;
  }
  if (r->bits < 0) r->bits = 0;
}

uint32_t NalReadBits(NalBitReader* r, int n) {
  if (n <= 0) return 0;
  // Split so that a peek never asks for more than 16 bits, which keeps its load shift from going
  // negative.
  if (n > 16) {
    const uint32_t high = NalReadBits(r, n - 16);
    return (high << 16) | NalReadBits(r, 16);
  }
  const uint32_t v = NalBitPeek(r, n);
  NalBitSkip(r, n);
  return v;
}

uint32_t NalReadUe(NalBitReader* r) {
  int zeros = 0;
  while (NalReadBits(r, 1) == 0) {
    if (++zeros > 31 || r->exhausted) {
      r->exhausted = 1;
      return 0;
    }
  }
  if (zeros == 0) return 0;
  // For 00101, two zeros give 3, and the bits 01 add 1, making 4.
  return ((1u << zeros) - 1) + NalReadBits(r, zeros);
}

int32_t NalReadSe(NalBitReader* r) {
  const uint32_t k = NalReadUe(r);
  // Codes 1, 2, 3, 4 become 1, -1, 2, -2.
  if (k & 1) return int32_t((k + 1) / 2);
  return -int32_t(k / 2);
}
