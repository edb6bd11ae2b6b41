#pragma once
// The binary arithmetic coder of CABAC slices. It writes through the very
// record the slice header was written with: the bit writer's four fields,
// then the coder's own words. The interval's low end is collected in a
// 32-bit register and finished code leaves it 16 bits at a time; the last
// finished word is held back while a carry may still reach it, and words of
// 0xFFFF behind it are only counted, since a carry would turn them to 0x0000.
#include <cstddef>
#include <cstdint>
#include <type_traits>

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
// The same by range quarter and state byte (either valMPS), with what an
// LPS leaves after renormalisation: its shift and the shifted range; the
// layout of the coder and of the dry run (see cabac_lps_entry).
struct avce_cabac_lps_entry {
  uint8_t lps;
  uint8_t shift;
  uint16_t range;
};
// Aligned so that bit 2 of an entry's address is bit 0 of its state byte
// (cabac_encode_decision tests valMPS there).
struct alignas(64) avce_cabac_lps_rows {
  avce_cabac_lps_entry e[4][128];
};
static_assert(sizeof(avce_cabac_lps_rows::e[0]) == 512);
extern const avce_cabac_lps_rows cabac_lps_by_quarter;
static_assert(sizeof(avce_cabac_lps_entry) == 4);
// Next state bytes around entry 128: after an MPS entry 128 + s, after an LPS
// entry 127 - s (which carries the valMPS flip at pStateIdx 0).
extern const uint8_t cabac_transition[256];
// The next state byte by state byte and bin: entry 2 s + bin.
struct avce_cabac_next_table {
  uint8_t next[256];
};
extern const avce_cabac_next_table cabac_next_state;
// The entry of state byte s at a range of 256..510: range & 0x1C0 is 64
// times the quarter index (4..7) and a row is 512 bytes, so the row's
// offset is the masked range scaled by 8.
inline size_t cabac_lps_row_offset(uint32_t range) {
  return size_t(range & 0x1C0) * 8 - sizeof(cabac_lps_by_quarter.e[0]) * 4;
}
// The state's column, known long before the range, which ends the previous
// bin; kept whole, so that the compiler does not fold the two indices back
// into one sum after the range.
inline const avce_cabac_lps_entry* cabac_lps_column(uint32_t s) {
  const avce_cabac_lps_entry* column = &cabac_lps_by_quarter.e[0][s];
  asm("" : "+r"(column));
  return column;
}
inline const avce_cabac_lps_entry& cabac_lps_entry(const avce_cabac_lps_entry* column,
                                                   uint32_t range) {
  return *reinterpret_cast<const avce_cabac_lps_entry*>(reinterpret_cast<const char*>(column) +
                                                        cabac_lps_row_offset(range));
}
// The rLPS alone, which every bin waits on: loaded with the mask as the
// only step between the range and the load (the compiler would otherwise
// form the address first, one more step on the chain from bin to bin).
// The displacement is cabac_lps_row_offset's constant: four rows.
static_assert(sizeof(avce_cabac_lps_rows::e[0]) * 4 == 2048);
inline uint32_t cabac_lps_range(const avce_cabac_lps_entry* column, uint32_t range) {
#if defined(__x86_64__)
  uint32_t lps;
  asm("movzbl -2048(%[column],%[masked],8), %[lps]"
      : [lps] "=r"(lps)
      : [column] "r"(column), [masked] "r"(size_t(range & 0x1C0)));
  return lps;
#else
  return cabac_lps_entry(column, range).lps;
#endif
}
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
}  // namespace avce_cabac_detail

// The interval of the coder in registers for the bins of one syntax
// element or block: begun from the record, ended back into it, and with
// the record brought up to date only when Words * 16 bits are finished.
// Between bins it holds what the record would, but for a carry not yet
// taken and, in a wide run, up to two finished words not yet taken.
//
// A run of one word (avce_cabac_run) holds the record's own low end; the
// element writers code their few bins on one. A wide run (three words,
// avce_cabac_wide_run) holds it 32 bits further up in 64 bits, so that a
// macroblock's residual, most of its bits, takes a word step (and the
// step's mispredicted test) a third as often, for a few steps more at the
// run's end, which brings the record back to its one-word form.
template <int Words>
struct avce_cabac_run_of {
  static_assert(Words == 1 || Words == 3);
  using low_type = std::conditional_t<Words == 1, uint32_t, uint64_t>;
  // Where the low end's next word starts (10 in the record) and its carry.
  static constexpr int32_t word_bit = Words == 1 ? 10 : 42;
  static constexpr int32_t carry_bit = word_bit + 16;
  avce_cabac* c;
  uint32_t range;
  // 1..17 between bins in a run of one word, 1..49 in a wide one.
  int32_t bits_left;
  // A carry (at carry_bit) waits for the next word step or the end of the
  // run: the interval's top never grows and is below 3 * 2^(carry_bit - 1)
  // after a word step, so at most one is pending and the outcome is the
  // same.
  low_type low;
};
using avce_cabac_run = avce_cabac_run_of<1>;
using avce_cabac_wide_run = avce_cabac_run_of<3>;
inline avce_cabac_run cabac_run_begin(avce_cabac* c) { return {c, c->range, c->bits_left, c->low}; }
// The record never holds a carry (cabac_run_end takes it), so its low end
// moves up whole.
inline avce_cabac_wide_run cabac_wide_run_begin(avce_cabac* c) {
  return {c, c->range, c->bits_left + 32, uint64_t(c->low) << 32};
}
// The coder always codes a block whole (a dry run may stop a count early).
template <int Words>
constexpr bool cabac_run_spent(const avce_cabac_run_of<Words>*) {
  return false;
}

