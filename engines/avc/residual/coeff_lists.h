#pragma once
// Levels into coefficient lists, and the cost by which the trial coders
// judge whether an inter block's levels are worth sending.
#include <emmintrin.h>

#include <cstdint>

#include "residual/coeff_area.h"

// A 4x4 scan with its raster mask of levels, a byte at a time, as bits in
// scan order: two look-ups instead of a gather of all 16 positions.
struct tq_scan_bits {
  const uint8_t* scan;
  uint16_t low[256], high[256];
  explicit tq_scan_bits(const uint8_t* s);
};
// The frame and the field scan; a macroblock chooses one once.
extern const tq_scan_bits tq_zigzag_bits, tq_field_bits;

// The raster positions of a block's 16 levels that are not zero (the
// saturating packs keep every nonzero level nonzero).
inline uint32_t tq_raster_mask(const int32_t* level) {
  const __m128i* p = reinterpret_cast<const __m128i*>(level);
  const __m128i a = _mm_packs_epi32(_mm_loadu_si128(p), _mm_loadu_si128(p + 1));
  const __m128i b = _mm_packs_epi32(_mm_loadu_si128(p + 2), _mm_loadu_si128(p + 3));
  const __m128i zero = _mm_cmpeq_epi8(_mm_packs_epi16(a, b), _mm_setzero_si128());
  return ~uint32_t(_mm_movemask_epi8(zero)) & 0xFFFF;
}

// Entries of the nonzero levels at scan positions first .. 15 (first 0 or
// 1) of a block of 16 signed levels (raster order) in the scan of `bits`;
// returns their count. Inline, as the block coders call it for every
// block with a level.
inline uint32_t tq_scan_levels16(uint32_t* entries, const int32_t* level, const tq_scan_bits& bits,
                                 int32_t first) {
  // Both scans start at raster position 0, which an AC list skips.
  const uint32_t raster = tq_raster_mask(level) & ~uint32_t(first);
  uint32_t mask = bits.low[raster & 255] | bits.high[raster >> 8];
  uint32_t count = 0;
  // The run of a level is its distance from the place after the one before.
  uint32_t next = uint32_t(first);
  while (mask) {
    const uint32_t i = uint32_t(__builtin_ctz(mask));
    mask &= mask - 1;
    const int32_t x = level[bits.scan[i]];
    const uint32_t s = uint32_t(x >> 31);
    entries[count++] = tq_entry((uint32_t(x) ^ s) - s, s & 1, i - next);
    next = i + 1;
  }
  return count;
}

// Entries of the nonzero levels among four signed levels in raster order
// (the 4:2:0 chroma DC, whose scan is raster order); returns their count.
inline uint32_t tq_scan_levels4(uint32_t* entries, const int32_t* level) {
  uint32_t mask = uint32_t(level[0] != 0) | uint32_t(level[1] != 0) << 1 |
                  uint32_t(level[2] != 0) << 2 | uint32_t(level[3] != 0) << 3;
  uint32_t count = 0, next = 0;
  while (mask) {
    const uint32_t i = uint32_t(__builtin_ctz(mask));
    mask &= mask - 1;
    const int32_t x = level[i];
    const uint32_t s = uint32_t(x >> 31);
    entries[count++] = tq_entry((uint32_t(x) ^ s) - s, s & 1, i - next);
    next = i + 1;
  }
  return count;
}

// Entries of the nonzero levels at scan positions first .. n - 1 of a
// block of signed levels (raster order); returns their count.
uint32_t tq_scan_levels(uint32_t* entries, const int32_t* level, const uint8_t* scan, int32_t first,
                        int32_t n);
// The raster positions of an 8x8 block's packed entries with a nonzero
// magnitude.
inline uint64_t tq_raster_mask8x8(const uint32_t* packed) {
  const __m128i* p = reinterpret_cast<const __m128i*>(packed);
  const __m128i z = _mm_setzero_si128(), m = _mm_set1_epi32(0xFFFF);
  const auto zero = [&](int32_t i) {
    return _mm_cmpeq_epi32(_mm_and_si128(_mm_loadu_si128(p + i), m), z);
  };
  uint64_t raster = 0;
#pragma GCC unroll 4
  for (int32_t q = 0; q < 4; ++q) {
    const __m128i a = _mm_packs_epi32(zero(4 * q), zero(4 * q + 1));
    const __m128i b = _mm_packs_epi32(zero(4 * q + 2), zero(4 * q + 3));
    raster |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_packs_epi16(a, b))) ^ 0xFFFFu) << (16 * q);
  }
  return raster;
}

// The 64 packed levels of 8x8 block b8 into the records of its four 4x4
// blocks: under CAVLC dealt out in turn (scan index n to record
// 4 b8 + n % 4), under CABAC as one list; returns the total count.
uint32_t tq_deal_8x8(avce_coeffs* c, int32_t b8, const uint32_t* packed, const uint8_t* scan,
                     bool cabac);
// The same with the raster positions of the nonzero levels given.
uint32_t tq_deal_8x8_raster(avce_coeffs* c, int32_t b8, const uint32_t* packed, uint64_t raster,
                            const uint8_t* scan, bool cabac);
// The cost of n entries as the trial coders weigh dropping them: a lone
// +-1 costs 3, 2, 2, 1, 1, 1 for 0..5 zeros before it and 0 further out;
// any larger level adds 6, which keeps the block.
int32_t tq_entries_cost(const uint32_t* entries, uint32_t n);
