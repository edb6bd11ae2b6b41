#pragma once
// The variable-length code tables of CAVLC residual and macroblock syntax:
// each code as its length in bits and its value (the low `len` bits).
#include <cstdint>

struct avce_vlc {
  uint8_t len;
  uint8_t code;
};

// coeff_token by context column, TotalCoeff and TrailingOnes: columns 0
// (0 <= nC < 2), 1 (2 <= nC < 4), 2 (4 <= nC < 8) and 3 (nC >= 8, the
// fixed-length code).
extern const avce_vlc cavlc_coeff_token[4][17][4];
// Chroma DC: 4:2:0 (nC = -1) and 4:2:2 (nC = -2).
extern const avce_vlc cavlc_coeff_token_dc420[5][4];
extern const avce_vlc cavlc_coeff_token_dc422[9][4];
// total_zeros by TotalCoeff - 1 and the zeros: 4x4 blocks (16 values per
// row, rows 1..15), chroma DC of 4:2:0 (3 rows) and 4:2:2 (7 rows).
extern const avce_vlc cavlc_total_zeros[15][16];
extern const avce_vlc cavlc_total_zeros_dc420[3][4];
extern const avce_vlc cavlc_total_zeros_dc422[7][8];
// run_before by min(zerosLeft, 7) - 1 and the run.
extern const avce_vlc cavlc_run_before[7][15];
// coded_block_pattern to codeNum: [0] intra, [1] inter; chroma formats 1
// and 2 (48 patterns) and the others (16 luma patterns).
struct avce_cbp_codes {
  uint8_t full[2][48];
  uint8_t mono[2][16];
};
extern const avce_cbp_codes cavlc_cbp;
