// Coefficient lists: levels in scan order with the zeros before each, and
// the trial coders' cost of a block's levels.
#include "residual/coeff_lists.h"

#include <emmintrin.h>

#include "residual/quant_constants.h"
#include "setup/scaling_lists.h"

namespace {

// Positions first .. N - 1 of the scan gathered into v, with a mask of
// those that hold a level: no branch per position, which nearly every
// block would mispredict somewhere.
template <int32_t First, int32_t N>
inline uint32_t gather(int32_t* v, const int32_t* level, const uint8_t* scan) {
  uint32_t mask = 0;
#pragma GCC unroll 16
  for (int32_t i = First; i < N; ++i) {
    v[i] = level[scan[i]];
    mask |= uint32_t(v[i] != 0) << i;
  }
  return mask;
}

// Each raster position's place in an 8x8 scan.
struct scan_index8x8 {
  uint8_t of[64];
  explicit scan_index8x8(const uint8_t* scan) {
    if (scan)
      for (int32_t i = 0; i < 64; ++i) of[scan[i]] = uint8_t(i);
  }
};

const scan_index8x8 zigzag_index8x8(avce_zigzag_8x8), field_index8x8(avce_field_scan_8x8);

// An 8x8 raster mask to the same levels' scan positions, four raster bits
// at a time: sixteen look-ups and no loop over the levels.
struct scan_nibbles8x8 {
  uint64_t of[16][16];
  explicit scan_nibbles8x8(const scan_index8x8& index) {
    for (int32_t p = 0; p < 16; ++p)
      for (int32_t v = 0; v < 16; ++v) {
        uint64_t m = 0;
        for (int32_t b = 0; b < 4; ++b)
          if ((v >> b) & 1) m |= uint64_t(1) << index.of[4 * p + b];
        of[p][v] = m;
      }
  }
  uint64_t scan_mask(uint64_t raster) const {
    uint64_t m = 0;
#pragma GCC unroll 16
    for (int32_t p = 0; p < 16; ++p) m |= of[p][(raster >> (4 * p)) & 15];
    return m;
  }
};

const scan_nibbles8x8 zigzag_nibbles8x8(zigzag_index8x8), field_nibbles8x8(field_index8x8);

}  // namespace

tq_scan_bits::tq_scan_bits(const uint8_t* s) : scan(s) {
  uint8_t index[16];
  for (int32_t i = 0; i < 16; ++i) index[s[i]] = uint8_t(i);
  for (int32_t byte = 0; byte < 256; ++byte) {
    uint32_t l = 0, h = 0;
    for (int32_t r = 0; r < 8; ++r)
      if ((byte >> r) & 1) {
        l |= 1u << index[r];
        h |= 1u << index[8 + r];
      }
    low[byte] = uint16_t(l);
    high[byte] = uint16_t(h);
  }
}

const tq_scan_bits tq_zigzag_bits(avce_zigzag_4x4), tq_field_bits(avce_field_scan_4x4);

uint32_t tq_scan_levels(uint32_t* entries, const int32_t* level, const uint8_t* scan, int32_t first,
                        int32_t n) {
  if (n == 16) {
    // The frame and the field scan have their bits ready.
    if (scan == avce_zigzag_4x4) return tq_scan_levels16(entries, level, tq_zigzag_bits, first);
    if (scan == avce_field_scan_4x4) return tq_scan_levels16(entries, level, tq_field_bits, first);
  }
  int32_t v[16];
  uint32_t mask = 0;
  if (n == 16) {
    mask = first ? gather<1, 16>(v, level, scan) : gather<0, 16>(v, level, scan);
  } else {
    for (int32_t i = first; i < n; ++i) {
      v[i] = level[scan[i]];
      mask |= uint32_t(v[i] != 0) << i;
    }
  }
  // Most blocks quantise to nothing.
  if (!mask) return 0;
  // One entry per set bit, its run the distance from the one before.
  uint32_t count = 0;
  int32_t prev = first - 1;
  do {
    const int32_t i = __builtin_ctz(mask);
    mask &= mask - 1;
    const int32_t x = v[i];
    entries[count++] = tq_entry(uint32_t(x < 0 ? -x : x), x < 0 ? 1 : 0, uint32_t(i - prev - 1));
    prev = i;
  } while (mask);
  return count;
}

uint32_t tq_deal_8x8(avce_coeffs* c, int32_t b8, const uint32_t* packed, const uint8_t* scan,
                     bool cabac) {
  return tq_deal_8x8_raster(c, b8, packed, tq_raster_mask8x8(packed), scan, cabac);
}

uint32_t tq_deal_8x8_raster(avce_coeffs* c, int32_t b8, const uint32_t* packed, uint64_t raster,
                            const uint8_t* scan, bool cabac) {
  // The levels' scan positions as bits, from the raster mask of the
  // entries, walked in order: a few steps per level and no branch per
  // position. The frame and field scans have their masks by look-up; any
  // other scan builds its places on the spot.
  uint64_t mask = 0;
  if (scan == avce_zigzag_8x8) {
    mask = zigzag_nibbles8x8.scan_mask(raster);
  } else if (scan == avce_field_scan_8x8) {
    mask = field_nibbles8x8.scan_mask(raster);
  } else {
    const scan_index8x8 other(scan);
    while (raster) {
      mask |= uint64_t(1) << other.of[__builtin_ctzll(raster)];
      raster &= raster - 1;
    }
  }
  uint32_t* list = tq_entries(c, 4 * b8);
  if (cabac) {
    uint32_t count = 0;
    int32_t prev = -1;
    while (mask) {
      const int32_t i = __builtin_ctzll(mask);
      mask &= mask - 1;
      list[count++] = packed[scan[i]] | (uint32_t(i - prev - 1) << 24);
      prev = i;
    }
    tq_count(c, 4 * b8) = count;
    return count;
  }
  // Scan position i is entry i / 4 of record i % 4; each record's place
  // is its offset from the first record's entries plus its count.
  constexpr int32_t w = tq_record_words;
  int32_t place[4] = {0, w, 2 * w, 3 * w}, prev[4] = {-1, -1, -1, -1};
  while (mask) {
    const int32_t i = __builtin_ctzll(mask);
    mask &= mask - 1;
    const int32_t r = i & 3, j = i >> 2;
    list[place[r]++] = packed[scan[i]] | (uint32_t(j - prev[r] - 1) << 24);
    prev[r] = j;
  }
  tq_count(c, 4 * b8) = uint32_t(place[0]);
  tq_count(c, 4 * b8 + 1) = uint32_t(place[1] - w);
  tq_count(c, 4 * b8 + 2) = uint32_t(place[2] - 2 * w);
  tq_count(c, 4 * b8 + 3) = uint32_t(place[3] - 3 * w);
  return uint32_t(place[0] + place[1] + place[2] + place[3] - 6 * w);
}

// A lone +-1 costs little to drop and less the further out it sits (the
// more zeros precede it), since its bits buy little picture; a level above
// 1 costs 6, which on its own keeps the block, as the trial coders drop an
// inter macroblock's luma levels only when its four 8x8 blocks cost 5 or
// less together.
int32_t tq_entries_cost(const uint32_t* entries, uint32_t n) {
  static constexpr int32_t lone_one[16] = {3, 2, 2, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  int32_t cost = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (tq_entry_magnitude(entries[i]) > 1) return cost + 6;
    const uint32_t run = tq_entry_run(entries[i]);
    cost += run < 16 ? lone_one[run] : 0;
  }
  return cost;
}
