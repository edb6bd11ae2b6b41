#pragma once
// MSB-first bit reader over one raw data block. Past the end of the input it
// reads a pad of 8 zero bytes, so the element readers may run ahead without
// testing for the end themselves; consuming bits beyond the pad raises
// AAC_ERR_BITSTREAM. That test sits in one place, the refill.
#include <cstdint>

#include "frame/aac_error.h"

struct aac_bit_reader {
  uint64_t window;  // the next bit of the stream in the top bit
  int32_t bits;     // valid bits in the window
  const uint8_t* next;
  const uint8_t* base;
  const uint8_t* end;
  int32_t padLoaded;  // bytes taken from the zero pad (and beyond)
};

constexpr int32_t kAacReaderPadBytes = 8;

inline void aac_reader_init(aac_bit_reader* r, const uint8_t* data, int32_t length) {
  r->window = 0;
  r->bits = 0;
  r->next = data;
  r->base = data;
  r->end = data + (length > 0 ? length : 0);
  r->padLoaded = 0;
}

// Bits consumed since the base.
inline int64_t aac_reader_position(const aac_bit_reader* r) {
  return (static_cast<int64_t>(r->next - r->base) + r->padLoaded) * 8 - r->bits;
}

// Raises when bits beyond the zero pad have been consumed.
inline void aac_bits_exhausted(const aac_bit_reader* r) {
  if (r->padLoaded * 8 - r->bits > kAacReaderPadBytes * 8) aac_raise(AAC_ERR_BITSTREAM);
}

// Fills the window to at least 57 bits.
inline void aac_reader_refill(aac_bit_reader* r) {
  aac_bits_exhausted(r);
  while (r->bits <= 56) {
    uint64_t byte = 0;
    if (r->next < r->end) {
      byte = *r->next++;
    } else {
      ++r->padLoaded;
    }
    r->window |= byte << (56 - r->bits);
    r->bits += 8;
  }
}

// n from 1 to 32.
inline uint32_t aac_peek_bits(aac_bit_reader* r, int32_t n) {
  if (r->bits < n) aac_reader_refill(r);
  return static_cast<uint32_t>(r->window >> (64 - n));
}

inline void aac_skip_window_bits(aac_bit_reader* r, int32_t n) {
  r->window <<= n;
  r->bits -= n;
}

inline uint32_t aac_read_bits(aac_bit_reader* r, int32_t n) {
  const uint32_t v = aac_peek_bits(r, n);
  aac_skip_window_bits(r, n);
  return v;
}

inline uint32_t aac_read_bit(aac_bit_reader* r) { return aac_read_bits(r, 1); }

// Skips any number of bits, checking the pad as it goes.
inline void aac_skip_bits(aac_bit_reader* r, int64_t n) {
  while (n > 32) {
    aac_read_bits(r, 32);
    n -= 32;
  }
  if (n > 0) aac_read_bits(r, static_cast<int32_t>(n));
  aac_reader_refill(r);
}

inline void aac_byte_align(aac_bit_reader* r) {
  const int32_t rest = static_cast<int32_t>(aac_reader_position(r) & 7);
  if (rest) aac_read_bits(r, 8 - rest);
}