namespace avce_cabac_detail {
// The low end and the bit count after the carry and the word step, packed
// so that they come back in one register.
struct low_bits {
  uint32_t low;
  int32_t bits_left;
};
low_bits settle_run(avce_cabac* c, uint32_t low, int32_t bits_left);
// The same for a wide run's low end: `words` (0..3) words taken from its
// top, the carry with the first; the low end then moves up by as many.
struct wide_low_bits {
  uint64_t low;
  int64_t bits_left;
};
wide_low_bits take_wide_words(avce_cabac* c, uint64_t low, int32_t bits_left, int32_t words);
wide_low_bits settle_wide_run(avce_cabac* c, uint64_t low, int32_t bits_left);
inline void settle_now(avce_cabac_run* r) {
  const low_bits s = settle_run(r->c, r->low, r->bits_left);
  r->low = s.low;
  r->bits_left = s.bits_left;
}
inline void settle_now(avce_cabac_wide_run* r) {
  const wide_low_bits s = settle_wide_run(r->c, r->low, r->bits_left);
  r->low = s.low;
  r->bits_left = int32_t(s.bits_left);
}
template <int Words>
inline void settle(avce_cabac_run_of<Words>* r) {
  if (r->bits_left <= 0) [[unlikely]]
    settle_now(r);
}
}  // namespace avce_cabac_detail

inline void cabac_run_end(avce_cabac* c, const avce_cabac_run& r) {
  c->range = r.range;
  c->bits_left = r.bits_left;
  c->low = r.low;
  if (r.low >= (1u << 26)) [[unlikely]]
    avce_cabac_detail::carry(c);
}

// The words finished beyond the record's one (none at 33..49 bits left,
// one at 17..32, two at 1..16) are taken, and what remains is the record's.
inline void cabac_run_end(avce_cabac* c, const avce_cabac_wide_run& r) {
  const int32_t words = r.bits_left > 32 ? 0 : (48 - r.bits_left) >> 4;
  const avce_cabac_detail::wide_low_bits s =
      avce_cabac_detail::take_wide_words(c, r.low, r.bits_left, words);
  c->range = r.range;
  c->bits_left = int32_t(s.bits_left) - 32;
  c->low = uint32_t(s.low >> 32);
}

