#pragma once
// Constant tables of the transforms and quantisers, raster order, and the
// coefficient scans (scan index -> raster index).
#include <cstdint>

extern const int32_t avce_mf4[6][16];
extern const int32_t avce_mf8[6][64];
extern const int32_t avce_norm_adjust_4x4[6][16];
extern const int32_t avce_norm_adjust_8x8[6][64];
extern const uint8_t avce_flat_4x4_16[16];
extern const uint8_t avce_flat_8x8_16[64];

// Field scans; the zig-zag scans sit with the scaling lists.
extern const uint8_t avce_field_scan_4x4[16];
extern const uint8_t avce_field_scan_8x8[64];
// The 4:2:2 chroma DC block, four rows of two, row-major.
extern const uint8_t avce_chroma_dc_scan_422[8];

// QP split into qP / 6 and qP % 6, filled once by tq_init_qp_tables.
constexpr int32_t avce_qp_table_size = 56;
extern int32_t qp_per_table[avce_qp_table_size];
extern int32_t qp_rem_table[avce_qp_table_size];
