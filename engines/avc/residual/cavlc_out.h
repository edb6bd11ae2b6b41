#pragma once
// Where the CAVLC writer's codes go. The writer is one template over its
// output: the slice's bit writers, or the lengths of the codes added to the
// picture encoder's est_bits (the rate of a trial coding). Both run the same
// code, so a count is exactly what writing would spend, escapes included.
#include <cstdint>

#include "estimate/cavlc_lengths.h"
#include "picture/bit_writer.h"
#include "picture/picture_encoder.h"
#include "residual/cavlc.h"
#include "residual/cavlc_tables.h"

struct cavlc_bits {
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
};
