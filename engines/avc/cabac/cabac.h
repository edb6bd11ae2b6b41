#pragma once
// The binary arithmetic coder of CABAC slices. It writes through the very
// record the slice header was written with: the bit writer's four fields,
// then the coder's own words. The interval's low end is collected in a
// 32-bit register and finished code leaves it 16 bits at a time; the last
// finished word is held back while a carry may still reach it, and words of
// 0xFFFF behind it are only counted, since a carry would turn them to 0x0000.
#include <cstddef>
#include <cstdint>

#include "picture/bit_writer.h"

struct avce_cabac {
  // The bit writer: byte_pos, then bit_acc (while coding, the held word),
  // bit_count (16 while a word is held, else 0) and buffer.
  avce_bit_writer bw;
  uint32_t range;        // 510 after initialisation, 256..510 between bins
  int32_t bits_left;     // a bin adds range << bits_left; 1..17 between bins
  uint32_t low;          // bits 10..25 the next word, bit 26 a carry into the held word
  uint32_t outstanding;  // finished 0xFFFF words not yet written
  // The coder never stores at or past byte `capacity` of `buffer`. A byte
  // that does not fit is counted in byte_pos but dropped, and `overflow` is
  // set: the slice data is then incomplete and its owner must roll back.
  int32_t capacity;
  int32_t overflow;
};
static_assert(offsetof(avce_cabac, range) == offsetof(avce_writer_slot, coder_state));

// The standard's rangeTabLPS: row (range >> 6) & 3, column pStateIdx.
extern const uint8_t cabac_range_lps[4][64];
// The same by state byte (either valMPS) and range quarter: one index step
// from the state byte as it is loaded.
struct avce_cabac_lps_table {
  uint8_t lps[128][4];
};
extern const avce_cabac_lps_table cabac_lps_by_state;
// Next state bytes around entry 128: after an MPS entry 128 + s, after an LPS
// entry 127 - s (which carries the valMPS flip at pStateIdx 0).
extern const uint8_t cabac_transition[256];
// Left shifts that bring a range back to 256 or more, by range >> 3.
extern const uint8_t cabac_renorm_shift[64];

// Points the record at a buffer of `capacity` bytes, empty, as a bit writer.
void cabac_attach(avce_cabac* c, uint8_t* buffer, int32_t capacity);
void cabac_init_engine(avce_cabac* c);
void cabac_encode_terminate(avce_cabac* c, int32_t bin);
// Ends the arithmetic code after a terminating bin 1 and pads with zeros to
// a byte boundary; the record is then a bit writer with no pending bits.
void cabac_flush(avce_cabac* c);
// Pads the bit writer to a byte boundary with 1 bits.
void cabac_align_one_bits(avce_bit_writer* w);
// Room for `bytes` more bytes through the bit writer (I_PCM samples).
inline bool cabac_has_room(const avce_cabac* c, int32_t bytes) {
  return !c->overflow && c->bw.byte_pos + bytes <= c->capacity;
}

// Bits of slice data so far, held and outstanding words included.
inline int32_t cabac_bit_count(const avce_cabac* c) {
  return 8 * c->bw.byte_pos + 16 * int32_t(c->outstanding) + c->bw.bit_count + 16 - c->bits_left;
}

namespace avce_cabac_detail {
inline void put_byte(avce_cabac* c, uint32_t b) {
  if (c->bw.byte_pos < c->capacity) {
    c->bw.buffer[c->bw.byte_pos] = uint8_t(b);
  } else {
    c->overflow = 1;
  }
  c->bw.byte_pos++;
}
inline void put_word(avce_cabac* c, uint32_t w) {
  put_byte(c, w >> 8);
  put_byte(c, w & 0xFF);
}
void carry(avce_cabac* c);
void take_word(avce_cabac* c);
// The carry step and the word step that end every coding operation.
inline void settle(avce_cabac* c) {
  if (c->low >= (1u << 26)) [[unlikely]]
    carry(c);
  if (c->bits_left <= 0) take_word(c);
}
}  // namespace avce_cabac_detail

// Codes `bin` with the context state byte (pStateIdx * 2 + valMPS) and moves
// the state on. The MPS and LPS outcomes differ only through a mask.
inline void cabac_encode_decision(avce_cabac* c, int32_t bin, uint8_t* state) {
  // Everything is read before the state byte is written, which may alias.
  const uint32_t s = *state;
  const uint32_t range0 = c->range;
  const int32_t bits_left = c->bits_left;
  const uint32_t lps = cabac_lps_by_state.lps[s][(range0 >> 6) & 3];
  const uint32_t mps_range = range0 - lps;
  const uint32_t is_lps = (uint32_t(bin) ^ s) & 1;
  const uint32_t mask = 0u - is_lps;
  const uint32_t low = c->low + ((mps_range << bits_left) & mask);
  const uint32_t range = (mps_range & ~mask) | (lps & mask);
  const uint32_t shift = cabac_renorm_shift[range >> 3];
  const uint8_t next = cabac_transition[128 + int32_t(s ^ mask)];
  c->low = low;
  c->bits_left = bits_left - int32_t(shift);
  c->range = range << shift;
  *state = next;
  if (low >= (1u << 26)) [[unlikely]]
    avce_cabac_detail::carry(c);
  if (c->bits_left <= 0) avce_cabac_detail::take_word(c);
}

