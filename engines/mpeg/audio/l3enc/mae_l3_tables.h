#pragma once
// Standard tables of layer III encoding: Huffman codes, scale-factor bands,
// scale-factor field widths and the long-block region subdivision.
#include <cstdint>

// One pair table: xlen = ylen = size; in tables with linbits the value 15
// stands for 15 plus an excess of linbits bits.
struct mae_l3_huff {
  int size;
  int linbits;
  const uint16_t* code;
  const uint8_t* len;
};
extern const mae_l3_huff mae_l3_huff_tables[32];
extern const uint16_t* const mae_l3_count1a_code;  // count1 table A, by 8v + 4w + 2x + y
extern const uint8_t* const mae_l3_count1a_len;

// Scale-factor band boundaries by ID bit (0 lower rates, 1 MPEG-1) and
// sampling-rate index: 23 long-block lines and 14 short-block lines (per
// window).
struct mae_l3_bands {
  int16_t l[23];
  int16_t s[14];
};
extern const mae_l3_bands mae_l3_band_table[2][3];

extern const int mae_l3_pretab[22];
extern const int mae_l3_slen1[16], mae_l3_slen2[16];
// Long-block region counts by the first band at or above the big-values end.
extern const int mae_l3_subdivision[23][2];
// Lower rates: bands per partition by [0 without preflag, 1 with][long,
// short] and the widest field of each partition.
extern const int mae_l3_nr_of_sfb[2][2][4];
extern const int mae_l3_max_slen[2][4];
