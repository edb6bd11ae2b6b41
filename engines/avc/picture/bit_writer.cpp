#include "picture/bit_writer.h"

void bs_init(avce_bit_writer* w, uint8_t* buffer) {
  w->buffer = buffer;
  w->byte_pos = 0;
  w->bit_acc = 0;
  w->bit_count = 0;
}

void bs_put_long(avce_bit_writer* w, uint32_t value, int32_t n) {
  bs_put(w, value >> 25, n - 25);
  bs_put(w, value & 0x1FFFFFF, 25);
}

void bs_put_ue(avce_bit_writer* w, uint32_t v) {
  uint64_t code = uint64_t(v) + 1;
  int32_t m = 63 - __builtin_clzll(code);
  if (m < 13) {
    // 2M + 1 <= 25 bits: the zeros are the leading bits of one write.
    bs_put(w, uint32_t(code), 2 * m + 1);
    return;
  }
  // The zeros, then the M + 1 bits of the code number plus one (up to 33).
  bs_put(w, 0, m > 25 ? 25 : m);
  if (m > 25) bs_put(w, 0, m - 25);
  if (m + 1 > 25) {
    if (m + 1 > 32) {
      bs_put(w, uint32_t(code >> 32), m + 1 - 32);
      bs_put_long(w, uint32_t(code), 32);
    } else {
      bs_put_long(w, uint32_t(code), m + 1);
    }
  } else {
    bs_put(w, uint32_t(code), m + 1);
  }
}

void bs_put_se(avce_bit_writer* w, int32_t v) {
  // Motion vector differences reach beyond the 25 bits of one write, so the
  // code always goes through the Exp-Golomb path that splits long codes.
  uint32_t code = v > 0 ? 2 * uint32_t(v) - 1 : uint32_t(-int64_t(v)) * 2;
  bs_put_ue(w, code);
}

void bs_trailing(avce_bit_writer* w) {
  bs_put(w, 1, 1);
  if (w->bit_count) bs_put(w, 0, 8 - w->bit_count);
}

void bs_align_if_needed(avce_bit_writer* w) {
  if (w->bit_count) bs_trailing(w);
}
