/*
 * The bit writer's setup, its codes too long for one bs_put, and its byte alignment.
 */
#include "picture/bit_writer.h"

void bs_init(avce_bit_writer* w, uint8_t* buffer, int32_t bytes) {
  w->buffer = buffer;
  w->buffer_bytes = buffer ? bytes : 0;
  w->byte_pos = 0;
  w->bit_acc = 0;
  w->bit_count = 0;
}

void bs_put_long(avce_bit_writer* w, uint32_t value, int32_t n) {
  bs_put(w, value >> 25, n - 25);
  bs_put(w, value & 0x1FFFFFF, 25);
}

void bs_put_ue_long(avce_bit_writer* w, uint32_t v) {
  const uint64_t code = uint64_t(v) + 1;
  const int32_t m = 63 - __builtin_clzll(code);
  // The M zeros, then the M + 1 bits of the code number plus one (up to 33).
  bs_put(w, 0, m > 25 ? 25 : m);
  if (m > 25) bs_put(w, 0, m - 25);
  // Only v = 0xFFFFFFFF needs 33 bits: code is 2^32, so a one goes out, then 32 zeros.
  if (m + 1 > 32) {
    bs_put(w, uint32_t(code >> 32), m + 1 - 32);
    bs_put_long(w, uint32_t(code), 32);
  } else if (m + 1 > 25) {
    bs_put_long(w, uint32_t(code), m + 1);
  } else {
    bs_put(w, uint32_t(code), m + 1);
  }
}

void bs_trailing(avce_bit_writer* w) {
  bs_put(w, 1, 1);
  // If the one bit completed a byte, bit_count is 0 and padding would add a whole zero byte.
  if (w->bit_count) bs_put(w, 0, 8 - w->bit_count);
}

void bs_align_if_needed(avce_bit_writer* w) {
  if (w->bit_count) bs_trailing(w);
}
