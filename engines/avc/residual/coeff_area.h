#pragma once
// The quantised coefficients of a macroblock as the entropy writers and
// the bit counters read them: per block a count of nonzero levels and
// their entries in forward scan order.
#include <cstdint>

// An entry: |level| in bits 0..15, 1 in bits 16..23 for a negative level,
// in bits 24..31 the zeros that precede it in scan order (from the block's
// first scanned position or the previous nonzero level).
constexpr uint32_t tq_entry(uint32_t magnitude, uint32_t negative, uint32_t run) {
  return magnitude | (negative << 16) | (run << 24);
}
constexpr uint32_t tq_entry_magnitude(uint32_t e) { return e & 0xFFFF; }
constexpr uint32_t tq_entry_negative(uint32_t e) { return (e >> 16) & 0xFF; }
constexpr uint32_t tq_entry_run(uint32_t e) { return e >> 24; }

constexpr int32_t tq_record_words = 17;  // count, then 16 entries
constexpr int32_t tq_max_records = 48;   // 16 luma and up to 2 x 16 chroma

struct avce_coeffs {
  uint32_t dc_count[3];     // intra 16x16 luma DC, Cb DC, Cr DC
  uint32_t dc_list[3][16];  // their entries
  // Records of the 4x4 blocks: 0..15 luma in luma4x4BlkIdx order, then per
  // chroma 8x8 row r four Cb and four Cr blocks (16 + 8r + 4k + b). Under
  // CABAC an 8x8 block keeps one list of up to 64 entries that starts at
  // the entries of its first record and runs on over the other three.
  uint32_t block[tq_max_records * tq_record_words];
};
// The size the macroblock record reserves for 4:4:4; smaller formats use
// 1292 + 136 x (chroma 4x4 blocks) bytes of it.
static_assert(sizeof(avce_coeffs) == 1292 + 136 * 16);

inline uint32_t& tq_count(avce_coeffs* c, int32_t b) { return c->block[tq_record_words * b]; }
inline uint32_t* tq_entries(avce_coeffs* c, int32_t b) {
  return &c->block[tq_record_words * b + 1];
}
inline uint32_t tq_count(const avce_coeffs* c, int32_t b) { return c->block[tq_record_words * b]; }
inline const uint32_t* tq_entries(const avce_coeffs* c, int32_t b) {
  return &c->block[tq_record_words * b + 1];
}
