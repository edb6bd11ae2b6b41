// Boundary strengths of the non-intra cases, per 4-sample segment (or per
// row pair on the mixed edges of MBAFF frames); intra strengths are chosen
// by the macroblock routine.
#include <cstdlib>
#include <cstring>

#include "deblock/deblock.h"

namespace {

inline bool bit(uint16_t mask, int n) { return (mask >> n) & 1; }

// Stores a segment's four strengths and adds them to *sum, so that no
// function reads back the bytes it has just stored (a wide load over narrow
// stores waits for them).
inline void set_segment(uint8_t* bs, int s, uint32_t four, uint32_t* sum) {
  std::memcpy(bs + 4 * s, &four, 4);
  *sum += (four * 0x01010101u) >> 24;  // strengths of at most 4: no carry
}

constexpr uint32_t kFour1 = 0x01010101u, kFour2 = 0x02020202u;

inline bool near(const int16_t* a, const int16_t* b, int32_t limit) {
  return std::abs(a[0] - b[0]) < 4 && std::abs(a[1] - b[1]) < limit;
}

inline bool same_vector(const int16_t* a, const int16_t* b) {
  uint32_t x, y;
  std::memcpy(&x, a, 4);
  std::memcpy(&y, b, 4);
  return x == y;
}

}  // namespace

uint32_t bs_motion_p(const deblock_context* c, int32_t q, int32_t p) {
  if (c->ref_l0[q] != c->ref_l0[p]) return kFour1;
  const int16_t* a = c->mv_l0[q];
  const int16_t* b = c->mv_l0[p];
  return near(a, b, c->mv_limit) ? 0 : kFour1;
}

uint32_t bs_motion_b(const deblock_context* c, int32_t q, int32_t p) {
  const int32_t r0q = c->ref_l0[q], r1q = c->ref_l1[q];
  const int32_t r0p = c->ref_l0[p], r1p = c->ref_l1[p];
  // Most neighbours share both pictures and both vectors (one partition).
  if (r0q == r0p && r1q == r1p && same_vector(c->mv_l0[q], c->mv_l0[p]) &&
      same_vector(c->mv_l1[q], c->mv_l1[p]))
    return 0;
  const bool same = r0q == r0p && r1q == r1p;
  const bool crossed = r0q == r1p && r1q == r0p;
  if (!same && !crossed) return kFour1;
  const int32_t lim = c->mv_limit;
  const int16_t *l0q = c->mv_l0[q], *l1q = c->mv_l1[q];
  const int16_t *l0p = c->mv_l0[p], *l1p = c->mv_l1[p];
  if (r0q == r1q) {
    // Both lists of q use one picture: either pairing of the vectors will do.
    if (near(l0q, l0p, lim) && near(l1q, l1p, lim)) return 0;
    if (near(l0q, l1p, lim) && near(l1q, l0p, lim)) return 0;
    return kFour1;
  }
  if (same) return near(l0q, l0p, lim) && near(l1q, l1p, lim) ? 0 : kFour1;
  return near(l0q, l1p, lim) && near(l1q, l0p, lim) ? 0 : kFour1;
}

namespace {

inline bool both_uniform(const deblock_context* c, const avce_mb_info* other) {
  return c->uniform_motion && c->uniform[other - c->mbs];
}

// All four segments at once: segment s with bit s of `coded` set has
// strength 2, the others the motion word `four` (0 or kFour1). Returns the
// strengths' sum.
inline uint32_t fill_segments(uint8_t* bs, uint32_t coded, uint32_t four) {
  for (int s = 0; s < 4; ++s) {
    const uint32_t v = (coded >> s) & 1 ? kFour2 : four;
    std::memcpy(bs + 4 * s, &v, 4);
  }
  // The number of bits set in the nibble, from a table of sixteen counts
  // (the builtin is a library call on the base processor level).
  const uint32_t n = uint32_t(0x4332322132212110ull >> (4 * coded)) & 0xFu;
  return 8 * n + 4 * (4 - n) * (four & 1);
}

// Bits 0, 4, 8 and 12 of a block mask as bits 0..3.
inline uint32_t column_bits(uint32_t mask) {
  mask &= 0x1111u;
  return (mask | (mask >> 3) | (mask >> 6) | (mask >> 9)) & 0xFu;
}

}  // namespace

uint32_t bs_left_edge(deblock_context* c, const avce_mb_info* left) {
  const uint16_t cur = c->cur->coded_mask, lm = left->coded_mask;
  if (both_uniform(c, left)) {
    // Every row of both macroblocks has the same motion: one rule for the
    // segments without coefficients.
    const uint32_t coded = column_bits(cur | (lm >> 3));
    const uint32_t four = coded == 0xFu ? 0 : c->motion(c, c->first_block, c->first_block - 1);
    return fill_segments(c->bs, coded, four);
  }
  uint32_t sum = 0;
  for (int r = 0; r < 4; ++r) {
    if (bit(cur, 4 * r) || bit(lm, 4 * r + 3)) {
      set_segment(c->bs, r, kFour2, &sum);
    } else {
      const int32_t q = c->first_block + r * c->blocks_per_row;
      set_segment(c->bs, r, c->motion(c, q, q - 1), &sum);
    }
  }
  return sum;
}