// Codes an equiprobable bin; any nonzero value is a 1.
inline void cabac_encode_bypass(avce_cabac* c, int32_t bin) {
  c->bits_left--;
  c->low += (c->range << c->bits_left) & (0u - uint32_t(bin != 0));
  avce_cabac_detail::settle(c);
}

// The interval of the coder in registers for the bins of one syntax
// element or block: begun from the record, ended back into it, and with
// the record brought up to date only on the rare way out (a carry, or 16
// finished bits). Between bins it holds exactly what the record would.
struct avce_cabac_run {
  avce_cabac* c;
  uint32_t range;
  int32_t bits_left;
  uint32_t low;
};
inline avce_cabac_run cabac_run_begin(avce_cabac* c) { return {c, c->range, c->bits_left, c->low}; }
inline void cabac_run_end(avce_cabac* c, const avce_cabac_run& r) {
  c->range = r.range;
  c->bits_left = r.bits_left;
  c->low = r.low;
}

namespace avce_cabac_detail {
// The low end and the bit count after the carry and the word step, packed
// so that they come back in one register.
struct low_bits {
  uint32_t low;
  int32_t bits_left;
};
low_bits settle_run(avce_cabac* c, uint32_t low, int32_t bits_left);
inline void settle(avce_cabac_run* r) {
  if (r->low >= (1u << 26) || r->bits_left <= 0) [[unlikely]] {
    const low_bits s = settle_run(r->c, r->low, r->bits_left);
    r->low = s.low;
    r->bits_left = s.bits_left;
  }
}
}  // namespace avce_cabac_detail

inline void cabac_encode_decision(avce_cabac_run* r, int32_t bin, uint8_t* state) {
  const uint32_t s = *state;
  const uint32_t lps = cabac_lps_by_state.lps[s][(r->range >> 6) & 3];
  const uint32_t mps_range = r->range - lps;
  const uint32_t is_lps = (uint32_t(bin) ^ s) & 1;
  const uint32_t mask = 0u - is_lps;
  r->low += (mps_range << r->bits_left) & mask;
  const uint32_t range = is_lps ? lps : mps_range;
  // 8 - floor(log2(range)) brings the range back to 9 bits.
  const int32_t shift = __builtin_clz(range) - 23;
  *state = cabac_transition[128 + int32_t(s ^ mask)];
  r->range = range << shift;
  r->bits_left -= shift;
  avce_cabac_detail::settle(r);
}

inline void cabac_encode_bypass(avce_cabac_run* r, int32_t bin) {
  r->bits_left--;
  r->low += (r->range << r->bits_left) & (0u - uint32_t(bin != 0));
  avce_cabac_detail::settle(r);
}

// `n` (1..32) bypass bins at once, the most significant bit of `bits` first:
// as many as the low end has room for in each step.
inline void cabac_encode_bypass_bits(avce_cabac_run* r, uint32_t bits, int32_t n) {
  while (n > 0) {
    const int32_t m = n < r->bits_left ? n : r->bits_left;
    n -= m;
    const uint32_t chunk = uint32_t(uint64_t(bits) >> n) & ((1u << m) - 1);
    r->bits_left -= m;
    r->low += (r->range * chunk) << r->bits_left;
    avce_cabac_detail::settle(r);
  }
}

inline void cabac_encode_terminate(avce_cabac_run* r, int32_t bin) {
  r->range -= 2;
  if (bin) {
    r->low += r->range << r->bits_left;
    r->bits_left -= 7;
    r->range = 256;
  } else if (r->range < 256) {
    r->bits_left -= 1;
    r->range <<= 1;
  }
  avce_cabac_detail::settle(r);
}

// A full copy of the coder and the slice's context states, from which a
// macroblock that did not fit is undone exactly.
struct avce_cabac_snapshot {
  avce_cabac coder;
  uint8_t ctx[479];
};
void cabac_save(avce_cabac_snapshot* s, const avce_cabac* c, const uint8_t* ctx);
// Restores everything but the buffer and its capacity, which stay those of
// the record: a buffer that grew since the save keeps its copied bytes.
void cabac_restore(const avce_cabac_snapshot* s, avce_cabac* c, uint8_t* ctx);

struct avce_picture_encoder;
// end_of_slice_flag on the picture encoder's slice writer: after every
// macroblock of a slice, except, in an MBAFF frame, after the top macroblock
// of a pair, which is never the last of a slice and sends none.
void cabac_encode_end_of_slice(avce_picture_encoder* pe, int32_t flag);
