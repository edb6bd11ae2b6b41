#pragma once
// The bit writer of every syntax element the engine writes. Nothing is
// escaped while writing; the NAL writer inserts emulation prevention bytes
// when it copies a payload into the access unit.
#include <cassert>
#include <cstdint>

struct avce_bit_writer {
  int32_t byte_pos;      // bytes stored in `buffer`
  uint32_t bit_acc;      // pending bits in the low bit_count bits (those above are stale)
  int32_t bit_count;     // pending bits not yet stored, 0..7 between calls
  int32_t buffer_bytes;  // the size of `buffer`, spare bytes included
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

// Every write stores a whole 64-bit word at byte_pos without testing how
// many of its bytes are finished, so a buffer the writer fills holds seven
// spare bytes past the last byte of payload it may take. Every such buffer
// is sized here, from the payload bytes it must hold.
constexpr int32_t bs_spare_bytes = 7;
constexpr int64_t bs_buffer_bytes(int64_t payload_bytes) { return payload_bytes + bs_spare_bytes; }

// `bytes`: the buffer's whole size (bs_buffer_bytes of its payload room).
void bs_init(avce_bit_writer* w, uint8_t* buffer, int32_t bytes);

// The word goes out as a 64-bit integer at any alignment: unlike a byte
// copy it cannot alias the writer's 32-bit fields, which therefore stay in
// registers across a run of inlined writes.
using bs_store_word = uint64_t __attribute__((aligned(1)));

// Appends the n (<= 25) low bits of value, most significant first; the
// bits above them must be zero.
inline void bs_put(avce_bit_writer* w, uint32_t value, int32_t n) {
  assert(w->bit_count >= 0 && w->bit_count < 8 && n >= 0 && n <= 25 && value >> n == 0);
  // A buffer sized without bs_buffer_bytes stops here once its payload
  // comes near its end.
  assert(w->byte_pos + 8 <= w->buffer_bytes);
  const int32_t count = w->bit_count + n;  // at most 32
  const uint32_t acc = w->bit_acc << n | value;
  // The pending bits to the word's top (an empty write stores bytes that
  // stay unfinished, so its shift of 0 is harmless).
  *reinterpret_cast<bs_store_word*>(w->buffer + w->byte_pos) =
      __builtin_bswap64(uint64_t(acc) << ((64 - count) & 63));
  w->byte_pos += count >> 3;
  w->bit_count = count & 7;
  w->bit_acc = acc;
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
    const int32_t m = 31 ^ __builtin_clz(code);  // the top bit's position
    bs_put(w, code, 2 * m + 1);
  } else {
    bs_put_ue_long(w, v);
  }
}
// Motion vector differences reach beyond the 25 bits of one write, so the
// code goes through the Exp-Golomb path that splits long codes.
inline void bs_put_se(avce_bit_writer* w, int32_t v) {
  // 2v - 1 for v > 0, -2v otherwise, without a branch on the sign: twice
  // n = -v, with every bit flipped when n is negative.
  const uint32_t n = 0u - uint32_t(v);
  bs_put_ue(w, n << 1 ^ (0u - (n >> 31)));
}
// rbsp_trailing_bits: a one bit, then zeros to the byte boundary.
void bs_trailing(avce_bit_writer* w);
// The same only when the writer is not byte aligned.
void bs_align_if_needed(avce_bit_writer* w);
inline int32_t bs_bit_pos(const avce_bit_writer* w) { return w->byte_pos * 8 + w->bit_count; }