uint32_t bs_inner_vertical_edge(deblock_context* c, int32_t k) {
  const uint16_t cur = c->cur->coded_mask;
  if (c->uniform_motion) return fill_segments(c->bs, column_bits((cur >> (k - 1)) | (cur >> k)), 0);
  uint32_t sum = 0;
  for (int r = 0; r < 4; ++r) {
    if (bit(cur, 4 * r + k - 1) || bit(cur, 4 * r + k)) {
      set_segment(c->bs, r, kFour2, &sum);
    } else if (c->uniform_motion) {
      set_segment(c->bs, r, 0, &sum);
    } else {
      const int32_t q = c->first_block + r * c->blocks_per_row + k;
      set_segment(c->bs, r, c->motion(c, q, q - 1), &sum);
    }
  }
  return sum;
}

uint32_t bs_top_edge(deblock_context* c, const avce_mb_info* above) {
  const uint16_t cur = c->cur->coded_mask, am = above->coded_mask;
  if (both_uniform(c, above)) {
    const uint32_t coded = (cur | (am >> 12)) & 0xFu;
    const uint32_t four =
        coded == 0xFu ? 0 : c->motion(c, c->first_block, c->first_block - c->blocks_per_row);
    return fill_segments(c->bs, coded, four);
  }
  uint32_t sum = 0;
  for (int s = 0; s < 4; ++s) {
    if (bit(cur, s) || bit(am, 12 + s)) {
      set_segment(c->bs, s, kFour2, &sum);
    } else {
      const int32_t q = c->first_block + s;
      const int32_t p = q - c->blocks_per_row;
      set_segment(c->bs, s, c->motion(c, q, p), &sum);
    }
  }
  return sum;
}

uint32_t bs_inner_horizontal_edge(deblock_context* c, int32_t k) {
  const uint16_t cur = c->cur->coded_mask;
  if (c->uniform_motion)
    return fill_segments(c->bs, ((cur >> (4 * (k - 1))) | (cur >> (4 * k))) & 0xFu, 0);
  uint32_t sum = 0;
  for (int s = 0; s < 4; ++s) {
    if (bit(cur, 4 * (k - 1) + s) || bit(cur, 4 * k + s)) {
      set_segment(c->bs, s, kFour2, &sum);
    } else if (c->uniform_motion) {
      set_segment(c->bs, s, 0, &sum);
    } else {
      const int32_t q = c->first_block + k * c->blocks_per_row + s;
      set_segment(c->bs, s, c->motion(c, q, q - c->blocks_per_row), &sum);
    }
  }
  return sum;
}

uint32_t bs_top_edge_mbaff(deblock_context* c, const avce_mb_info* above) {
  uint32_t sum = 0;
  if ((c->cur->field != 0) != (above->field != 0)) {
    // A mixed edge is never left alone.
    return bs_top_edge_second_field(c, above->coded_mask);
  }
  const uint16_t cur = c->cur->coded_mask, am = above->coded_mask;
  const int32_t back = (c->field_mb ? 5 : 1) * c->blocks_per_row;
  for (int s = 0; s < 4; ++s) {
    if (bit(cur, s) || bit(am, 12 + s)) {
      set_segment(c->bs, s, kFour2, &sum);
    } else {
      const int32_t q = c->first_block + s;
      set_segment(c->bs, s, c->motion(c, q, q - back), &sum);
    }
  }
  return sum;
}

uint32_t bs_top_edge_second_field(deblock_context* c, uint16_t above_mask) {
  uint32_t sum = 0;
  const uint16_t cur = c->cur->coded_mask;
  for (int s = 0; s < 4; ++s)
    set_segment(c->bs, s, bit(cur, s) || bit(above_mask, 12 + s) ? kFour2 : kFour1, &sum);
  return sum;
}

uint32_t bs_left_mixed_frame(deblock_context* c, uint16_t left_mask) {
  uint32_t sum = 0;
  const uint16_t cur = c->cur->coded_mask;
  const int bottom = c->mb_y & 1;
  for (int j = 0; j < 4; ++j) {
    const bool coded = bit(cur, 4 * j) || bit(left_mask, 4 * (j >> 1) + 3 + 8 * bottom);
    c->bs[2 * j] = c->bs[2 * j + 1] = coded ? 2 : 1;
    sum += coded ? 4 : 2;
  }
  std::memset(c->bs + 8, 0, 8);
  return sum;
}

uint32_t bs_left_mixed_field(deblock_context* c, uint16_t left_mask, int32_t row_offset) {
  uint32_t sum = 0;
  const uint16_t cur = c->cur->coded_mask;
  for (int j = 0; j < 4; ++j) {
    const bool coded = bit(cur, 4 * (j >> 1) + row_offset) || bit(left_mask, 4 * j + 3);
    c->bs[2 * j] = c->bs[2 * j + 1] = coded ? 2 : 1;
    sum += coded ? 4 : 2;
  }
  std::memset(c->bs + 8, 0, 8);
  return sum;
}
