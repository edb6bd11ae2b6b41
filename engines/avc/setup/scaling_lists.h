/*
 * Declares the default and the engine's own scaling lists for intra and inter blocks, with the
 * zigzag tables that turn a scan position into an index into them.
 */
#pragma once
// Scaling lists, raster order.
#include <cstdint>

extern const uint8_t avce_default_4x4_intra[16];
extern const uint8_t avce_default_4x4_inter[16];
extern const uint8_t avce_default_8x8_intra[64];
extern const uint8_t avce_default_8x8_inter[64];
extern const uint8_t avce_engine_4x4_intra[16];
extern const uint8_t avce_engine_4x4_inter[16];
extern const uint8_t avce_engine_8x8_intra[64];
extern const uint8_t avce_engine_8x8_inter[64];
extern const uint8_t avce_zigzag_4x4[16];  // scan index -> raster index
extern const uint8_t avce_zigzag_8x8[64];
