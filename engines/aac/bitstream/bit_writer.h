#pragma once
// MSB-first bit writer into a caller's buffer of known capacity. Whole bytes
// are stored as soon as eight bits are pending; a byte that would land past
// the capacity raises AAC_ERR_BITSTREAM before anything is stored there, so
// an oversized block can never run over the caller's memory.
#include <cstdint>

#include "frame/aac_error.h"

struct aac_bit_writer {
  uint32_t pending;  // the low `count` bits wait to be stored
  int32_t count;     // 0 to 7 between calls
  uint8_t* base;
  uint8_t* next;
  uint8_t* end;
};

inline void aac_writer_init(aac_bit_writer* w, uint8_t* data, int32_t capacity) {
  w->pending = 0;
  w->count = 0;
  w->base = data;
  w->next = data;
  w->end = data + (capacity > 0 ? capacity : 0);
}

// Bits written since the base.
inline int64_t aac_writer_position(const aac_bit_writer* w) {
  return static_cast<int64_t>(w->next - w->base) * 8 + w->count;
}

inline void aac_writer_store_bytes(aac_bit_writer* w) {
  while (w->count >= 8) {
    if (w->next >= w->end) aac_raise(AAC_ERR_BITSTREAM);
    w->count -= 8;
    *w->next++ = static_cast<uint8_t>(w->pending >> w->count);
  }
  w->pending &= (1u << w->count) - 1;
}

// n from 0 to 24; value's bits above n are ignored.
inline void aac_put_bits(aac_bit_writer* w, uint32_t value, int32_t n) {
  if (n <= 0) return;
  w->pending = (w->pending << n) | (value & ((1u << n) - 1));
  w->count += n;
  aac_writer_store_bytes(w);
}

// A packed code word: the code above the low 8 bits, its length in them.
inline void aac_put_word(aac_bit_writer* w, uint32_t word) {
  aac_put_bits(w, word >> 8, static_cast<int32_t>(word & 0xFF));
}

// Zero bits up to the next byte boundary.
inline void aac_writer_align(aac_bit_writer* w) {
  if (w->count) aac_put_bits(w, 0, 8 - w->count);
}

inline void aac_write_bytes(aac_bit_writer* w, const uint8_t* data, int32_t n) {
  for (int32_t i = 0; i < n; ++i) aac_put_bits(w, data[i], 8);
}
