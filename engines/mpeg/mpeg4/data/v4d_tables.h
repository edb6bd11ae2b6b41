#pragma once
// Code tables of the MPEG-4 visual decoder: TCOEF (intra, inter), reversible
// TCOEF, DC size, mcbpc, cbpy, motion codes, B-VOP modes, the three scans,
// the default matrices and the motion-compensation weights.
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

// Reversible TCOEF: the same code set for intra and inter in another order,
// prefix-free read forward and read backward, so a damaged packet can also
// be read from its end. last 0 first, then last 1; the sign bit follows.
constexpr int v4d_rvlc_count = 169;  // events, without the escape
extern const v4d_tcoef_code v4d_rvlc_intra[v4d_rvlc_count];
extern const v4d_tcoef_code v4d_rvlc_inter[v4d_rvlc_count];
constexpr uint16_t v4d_rvlc_escape = 0;  // 0000
constexpr uint8_t v4d_rvlc_escape_len = 4;

extern const v4d_code v4d_dc_size_luma[13];
extern const v4d_code v4d_dc_size_chroma[13];
// value = mb_type * 4 + cbpc; -1 stuffing.
extern const v4d_code v4d_mcbpc_intra[9];
extern const v4d_code v4d_mcbpc_inter[21];
// value = cbpy of an intra macroblock (block 0 in bit 3).
extern const v4d_code v4d_cbpy[16];

// Motion codes by magnitude 0..32; a sign bit follows every code but 0.
extern const v4d_code v4d_motion_code[33];
// B-VOP mb_type: value 0 direct, 1 interpolated, 2 backward, 3 forward.
extern const v4d_code v4d_b_mb_type[4];

extern const uint8_t v4d_scan_zigzag[64];
extern const uint8_t v4d_scan_alt_horizontal[64];
extern const uint8_t v4d_scan_alt_vertical[64];
extern const uint8_t v4d_default_intra_matrix[64];  // raster order
extern const uint8_t v4d_default_inter_matrix[64];
// The chrominance vector of a four-vector macroblock: the fraction of the sum
// of the four luminance vectors modulo 16, in half samples.
extern const uint8_t v4d_chroma_sixteenth[16];
// Overlapped motion compensation weights (eighths) of an 8x8 block: its own
// vector, the vertical neighbour's and the horizontal neighbour's.
extern const uint8_t v4d_obmc_current[64];
extern const uint8_t v4d_obmc_vertical[64];
extern const uint8_t v4d_obmc_horizontal[64];
