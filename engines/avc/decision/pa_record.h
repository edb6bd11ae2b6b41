#pragma once
// What the picture pre-analysis leaves for each macroblock of a P or B
// picture: the intra 4x4 modes and chroma mode of its intra estimate and,
// per inter shape, the directions (0 list 0, 1 list 1, 2 both), reference
// indices and vectors (quarter samples relative to the block, x then y) it
// chose on the source pictures. The level-3 decision codes from it.
#include <cstddef>
#include <cstdint>

struct avce_pa_record {
  int8_t intra4x4_modes[16];  // raster order, rows of four
  uint8_t intra_chroma_mode;  // MBAFF frames only; the slice chooses it elsewhere
  int8_t dir16x16;
  int8_t ref16x16[2];     // by list
  int16_t mv16x16[2][2];  // by list
  int8_t dir16x8[2];      // by partition, top first
  int8_t ref16x8[2][2];   // by list, then partition
  int16_t mv16x8[2][2][2];
  int8_t dir8x16[2];  // by partition, left first
  int8_t ref8x16[2][2];
  int16_t mv8x16[2][2][2];
  uint8_t sub_mb_code[4];  // by 8x8 block
  int8_t dir8x8[4];
  int8_t ref8x8[2][4];        // by list, then block
  int16_t mv8x8[2][4][4][2];  // by list, block, 4x4 block in raster order
};
static_assert(sizeof(avce_pa_record) == 216);
static_assert(offsetof(avce_pa_record, mv16x16) == 20);
static_assert(offsetof(avce_pa_record, dir16x8) == 28);
static_assert(offsetof(avce_pa_record, dir8x16) == 50);
static_assert(offsetof(avce_pa_record, sub_mb_code) == 72);
static_assert(offsetof(avce_pa_record, mv8x8) == 88);
