#pragma once
// The bit writer of every syntax element the engine writes. Nothing is
// escaped while writing; the NAL writer inserts emulation prevention bytes
// when it copies a payload into the access unit.
#include <cstdint>

struct avce_bit_writer {
  int32_t byte_pos;   // bytes stored in `buffer`
  uint32_t bit_acc;   // pending bits, newest lowest
  int32_t bit_count;  // pending bits not yet stored, 0..7 between calls
  uint8_t* buffer;
};

// A writer slot of a slice payload: the writer, then four words the
// arithmetic coder keeps beside it when it writes through the slot.
struct avce_writer_slot {
  avce_bit_writer bw;
  uint32_t coder_state[4];
};

// One slice's output: a slot per data partition (A, B, C); a slot with
// byte_pos 0 is an absent partition.
struct avce_slice_output {
  avce_writer_slot part[3];
};

void bs_init(avce_bit_writer* w, uint8_t* buffer);
// Appends the n (<= 25) low bits of value, most significant first.
inline void bs_put(avce_bit_writer* w, uint32_t value, int32_t n) {
  w->bit_count += n;
  w->bit_acc = (w->bit_acc << n) | value;
  while (w->bit_count >= 8) {
    w->bit_count -= 8;
    w->buffer[w->byte_pos++] = uint8_t(w->bit_acc >> w->bit_count);
  }
}
// 26 to 32 bits.
void bs_put_long(avce_bit_writer* w, uint32_t value, int32_t n);
inline void bs_put_bit(avce_bit_writer* w, uint32_t bit) { bs_put(w, bit, 1); }
// Codes whose zeros and value need more than one write.
void bs_put_ue_long(avce_bit_writer* w, uint32_t v);
inline void bs_put_ue(avce_bit_writer* w, uint32_t v) {
  if (v < 8191) {
    // M < 13: 2M + 1 <= 25 bits, the zeros are the leading bits of one write.
    const uint32_t code = v + 1;
    const int32_t m = 31 - __builtin_clz(code);
    bs_put(w, code, 2 * m + 1);
  } else {
    bs_put_ue_long(w, v);
  }
}
// Motion vector differences reach beyond the 25 bits of one write, so the
// code goes through the Exp-Golomb path that splits long codes.
inline void bs_put_se(avce_bit_writer* w, int32_t v) {
  bs_put_ue(w, v > 0 ? 2 * uint32_t(v) - 1 : uint32_t(-int64_t(v)) * 2);
}
// rbsp_trailing_bits: a one bit, then zeros to the byte boundary.
void bs_trailing(avce_bit_writer* w);
// The same only when the writer is not byte aligned.
void bs_align_if_needed(avce_bit_writer* w);
inline int32_t bs_bit_pos(const avce_bit_writer* w) { return w->byte_pos * 8 + w->bit_count; }
