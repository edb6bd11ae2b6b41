#pragma once
// Code tables of the MPEG-4 visual decoder: TCOEF (intra, inter), DC size,
// mcbpc, cbpy, the three scans and the default matrices.
#include <cstdint>

// One run/level event code; code excludes the sign bit.
struct v4d_tcoef_code {
  uint16_t code;
  uint8_t len;
  uint8_t last, run, level;
};

// A code -> value table; value -1 marks the escape or stuffing entry.
struct v4d_code {
  uint16_t code;
  uint8_t len;
  int8_t value;
};

constexpr int v4d_tcoef_count = 102;  // events, without the escape
extern const v4d_tcoef_code v4d_tcoef_intra[v4d_tcoef_count];
extern const v4d_tcoef_code v4d_tcoef_inter[v4d_tcoef_count];
constexpr uint16_t v4d_tcoef_escape = 3;  // 0000011
constexpr uint8_t v4d_tcoef_escape_len = 7;

extern const v4d_code v4d_dc_size_luma[13];
extern const v4d_code v4d_dc_size_chroma[13];
// value = mb_type * 4 + cbpc; -1 stuffing.
extern const v4d_code v4d_mcbpc_intra[9];
extern const v4d_code v4d_mcbpc_inter[21];
// value = cbpy of an intra macroblock (block 0 in bit 3).
extern const v4d_code v4d_cbpy[16];

extern const uint8_t v4d_scan_zigzag[64];
extern const uint8_t v4d_scan_alt_horizontal[64];
extern const uint8_t v4d_scan_alt_vertical[64];
extern const uint8_t v4d_default_intra_matrix[64];  // raster order
extern const uint8_t v4d_default_inter_matrix[64];
