#pragma once
// Where the CAVLC writer's codes go. The writer is one template over its
// output: the slice's bit writers, or the lengths of the codes added to the
// picture encoder's est_bits (the rate of a trial coding). Both run the same
// code, so a count is exactly what writing would spend, escapes included.
#include <cassert>
#include <cstdint>

#include "estimate/cavlc_lengths.h"
#include "picture/bit_writer.h"
#include "picture/picture_encoder.h"
#include "residual/cavlc.h"
#include "residual/cavlc_level_codes.h"
#include "residual/cavlc_tables.h"

// One residual block's codes gathered in a 64-bit word that stores 32 bits
// at a time, instead of a byte loop per code; finish() hands the position
// and the last partial byte back to the slice's writer. Codes up to 32
// bits. The words go out through a pointer of the block's own, as 64-bit
// stores (into the writer's spare bytes), which cannot alias the word, the
// coefficient lists or the writer's fields as byte copies would.
struct cavlc_block_bits {
  static constexpr bool counting = false;
  avce_bit_writer* w;
  uint8_t* p;    // where the next finished word goes
  uint64_t acc;  // pending bits, newest lowest; n < 32 between writes
  int32_t n;
  explicit cavlc_block_bits(avce_bit_writer* bw)
      : w(bw),
        p(bw->buffer + bw->byte_pos),
        acc(bw->bit_acc & ((1u << bw->bit_count) - 1)),
        n(bw->bit_count) {}
  static cavlc_block_bits of(avce_picture_encoder*, avce_bit_writer* bw) {
    return cavlc_block_bits(bw);
  }
  [[gnu::always_inline]] void put(uint32_t value, int32_t len) {
    acc = acc << len | value;
    n += len;
    if (n >= 32) {
      n -= 32;
      assert(p + 8 <= w->buffer + w->buffer_bytes);
      *reinterpret_cast<bs_store_word*>(p) = __builtin_bswap64(acc >> n << 32);
      p += 4;
    }
  }
  [[gnu::always_inline]] void vlc(avce_vlc v) { put(v.code, v.len); }
  [[gnu::always_inline]] void level0(uint32_t m, uint32_t negative) {
    cavlc_put_level0(*this, m, negative);
  }
  [[gnu::always_inline]] void level(uint32_t m, uint32_t negative, int32_t s) {
    cavlc_put_level(*this, m, negative, s);
  }
  void finish() {
    while (n >= 8) {
      n -= 8;
      *p++ = uint8_t(acc >> n);
    }
    w->byte_pos = int32_t(p - w->buffer);
    w->bit_acc = uint32_t(acc);
    w->bit_count = n;
  }
};

struct cavlc_bits {
  using block = cavlc_block_bits;
  static constexpr bool counting = false;
  avce_bit_writer* w;
  static cavlc_bits of(avce_picture_encoder*, avce_bit_writer* w) { return {w}; }
  void put(uint32_t value, int32_t n) { bs_put(w, value, n); }
  void vlc(avce_vlc v) { bs_put(w, v.code, v.len); }
  void ue(uint32_t v) { bs_put_ue(w, v); }
  void se(int32_t v) { bs_put_se(w, v); }
  void level0(uint32_t m, uint32_t negative) { cavlc_write_level0(w, m, negative); }
  void level(uint32_t m, uint32_t negative, int32_t n) { cavlc_write_level(w, m, negative, n); }
};

struct cavlc_count {
  using block = cavlc_count;
  static constexpr bool counting = true;
  int32_t* bits;
  static cavlc_count of(avce_picture_encoder* pe, avce_bit_writer*) { return {&pe->est_bits}; }
  void put(uint32_t, int32_t n) { *bits += n; }
  void vlc(avce_vlc v) { *bits += v.len; }
  void ue(uint32_t v) { *bits += est_ue_bits(v); }
  void se(int32_t v) { *bits += est_se_bits(v); }
  void level0(uint32_t m, uint32_t negative) { *bits += cavlc_level_bits(m, negative, 0); }
  void level(uint32_t m, uint32_t negative, int32_t n) {
    *bits += cavlc_level_bits(m, negative, n);
  }
  void finish() {}
};

// Where the residual blocks of the current macroblock go: partition B for
// intra macroblocks, C for inter (the same writer without partitioning).
inline avce_bit_writer* cavlc_residual_writer(avce_picture_encoder* pe) {
  return (pe->mb.mb_shape & 0xC0) != 0 ? pe->slice.writer_b : pe->slice.writer_c;
}