template <int Words>
[[gnu::always_inline]] inline void cabac_encode_decision(avce_cabac_run_of<Words>* r, int32_t bin,
                                                         uint8_t* state) {
  using low_type = typename avce_cabac_run_of<Words>::low_type;
  const uint32_t s = *state;
  const avce_cabac_lps_entry* column = cabac_lps_column(s);
  const uint32_t masked = r->range & 0x1C0;
  uint32_t range = r->range - cabac_lps_range(column, r->range);
  // A 64-bit index, which the load's scale takes.
  *state = cabac_next_state.next[2 * size_t(s) + size_t(uint32_t(bin))];
  // A branch on MPS against LPS: coding both outcomes and choosing by
  // conditional moves costs more instructions than the branch's misses.
  // A bin known at compile time tests valMPS on the column's address (bit
  // 2: four-byte entries in a table aligned to 64), which stays live for
  // the LPS side anyway, so the state needs no copy to outlive the load of
  // the next one.
  const uint32_t mps_bit =
      __builtin_constant_p(bin) ? uint32_t(reinterpret_cast<uintptr_t>(column) >> 2) : s;
  if (((uint32_t(bin) ^ mps_bit) & 1) != 0) {
    // The entry's address formed here, from the masked range the rLPS
    // load took, so that the MPS side does not pay for it.
    const avce_cabac_lps_entry& t = cabac_lps_entry(column, masked);
    r->low += low_type(range) << r->bits_left;
    r->range = t.range;
#if defined(__x86_64__)
    // The subtraction's flags are the word test (the count never wraps).
    bool settle;
    asm("sub %[shift], %[bits_left]"
        : [bits_left] "+r"(r->bits_left), "=@ccle"(settle)
        : [shift] "r"(int32_t(t.shift)));
    if (settle) [[unlikely]]
      avce_cabac_detail::settle_now(r);
#else
    r->bits_left -= int32_t(t.shift);
    avce_cabac_detail::settle(r);
#endif
  } else {
#if defined(__x86_64__)
    // An MPS leaves at least 128: doubled below 256 by a compare and a
    // move, and the compare's borrow is the shift taken off the count,
    // whose sign is then the word test. One step shorter from bin to bin
    // than shifting by the range's bit 8, and no test of its own.
    uint32_t doubled;
    bool settle;
    asm("lea (%q[range],%q[range]), %[doubled]\n\t"
        "cmp $256, %[range]\n\t"
        "cmovb %[doubled], %[range]\n\t"
        "sbb $0, %[bits_left]"
        : [range] "+r"(range), [doubled] "=&r"(doubled), [bits_left] "+r"(r->bits_left),
          "=@ccle"(settle));
#else
    const int32_t shift = range < 256;
    range <<= shift;
    r->bits_left -= shift;
    const bool settle = r->bits_left <= 0;
#endif
    r->range = range;
    if (settle) [[unlikely]]
      avce_cabac_detail::settle_now(r);
  }
}

template <int Words>
[[gnu::always_inline]] inline void cabac_encode_bypass(avce_cabac_run_of<Words>* r, int32_t bin) {
  using low_type = typename avce_cabac_run_of<Words>::low_type;
  r->bits_left--;
  r->low += (low_type(r->range) << r->bits_left) & (low_type(0) - low_type(bin != 0));
  avce_cabac_detail::settle(r);
}

// An equiprobable bin given as a mask: all ones for a 1, zero for a 0.
template <int Words>
[[gnu::always_inline]] inline void cabac_encode_bypass_mask(avce_cabac_run_of<Words>* r,
                                                            uint32_t mask) {
  using low_type = typename avce_cabac_run_of<Words>::low_type;
  r->bits_left--;
  // Spread to the low end's width by sign.
  r->low += (low_type(r->range) << r->bits_left) & low_type(int64_t(int32_t(mask)));
  avce_cabac_detail::settle(r);
}

// `n` (1..32) bypass bins at once, the most significant bit of `bits` first:
// as many as the low end has room for in each step.
template <int Words>
[[gnu::always_inline]] inline void cabac_encode_bypass_bits(avce_cabac_run_of<Words>* r,
                                                            uint32_t bits, int32_t n) {
  using low_type = typename avce_cabac_run_of<Words>::low_type;
  while (n > 0) {
    const int32_t m = n < r->bits_left ? n : r->bits_left;
    n -= m;
    // m reaches 32 only in a wide run, whose chunk has 64 bits.
    const low_type chunk = low_type(uint64_t(bits) >> n) & ((low_type(1) << m) - 1);
    r->bits_left -= m;
    r->low += (low_type(r->range) * chunk) << r->bits_left;
    avce_cabac_detail::settle(r);
  }
}

template <int Words>
[[gnu::always_inline]] inline void cabac_encode_terminate(avce_cabac_run_of<Words>* r,
                                                          int32_t bin) {
  using low_type = typename avce_cabac_run_of<Words>::low_type;
  r->range -= 2;
  if (bin) {
    r->low += low_type(r->range) << r->bits_left;
    r->bits_left -= 7;
    r->range = 256;
  } else if (r->range < 256) {
    r->bits_left -= 1;
    r->range <<= 1;
  }
  avce_cabac_detail::settle(r);
}

// Single bins on the record itself, each a run of one.
// Codes `bin` with the context state byte (pStateIdx * 2 + valMPS) and moves
// the state on. The MPS and LPS outcomes differ only through a select.
inline void cabac_encode_decision(avce_cabac* c, int32_t bin, uint8_t* state) {
  avce_cabac_run r = cabac_run_begin(c);
  cabac_encode_decision(&r, bin, state);
  cabac_run_end(c, r);
}

// Codes an equiprobable bin; any nonzero value is a 1.
inline void cabac_encode_bypass(avce_cabac* c, int32_t bin) {
  avce_cabac_run r = cabac_run_begin(c);
  cabac_encode_bypass(&r, bin);
  cabac_run_end(c, r);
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
