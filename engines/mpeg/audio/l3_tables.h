#pragma once
// Layer III tables: Huffman codes, scale-factor bands and the scale-factor
// lengths.
#include <cstdint>

struct mad_l3_code {
  uint16_t code;
  uint8_t length;
};

struct mad_l3_huff_table {
  int dimension;  // values per coordinate (0: the table codes nothing)
  int linbits;    // extra bits after the value 15
  const mad_l3_code* codes;
};

extern const mad_l3_huff_table mad_l3_huffman[32];
extern const mad_l3_code mad_l3_count1[2][16];

// Scale-factor band boundaries by [ID bit][sampling-rate index]: long bands
// 0..22 (in values), short bands 0..13 (in values of one window).
extern const int16_t mad_l3_sfb_long[2][3][23];
extern const int16_t mad_l3_sfb_short[2][3][14];

extern const uint8_t mad_l3_slen[2][16];  // MPEG-1 slen1, slen2 by scalefac_compress
extern const uint8_t mad_l3_pretab[22];
extern const uint8_t
    mad_l3_lsf_bands[6][3][4];  // lower rates: bands per length, [table][long, short, mixed]
