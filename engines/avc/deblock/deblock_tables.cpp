// Threshold tables of the loop filter and the chroma inner-edge table.
#include "deblock/deblock.h"

// The first sixteen entries are zero, which turns the line filters off at low indices.
const uint8_t deblock_alpha_table[52] = {
    0,  0,  0,  0,  0,  0,  0,   0,   0,   0,   0,   0,   0,   0,   0,   0,  4,  4,
    5,  6,  7,  8,  9,  10, 12,  13,  15,  17,  20,  22,  25,  28,  32,  36, 40, 45,
    50, 56, 63, 71, 80, 90, 101, 113, 127, 144, 162, 182, 203, 226, 255, 255};

const uint8_t deblock_beta_table[52] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0,  0,  0,  0,  0,  0,  0,  0,  2,  2,  2,  3,  3,  3,  3,  4,  4,  4,
    6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 17, 17, 18, 18};

// The column is the strength minus one, for strengths 1 to 3.
const uint8_t deblock_tc0_table[52][3] = {
    {0, 0, 0},    {0, 0, 0},    {0, 0, 0},   {0, 0, 0},  {0, 0, 0},   {0, 0, 0},   {0, 0, 0},
    {0, 0, 0},    {0, 0, 0},    {0, 0, 0},   {0, 0, 0},  {0, 0, 0},   {0, 0, 0},   {0, 0, 0},
    {0, 0, 0},    {0, 0, 0},    {0, 0, 0},   {0, 0, 1},  {0, 0, 1},   {0, 0, 1},   {0, 0, 1},
    {0, 1, 1},    {0, 1, 1},    {1, 1, 1},   {1, 1, 1},  {1, 1, 1},   {1, 1, 1},   {1, 1, 2},
    {1, 1, 2},    {1, 1, 2},    {1, 1, 2},   {1, 2, 3},  {1, 2, 3},   {2, 2, 3},   {2, 2, 4},
    {2, 3, 4},    {2, 3, 4},    {3, 3, 5},   {3, 4, 6},  {3, 4, 6},   {4, 5, 7},   {4, 5, 8},
    {4, 6, 9},    {5, 7, 10},   {6, 8, 11},  {6, 8, 13}, {7, 10, 14}, {8, 11, 16}, {9, 12, 18},
    {10, 13, 20}, {11, 15, 23}, {13, 17, 25}};

const int8_t deblock_chroma_edges[4][8] = {
    {-1, -1, -1, -1, -1, -1, -1, -1},
    {-1, -1, 1, -1, -1, -1, 1, -1},
    {-1, -1, 1, -1, -1, 1, 2, 3},
    {-1, 1, 2, 3, -1, 1, 2, 3},
};

void deblock_build_thresholds(int32_t bit_depth_luma, int32_t bit_depth_chroma,
                              deblock_thresholds* t) {
  const int sl = bit_depth_luma - 8, sc = bit_depth_chroma - 8;
  for (int i = 0; i < 64; ++i) {
    // Indices 52 to 63 repeat the last entry, so a QP plus offset above 51 needs no clamp by the
    // reader.
    const int k = i < 52 ? i : 51;
    t->luma_alpha[i] = int16_t(deblock_alpha_table[k] << sl);
    t->luma_beta[i] = int16_t(deblock_beta_table[k] << sl);
    t->chroma_alpha[i] = int16_t(deblock_alpha_table[k] << sc);
    t->chroma_beta[i] = int16_t(deblock_beta_table[k] << sc);
    // Strength 0 becomes -1, the value the edge loops skip.
    t->luma_tc0[i][0] = -1;
    t->chroma_tc[i][0] = -1;
    for (int b = 1; b < 4; ++b) {
      t->luma_tc0[i][b] = int8_t(deblock_tc0_table[k][b - 1] << sl);
      // The one is added after the depth shift. At 8 bits, index 40 with strength 3 gives 7 for
      // luma and 8 for chroma.
      t->chroma_tc[i][b] = int8_t((deblock_tc0_table[k][b - 1] << sc) + 1);
    }
  }
}
