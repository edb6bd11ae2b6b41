#pragma once
// The DC blocks: the Hadamard transforms of the intra 16x16 luma DC (4x4)
// and of the chroma DC (2x2 for 4:2:0, four rows of two for 4:2:2), and
// their quantisation and reconstruction. Matrices are row-major by block
// row and block column.
#include <cstdint>

// f = (H c H) >> 1, flooring.
void tq_dc4x4_forward(int32_t* f, const int32_t* c);
// f = H c H, on levels.
void tq_dc4x4_inverse(int32_t* f, const int32_t* c);
// f = A c A with A = [[1, 1], [1, -1]], either way.
void tq_dc2x2(int32_t* f, const int32_t* c);
// f = H c A: four rows of two, either way.
void tq_dc2x4(int32_t* f, const int32_t* c);

// sign(f) ((|f| q + 2 round) >> shift), |level| capped at `limit` (0: none).
// Inline: a macroblock quantises up to 24 DC values.
inline int32_t tq_quant_dc(int32_t f, int32_t q, int32_t round, int32_t shift, int32_t limit) {
  const int64_t a = f < 0 ? -int64_t(f) : f;
  int64_t level = (a * q + 2 * int64_t(round)) >> shift;
  if (limit && level > limit) level = limit;
  return f < 0 ? -int32_t(level) : int32_t(level);
}

// The largest magnitude that CAVLC codes with the level prefixes that every
// profile allows, for a block's first level.
constexpr int32_t tq_cavlc_dc_limit = 2063;
